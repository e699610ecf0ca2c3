// Pass-through transport: the CD-ROM drive letters and one data-in command
// through IOCTL_SCSI_PASS_THROUGH_DIRECT on the drive's volume device.
#include "cdif_internal.h"

#include <cstdio>
#include <cstring>

// Room for 26 root strings of 4 bytes and the zero after the last, with a byte to spare.
#define DRIVE_LIST_SIZE 106
#define DRIVE_ENTRY_SIZE 4
#define DRIVE_ENTRIES_END (DRIVE_LIST_SIZE - 2)
// "\\.\X:" and its terminator, with room to spare.
#define DEVICE_PATH_SIZE 12

int CDIF_InitPassThrough(void)
{
    char list[DRIVE_LIST_SIZE];
    memset(list, 0, sizeof(list));
    GetLogicalDriveStringsA(DRIVE_LIST_SIZE, list);

    int pos = 0;
    while (pos < DRIVE_ENTRIES_END && list[pos] != 0 && static_cast<signed char>(list[pos]) < 'C') {
        pos += DRIVE_ENTRY_SIZE;
    }
    while (pos < DRIVE_ENTRIES_END && list[pos] != 0 && static_cast<signed char>(list[pos]) >= 'C') {
        if (GetDriveTypeA(&list[pos]) == DRIVE_CDROM) {
            // Letters of the walk lie between 'C' and 0x7F, so the byte is the letter's code.
            cdifState.driveLetters[cdifState.deviceCount] = static_cast<unsigned char>(list[pos]);
            cdifState.deviceCount++;
        }
        if (cdifState.deviceCount >= CDIF_MAX_DEVICES) {
            break;
        }
        pos += DRIVE_ENTRY_SIZE;
    }

    if (cdifState.deviceCount == 0) {
        // A windowed process may have no standard output: the outcome is not ours to judge.
        (void)fputs("CDIF_Init: CD-ROM device not found.\n", stdout);
        (void)fflush(stdout);
        return 0;
    }
    cdifState.transport = CDIF_TRANSPORT_PASSTHROUGH;
    return 1;
}

// Opens the selected drive's volume device, as every pass-through request does.
static HANDLE CdifOpenSelectedDrive(void)
{
    char path[DEVICE_PATH_SIZE];
    wsprintfA(path, "\\\\.\\%c:", cdifState.driveLetters[cdifState.selectedIndex]);
    return CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                       nullptr);
}

int CdifSendPassThrough(CdifPassThroughRequest* request)
{
    HANDLE device = CdifOpenSelectedDrive();
    if (device == INVALID_HANDLE_VALUE) {
        return 0;
    }
    DWORD returned = 0;
    BOOL ok = DeviceIoControl(device, IOCTL_SCSI_PASS_THROUGH_DIRECT, request, sizeof(*request), request,
                              sizeof(*request), &returned, nullptr);
    CloseHandle(device);
    // The driver carries out a command the drive failed as well: only GOOD
    // means the data is there. The sense data says why not; nothing here needs it.
    return ok && request->sptd.ScsiStatus == CDIF_SCSI_STATUS_GOOD ? 1 : 0;
}

void CdifPreparePassThrough(CdifPassThroughRequest* request, void* buffer, DWORD transferLength,
                            const BYTE* cdb, DWORD cdbLength)
{
    memset(request, 0, sizeof(*request));
    request->sptd.Length = sizeof(SCSI_PASS_THROUGH_DIRECT);
    request->sptd.CdbLength = static_cast<UCHAR>(cdbLength);
    request->sptd.SenseInfoLength = CDIF_PASS_THROUGH_SENSE_LENGTH;
    request->sptd.DataIn = SCSI_IOCTL_DATA_IN;
    request->sptd.DataTransferLength = transferLength;
    request->sptd.TimeOutValue = CDIF_PASS_THROUGH_TIMEOUT;
    request->sptd.DataBuffer = buffer;
    request->sptd.SenseInfoOffset = offsetof(CdifPassThroughRequest, senseArea);
    memcpy(request->sptd.Cdb, cdb, cdbLength);
}

DWORD CdifReceivedLength(const CdifPassThroughRequest* request, DWORD transferLength)
{
    // Windows and Wine write back how many bytes came in; a drive normally
    // sends fewer than it was asked for.
    DWORD received = request->sptd.DataTransferLength;
    return received < transferLength ? received : transferLength;
}

int CDIF_ExecCommandPassThrough(void* buffer, DWORD transferLength, const BYTE* cdb, DWORD cdbLength,
                                DWORD* received)
{
    CdifPassThroughRequest request;
    if (cdbLength > sizeof(request.sptd.Cdb)) {
        return 0;
    }
    CdifPreparePassThrough(&request, buffer, transferLength, cdb, cdbLength);
    if (!CdifSendPassThrough(&request)) {
        return 0;
    }
    *received = CdifReceivedLength(&request, transferLength);
    return 1;
}
