// A fixture: the text that describes a simulated machine's drives, and the
// one parser for it. The ASPI library's statements (support, exports), its
// devices (device HA TARGET LUN) and the pass-through drives (drive LETTER
// FILE) each with the statements of its drive below them. The host tests,
// the test libraries and the fuzz seeds all describe machines this way.
//
// One statement per line; a line whose first word starts with '#' is a
// comment. Numbers are decimal; statuses and bytes are hex without "0x".
//
//   support SS N              GetASPI32SupportInfo: status SS, N host adapters (01 1)
//   support_high_bits HEX     ... and these in bits 16-31, which mean nothing (0)
//   exports NAME...           the library's entry points (both)
//   device HA TARGET LUN      an ASPI device at that address; knob lines follow
//   drive LETTER FILE         a pass-through drive; FILE is the unix file behind the
//                             letter, relative to the fixture's folder; knob lines follow
// Any of the first four says that there is an ASPI library (WNASPI32.DLL
// loads on the simulated machine); a fixture without them has none.
//   drive_strings [HEX...]    what GetLogicalDriveStringsA delivers, as given, appended line
//                             by line, in place of the drives' root strings by letter;
//                             the simulated machine only
//
// What the drive is and holds (drive_model.h; field of SimDrive; default):
//   device_type N             deviceType (5, CD-ROM)
//   inquiry HEX...            inquiry, appended line by line (none)
//   toc HEX...                toc, appended line by line (none: no disc)
//   no_disc                   says so: no toc, every READ TOC ends with CHECK CONDITION,
//                             NOT READY, MEDIUM NOT PRESENT (02/3A/00), nothing transferred
//   completion immediate      completion (immediate)
//   completion pending [MS]   completion, completionDelayMs (50)
//   overrun                   overrun (off)
//
// Statements that build an answer (instead of inquiry or toc lines):
//   name TEXT                 the standard 36-byte INQUIRY answer naming TEXT (28 at most)
//   track N audio|data LBA    the next track of the disc, numbered one up from the last
//   leadout LBA [audio|data]  the lead-out; closes the disc into a READ TOC answer
//
// How the drive's answers go wrong (statuses, keys and codes hex; a count of
// N|always counts from the drive's first command or attempt):
//   disc_changed [AFTER]      discChangedAfter: after AFTER commands (0) the disc is changed; the
//                             next command other than INQUIRY gets UNIT ATTENTION 06/28/00, once
//   becoming_ready N          becomingReady: the first N commands find the drive spinning up; all
//                             but INQUIRY end with NOT READY, BECOMING READY 02/04/01
//   toc_check N KEY ASC ASCQ  tocFailures, tocFailureStatus 02, tocFailureSense: the first N READ
//                             TOC attempts end with CHECK CONDITION and that sense
//   toc_status N SS           tocFailures, tocFailureStatus: ... end with status SS, no sense (BUSY
//                             08, RESERVATION CONFLICT 18, TASK SET FULL 28)
//   toc_failure_data HEX...   tocFailureData: what such an attempt still transfers (none)
//   inquiry_check KEY ASC ASCQ  inquiryStatus 02, inquirySense: every INQUIRY ends with CHECK
//                             CONDITION, still transferring its inquiry bytes
//   inquiry_status SS         inquiryStatus: ... ends with status SS
//   toc_sends BYTES [N|always]  tocSends, tocSendsAttempts: of the first N READ TOC attempts (always),
//                             those that the disc answers send only BYTES of its answer, GOOD,
//                             whatever its header counts; 0: carried out with nothing transferred
//   inquiry_sends BYTES       inquirySends: every INQUIRY sends only BYTES of its answer
//
// Faults of the front before the drive (front_answers.h), never the
// drive's answer:
//   device_type_status SS     ASPI: deviceTypeStatus, the status of SC_GET_DEV_TYPE (01)
//   aspi_fault N SS [unwritten]  ASPI: aspiFaults, aspiFaultStatus: the library ends the first N
//                             SC_EXEC_SCSI_CMD requests with SS (SS_ABORTED 02, SS_NO_DEVICE 82, ...)
//                             before they reach the drive; unwritten (aspiFaultUnwritten): only
//                             returns SS, at once, and leaves SRB_Status as the caller put it,
//                             as Wine's own library does (SS_INVALID_SRB e0)
//   driver_refuses N          pass-through: driverRefusals: the driver refuses the first N requests
//                             (ioctl -1, DeviceIoControl FALSE) before they reach the drive
//
// Faults of a drive letter, after a drive line (SimPassThroughDrive); the
// simulated machine only, as under Wine the letter is Wine's:
//   drive_type TYPE           driveType: GetDriveTypeA on the root answers TYPE, one of unknown,
//                             no_root, removable, fixed, remote, cdrom, ramdisk (cdrom)
//   volume_fails N            volumeFailures: the first N CreateFileA of \\.\X: fail, or always
//
#ifndef OMBRIX_SIM_FIXTURE_LANGUAGE_H
#define OMBRIX_SIM_FIXTURE_LANGUAGE_H

