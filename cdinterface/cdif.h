// The CD interface: finds the CD-ROM devices, carries SCSI commands to them
// over ASPI or the Windows SCSI pass-through, names them, and reads and keeps
// the table of contents of the selected one.
#ifndef OMBRIX_CDIF_H
#define OMBRIX_CDIF_H

#include "aspi32.h"
#include "scsi_commands.h"
#include "win32_surface.h"

#include <cstddef>

enum CdifTransport : int {
    CDIF_TRANSPORT_ASPI = 0,
    CDIF_TRANSPORT_PASSTHROUGH = 1,
};

// Both device tables have the room of the drive letter table, so that every
// ASPI CD-ROM device of a large machine is kept.
#define CDIF_MAX_DEVICES 26
#define CDIF_TRACK_ENTRIES 256

struct CdifDeviceAddress {
    int hostAdapter;
    int target;
    int lun;
};

struct CdifTrackEntry {
    int lba;
    int audio;
};

// Minutes in bits 24-31, seconds 16-23, frames 8-15, flags 0-7 (4 = data).
typedef DWORD PackedMsf;

struct CdifState {
    CdifTransport transport;
    HMODULE library;
    CdifSupportInfoProc supportInfo;
    CdifSendCommandProc sendCommand;
    int adapterCount;
    CdifDeviceAddress deviceAddresses[CDIF_MAX_DEVICES];
    int driveLetters[CDIF_MAX_DEVICES];
    int deviceCount;
    int selectedIndex;
    // First and last track numbers and the track table of the last
    // successful READ TOC; the first track number is 1 before any.
    int firstTrack;
    int lastTrack;
    CdifTrackEntry tracks[CDIF_TRACK_ENTRIES];
};

// One READ TOC answer decoded: entries firstTrack to lastTrack are the
// tracks, entry lastTrack + 1 the lead-out, every other entry zero.
struct CdifToc {
    int firstTrack;
    int lastTrack;
    CdifTrackEntry tracks[CDIF_TRACK_ENTRIES];
};

// "No library loaded", as stored at start and after CDIF_Shutdown.
#define CDIF_NO_LIBRARY (reinterpret_cast<HMODULE>(static_cast<intptr_t>(-1)))

// The process-wide state of the interface.
extern CdifState cdifState;

// The pass-through request: SCSI_PASS_THROUGH_DIRECT, 4 spare bytes and the
// sense area that the driver may fill.
#define CDIF_SENSE_AREA_SIZE 32

struct CdifPassThroughRequest {
    SCSI_PASS_THROUGH_DIRECT sptd;
    ULONG filler;
    UCHAR senseArea[CDIF_SENSE_AREA_SIZE];
};

#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(SCSI_PASS_THROUGH_DIRECT) == 44, "SCSI_PASS_THROUGH_DIRECT is 44 bytes");
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, DataBuffer) == 20, "SPTD.DataBuffer");
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, SenseInfoOffset) == 24, "SPTD.SenseInfoOffset");
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, Cdb) == 28, "SPTD.Cdb");
static_assert(sizeof(CdifPassThroughRequest) == 80, "CdifPassThroughRequest is 80 bytes");
static_assert(offsetof(CdifPassThroughRequest, senseArea) == 48, "sense area at 48");
#endif

// Lifecycle and device selection.
int CDIF_Init(void);
void CDIF_Shutdown(void);
int CDIF_GetDeviceCount(void);
int CDIF_SelectDevice(int index);
int CDIF_ExecCommand(void* buffer, DWORD transferLength, BYTE hostAdapter, BYTE target, BYTE lun,
                     const BYTE* cdb, DWORD cdbLength);

// ASPI transport.
int CDIF_ScanAspiDevices(void);
int CDIF_ExecCommandAspi(void* buffer, DWORD transferLength, BYTE hostAdapter, BYTE target,
                         BYTE lun, const BYTE* cdb, DWORD cdbLength);

// Pass-through transport.
int CDIF_InitPassThrough(void);
int CDIF_ExecCommandPassThrough(void* buffer, DWORD transferLength, const BYTE* cdb,
                                DWORD cdbLength);
// Shared by READ TOC and INQUIRY on this transport: fill a request, and send
// it to the selected drive (1 when the driver carried it out and the drive
// ended it with GOOD).
void CdifPreparePassThrough(CdifPassThroughRequest* request, void* buffer, DWORD transferLength,
                            const BYTE* cdb, DWORD cdbLength);
int CdifSendPassThrough(CdifPassThroughRequest* request);

// Data buffers start on a 16-byte boundary, which the stack of an i686
// caller does not promise: reserve CDIF_BUFFER_ALIGNMENT bytes more than the
// buffer needs, and take the first boundary inside.
#define CDIF_BUFFER_ALIGNMENT 16
BYTE* CdifAlignBuffer(BYTE* reserved);

// TOC and track table.
int CDIF_ReadToc(void);
// Decodes a READ TOC format 0 answer of size bytes. The header's first track
// number counts when it lies between 1 and the last track number, else the
// first track is 1; descriptor i fills entry first + i, up to the lead-out
// at entry last + 1. Returns 0, and leaves *toc as it was, when the header
// or those descriptors do not fit in size bytes or the lead-out's entry
// lies past the table.
int CDIF_ParseToc(const BYTE* response, int size, CdifToc* toc);
int CDIF_GetFirstTrack(void);
int CDIF_GetLastTrack(void);
int CDIF_GetTrackLba(int index);
PackedMsf CDIF_GetTrackMsf(int index);

// Device identification: the INQUIRY label of the selected device, cut to
// fit labelSize bytes with its terminator.
void CDIF_GetDeviceName(char* label, int labelSize);
void CDIF_GetDeviceNamePassThrough(char* label, int labelSize);
// The label in dataSize bytes of INQUIRY data: vendor, product and revision
// as the device sent them, from the first byte of 0x20 or above at byte 8 or
// later, at most (additional length - 3) characters, up to the first NUL or
// the end of the data, cut to fit labelSize bytes with its terminator.
// Nothing is written when labelSize is 0 or less.
void CDIF_ParseDeviceName(const BYTE* data, int dataSize, char* label, int labelSize);

#endif
