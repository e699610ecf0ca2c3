// One simulated drive and its answers.
#include "drive_model.h"

#include "interfaces/aspi.h"
#include "interfaces/scsi.h"

#include <cstring>

// Holds one drive's record and turns its settings into answers. SimDrive_Reset must come first,
// since several defaults are not zero; SimDrive_SetName and SimDrive_BuildToc then store complete
// answer bytes in the record. SimDrive_Answer picks the outcome for a command by a fixed order of
// tests and advances the counters in the record, so the same command can get a different answer
// next time. The answer points into the record instead of holding a copy, and SimDrive_TakesMs
// adds up the delay from both.
void SimDrive_Reset(SimDrive* drive)
{
    memset(drive, 0, sizeof(*drive));
    drive->deviceType = scsi::kDeviceTypeCdDvd;
    drive->inquiryStatus = scsi::kStatusGood;
    drive->tocFailureStatus = scsi::kStatusCheckCondition;
    drive->tocFailureSense[0] = scsi::kKeyNotReady;
    drive->tocFailureSense[1] = scsi::kAscNotReady;
    drive->tocFailureSense[2] = scsi::kAscqBecomingReady;
    // Zero is a real setting here: it would make the disc change due at once, and in tocSends or
    // inquirySends it would transfer nothing. Hence the explicit -1 markers.
    drive->discChangedAfter = SIMDRIVE_NEVER;
    drive->completion = SIMDRIVE_COMPLETION_IMMEDIATE;
    drive->completionDelayMs = SIMDRIVE_DEFAULT_DELAY_MS;
    drive->tocSends = SIMDRIVE_WHOLE;
    drive->tocSendsAttempts = SIMDRIVE_ALWAYS;
    drive->inquirySends = SIMDRIVE_WHOLE;
    drive->deviceTypeStatus = aspi::kStatusComplete;
    drive->aspiFaultStatus = aspi::kStatusAborted;
}

int SimDrive_SetName(SimDrive* drive, const char* text)
{
    // The identification runs from its byte to the end of the standard data.
    const size_t room = scsi::kInquiryStandardLength - scsi::kInquiryVendorByte;
    size_t length = strlen(text);
    // Refused before anything is written, so a name that is too long leaves the earlier INQUIRY
    // answer whole.
    if (length > room) {
        return 0;
    }
    unsigned char* answer = drive->inquiry;
    memset(answer, 0, scsi::kInquiryStandardLength);
    answer[scsi::kInquiryDeviceTypeByte] = scsi::kDeviceTypeCdDvd;
    answer[scsi::kInquiryVersionByte] = 2;        // SCSI-2
    answer[scsi::kInquiryResponseFormatByte] = 2; // response data format 2
    // The additional length counts the bytes after its own.
    answer[scsi::kInquiryAdditionalLengthByte] =
        scsi::kInquiryStandardLength - scsi::kInquiryAdditionalLengthByte - 1;
    // Runs over the whole field, not just the text: "ABC" fills bytes 8-10 and blanks fill 11-35,
    // with no terminating zero.
    for (size_t i = 0; i < room; i++) {
        answer[scsi::kInquiryVendorByte + i] = i < length ? static_cast<unsigned char>(text[i]) : ' ';
    }
    drive->inquiryLength = scsi::kInquiryStandardLength;
    return 1;
}

static void PutDescriptor(unsigned char* at, int data, int number, unsigned long lba)
{
    memset(at, 0, scsi::kTocDescriptorLength);
    at[scsi::kTocAdrControlByte] =
        static_cast<unsigned char>(scsi::kTocAdrPosition | (data ? scsi::kTocControlData : 0));
    at[scsi::kTocTrackNumberByte] = static_cast<unsigned char>(number);
    unsigned char* address = at + scsi::kTocAddressByte;
    // Most significant byte first, whatever the host's byte order: block 70000 (0x00011170) is
    // stored as 00 01 11 70.
    address[0] = static_cast<unsigned char>(lba >> 24);
    address[1] = static_cast<unsigned char>(lba >> 16);
    address[2] = static_cast<unsigned char>(lba >> 8);
    address[3] = static_cast<unsigned char>(lba);
}

int SimDrive_BuildToc(SimDrive* drive, const SimTrack* tracks, int count, unsigned long leadoutLba,
                      int leadoutData)
{
    int length = scsi::kTocHeaderLength + (count + 1) * scsi::kTocDescriptorLength;
    // One descriptor more than the tracks, for the lead-out: two tracks take 4 + 3 * 8 = 28 bytes,
    // and the data length then says 26. Both limits are tested before tracks[0] is read or the old
    // answer is touched.
    if (count < 1 || length > SIMDRIVE_MAX_ANSWER) {
        return 0;
    }
    // The data length counts the bytes after its own two.
    int dataLength = length - scsi::kTocDataLengthSize;
    unsigned char* toc = drive->toc;
    toc[0] = static_cast<unsigned char>(dataLength >> 8);
    toc[1] = static_cast<unsigned char>(dataLength);
    toc[scsi::kTocFirstTrackByte] = static_cast<unsigned char>(tracks[0].number);
    toc[scsi::kTocLastTrackByte] = static_cast<unsigned char>(tracks[count - 1].number);
    unsigned char* at = toc + scsi::kTocHeaderLength;
    for (int i = 0; i < count; i++) {
        PutDescriptor(at, tracks[i].data, tracks[i].number, tracks[i].lba);
        at += scsi::kTocDescriptorLength;
    }
    // The loop has left the pointer just past the last track, which is where the lead-out belongs.
    PutDescriptor(at, leadoutData, scsi::kTocLeadOut, leadoutLba);
    drive->tocLength = length;
    return 1;
}