#include "drive_model.h"

#define SIMFIXTURE_MAX_DEVICES 128
#define SIMFIXTURE_MAX_DRIVES 26
#define SIMFIXTURE_MAX_PATH 260
#define SIMFIXTURE_MAX_LINE 4096
#define SIMFIXTURE_MAX_ERRORS 16
#define SIMFIXTURE_MAX_TOKEN 64
#define SIMFIXTURE_MAX_DRIVE_STRINGS SIMDRIVE_MAX_ANSWER

// drive_type: the values of GetDriveTypeA.
#define SIMFIXTURE_DRIVE_UNKNOWN 0
#define SIMFIXTURE_DRIVE_NO_ROOT_DIR 1
#define SIMFIXTURE_DRIVE_REMOVABLE 2
#define SIMFIXTURE_DRIVE_FIXED 3
#define SIMFIXTURE_DRIVE_REMOTE 4
#define SIMFIXTURE_DRIVE_CDROM 5
#define SIMFIXTURE_DRIVE_RAMDISK 6

struct SimAspiDevice {
    int hostAdapter;
    int target;
    int lun;
    SimDrive drive;
};

struct SimPassThroughDrive {
    char letter;                    // upper case
    char file[SIMFIXTURE_MAX_PATH]; // as the fixture names it
    int driveType;                  // SIMFIXTURE_DRIVE_*
    int volumeFailures;             // or SIMDRIVE_ALWAYS
    int volumeOpens;                // CreateFileA of the volume so far (not a knob)
    SimDrive drive;
};

struct SimFixtureError {
    int line;                          // from 1
    const char* what;                  // what the statement needs
    char token[SIMFIXTURE_MAX_TOKEN];  // the offending word, cut to fit
};

struct SimFixture {
    int hasLibrary;
    int supportStatus;
    int adapterCount;
    int supportHighBits;
    int exportsSupportInfo;
    int exportsSendCommand;
    SimAspiDevice devices[SIMFIXTURE_MAX_DEVICES];
    int deviceCount;
    SimPassThroughDrive drives[SIMFIXTURE_MAX_DRIVES];
    int driveCount;
    int driveStringsGiven;
    unsigned char driveStrings[SIMFIXTURE_MAX_DRIVE_STRINGS];
    int driveStringsLength;
    SimFixtureError errors[SIMFIXTURE_MAX_ERRORS]; // the first ones
    int errorCount;                                // all of them
};

// An empty fixture: the library's defaults, no device, no drive, no error.
void SimFixture_Reset(SimFixture* fixture);

// The same emptied fixture, byte for byte, at the cost of what the record
// holds rather than of its size (about 1.9 MB): for a record that
// SimFixture_Reset started and in which nothing was written since past its
// counts, as the parser and the simulated machine add records one after the
// other. The devices and drives it counts are cleared, its drive strings and
// errors, and its scalars set as SimFixture_Reset sets them.
void SimFixture_Clear(SimFixture* fixture);

// Reads a fixture's text (length bytes, no terminator needed) into a reset
// record. A bad line is recorded as an error and skipped; the lines after
// it still count. 1 when there was no error.
int SimFixture_Parse(SimFixture* fixture, const char* text, unsigned long length);

// The device at an address, whatever the adapter count; null where none is.
SimAspiDevice* SimFixture_DeviceAt(SimFixture* fixture, int hostAdapter, int target, int lun);

// The device at an ASPI address, or null with the status that the library
// posts for the address: SS_INVALID_HA for an adapter number at or above the
// count, SS_NO_DEVICE where no device is.
SimAspiDevice* SimFixture_FindDevice(SimFixture* fixture, int hostAdapter, int target, int lun, int* status);

#endif
