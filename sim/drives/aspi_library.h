// The ASPI library as the simulators share it: what SendASPI32Command makes
// of a request block, decided once for the test ASPI library and the
// simulated machine. Each of them holds its devices in a SimFixture, keeps
// its own log or call record and completes a pending command its own way
// (a thread of the library, the machine's threads and Sleep time).
//
// What the library answers:
//   - a null block: SS_INVALID_SRB, nothing written;
//   - any request for a host adapter at or above the count: SS_INVALID_SRB
//     returned, nothing written (SRB_Status stays as the caller left it), as
//     Wine's own wnaspi32 answers every request when it has no adapter;
//   - SC_GET_DEV_TYPE: the device's type and its deviceTypeStatus, or type 0
//     and SS_NO_DEVICE, both written into the block;
//   - SC_EXEC_SCSI_CMD at an address without a device: SS_NO_DEVICE in
//     SRB_Status, at once, nothing else written and no event signalled;
//   - SC_EXEC_SCSI_CMD at a device: the drive's answer, or the library's own
//     fault (aspi_fault) before the drive sees it; completed by the caller with
//     SimAspi_CompleteBlock, at once, or after the drive's delay when it completes
//     pending (SS_PENDING returned and written into SRB_Status first). A
//     fault marked unwritten is only returned, at once, with nothing written;
//   - any other SRB_Cmd: SS_INVALID_CMD, written into SRB_Status too.
//
// The blocks are read as the simulation's own ASPI declares them
// (interfaces/aspi.h); the published names above are ASPI's.
#ifndef OMBRIX_SIM_ASPI_LIBRARY_H
#define OMBRIX_SIM_ASPI_LIBRARY_H

#include "drive_model.h"
#include "fixture_language.h"

struct SimAspiRequest {
    int command;           // SRB_Cmd; -1 for a null block
    int result;            // what SendASPI32Command returns: the final status, or SS_PENDING
    SimAspiDevice* device; // the device at the block's address; null where none is
    // SC_EXEC_SCSI_CMD at a device:
    int exec;              // 1: to be ended with SimAspi_CompleteBlock
    int pending;           // 1: later, after delayMs
    int delayMs;
    int cdbLength;         // the CDB bytes the drive was given
    SimAnswer answer;      // the drive's answer; nothing when the library ended the request itself
    int status;            // the status it ends with (SRB_Status)
};

// Carries out the request block as the library does (above), and says in
// *request what is left for the caller.
void SimAspi_Send(SimFixture* fixture, void* block, SimAspiRequest* request);

// Ends an SC_EXEC_SCSI_CMD with the answer: the data into SRB_BufPointer, the
// sense bytes into SenseArea (up to SRB_SenseLen), SRB_TargStat, then
// SRB_Status, last. The caller signals the event (SRB_EVENT_NOTIFY) after it.
void SimAspi_CompleteBlock(void* block, const SimAnswer* answer, int status);

#endif
