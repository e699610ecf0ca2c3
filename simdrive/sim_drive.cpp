// One simulated drive and its answers.
#include "sim_drive.h"

#include "aspi32.h"
#include "scsi_commands.h"

#include <atomic>
#include <cstring>

// Keeps a drive's prepared answers in its record and plays them back for command blocks.
// SimDrive_Reset comes first, because it wipes the whole record; the name and the disc are filled
// in afterwards. SimDrive_Answer then picks the stored bytes and the status, and SimDrive_Deliver
// copies them out. After the reset both stored lengths are 0, so READ TOC fails while INQUIRY
// succeeds with no bytes.
void SimDrive_Reset(SimDrive* drive)
{
    memset(drive, 0, sizeof(*drive));
    drive->deviceType = DTYPE_CDROM;
    drive->deviceTypeStatus = SS_COMP;
    drive->tocFailureStatus = SS_ERR;
    drive->finalStatus = SS_COMP;
    drive->completion = SIMDRIVE_COMPLETION_IMMEDIATE;
    drive->completionDelayMs = SIMDRIVE_DEFAULT_DELAY_MS;
}

int SimDrive_SetName(SimDrive* drive, const char* text)
{
    // The identification runs from its byte to the end of the standard data.
    const size_t room = CDIF_INQUIRY_LENGTH - CDIF_INQUIRY_IDENTIFICATION_BYTE;
    size_t length = strlen(text);
    // Checked before the record is touched, so a refused name leaves the old answer whole. Exactly
    // 28 characters still fit, without a closing NUL.
    if (length > room) {
        return 0;
    }
    unsigned char* answer = drive->inquiry;
    memset(answer, 0, CDIF_INQUIRY_LENGTH);
    answer[0] = DTYPE_CDROM;
    answer[2] = 2; // SCSI-2
    answer[3] = 2; // response data format 2
    // The additional length counts the bytes after its own.
    answer[CDIF_INQUIRY_ADDITIONAL_LENGTH_BYTE] = CDIF_INQUIRY_LENGTH - CDIF_INQUIRY_ADDITIONAL_LENGTH_BYTE - 1;
    for (size_t i = 0; i < room; i++) {
        answer[CDIF_INQUIRY_IDENTIFICATION_BYTE + i] = i < length ? static_cast<unsigned char>(text[i]) : ' ';
    }
    drive->inquiryLength = CDIF_INQUIRY_LENGTH;
    return 1;
}

// Clears all bytes first, so the reserved ones are 0 whatever the record held. The address goes in
// with its high byte first: block 69000 becomes 00 01 0D 88.
static void PutDescriptor(unsigned char* at, int data, int number, unsigned long lba)
{
    memset(at, 0, CDIF_TOC_DESCRIPTOR_SIZE);
    at[CDIF_TOC_CONTROL_BYTE] =
        static_cast<unsigned char>(SIMDRIVE_TOC_ADR_POSITION | (data ? CDIF_TOC_DATA_TRACK : 0));
    at[2] = static_cast<unsigned char>(number); // the track number
    unsigned char* address = at + CDIF_TOC_ADDRESS_BYTE;
    address[0] = static_cast<unsigned char>(lba >> 24);
    address[1] = static_cast<unsigned char>(lba >> 16);
    address[2] = static_cast<unsigned char>(lba >> 8);
    address[3] = static_cast<unsigned char>(lba);
}

int SimDrive_BuildToc(SimDrive* drive, const SimTrack* tracks, int count, unsigned long leadoutLba,
                      int leadoutData)
{
    // The extra descriptor is the lead-out: two tracks take 4 + 3 * 8 = 28 bytes, and their data
    // length is 26, stored as 00 1A. A refusal below leaves the previous disc in place.
    int length = CDIF_TOC_HEADER_SIZE + (count + 1) * CDIF_TOC_DESCRIPTOR_SIZE;
    if (count < 1 || length > SIMDRIVE_MAX_ANSWER) {
        return 0;
    }
    // The data length counts the bytes after its own two.
    int dataLength = length - 2;
    unsigned char* toc = drive->toc;
    toc[0] = static_cast<unsigned char>(dataLength >> 8);
    toc[1] = static_cast<unsigned char>(dataLength);
    toc[CDIF_TOC_FIRST_TRACK_BYTE] = static_cast<unsigned char>(tracks[0].number);
    toc[CDIF_TOC_LAST_TRACK_BYTE] = static_cast<unsigned char>(tracks[count - 1].number);
    unsigned char* at = toc + CDIF_TOC_HEADER_SIZE;
    for (int i = 0; i < count; i++) {
        PutDescriptor(at, tracks[i].data, tracks[i].number, tracks[i].lba);
        at += CDIF_TOC_DESCRIPTOR_SIZE;
    }
    // The loop has left the pointer just past the last track, where the lead-out belongs.
    PutDescriptor(at, leadoutData, SIMDRIVE_TOC_LEADOUT_NUMBER, leadoutLba);
    drive->tocLength = length;
    return 1;
}

static void SetAnswer(SimAnswer* answer, const unsigned char* data, int length, int status, unsigned long bufferLength,
                      int overrun)
{
    // A 28-byte answer for a 12-byte buffer is cut to 12, with the status unchanged. With overrun
    // set the length stays 28, and SimDrive_Deliver then writes past those 12 bytes.
    if (!overrun && static_cast<unsigned long>(length) > bufferLength) {
        length = static_cast<int>(bufferLength);
    }
    answer->data = length > 0 ? data : nullptr;
    answer->length = length;
    answer->status = status;
}

void SimDrive_Answer(SimDrive* drive, const unsigned char* cdb, int cdbLength, unsigned long bufferLength,
                     SimAnswer* answer)
{
    // An empty command block gives -1, which matches no opcode and ends in the SS_ERR branch.
    int opcode = cdbLength > 0 ? cdb[0] : -1;
    if (opcode == CDIF_SCSI_INQUIRY) {
        SetAnswer(answer, drive->inquiry, drive->inquiryLength, drive->finalStatus, bufferLength, drive->overrun);
    } else if (opcode == CDIF_SCSI_READ_TOC) {
        // Counted before the comparison, and for failures too: with tocFailures 2, attempts 1 and
        // 2 fail and attempt 3 succeeds. A drive without a disc fails however many attempts are
        // made.
        drive->tocAttempts++;
        int fails = drive->tocLength == 0 || drive->tocFailures == SIMDRIVE_ALWAYS ||
                    drive->tocAttempts <= drive->tocFailures;
        if (fails) {
            SetAnswer(answer, drive->tocFailureData, drive->tocFailureDataLength, drive->tocFailureStatus,
                      bufferLength, drive->overrun);
        } else {
            SetAnswer(answer, drive->toc, drive->tocLength, drive->finalStatus, bufferLength, drive->overrun);
        }
    } else {
        SetAnswer(answer, nullptr, 0, SS_ERR, bufferLength, 0);
    }
}

void SimDrive_Deliver(const SimAnswer* answer, unsigned char* buffer, volatile unsigned char* status)
{
    // An empty answer has no data pointer to copy from. Without a buffer the bytes are dropped,
    // but the status below is still written.
    if (answer->length > 0 && buffer != nullptr) {
        memcpy(buffer, answer->data, static_cast<size_t>(answer->length));
    }
    // The caller may read the buffer as soon as the status has changed.
    std::atomic_thread_fence(std::memory_order_release);
    if (status != nullptr) {
        *status = static_cast<unsigned char>(answer->status);
    }
    // And the status before the event that the caller signals next.
    std::atomic_thread_fence(std::memory_order_release);
}
