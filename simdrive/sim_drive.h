// One simulated CD-ROM drive: what it is, and how it answers a SCSI command
// block. The same record stands behind an ASPI device of the test
// WNASPI32.DLL, a pass-through drive of the SG_IO test library and a device
// of the simulated machine.
//
// Portable and passive: no Win32, no threads, no clock. A caller that
// completes a command later (on a thread of its own) decides the answer when
// the command arrives, with SimDrive_Answer, and hands it over when the
// command completes, with SimDrive_Deliver.
//
// Each field is one knob; its fixture keyword is the field's name in
// snake_case, with the same meaning and encoding (sim_fixture.h).
#ifndef OMBRIX_SIM_DRIVE_H
#define OMBRIX_SIM_DRIVE_H

// Bytes of one answer: INQUIRY, READ TOC, or what a failing READ TOC writes.
#define SIMDRIVE_MAX_ANSWER 4096
#define SIMDRIVE_MAX_TRACK_NUMBER 99

// READ TOC format 0 as a drive writes it, beyond what the program reads
// (scsi_commands.h): the lead-out's track number, and the ADR/CONTROL byte's
// ADR 1 (the Q channel holds the position) under the data-track bit.
#define SIMDRIVE_TOC_LEADOUT_NUMBER 0xAA
#define SIMDRIVE_TOC_ADR_POSITION 0x10

// tocFailures: every READ TOC attempt fails.
#define SIMDRIVE_ALWAYS (-1)

// completion
#define SIMDRIVE_COMPLETION_IMMEDIATE 0
#define SIMDRIVE_COMPLETION_PENDING 1
#define SIMDRIVE_DEFAULT_DELAY_MS 50

struct SimDrive {
    int deviceType;        // answer to SC_GET_DEV_TYPE; DTYPE_CDROM
    int deviceTypeStatus;  // ASPI status of SC_GET_DEV_TYPE; SS_COMP
    unsigned char inquiry[SIMDRIVE_MAX_ANSWER]; // the INQUIRY answer; none
    int inquiryLength;
    unsigned char toc[SIMDRIVE_MAX_ANSWER];     // the READ TOC answer; none: no disc, READ TOC fails
    int tocLength;
    int tocFailures;       // READ TOC attempts that fail before one succeeds, or SIMDRIVE_ALWAYS; 0
    int tocFailureStatus;  // ASPI status of a failing READ TOC attempt; SS_ERR
    unsigned char tocFailureData[SIMDRIVE_MAX_ANSWER]; // what a failing attempt still writes; none
    int tocFailureDataLength;
    int finalStatus;       // ASPI status of every other command that is answered; SS_COMP
    int scsiStatus;        // SCSI status byte of a command that is carried out; 0 (GOOD)
    int completion;        // SIMDRIVE_COMPLETION_IMMEDIATE or _PENDING; immediate
    int completionDelayMs; // how long a pending command runs; SIMDRIVE_DEFAULT_DELAY_MS
    int overrun;           // hand over the whole answer even past the buffer; 0
    int tocAttempts;       // READ TOC commands answered so far (not a knob: the drive's count)
};

// One track of a disc: its number, whether it holds data, its first block.
struct SimTrack {
    int number;
    int data;
    unsigned long lba;
};

// The outcome of one command: the bytes to write into the caller's buffer
// and the ASPI status it ends with. SS_COMP means the command was carried
// out; any other status, that it failed. The bytes point into the drive's
// record: a caller that may move or change the record before it delivers
// copies them first.
struct SimAnswer {
    const unsigned char* data;
    int length;
    int status;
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

// Answers a command block for a buffer of bufferLength bytes: READ TOC and
// INQUIRY, and anything else fails with SS_ERR. The answer is cut to the
// buffer unless overrun is set. Counts READ TOC attempts, so a failure
// count is used up across calls.
void SimDrive_Answer(SimDrive* drive, const unsigned char* cdb, int cdbLength, unsigned long bufferLength,
                     SimAnswer* answer);

// Completes a command: the answer's bytes into the buffer, then the status
// into *status (when given), in that order for a reader on another thread.
// The caller signals its event afterwards.
void SimDrive_Deliver(const SimAnswer* answer, unsigned char* buffer, volatile unsigned char* status);

#endif
