// The statements that say how a drive answers, and how its answers go
// wrong, at the drive or at the front before it.
#include "fixture_parser.h"

#include "interfaces/aspi.h"
#include "interfaces/scsi.h"

#include <cstring>

namespace fixture_parser {

void ParseDiscChanged(ParseState* state, char** cursor, const char* keyword)
{
    char* after = NextToken(cursor);
    int value = 0;
    // The count is optional. Without it the value stays 0, and the first command other than
    // INQUIRY reports the change.
    if (after != nullptr && !ParseCount(state, after, "disc_changed takes the commands before the change", 0,
                                        keyword, &value)) {
        return;
    }
    state->drive->discChangedAfter = value;
    ExpectEnd(state, cursor);
}

void ParseTocCheck(ParseState* state, char** cursor, const char* keyword)
{
    const char* usage = "toc_check needs <count>|always <key> <asc> <ascq>";
    int count = 0;
    int sense[3] = {0, 0, 0};
    // Both helpers take words from the same cursor, so the count must be read before the sense
    // values. Nothing is stored until both succeed, which keeps the drive's earlier setting when
    // either fails.
    if (!ParseCount(state, NextToken(cursor), usage, 1, keyword, &count) ||
        !ParseSense(state, cursor, usage, keyword, sense)) {
        return;
    }
    SimDrive* drive = state->drive;
    // Shares its count and status with toc_status, so the later of the two statements replaces the
    // earlier. A count of 2 makes the first two READ TOC attempts that reach the failure test end
    // this way.
    drive->tocFailures = count;
    drive->tocFailureStatus = scsi::kStatusCheckCondition;
    memcpy(drive->tocFailureSense, sense, sizeof(sense));
    ExpectEnd(state, cursor);
}

void ParseTocStatus(ParseState* state, char** cursor, const char* keyword)
{
    const char* usage = "toc_status needs <count>|always and a status other than 00 and 02";
    int count = 0;
    int status = 0;
    if (!ParseCount(state, NextToken(cursor), usage, 1, keyword, &count) ||
        !ParseOtherStatus(state, NextToken(cursor), usage, keyword, &status)) {
        return;
    }
    // The sense values are left alone, since SetStatus reads them only for CHECK CONDITION.
    state->drive->tocFailures = count;
    state->drive->tocFailureStatus = status;
    ExpectEnd(state, cursor);
}

void ParseTocFailureData(ParseState* state, char** cursor, const char* keyword)
{
    // Sets only the bytes. They are sent only on attempts that toc_check or toc_status makes fail,
    // so this statement alone changes no answer.
    ParseHexBytes(state, cursor, keyword, state->drive->tocFailureData, &state->drive->tocFailureDataLength);
}

void ParseInquiryCheck(ParseState* state, char** cursor, const char* keyword)
{
    int sense[3] = {0, 0, 0};
    if (!ParseSense(state, cursor, "inquiry_check needs <key> <asc> <ascq>", keyword, sense)) {
        return;
    }
    // There is no count here: every INQUIRY ends this way, and it still transfers its data along
    // with the sense.
    state->drive->inquiryStatus = scsi::kStatusCheckCondition;
    memcpy(state->drive->inquirySense, sense, sizeof(sense));
    ExpectEnd(state, cursor);
}

void ParseInquiryStatus(ParseState* state, char** cursor, const char* keyword)
{
    // Unlike the statements that parse into locals first, this one hands the drive's own field to
    // the parser.
    if (!ParseOtherStatus(state, NextToken(cursor), "inquiry_status needs a status other than 00 and 02", keyword,
                          &state->drive->inquiryStatus)) {
        return;
    }
    ExpectEnd(state, cursor);
}

void ParseTocSends(ParseState* state, char** cursor, const char* keyword)
{
    const char* usage = "toc_sends needs <bytes> [<attempts>|always]";
    int bytes = 0;
    // Stands when the attempts are left out. With "toc_sends 4 2" the first two attempts send at
    // most 4 bytes and later ones the whole answer.
    int attempts = SIMDRIVE_ALWAYS;
    if (!ParseSends(state, cursor, usage, keyword, &bytes)) {
        return;
    }
    char* count = NextToken(cursor);
    if (count != nullptr && !ParseCount(state, count, usage, 1, keyword, &attempts)) {
        return;
    }
    state->drive->tocSends = bytes;
    state->drive->tocSendsAttempts = attempts;
    ExpectEnd(state, cursor);
}

void ParseCompletion(ParseState* state, char** cursor, const char* keyword)
{
    char* mode = NextToken(cursor);
    // The stored delay is left as it is, because SimDrive_TakesMs ignores it unless the drive
    // completes pending.
    if (mode != nullptr && strcmp(mode, "immediate") == 0) {
        state->drive->completion = SIMDRIVE_COMPLETION_IMMEDIATE;
    } else if (mode != nullptr && strcmp(mode, "pending") == 0) {
        // Used when no delay is given, so a plain "completion pending" takes 50 ms. A given delay
        // may be at most 3600000 ms, one hour.
        int delay = SIMDRIVE_DEFAULT_DELAY_MS;
        char* delayWord = NextToken(cursor);
        if (delayWord != nullptr && !ParseInt(delayWord, 10, 3600000, &delay)) {
            Fail(state, "completion pending takes a delay in ms", delayWord);
            return;
        }
        state->drive->completion = SIMDRIVE_COMPLETION_PENDING;
        state->drive->completionDelayMs = delay;
    } else {
        Fail(state, "completion needs 'immediate' or 'pending [ms]'", mode != nullptr ? mode : keyword);
        return;
    }
    ExpectEnd(state, cursor);
}

void ParseOverrun(ParseState* state, char** cursor, const char* /*keyword*/)
{
    state->drive->overrun = 1;
    ExpectEnd(state, cursor);
}

void ParseAspiFault(ParseState* state, char** cursor, const char* keyword)
{
    const char* usage = "aspi_fault needs <count>|always, a status other than 00 and 01 [unwritten]";
    int count = 0;
    int status = 0;
    if (!ParseCount(state, NextToken(cursor), usage, 1, keyword, &count)) {
        return;
    }
    char* word = NextToken(cursor);
    // The status is read as hexadecimal and must fit the one-byte status field of the block.
    // Pending and complete are refused because a fault has to be a final failure: ExecScsiCommand
    // takes a fault status of 0 to mean that there is no fault and goes on to the drive.
    if (!ParseInt(word, 16, 0xFF, &status) || status == aspi::kStatusPending || status == aspi::kStatusComplete) {
        Fail(state, usage, word != nullptr ? word : keyword);
        return;
    }
    char* written = NextToken(cursor);
    // Checked before anything is stored, so a misspelt word leaves the earlier fault setting
    // unchanged.
    if (written != nullptr && strcmp(written, "unwritten") != 0) {
        Fail(state, usage, written);
        return;
    }
    state->drive->aspiFaults = count;
    state->drive->aspiFaultStatus = status;
    // The word has been checked, so its presence is enough. The flag is assigned every time, so a
    // later aspi_fault without the word turns it off again.
    state->drive->aspiFaultUnwritten = written != nullptr;
    ExpectEnd(state, cursor);
}

} // namespace fixture_parser
