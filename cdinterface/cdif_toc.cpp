// READ TOC of the selected device, the track table and its accessors.
#include "cdif_internal.h"

#include <cstdint>
#include <cstring>

#define TOC_READ_ATTEMPTS 3

int CDIF_ParseToc(const BYTE* response, int size, CdifToc* toc)
{
    if (size < CDIF_TOC_HEADER_SIZE) {
        return 0;
    }
    int lastTrack = response[CDIF_TOC_LAST_TRACK_BYTE];
    int firstTrack = response[CDIF_TOC_FIRST_TRACK_BYTE];
    if (firstTrack < 1 || firstTrack > lastTrack) {
        firstTrack = 1;
    }
    // The tracks and the lead-out, which takes entry lastTrack + 1.
    int descriptors = lastTrack - firstTrack + 2;
    int whole = CDIF_TOC_HEADER_SIZE + descriptors * CDIF_TOC_DESCRIPTOR_SIZE;
    // The data length counts the bytes after its own two.
    int announced = ((response[0] << 8) | response[1]) + CDIF_TOC_DATA_LENGTH_SIZE;
    if (lastTrack + 1 >= CDIF_TRACK_ENTRIES || announced < whole || size < whole) {
        return 0;
    }
    memset(toc, 0, sizeof(*toc));
    toc->firstTrack = firstTrack;
    toc->lastTrack = lastTrack;
    for (int i = 0; i < descriptors; i++) {
        const BYTE* descriptor =
            &response[CDIF_TOC_HEADER_SIZE + CDIF_TOC_DESCRIPTOR_SIZE * static_cast<size_t>(i)];
        const BYTE* address = &descriptor[CDIF_TOC_ADDRESS_BYTE];
        uint32_t lba = (static_cast<uint32_t>(address[0]) << 24) | (static_cast<uint32_t>(address[1]) << 16) |
                       (static_cast<uint32_t>(address[2]) << 8) | static_cast<uint32_t>(address[3]);
        toc->tracks[firstTrack + i].lba = static_cast<int>(lba);
        toc->tracks[firstTrack + i].audio = (descriptor[CDIF_TOC_CONTROL_BYTE] & CDIF_TOC_DATA_TRACK) ? 0 : 1;
    }
    return 1;
}

int CDIF_ReadToc(void)
{
    const CdifDeviceAddress& address = cdifState.deviceAddresses[cdifState.selectedIndex];
    if (cdifState.deviceCount == 0) {
        return 0;
    }

    BYTE reserved[CDIF_TOC_BUFFER_SIZE + CDIF_BUFFER_ALIGNMENT];
    BYTE* response = CdifAlignBuffer(reserved);

    // Decoded apart, so that an answer that is not whole leaves the table as it was.
    CdifToc toc;
    int ok = 0;
    for (int attempt = 0; attempt < TOC_READ_ATTEMPTS && !ok; attempt++) {
        // ASPI says nothing of how many bytes came in: what the device did
        // not write must read as zero, never as a previous attempt's bytes
        // or the stack's.
        memset(response, 0, CDIF_TOC_BUFFER_SIZE);
        BYTE cdb[CDIF_READ_TOC_CDB_LENGTH];
        memset(cdb, 0, sizeof(cdb));
        cdb[0] = CDIF_SCSI_READ_TOC;
        cdb[1] = 0x00; // addresses as LBA; format 0 and starting track 0 stay zero
        cdb[7] = static_cast<BYTE>(CDIF_TOC_BUFFER_SIZE >> 8);
        cdb[8] = static_cast<BYTE>(CDIF_TOC_BUFFER_SIZE & 0xFF);
        DWORD received = 0;
        // An answer that falls short of what its header counts is a failed attempt too.
        ok = CDIF_ExecCommand(response, CDIF_TOC_BUFFER_SIZE, static_cast<BYTE>(address.hostAdapter),
                              static_cast<BYTE>(address.target), static_cast<BYTE>(address.lun), cdb,
                              sizeof(cdb), &received) &&
             CDIF_ParseToc(response, static_cast<int>(received), &toc);
    }
    if (!ok) {
        return 0;
    }
    // Entries above the lead-out keep what they held; the accessors do not reach them.
    cdifState.firstTrack = toc.firstTrack;
    cdifState.lastTrack = toc.lastTrack;
    memcpy(cdifState.tracks, toc.tracks, sizeof(CdifTrackEntry) * static_cast<size_t>(toc.lastTrack + 2));
    return 1;
}

int CDIF_GetFirstTrack(void)
{
    return cdifState.firstTrack;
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
