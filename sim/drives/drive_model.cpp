// One simulated drive and its answers.
#include "drive_model.h"

#include "aspi32.h"
#include "scsi_commands.h"

#include <cstring>

void SimDrive_Reset(SimDrive* drive)
{
    memset(drive, 0, sizeof(*drive));
    drive->deviceType = DTYPE_CDROM;
    drive->inquiryStatus = SIMDRIVE_STATUS_GOOD;
    drive->tocFailureStatus = SIMDRIVE_STATUS_CHECK_CONDITION;
    drive->tocFailureSense[0] = SIMDRIVE_KEY_NOT_READY;
    drive->tocFailureSense[1] = SIMDRIVE_ASC_BECOMING_READY;
    drive->tocFailureSense[2] = SIMDRIVE_ASCQ_BECOMING_READY;
    drive->discChangedAfter = SIMDRIVE_NEVER;
    drive->completion = SIMDRIVE_COMPLETION_IMMEDIATE;
    drive->completionDelayMs = SIMDRIVE_DEFAULT_DELAY_MS;
    drive->tocSends = SIMDRIVE_WHOLE;
    drive->tocSendsAttempts = SIMDRIVE_ALWAYS;
    drive->inquirySends = SIMDRIVE_WHOLE;
    drive->deviceTypeStatus = SS_COMP;
    drive->aspiFaultStatus = SS_ABORTED;
}

int SimDrive_SetName(SimDrive* drive, const char* text)
{
    // The identification runs from its byte to the end of the standard data.
    const size_t room = CDIF_INQUIRY_LENGTH - CDIF_INQUIRY_IDENTIFICATION_BYTE;
    size_t length = strlen(text);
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
    PutDescriptor(at, leadoutData, SIMDRIVE_TOC_LEADOUT_NUMBER, leadoutLba);
    drive->tocLength = length;
    return 1;
}

// What a drive that sends only `sends` bytes (or SIMDRIVE_WHOLE) of an answer transfers of it.
static int SentLength(int length, int sends)
{
    return sends != SIMDRIVE_WHOLE && sends < length ? sends : length;
}

static void SetAnswer(SimAnswer* answer, const unsigned char* data, int length, int status, unsigned long bufferLength,
                      int overrun)
{
    if (!overrun && static_cast<unsigned long>(length) > bufferLength) {
        length = static_cast<int>(bufferLength);
    }
    answer->data = length > 0 ? data : nullptr;
    answer->length = length > 0 ? length : 0;
    answer->status = status;
    memset(answer->sense, 0, sizeof(answer->sense));
    answer->senseLength = 0;
}

// CHECK CONDITION with fixed-format sense data: key, ASC, ASCQ.
static void SetCheckCondition(SimAnswer* answer, int key, int asc, int ascq)
{
    answer->status = SIMDRIVE_STATUS_CHECK_CONDITION;
    answer->sense[0] = SIMDRIVE_SENSE_RESPONSE_CODE;
    answer->sense[SIMDRIVE_SENSE_KEY_BYTE] = static_cast<unsigned char>(key);
    // The additional length counts the bytes after its own.
    answer->sense[SIMDRIVE_SENSE_ADDITIONAL_LENGTH_BYTE] = SIMDRIVE_SENSE_LENGTH - SIMDRIVE_SENSE_ADDITIONAL_LENGTH_BYTE - 1;
    answer->sense[SIMDRIVE_SENSE_ASC_BYTE] = static_cast<unsigned char>(asc);
    answer->sense[SIMDRIVE_SENSE_ASCQ_BYTE] = static_cast<unsigned char>(ascq);
    answer->senseLength = SIMDRIVE_SENSE_LENGTH;
}

// A status with its sense, when the status is CHECK CONDITION.
static void SetStatus(SimAnswer* answer, int status, const int* sense)
{
    if (status == SIMDRIVE_STATUS_CHECK_CONDITION) {
        SetCheckCondition(answer, sense[0], sense[1], sense[2]);
    } else {
        answer->status = status;
    }
}

void SimDrive_Answer(SimDrive* drive, const unsigned char* cdb, int cdbLength, unsigned long bufferLength,
                     SimAnswer* answer)
{
    int opcode = cdbLength > 0 ? cdb[0] : -1;
    // Commands before this one: the drive's clock.
    int before = drive->commands++;
    SetAnswer(answer, nullptr, 0, SIMDRIVE_STATUS_GOOD, bufferLength, 0);
    if (opcode == CDIF_SCSI_INQUIRY) {
        // INQUIRY needs no medium and neither reports nor clears a unit attention.
        SetAnswer(answer, drive->inquiry, SentLength(drive->inquiryLength, drive->inquirySends), SIMDRIVE_STATUS_GOOD,
                  bufferLength, drive->overrun);
        SetStatus(answer, drive->inquiryStatus, drive->inquirySense);
        return;
    }
    if (drive->discChangedAfter != SIMDRIVE_NEVER && before >= drive->discChangedAfter &&
        !drive->unitAttentionGiven) {
        drive->unitAttentionGiven = 1;
        SetCheckCondition(answer, SIMDRIVE_KEY_UNIT_ATTENTION, SIMDRIVE_ASC_MEDIUM_CHANGED, 0);
        return;
    }
    if (before < drive->becomingReady) {
        SetCheckCondition(answer, SIMDRIVE_KEY_NOT_READY, SIMDRIVE_ASC_BECOMING_READY, SIMDRIVE_ASCQ_BECOMING_READY);
        return;
    }
    if (opcode != CDIF_SCSI_READ_TOC) {
        SetCheckCondition(answer, SIMDRIVE_KEY_ILLEGAL_REQUEST, SIMDRIVE_ASC_INVALID_OPCODE, 0);
        return;
    }
    drive->tocAttempts++;
    if (drive->tocLength == 0) {
        SetCheckCondition(answer, SIMDRIVE_KEY_NOT_READY, SIMDRIVE_ASC_MEDIUM_NOT_PRESENT, 0);
        return;
    }
    if (drive->tocFailures == SIMDRIVE_ALWAYS || drive->tocAttempts <= drive->tocFailures) {
        SetAnswer(answer, drive->tocFailureData, drive->tocFailureDataLength, SIMDRIVE_STATUS_GOOD, bufferLength,
                  drive->overrun);
        SetStatus(answer, drive->tocFailureStatus, drive->tocFailureSense);
        return;
    }
    int shortened = drive->tocSendsAttempts == SIMDRIVE_ALWAYS || drive->tocAttempts <= drive->tocSendsAttempts;
    SetAnswer(answer, drive->toc, shortened ? SentLength(drive->tocLength, drive->tocSends) : drive->tocLength,
              SIMDRIVE_STATUS_GOOD, bufferLength, drive->overrun);
}
