// How each front before a simulated drive (drive_model.h) hands the
// drive's answer to the program, as the real one does, and the front's own
// faults: requests that end without reaching the drive. Shared by the test
// ASPI library, the SG_IO test library and the simulated machine, which
// hold the request records; these functions take the fields they fill.
#ifndef OMBRIX_SIM_FRONT_ANSWERS_H
#define OMBRIX_SIM_FRONT_ANSWERS_H

#include "drive_model.h"

// ---- ASPI for Win32 ----
// A request the library ends itself, with the status it names (SS_ABORTED,
// SS_NO_DEVICE, ...), uses up one of the drive's aspiFaults: that status,
// or 0 when the request goes on to the drive.
int SimAspi_Fault(SimDrive* drive);

// The library's status for an answer the drive gave: SS_COMP for GOOD,
// SS_ERR for any other status.
int SimAspi_Status(const SimAnswer* answer);

// Completes an SC_EXEC_SCSI_CMD with the drive's answer: the data into the
// buffer; with CHECK CONDITION the sense bytes into the sense area, up to
// senseRoom (SRB_SenseLen, within the block's area); the status byte into
// *targetStatus (SRB_TargStat); then aspiStatus into *status, last, for a
// reader on another thread. The caller signals its event afterwards.
void SimAspi_Complete(const SimAnswer* answer, int aspiStatus, unsigned char* buffer, unsigned char* senseArea,
                      int senseRoom, volatile unsigned char* targetStatus, volatile unsigned char* status);

// ---- the pass-through driver (Linux sg, Windows) ----
// A request the driver refuses before the drive sees it (ioctl -1,
// DeviceIoControl FALSE) uses up one of the drive's driverRefusals: 1 when
// this one is refused.
int SimPassThrough_Refuses(SimDrive* drive);

// Linux's sg driver on a request the drive answered: ioctl(SG_IO) returns 0
// and fills these fields of sg_io_hdr_t.
#define SIMSG_DRIVER_SENSE 0x08 // driver_status: sense data was written
#define SIMSG_INFO_OK 0x00
#define SIMSG_INFO_CHECK 0x01   // info: status, host or driver status not all zero

struct SimSgResult {
    int status;        // the status byte as the target sent it
    int maskedStatus;  // status >> 1
    int driverStatus;  // SIMSG_DRIVER_SENSE when sense was written
    int senseWritten;  // sb_len_wr: sense bytes written, up to mx_sb_len
    int resid;         // dxfer_len less the bytes transferred
    int info;
};

// The data into the buffer, the sense bytes into senseBuffer (up to
// maxSense, mx_sb_len), and the header's fields for a transfer of
// dxferLength bytes asked for.
void SimSg_Complete(const SimAnswer* answer, unsigned char* buffer, unsigned long dxferLength,
                    unsigned char* senseBuffer, int maxSense, SimSgResult* result);

// Windows (and Wine over sg) on IOCTL_SCSI_PASS_THROUGH_DIRECT that the
// drive answered: DeviceIoControl returns TRUE, whatever the status, and
// these fields of SCSI_PASS_THROUGH_DIRECT are filled.
struct SimPassThroughResult {
    int scsiStatus;                     // ScsiStatus
    unsigned long dataTransferLength;   // DataTransferLength: the bytes transferred
    int senseInfoLength;                // SenseInfoLength: the sense bytes written
};

// The data into the buffer, the sense bytes into the request's sense area
// (up to senseRoom, SenseInfoLength), and the fields.
void SimPassThrough_Complete(const SimAnswer* answer, unsigned char* buffer, unsigned char* senseArea,
                             int senseRoom, SimPassThroughResult* result);

#endif
