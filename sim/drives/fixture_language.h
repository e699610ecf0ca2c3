// A fixture: the text that describes a simulated machine (its ASPI library,
// ASPI devices, drive letters and the drives behind them), and the one parser
// for it. The host tests, the test libraries under Wine, fixture_info and the
// fuzz corpus all read fixtures this way.
//
// The statements, where each may stand and which fronts honour it are one
// table (fixture_statements.h); they are documented on one page,
// sim/fixtures.md, which a host test checks against that table.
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

// The fronts that honour a statement, and those a reader parses for: a
// statement that none of the reader's fronts honours is an error.
#define SIMFRONT_MACHINE 1 // the simulated Win32 machine of the host tests
#define SIMFRONT_ASPI 2    // the test WNASPI32.DLL under Wine
#define SIMFRONT_SGIO 4    // the SG_IO test library under Wine
// Under Wine both test libraries read the same fixture file.
#define SIMFRONT_WINE (SIMFRONT_ASPI | SIMFRONT_SGIO)
#define SIMFRONT_ALL (SIMFRONT_MACHINE | SIMFRONT_WINE)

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
// record, for a reader whose fronts are readers (SIMFRONT_*). A bad line, or
// one that none of those fronts honours, is recorded as an error and
// skipped; the lines after it still count. 1 when there was no error.
int SimFixture_ParseFor(SimFixture* fixture, const char* text, unsigned long length, int readers);

// The same, as the simulated machine of the host tests reads it.
int SimFixture_Parse(SimFixture* fixture, const char* text, unsigned long length);

// The device at an address, whatever the adapter count; null where none is.
SimAspiDevice* SimFixture_DeviceAt(SimFixture* fixture, int hostAdapter, int target, int lun);

// The device at an ASPI address, or null with the status that the library
// posts for the address: SS_INVALID_HA for an adapter number at or above the
// count, SS_NO_DEVICE where no device is.
SimAspiDevice* SimFixture_FindDevice(SimFixture* fixture, int hostAdapter, int target, int lun, int* status);

#endif