// What a drive that sends only `sends` bytes (or SIMDRIVE_WHOLE) of an answer transfers of it.
static int SentLength(int length, int sends)
{
    // A limit above the length changes nothing: of 36 bytes, a limit of 5 sends 5 and a limit of
    // 100 sends 36. A limit of 0 is valid and sends none.
    return sends != SIMDRIVE_WHOLE && sends < length ? sends : length;
}

// Clears any earlier sense data but leaves delayMs alone, so the delay set for an INQUIRY survives
// this call.
static void SetAnswer(SimAnswer* answer, const unsigned char* data, int length, int status, unsigned long bufferLength,
                      int overrun)
{
    // With overrun set the length may exceed the caller's buffer, and whoever delivers the answer
    // gets that full length.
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
    // Data and length stay as they are, which lets a failing command transfer bytes and report
    // sense data together.
    answer->status = scsi::kStatusCheckCondition;
    answer->sense[0] = scsi::kSenseCurrentError;
    answer->sense[scsi::kSenseKeyByte] = static_cast<unsigned char>(key);
    // The additional length counts the bytes after its own.
    answer->sense[scsi::kSenseAdditionalLengthByte] = scsi::kSenseLength - scsi::kSenseAdditionalLengthByte - 1;
    answer->sense[scsi::kSenseAscByte] = static_cast<unsigned char>(asc);
    answer->sense[scsi::kSenseAscqByte] = static_cast<unsigned char>(ascq);
    answer->senseLength = scsi::kSenseLength;
}

// A status with its sense, when the status is CHECK CONDITION.
static void SetStatus(SimAnswer* answer, int status, const int* sense)
{
    // Any other status ignores the sense values and relies on SetAnswer having cleared the sense
    // before.
    if (status == scsi::kStatusCheckCondition) {
        SetCheckCondition(answer, sense[0], sense[1], sense[2]);
    } else {
        answer->status = status;
    }
}

void SimDrive_Answer(SimDrive* drive, const unsigned char* cdb, int cdbLength, unsigned long bufferLength,
                     SimAnswer* answer)
{
    // An empty command block becomes -1, which matches no operation code and ends as an illegal
    // request once the disc change and readiness tests are past.
    int opcode = cdbLength > 0 ? cdb[0] : -1;
    // Commands before this one: the drive's clock.
    int before = drive->commands++;
    // The refusals below fill in only status and sense, so they need this empty answer underneath.
    SetAnswer(answer, nullptr, 0, scsi::kStatusGood, bufferLength, 0);
    answer->delayMs = 0;
    if (opcode == scsi::kOpInquiry) {
        answer->delayMs = drive->inquiryDelayMs;
        // INQUIRY needs no medium and neither reports nor clears a unit attention.
        SetAnswer(answer, drive->inquiry, SentLength(drive->inquiryLength, drive->inquirySends), scsi::kStatusGood,
                  bufferLength, drive->overrun);
        SetStatus(answer, drive->inquiryStatus, drive->inquirySense);
        return;
    }
    // With discChangedAfter 2, the third command is the first that can report the change. If that
    // one is an INQUIRY, the report waits for the next other command, which is why the test is >=
    // and not equality.
    if (drive->discChangedAfter != SIMDRIVE_NEVER && before >= drive->discChangedAfter &&
        !drive->unitAttentionGiven) {
        drive->unitAttentionGiven = 1;
        SetCheckCondition(answer, scsi::kKeyUnitAttention, scsi::kAscMediumMayHaveChanged, 0);
        return;
    }
    // Every command uses up this count, INQUIRY and the unit attention included: with
    // becomingReady 3, only commands among the first three can fail here.
    if (before < drive->becomingReady) {
        SetCheckCondition(answer, scsi::kKeyNotReady, scsi::kAscNotReady, scsi::kAscqBecomingReady);
        return;
    }
    if (opcode != scsi::kOpReadToc) {
        SetCheckCondition(answer, scsi::kKeyIllegalRequest, scsi::kAscInvalidOpcode, 0);
        return;
    }
    // Counted only past the tests above, so a READ TOC refused there does not use up a failing
    // attempt.
    drive->tocAttempts++;
    if (drive->tocLength == 0) {
        SetCheckCondition(answer, scsi::kKeyNotReady, scsi::kAscMediumNotPresent, 0);
        return;
    }
    // With tocFailures 2, attempts 1 and 2 fail and the third gets the disc's answer.
    // SIMDRIVE_ALWAYS needs its own test, because no attempt number is <= -1.
    if (drive->tocFailures == SIMDRIVE_ALWAYS || drive->tocAttempts <= drive->tocFailures) {
        SetAnswer(answer, drive->tocFailureData, drive->tocFailureDataLength, scsi::kStatusGood, bufferLength,
                  drive->overrun);
        // Must follow SetAnswer, which would wipe the sense data set here.
        SetStatus(answer, drive->tocFailureStatus, drive->tocFailureSense);
        return;
    }
    // Failing attempts count here too: with tocFailures 2 and tocSendsAttempts 3, only attempt 3
    // is sent short.
    int shortened = drive->tocSendsAttempts == SIMDRIVE_ALWAYS || drive->tocAttempts <= drive->tocSendsAttempts;
    SetAnswer(answer, drive->toc, shortened ? SentLength(drive->tocLength, drive->tocSends) : drive->tocLength,
              scsi::kStatusGood, bufferLength, drive->overrun);
}

int SimDrive_TakesMs(const SimDrive* drive, const SimAnswer* answer)
{
    // A pending drive set to 50 ms with an INQUIRY delay of 200 ms takes 250 ms; an immediate one
    // takes 200 ms.
    return (drive->completion == SIMDRIVE_COMPLETION_PENDING ? drive->completionDelayMs : 0) + answer->delayMs;
}
