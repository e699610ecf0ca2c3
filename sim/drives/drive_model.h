// One simulated CD-ROM drive: what it is, and how it answers a SCSI command
// block. The same record stands behind an ASPI device of the test ASPI
// library (WNASPI32.DLL), a pass-through drive of the SG_IO test library and a device
// of the simulated machine.
//
// The drive answers as a SCSI target does: the bytes it transfers, its
// status byte and, with CHECK CONDITION, fixed-format sense data. How each
// front hands that answer to the program, and the front's own faults
// (a request that never reaches the drive), are in front_answers.h. The
// values of SCSI are the simulation's own (interfaces/scsi.h).
//
// Portable and passive: no Win32, no threads, no clock. A caller that
// completes a command later (on a thread of its own) decides the answer when
// the command arrives, with SimDrive_Answer, and hands it over when the
// command completes.
//
// Each knob has a fixture statement (fixture_statements.cpp, sim/fixtures.md).
#ifndef OMBRIX_SIM_DRIVE_MODEL_H
#define OMBRIX_SIM_DRIVE_MODEL_H

#include "interfaces/scsi.h"

// Bytes of one answer: INQUIRY, READ TOC, or what a failing READ TOC transfers.
#define SIMDRIVE_MAX_ANSWER 4096
#define SIMDRIVE_MAX_TRACK_NUMBER 99

// tocFailures and the front fault counts: every one.
#define SIMDRIVE_ALWAYS (-1)
// discChangedAfter: the disc stays.
#define SIMDRIVE_NEVER (-1)
// tocSends, inquirySends: the whole answer.
#define SIMDRIVE_WHOLE (-1)

// completion
#define SIMDRIVE_COMPLETION_IMMEDIATE 0
#define SIMDRIVE_COMPLETION_PENDING 1
#define SIMDRIVE_DEFAULT_DELAY_MS 50

struct SimDrive {
    int deviceType;        // the peripheral type it reports (ASPI GET DEVICE TYPE); CD/DVD
    unsigned char inquiry[SIMDRIVE_MAX_ANSWER]; // the INQUIRY answer; none
    int inquiryLength;
    int inquiryStatus;     // status INQUIRY ends with; GOOD
    int inquirySense[3];   // key, ASC, ASCQ of that status when CHECK CONDITION
    unsigned char toc[SIMDRIVE_MAX_ANSWER];     // the READ TOC answer; none: no disc
    int tocLength;
    int tocFailures;       // READ TOC attempts that end with tocFailureStatus before the disc answers,
                           // or SIMDRIVE_ALWAYS; 0
    int tocFailureStatus;  // CHECK CONDITION
    int tocFailureSense[3]; // key, ASC, ASCQ of a failing attempt's CHECK CONDITION; 02/04/01
    unsigned char tocFailureData[SIMDRIVE_MAX_ANSWER]; // what a failing attempt still transfers; none
    int tocFailureDataLength;
    int discChangedAfter;  // commands after which the disc is changed: UNIT ATTENTION once; SIMDRIVE_NEVER
    int becomingReady;     // commands, from the first, that find the drive becoming ready; 0
    int completion;        // SIMDRIVE_COMPLETION_IMMEDIATE or _PENDING; immediate
    int completionDelayMs; // how long a pending command runs; SIMDRIVE_DEFAULT_DELAY_MS
    int overrun;           // hand over the whole answer even past the buffer; 0
    int tocSends;          // bytes of the disc's READ TOC answer that it sends, whatever its header counts, or
                           // SIMDRIVE_WHOLE; 0 is a command carried out with nothing transferred, status GOOD
    int tocSendsAttempts;  // READ TOC attempts, from the first (failing ones counted), within which the disc's
                           // answer is sent so short, or SIMDRIVE_ALWAYS
    int inquirySends;      // bytes of the INQUIRY answer that it sends, or SIMDRIVE_WHOLE
    int inquiryDelayMs;    // how long the drive takes to answer an INQUIRY; 0
    // Faults of the front before the drive (front_answers.h): requests
    // that end without reaching it.
    int deviceTypeStatus;  // ASPI: status of GET DEVICE TYPE; aspi::kStatusComplete
    int aspiFaults;        // ASPI: SC_EXEC_SCSI_CMD requests, from the first, that end with aspiFaultStatus,
                           // or SIMDRIVE_ALWAYS; 0
    int aspiFaultStatus;   // aspi::kStatusAborted
    int aspiFaultUnwritten; // ASPI: the fault is only returned, SRB_Status left as the caller put it, as Wine's
                           // own library answers a request it cannot place; 0
    int driverRefusals;    // pass-through: requests, from the first, that the driver refuses, or SIMDRIVE_ALWAYS; 0
    // The drive's own counts (not knobs).
    int commands;          // commands answered so far: the drive's clock
    int tocAttempts;       // READ TOC commands answered so far
    int unitAttentionGiven; // the disc change has been reported
    int frontRequests;   // requests that met the front's fault count so far
};

// One track of a disc: its number, whether it holds data, its first block.
struct SimTrack {
    int number;
    int data;
    unsigned long lba;
};

// The drive's answer to one command: the bytes it transfers into the
// caller's buffer, its status byte and the sense data that goes with
// CHECK CONDITION (senseLength 0 with any other status). The bytes point
// into the drive's record: a caller that may move or change the record
// before it delivers copies them first.
struct SimAnswer {
    const unsigned char* data;
    int length;
    int status;
    unsigned char sense[scsi::kSenseLength];
    int senseLength;
    int delayMs; // how long the drive takes over it: the front hands it over that much later
};

// A drive as a fixture's device or drive line starts it: every knob at its default.
void SimDrive_Reset(SimDrive* drive);

// The standard 36-byte INQUIRY answer of a CD-ROM drive whose identification
// (bytes 8-35) is the text, blank-filled. 0 when the text is longer than 28.
int SimDrive_SetName(SimDrive* drive, const char* text);

// A READ TOC format 0 answer for the tracks, in order, and the lead-out:
// the header names the first and the last track. 0 when there is no track
// or too many to fit.
int SimDrive_BuildToc(SimDrive* drive, const SimTrack* tracks, int count, unsigned long leadoutLba,
                      int leadoutData);

// Answers a command block for a buffer of bufferLength bytes, as a CD-ROM
// drive does:
//   - INQUIRY always: its answer and inquiryStatus, whether or not there is
//     a disc, and without reporting (or clearing) a unit attention, after
//     inquiryDelayMs;
//   - any other command, first, a disc change not yet reported: CHECK
//     CONDITION, UNIT ATTENTION 06/28/00, once;
//   - while becoming ready: NOT READY 02/04/01;
//   - an operation code other than READ TOC: ILLEGAL REQUEST 05/20/00;
//   - READ TOC without a disc: NOT READY, MEDIUM NOT PRESENT 02/3A/00;
//   - READ TOC within tocFailures: tocFailureStatus with tocFailureData;
//   - READ TOC: GOOD and the disc's answer, or within tocSendsAttempts only
//     its first tocSends bytes.
// A failing answer transfers nothing unless said otherwise; INQUIRY sends
// at most inquirySends bytes. Data is cut to the buffer unless overrun is set. Counts the commands, so that every
// count of commands or attempts is used up across calls.
void SimDrive_Answer(SimDrive* drive, const unsigned char* cdb, int cdbLength, unsigned long bufferLength,
                     SimAnswer* answer);

// How long the drive takes over a command it has answered: a pending drive's
// completionDelayMs, and the answer's own delayMs on top. A front hands the
// answer over that much later.
int SimDrive_TakesMs(const SimDrive* drive, const SimAnswer* answer);

#endif
