// READ TOC of the selected device, the track table and its accessors.
#include "cdif.h"

#include <cstdint>
#include <cstring>

#define TOC_BUFFER_SIZE 1024
#define TOC_READ_ATTEMPTS 3
// The header and 127 descriptors fill the response buffer.
#define TOC_MAX_LAST_TRACK ((TOC_BUFFER_SIZE - 4) / 8 - 1)

int CDIF_ReadToc(void)
{
    const CdifDeviceAddress& address = cdifState.deviceAddresses[cdifState.selectedIndex];
    if (cdifState.deviceCount == 0) {
        return 0;
    }

    alignas(16) unsigned char response[TOC_BUFFER_SIZE];

    int ok = 0;
    for (int attempt = 0; attempt < TOC_READ_ATTEMPTS && !ok; attempt++) {
        // A device that writes less than it claims must not leave a previous
        // attempt's bytes, or the stack's, in the table.
        memset(response, 0, sizeof(response));
        BYTE cdb[12];
        memset(cdb, 0, sizeof(cdb));
        cdb[0] = 0x43;
        cdb[1] = 0x00;
        cdb[7] = 0x04;
        cdb[8] = 0x00;
        ok = CDIF_ExecCommand(response, sizeof(response), static_cast<BYTE>(address.hostAdapter),
                              static_cast<BYTE>(address.target), static_cast<BYTE>(address.lun), cdb,
                              sizeof(cdb));
    }
    if (!ok) {
        return 0;
    }

    int lastTrack = response[3];
    if (lastTrack > TOC_MAX_LAST_TRACK) {
        return 0;
    }
    cdifState.lastTrack = lastTrack;
    for (int i = 0; i <= lastTrack; i++) {
        const unsigned char* descriptor = &response[4 + 8 * static_cast<size_t>(i)];
        uint32_t lba = (static_cast<uint32_t>(descriptor[4]) << 24) |
                       (static_cast<uint32_t>(descriptor[5]) << 16) |
                       (static_cast<uint32_t>(descriptor[6]) << 8) | static_cast<uint32_t>(descriptor[7]);
        cdifState.tracks[i + 1].lba = static_cast<int>(lba);
        cdifState.tracks[i + 1].audio = (descriptor[1] & 0x04) ? 0 : 1;
    }
    return 1;
}

int CDIF_GetFirstTrack(void)
{
    return 1;
}

int CDIF_GetLastTrack(void)
{
    return cdifState.lastTrack;
}

static int TrackIndexIsValid(int index)
{
    return cdifState.deviceCount != 0 && index >= 0 && index <= cdifState.lastTrack + 1;
}

int CDIF_GetTrackLba(int index)
{
    if (!TrackIndexIsValid(index)) {
        return 0;
    }
    return cdifState.tracks[index].lba;
}

PackedMsf CDIF_GetTrackMsf(int index)
{
    if (!TrackIndexIsValid(index)) {
        return 0;
    }
    // Unsigned arithmetic on purpose: LBAs below -150 wrap, and each field
    // keeps its low 8 bits beyond 255 minutes.
    uint32_t v = static_cast<uint32_t>(cdifState.tracks[index].lba) + 150u;
    uint32_t m = ((v / 75u) / 60u) & 0xFFu;
    uint32_t s = ((v - m * 4500u) / 75u) & 0xFFu;
    uint32_t f = (v - m * 4500u - s * 75u) & 0xFFu;
    uint32_t flags = cdifState.tracks[index].audio == 0 ? 4u : 0u;
    return (m << 24) | (s << 16) | (f << 8) | flags;
}
