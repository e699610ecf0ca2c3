// The CD interface's own: the transports that carry SCSI commands to the
// devices over ASPI or the Windows SCSI pass-through, the parsers of their
// answers, and the process-wide state that the tests and fuzz targets read.
#ifndef OMBRIX_CDIF_INTERNAL_H
#define OMBRIX_CDIF_INTERNAL_H

#include "aspi32.h"
#include "cdif.h"
#include "scsi_commands.h"
#include "win32_surface.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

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

// The start value of the state: transport ASPI, no library, first track 1,
// everything else zero. One value per field in declaration order, since
// C++17 has no designated initializers; it stays a brace list so that
// cdifState is initialised at compile time, with no code at start-up.
#define CDIF_START_STATE                                                                   \
    {                                                                                      \
        CDIF_TRANSPORT_ASPI, /* transport */                                               \
        CDIF_NO_LIBRARY,     /* library */                                                 \
        nullptr,             /* supportInfo */                                             \
        nullptr,             /* sendCommand */                                             \
        0,                   /* adapterCount */                                            \
        {},                  /* deviceAddresses */                                         \
        {},                  /* driveLetters */                                            \
        0,                   /* deviceCount */                                             \
        0,                   /* selectedIndex */                                           \
        1,                   /* firstTrack */                                              \
        0,                   /* lastTrack */                                               \
        {},                  /* tracks */                                                  \
    }

// The process-wide state of the interface, CDIF_START_STATE at start.
extern CdifState cdifState;

// Puts cdifState back to its start value, byte for byte: the padding too
// comes from an object of static storage, as it does at process start.
inline void CdifResetState(void)
{
    static const CdifState start = CDIF_START_STATE;
    std::memcpy(&cdifState, &start, sizeof(cdifState));
}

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

// The hand-over of one command to the transport in use. On success
// *received is how many bytes of the buffer the answer may be read from:
// the count the pass-through driver reports, at most transferLength; ASPI
// reports none, so there it is transferLength and the caller clears the
// buffer first.
int CDIF_ExecCommand(void* buffer, DWORD transferLength, BYTE hostAdapter, BYTE target, BYTE lun,
                     const BYTE* cdb, DWORD cdbLength, DWORD* received);

// ASPI transport.
int CDIF_ScanAspiDevices(void);
int CDIF_ExecCommandAspi(void* buffer, DWORD transferLength, BYTE hostAdapter, BYTE target,
                         BYTE lun, const BYTE* cdb, DWORD cdbLength, DWORD* received);

// Pass-through transport.
int CDIF_InitPassThrough(void);
int CDIF_ExecCommandPassThrough(void* buffer, DWORD transferLength, const BYTE* cdb,
                                DWORD cdbLength, DWORD* received);
// Shared by READ TOC and INQUIRY on this transport: fill a request, and send
// it to the selected drive (1 when the driver carried it out and the drive
// ended it with GOOD).
void CdifPreparePassThrough(CdifPassThroughRequest* request, void* buffer, DWORD transferLength,
                            const BYTE* cdb, DWORD cdbLength);
int CdifSendPassThrough(CdifPassThroughRequest* request);
// The bytes of the data buffer that came in, as the driver wrote back into
// DataTransferLength, at most transferLength.
DWORD CdifReceivedLength(const CdifPassThroughRequest* request, DWORD transferLength);

// Data buffers start on a 16-byte boundary, which the stack of an i686
// caller does not promise: reserve CDIF_BUFFER_ALIGNMENT bytes more than the
// buffer needs, and take the first boundary inside.
#define CDIF_BUFFER_ALIGNMENT 16
BYTE* CdifAlignBuffer(BYTE* reserved);

// The READ TOC of the selected device, and the parser of its answer.
int CDIF_ReadToc(void);
// Decodes a READ TOC format 0 answer of which size bytes arrived. The
// header's first track number counts when it lies between 1 and the last
// track number, else the first track is 1; descriptor i fills entry
// first + i, up to the lead-out at entry last + 1. Returns 0, and leaves
// *toc as it was, when the answer is not whole: the header's data length
// does not cover those descriptors, or they do not lie within size bytes;
// or when the lead-out's entry lies past the table.
int CDIF_ParseToc(const BYTE* response, int size, CdifToc* toc);

// Device identification on the pass-through transport, and the parser of
// both transports' answers.
void CDIF_GetDeviceNamePassThrough(char* label, int labelSize);
// The label in dataSize bytes of INQUIRY data: vendor, product and revision
// as the device sent them, from the first byte of 0x20 or above at byte 8 or
// later, at most (additional length - 3) characters, up to the first NUL or
// the end of the data, cut to fit labelSize bytes with its terminator.
// Nothing is written when labelSize is 0 or less.
void CDIF_ParseDeviceName(const BYTE* data, int dataSize, char* label, int labelSize);

#endif
