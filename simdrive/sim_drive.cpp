// One simulated drive and its answers.
#include "sim_drive.h"

#include "aspi32.h"
#include "../simdrive/scsi_commands.h"

#include <atomic>
#include <cstring>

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
    size_t length = strlen(text);
    if (length > SIMDRIVE_INQUIRY_NAME_LENGTH) {
        return 0;
    }
    unsigned char* answer = drive->inquiry;
    memset(answer, 0, SIMDRIVE_INQUIRY_LENGTH);
    answer[0] = DTYPE_CDROM;
    answer[2] = 2; // SCSI-2
    answer[3] = 2; // response data format 2
    answer[4] = SIMDRIVE_INQUIRY_LENGTH - 5;
    for (size_t i = 0; i < SIMDRIVE_INQUIRY_NAME_LENGTH; i++) {
        answer[SIMDRIVE_INQUIRY_NAME_OFFSET + i] = i < length ? static_cast<unsigned char>(text[i]) : ' ';
    }
    drive->inquiryLength = SIMDRIVE_INQUIRY_LENGTH;
    return 1;
}

static void PutDescriptor(unsigned char* at, int control, int number, unsigned long lba)
{
    at[0] = 0;
    at[1] = static_cast<unsigned char>(control);
    at[2] = static_cast<unsigned char>(number);
    at[3] = 0;
    at[4] = static_cast<unsigned char>(lba >> 24);
    at[5] = static_cast<unsigned char>(lba >> 16);
    at[6] = static_cast<unsigned char>(lba >> 8);
    at[7] = static_cast<unsigned char>(lba);
}

int SimDrive_BuildToc(SimDrive* drive, const SimTrack* tracks, int count, unsigned long leadoutLba,
                      int leadoutData)
{
    int length = SIMDRIVE_TOC_HEADER_LENGTH + (count + 1) * SIMDRIVE_TOC_DESCRIPTOR_LENGTH;
    if (count < 1 || length > SIMDRIVE_MAX_ANSWER) {
        return 0;
    }
    // The data length counts the bytes after its own two.
    int dataLength = length - 2;
    unsigned char* toc = drive->toc;
    toc[0] = static_cast<unsigned char>(dataLength >> 8);
    toc[1] = static_cast<unsigned char>(dataLength);
    toc[2] = static_cast<unsigned char>(tracks[0].number);
    toc[3] = static_cast<unsigned char>(tracks[count - 1].number);
    unsigned char* at = toc + SIMDRIVE_TOC_HEADER_LENGTH;
    for (int i = 0; i < count; i++) {
        PutDescriptor(at, tracks[i].data ? SIMDRIVE_TOC_CONTROL_DATA : SIMDRIVE_TOC_CONTROL_AUDIO, tracks[i].number,
                      tracks[i].lba);
        at += SIMDRIVE_TOC_DESCRIPTOR_LENGTH;
    }
    PutDescriptor(at, leadoutData ? SIMDRIVE_TOC_CONTROL_DATA : SIMDRIVE_TOC_CONTROL_AUDIO,
                  SIMDRIVE_TOC_LEADOUT_NUMBER, leadoutLba);
    drive->tocLength = length;
    return 1;
}

static void SetAnswer(SimAnswer* answer, const unsigned char* data, int length, int status, unsigned long bufferLength,
                      int overrun)
{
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
    int opcode = cdbLength > 0 ? cdb[0] : -1;
    if (opcode == SIMDRIVE_OPCODE_INQUIRY) {
        SetAnswer(answer, drive->inquiry, drive->inquiryLength, drive->finalStatus, bufferLength, drive->overrun);
    } else if (opcode == SIMDRIVE_OPCODE_READ_TOC) {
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
