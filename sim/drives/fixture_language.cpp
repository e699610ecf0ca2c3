// The drive fixture's parser.
#include "fixture_language.h"

#include "interfaces/aspi.h"
#include "interfaces/scsi.h"

#include <cstring>

namespace {

// Who gave a drive's INQUIRY or READ TOC answer so far: the two ways may not mix.
enum AnswerSource { NONE, HEX_LINES, BUILT, TRACKS_OPEN, NO_DISC };

// What stands in front of the drive that knob lines describe.
enum Front { ASPI_DEVICE, PASS_THROUGH_DRIVE };

struct ParseState {
    SimFixture* fixture;
    int line;
    SimDrive* drive; // the drive that knob lines describe; null before the first
    Front front;
    AnswerSource inquiryBy;
    AnswerSource tocBy;
    SimTrack tracks[SIMDRIVE_MAX_TRACK_NUMBER];
    int trackCount;
    int trackLine; // of the first track, for a disc left without its lead-out
    SimDrive scratch; // takes the knobs below a bad device or drive line
    SimPassThroughDrive* letterDrive; // the drive line's letter, for its faults
    SimPassThroughDrive scratchLetter;
    char lineText[SIMFIXTURE_MAX_LINE];
};

// Module-level rather than on the stack, for its size; one parse runs at a time.
ParseState parseState;

void Fail(ParseState* state, const char* what, const char* token)
{
    SimFixture* fixture = state->fixture;
    if (fixture->errorCount < SIMFIXTURE_MAX_ERRORS) {
        SimFixtureError* error = &fixture->errors[fixture->errorCount];
        error->line = state->line;
        error->what = what;
        size_t length = token != nullptr ? strlen(token) : 0;
        if (length >= sizeof(error->token)) {
            length = sizeof(error->token) - 1;
        }
        if (length > 0) {
            memcpy(error->token, token, length);
        }
        error->token[length] = 0;
    }
    fixture->errorCount++;
}

char* NextToken(char** cursor)
{
    char* at = *cursor;
    while (*at == ' ' || *at == '\t') {
        at++;
    }
    if (*at == 0) {
        *cursor = at;
        return nullptr;
    }
    char* start = at;
    while (*at != 0 && *at != ' ' && *at != '\t') {
        at++;
    }
    if (*at != 0) {
        *at++ = 0;
    }
    *cursor = at;
    return start;
}

int DigitValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return 99;
}

// Digits of the base only: no sign, no prefix, nothing after, at most max.
int ParseNumber(const char* token, int base, unsigned long max, unsigned long* value)
{
    if (token == nullptr || *token == 0) {
        return 0;
    }
    unsigned long result = 0;
    for (const char* at = token; *at != 0; at++) {
        int digit = DigitValue(*at);
        if (digit >= base || result > (max - static_cast<unsigned long>(digit)) / static_cast<unsigned long>(base)) {
            return 0;
        }
        result = result * static_cast<unsigned long>(base) + static_cast<unsigned long>(digit);
    }
    *value = result;
    return 1;
}

int ParseInt(const char* token, int base, unsigned long max, int* value)
{
    unsigned long parsed = 0;
    if (!ParseNumber(token, base, max, &parsed)) {
        return 0;
    }
    *value = static_cast<int>(parsed);
    return 1;
}

// Whatever follows a complete statement is a mistake.
void ExpectEnd(ParseState* state, char** cursor)
{
    char* extra = NextToken(cursor);
    if (extra != nullptr) {
        Fail(state, "unexpected word after the statement", extra);
    }
}

// Hex words ("00 1a 01" or "001a01") appended to an answer.
void ParseHexBytes(ParseState* state, char** cursor, const char* keyword, unsigned char* buffer, int* length)
{
    char* word = NextToken(cursor);
    if (word == nullptr) {
        Fail(state, "needs hex bytes", keyword);
        return;
    }
    for (; word != nullptr; word = NextToken(cursor)) {
        size_t digits = strlen(word);
        int bad = digits % 2 != 0;
        for (size_t i = 0; i < digits && !bad; i++) {
            bad = DigitValue(word[i]) >= 16;
        }
        if (bad) {
            Fail(state, "needs hex bytes", word);
            return;
        }
        if (*length + static_cast<int>(digits / 2) > SIMDRIVE_MAX_ANSWER) {
            Fail(state, "answer longer than 4096 bytes", word);
            return;
        }
        for (size_t i = 0; i < digits; i += 2) {
            buffer[(*length)++] = static_cast<unsigned char>(DigitValue(word[i]) * 16 + DigitValue(word[i + 1]));
        }
    }
}

int ParseKind(const char* token, int* data)
{
    if (token != nullptr && strcmp(token, "audio") == 0) {
        *data = 0;
        return 1;
    }
    if (token != nullptr && strcmp(token, "data") == 0) {
        *data = 1;
        return 1;
    }
    return 0;
}

// The end of a drive's lines: a disc must have been closed by its lead-out.
void EndDrive(ParseState* state)
{
    if (state->tocBy == TRACKS_OPEN) {
        int line = state->line;
        state->line = state->trackLine;
        Fail(state, "tracks without a leadout", "track");
        state->line = line;
    }
    state->drive = nullptr;
    state->inquiryBy = NONE;
    state->tocBy = NONE;
    state->trackCount = 0;
}

void StartScratch(ParseState* state)
{
    SimDrive_Reset(&state->scratch);
    state->drive = &state->scratch;
    state->letterDrive = &state->scratchLetter;
}

// ---- the library's statements ----

void ParseSupport(ParseState* state, char** cursor, const char* keyword)
{
    char* status = NextToken(cursor);
    char* adapters = NextToken(cursor);
    int statusValue = 0;
    int adapterValue = 0;
    if (!ParseInt(status, 16, 0xFF, &statusValue)) {
        Fail(state, "support needs <status hex> <adapters>", status != nullptr ? status : keyword);
        return;
    }
    if (!ParseInt(adapters, 10, 0xFF, &adapterValue)) {
        Fail(state, "support needs <status hex> <adapters>", adapters != nullptr ? adapters : keyword);
        return;
    }
    state->fixture->hasLibrary = 1;
    state->fixture->supportStatus = statusValue;
    state->fixture->adapterCount = adapterValue;
    ExpectEnd(state, cursor);
}

void ParseSupportHighBits(ParseState* state, char** cursor, const char* keyword)
{
    char* bits = NextToken(cursor);
    if (!ParseInt(bits, 16, 0xFFFF, &state->fixture->supportHighBits)) {
        Fail(state, "support_high_bits needs hex 0-ffff", bits != nullptr ? bits : keyword);
        return;
    }
    state->fixture->hasLibrary = 1;
    ExpectEnd(state, cursor);
}

void ParseDriveStrings(ParseState* state, char** cursor, const char* keyword)
{
    SimFixture* fixture = state->fixture;
    fixture->driveStringsGiven = 1;
    const char* rest = *cursor;
    while (*rest == ' ' || *rest == '\t') {
        rest++;
    }
    if (*rest != 0) {
        ParseHexBytes(state, cursor, keyword, fixture->driveStrings, &fixture->driveStringsLength);
    }
}

void ParseExports(ParseState* state, char** cursor, const char* keyword)
{
    int supportInfo = 0;
    int sendCommand = 0;
    char* name = NextToken(cursor);
    if (name == nullptr) {
        Fail(state, "exports needs entry point names", keyword);
        return;
    }
    for (; name != nullptr; name = NextToken(cursor)) {
        if (strcmp(name, "GetASPI32SupportInfo") == 0) {
            supportInfo = 1;
        } else if (strcmp(name, "SendASPI32Command") == 0) {
            sendCommand = 1;
        } else {
            Fail(state, "exports knows GetASPI32SupportInfo and SendASPI32Command", name);
            return;
        }
    }
    state->fixture->hasLibrary = 1;
    state->fixture->exportsSupportInfo = supportInfo;
    state->fixture->exportsSendCommand = sendCommand;
}

void ParseDevice(ParseState* state, char** cursor, const char* keyword)
{
    EndDrive(state);
    StartScratch(state);
    state->front = ASPI_DEVICE;
    SimFixture* fixture = state->fixture;
    char* words[3] = {NextToken(cursor), NextToken(cursor), NextToken(cursor)};
    int address[3] = {0, 0, 0};
    for (int i = 0; i < 3; i++) {
        if (!ParseInt(words[i], 10, 0xFF, &address[i])) {
            Fail(state, "device needs <ha> <target> <lun>", words[i] != nullptr ? words[i] : keyword);
            return;
        }
    }
    if (SimFixture_DeviceAt(fixture, address[0], address[1], address[2]) != nullptr) {
        Fail(state, "device address given twice", words[0]);
        return;
    }
    if (fixture->deviceCount >= SIMFIXTURE_MAX_DEVICES) {
        Fail(state, "too many devices", keyword);
        return;
    }
    fixture->hasLibrary = 1;
    SimAspiDevice* device = &fixture->devices[fixture->deviceCount++];
    device->hostAdapter = address[0];
    device->target = address[1];
    device->lun = address[2];
    SimDrive_Reset(&device->drive);
    state->drive = &device->drive;
    state->front = ASPI_DEVICE;
    ExpectEnd(state, cursor);
}

void ParseDrive(ParseState* state, char** cursor, const char* keyword)
{
    EndDrive(state);
    StartScratch(state);
    state->front = PASS_THROUGH_DRIVE;
    SimFixture* fixture = state->fixture;
    char* letter = NextToken(cursor);
    char* file = NextToken(cursor);
    char upper = 0;
    if (letter != nullptr && letter[1] == 0) {
        upper = letter[0];
    }
    if (upper >= 'a' && upper <= 'z') {
        upper = static_cast<char>(upper - 'a' + 'A');
    }
    if (upper < 'A' || upper > 'Z') {
        Fail(state, "drive needs a letter and a device file", letter != nullptr ? letter : keyword);
        return;
    }
    if (file == nullptr || strlen(file) >= SIMFIXTURE_MAX_PATH) {
        Fail(state, "drive needs a letter and a device file", file != nullptr ? file : keyword);
        return;
    }
    for (int i = 0; i < fixture->driveCount; i++) {
        if (fixture->drives[i].letter == upper) {
            Fail(state, "drive letter given twice", letter);
            return;
        }
    }
    // Twenty-six letters: a new one always has room.
    SimPassThroughDrive* drive = &fixture->drives[fixture->driveCount++];
    drive->letter = upper;
    memcpy(drive->file, file, strlen(file) + 1);
    drive->driveType = SIMFIXTURE_DRIVE_CDROM;
    SimDrive_Reset(&drive->drive);
    state->drive = &drive->drive;
    state->letterDrive = drive;
    ExpectEnd(state, cursor);
}

// ---- the knobs and the statements that build answers ----

void ParseName(ParseState* state, char** cursor, const char* keyword)
{
    // The rest of the line after one blank, blanks and all.
    char* text = *cursor;
    if (state->inquiryBy != NONE) {
        Fail(state, "INQUIRY answer given twice", keyword);
        return;
    }
    if (!SimDrive_SetName(state->drive, text)) {
        Fail(state, "name longer than 28 characters", text);
        return;
    }
    state->inquiryBy = BUILT;
    *cursor = text + strlen(text);
}

void ParseInquiry(ParseState* state, char** cursor, const char* keyword)
{
    if (state->inquiryBy == BUILT) {
        Fail(state, "INQUIRY answer given twice", keyword);
        return;
    }
    state->inquiryBy = HEX_LINES;
    ParseHexBytes(state, cursor, keyword, state->drive->inquiry, &state->drive->inquiryLength);
}

void ParseToc(ParseState* state, char** cursor, const char* keyword)
{
    if (state->tocBy == NO_DISC) {
        Fail(state, "a disc in a drive without a disc", keyword);
        return;
    }
    if (state->tocBy != NONE && state->tocBy != HEX_LINES) {
        Fail(state, "READ TOC answer given twice", keyword);
        return;
    }
    state->tocBy = HEX_LINES;
    ParseHexBytes(state, cursor, keyword, state->drive->toc, &state->drive->tocLength);
}

void ParseTrack(ParseState* state, char** cursor, const char* keyword)
{
    if (state->tocBy == NO_DISC) {
        Fail(state, "a disc in a drive without a disc", keyword);
        return;
    }
    if (state->tocBy != NONE && state->tocBy != TRACKS_OPEN) {
        Fail(state, "READ TOC answer given twice", keyword);
        return;
    }
    char* number = NextToken(cursor);
    char* kind = NextToken(cursor);
    char* lba = NextToken(cursor);
    SimTrack track;
    unsigned long lbaValue = 0;
    if (!ParseInt(number, 10, SIMDRIVE_MAX_TRACK_NUMBER, &track.number) || track.number < 1) {
        Fail(state, "track needs <number 1-99> audio|data <lba>", number != nullptr ? number : keyword);
        return;
    }
    if (!ParseKind(kind, &track.data)) {
        Fail(state, "track needs <number 1-99> audio|data <lba>", kind != nullptr ? kind : keyword);
        return;
    }
    if (!ParseNumber(lba, 10, 0xFFFFFFFFul, &lbaValue)) {
        Fail(state, "track needs <number 1-99> audio|data <lba>", lba != nullptr ? lba : keyword);
        return;
    }
    if (state->trackCount > 0 && track.number != state->tracks[state->trackCount - 1].number + 1) {
        Fail(state, "track number does not follow the one before", number);
        return;
    }
    track.lba = lbaValue;
    if (state->trackCount == 0) {
        state->trackLine = state->line;
    }
    state->tracks[state->trackCount++] = track;
    state->tocBy = TRACKS_OPEN;
    ExpectEnd(state, cursor);
}

void ParseLeadout(ParseState* state, char** cursor, const char* keyword)
{
    if (state->tocBy == NO_DISC) {
        Fail(state, "a disc in a drive without a disc", keyword);
        return;
    }
    if (state->tocBy != TRACKS_OPEN) {
        Fail(state, state->tocBy == NONE ? "leadout without a track" : "READ TOC answer given twice", keyword);
        return;
    }
    char* lba = NextToken(cursor);
    char* kind = NextToken(cursor);
    unsigned long lbaValue = 0;
    int data = 0;
    if (!ParseNumber(lba, 10, 0xFFFFFFFFul, &lbaValue)) {
        Fail(state, "leadout needs <lba> [audio|data]", lba != nullptr ? lba : keyword);
        return;
    }
    if (kind != nullptr && !ParseKind(kind, &data)) {
        Fail(state, "leadout needs <lba> [audio|data]", kind);
        return;
    }
    // Track numbers follow one another from 1-99, so the disc always fits.
    SimDrive_BuildToc(state->drive, state->tracks, state->trackCount, lbaValue, data);
    state->tocBy = BUILT;
    ExpectEnd(state, cursor);
}

// A count of commands, attempts or requests: a number, or 'always' where allowed.
int ParseCount(ParseState* state, char* count, const char* usage, int allowAlways, const char* keyword, int* value)
{
    if (allowAlways && count != nullptr && strcmp(count, "always") == 0) {
        *value = SIMDRIVE_ALWAYS;
        return 1;
    }
    if (!ParseInt(count, 10, 1000000, value)) {
        Fail(state, usage, count != nullptr ? count : keyword);
        return 0;
    }
    return 1;
}

// Sense key, ASC and ASCQ, hex.
int ParseSense(ParseState* state, char** cursor, const char* usage, const char* keyword, int* sense)
{
    for (int i = 0; i < 3; i++) {
        char* word = NextToken(cursor);
        if (!ParseInt(word, 16, 0xFF, &sense[i])) {
            Fail(state, usage, word != nullptr ? word : keyword);
            return 0;
        }
    }
    return 1;
}

// A status other than GOOD, and other than CHECK CONDITION, which comes with sense.
int ParseOtherStatus(ParseState* state, char* word, const char* usage, const char* keyword, int* status)
{
    int value = 0;
    if (!ParseInt(word, 16, 0xFF, &value) || value == scsi::kStatusGood ||
        value == scsi::kStatusCheckCondition) {
        Fail(state, usage, word != nullptr ? word : keyword);
        return 0;
    }
    *status = value;
    return 1;
}

void ParseNoDisc(ParseState* state, char** cursor, const char* keyword)
{
    if (state->tocBy != NONE) {
        Fail(state, "a disc in a drive without a disc", keyword);
        return;
    }
    state->tocBy = NO_DISC;
    ExpectEnd(state, cursor);
}

void ParseDiscChanged(ParseState* state, char** cursor, const char* keyword)
{
    char* after = NextToken(cursor);
    int value = 0;
    if (after != nullptr && !ParseCount(state, after, "disc_changed takes the commands before the change", 0,
                                        keyword, &value)) {
        return;
    }
    state->drive->discChangedAfter = value;
    ExpectEnd(state, cursor);
}

void ParseBecomingReady(ParseState* state, char** cursor, const char* keyword)
{
    if (!ParseCount(state, NextToken(cursor), "becoming_ready needs a count of commands", 0, keyword,
                    &state->drive->becomingReady)) {
        return;
    }
    ExpectEnd(state, cursor);
}

void ParseTocCheck(ParseState* state, char** cursor, const char* keyword)
{
    const char* usage = "toc_check needs <count>|always <key> <asc> <ascq>";
    int count = 0;
    int sense[3] = {0, 0, 0};
    if (!ParseCount(state, NextToken(cursor), usage, 1, keyword, &count) ||
        !ParseSense(state, cursor, usage, keyword, sense)) {
        return;
    }
    SimDrive* drive = state->drive;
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
    state->drive->tocFailures = count;
    state->drive->tocFailureStatus = status;
    ExpectEnd(state, cursor);
}

void ParseInquiryCheck(ParseState* state, char** cursor, const char* keyword)
{
    int sense[3] = {0, 0, 0};
    if (!ParseSense(state, cursor, "inquiry_check needs <key> <asc> <ascq>", keyword, sense)) {
        return;
    }
    state->drive->inquiryStatus = scsi::kStatusCheckCondition;
    memcpy(state->drive->inquirySense, sense, sizeof(sense));
    ExpectEnd(state, cursor);
}

void ParseInquiryStatus(ParseState* state, char** cursor, const char* keyword)
{
    if (!ParseOtherStatus(state, NextToken(cursor), "inquiry_status needs a status other than 00 and 02", keyword,
                          &state->drive->inquiryStatus)) {
        return;
    }
    ExpectEnd(state, cursor);
}

// ---- the fronts' faults ----

int OnFront(ParseState* state, Front front, const char* keyword)
{
    if (state->front != front) {
        Fail(state, front == ASPI_DEVICE ? "an ASPI knob below a drive line" : "a pass-through knob below a device line",
             keyword);
        return 0;
    }
    return 1;
}

void ParseDeviceType(ParseState* state, char** cursor, const char* keyword)
{
    char* value = NextToken(cursor);
    if (!ParseInt(value, 10, 0xFF, &state->drive->deviceType)) {
        Fail(state, "needs a decimal number 0-255", value != nullptr ? value : keyword);
        return;
    }
    ExpectEnd(state, cursor);
}

void ParseDeviceTypeStatus(ParseState* state, char** cursor, const char* keyword)
{
    char* value = NextToken(cursor);
    if (!OnFront(state, ASPI_DEVICE, keyword)) {
        return;
    }
    if (!ParseInt(value, 16, 0xFF, &state->drive->deviceTypeStatus)) {
        Fail(state, "needs a hex status", value != nullptr ? value : keyword);
        return;
    }
    ExpectEnd(state, cursor);
}

void ParseAspiFault(ParseState* state, char** cursor, const char* keyword)
{
    const char* usage = "aspi_fault needs <count>|always, a status other than 00 and 01 [unwritten]";
    int count = 0;
    int status = 0;
    if (!OnFront(state, ASPI_DEVICE, keyword) || !ParseCount(state, NextToken(cursor), usage, 1, keyword, &count)) {
        return;
    }
    char* word = NextToken(cursor);
    if (!ParseInt(word, 16, 0xFF, &status) || status == aspi::kStatusPending || status == aspi::kStatusComplete) {
        Fail(state, usage, word != nullptr ? word : keyword);
        return;
    }
    char* written = NextToken(cursor);
    if (written != nullptr && strcmp(written, "unwritten") != 0) {
        Fail(state, usage, written);
        return;
    }
    state->drive->aspiFaults = count;
    state->drive->aspiFaultStatus = status;
    state->drive->aspiFaultUnwritten = written != nullptr;
    ExpectEnd(state, cursor);
}

void ParseDriverRefuses(ParseState* state, char** cursor, const char* keyword)
{
    if (!OnFront(state, PASS_THROUGH_DRIVE, keyword) ||
        !ParseCount(state, NextToken(cursor), "driver_refuses needs <count>|always", 1, keyword,
                    &state->drive->driverRefusals)) {
        return;
    }
    ExpectEnd(state, cursor);
}

const struct {
    const char* name;
    int type;
} kDriveTypes[] = {
    {"unknown", SIMFIXTURE_DRIVE_UNKNOWN}, {"no_root", SIMFIXTURE_DRIVE_NO_ROOT_DIR},
    {"removable", SIMFIXTURE_DRIVE_REMOVABLE}, {"fixed", SIMFIXTURE_DRIVE_FIXED},
    {"remote", SIMFIXTURE_DRIVE_REMOTE}, {"cdrom", SIMFIXTURE_DRIVE_CDROM},
    {"ramdisk", SIMFIXTURE_DRIVE_RAMDISK},
};

void ParseDriveType(ParseState* state, char** cursor, const char* keyword)
{
    if (!OnFront(state, PASS_THROUGH_DRIVE, keyword)) {
        return;
    }
    char* name = NextToken(cursor);
    for (const auto& type : kDriveTypes) {
        if (name != nullptr && strcmp(name, type.name) == 0) {
            state->letterDrive->driveType = type.type;
            ExpectEnd(state, cursor);
            return;
        }
    }
    Fail(state, "drive_type needs unknown, no_root, removable, fixed, remote, cdrom or ramdisk",
         name != nullptr ? name : keyword);
}

void ParseVolumeFails(ParseState* state, char** cursor, const char* keyword)
{
    if (!OnFront(state, PASS_THROUGH_DRIVE, keyword) ||
        !ParseCount(state, NextToken(cursor), "volume_fails needs <count>|always", 1, keyword,
                    &state->letterDrive->volumeFailures)) {
        return;
    }
    ExpectEnd(state, cursor);
}

void ParseTocFailureData(ParseState* state, char** cursor, const char* keyword)
{
    ParseHexBytes(state, cursor, keyword, state->drive->tocFailureData, &state->drive->tocFailureDataLength);
}

void ParseCompletion(ParseState* state, char** cursor, const char* keyword)
{
    char* mode = NextToken(cursor);
    if (mode != nullptr && strcmp(mode, "immediate") == 0) {
        state->drive->completion = SIMDRIVE_COMPLETION_IMMEDIATE;
    } else if (mode != nullptr && strcmp(mode, "pending") == 0) {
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

// A count of bytes sent: 0 up to the most an answer holds.
int ParseSends(ParseState* state, char** cursor, const char* usage, const char* keyword, int* bytes)
{
    char* word = NextToken(cursor);
    if (!ParseInt(word, 10, SIMDRIVE_MAX_ANSWER, bytes)) {
        Fail(state, usage, word != nullptr ? word : keyword);
        return 0;
    }
    return 1;
}

void ParseTocSends(ParseState* state, char** cursor, const char* keyword)
{
    const char* usage = "toc_sends needs <bytes> [<attempts>|always]";
    int bytes = 0;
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

void ParseInquirySends(ParseState* state, char** cursor, const char* keyword)
{
    if (!ParseSends(state, cursor, "inquiry_sends needs <bytes>", keyword, &state->drive->inquirySends)) {
        return;
    }
    ExpectEnd(state, cursor);
}

void ParseOverrun(ParseState* state, char** cursor, const char* /*keyword*/)
{
    state->drive->overrun = 1;
    ExpectEnd(state, cursor);
}

enum Scope { LIBRARY, DRIVE };

struct Statement {
    const char* keyword;
    Scope scope;
    void (*parse)(ParseState* state, char** cursor, const char* keyword);
};

const Statement kStatements[] = {
    {"support", LIBRARY, ParseSupport},
    {"support_high_bits", LIBRARY, ParseSupportHighBits},
    {"exports", LIBRARY, ParseExports},
    {"device", LIBRARY, ParseDevice},
    {"drive", LIBRARY, ParseDrive},
    {"drive_strings", LIBRARY, ParseDriveStrings},
    {"name", DRIVE, ParseName},
    {"inquiry", DRIVE, ParseInquiry},
    {"toc", DRIVE, ParseToc},
    {"track", DRIVE, ParseTrack},
    {"leadout", DRIVE, ParseLeadout},
    {"device_type", DRIVE, ParseDeviceType},
    {"no_disc", DRIVE, ParseNoDisc},
    {"disc_changed", DRIVE, ParseDiscChanged},
    {"becoming_ready", DRIVE, ParseBecomingReady},
    {"toc_check", DRIVE, ParseTocCheck},
    {"toc_status", DRIVE, ParseTocStatus},
    {"toc_failure_data", DRIVE, ParseTocFailureData},
    {"inquiry_check", DRIVE, ParseInquiryCheck},
    {"inquiry_status", DRIVE, ParseInquiryStatus},
    {"device_type_status", DRIVE, ParseDeviceTypeStatus},
    {"aspi_fault", DRIVE, ParseAspiFault},
    {"driver_refuses", DRIVE, ParseDriverRefuses},
    {"drive_type", DRIVE, ParseDriveType},
    {"volume_fails", DRIVE, ParseVolumeFails},
    {"completion", DRIVE, ParseCompletion},
    {"overrun", DRIVE, ParseOverrun},
    {"toc_sends", DRIVE, ParseTocSends},
    {"inquiry_sends", DRIVE, ParseInquirySends},
};

int NeedsDrive(ParseState* state, const char* keyword)
{
    if (state->drive == nullptr) {
        Fail(state, "drive knob before any device or drive line", keyword);
        return 0;
    }
    return 1;
}

void ParseLine(ParseState* state, char* line)
{
    char* cursor = line;
    char* keyword = NextToken(&cursor);
    if (keyword == nullptr || keyword[0] == '#') {
        return;
    }
    for (const Statement& statement : kStatements) {
        if (strcmp(keyword, statement.keyword) == 0) {
            if (statement.scope == LIBRARY || NeedsDrive(state, keyword)) {
                statement.parse(state, &cursor, keyword);
            }
            return;
        }
    }
    Fail(state, "unknown keyword", keyword);
}

} // namespace

void SimFixture_Reset(SimFixture* fixture)
{
    memset(fixture, 0, sizeof(*fixture));
    fixture->supportStatus = aspi::kStatusComplete;
    fixture->adapterCount = 1;
    fixture->exportsSupportInfo = 1;
    fixture->exportsSendCommand = 1;
}

namespace {

// A count of records as far as the record has room for them.
size_t Held(int count, int room)
{
    return static_cast<size_t>(count < 0 ? 0 : count > room ? room : count);
}

} // namespace

void SimFixture_Clear(SimFixture* fixture)
{
    memset(fixture->devices, 0, Held(fixture->deviceCount, SIMFIXTURE_MAX_DEVICES) * sizeof(fixture->devices[0]));
    memset(fixture->drives, 0, Held(fixture->driveCount, SIMFIXTURE_MAX_DRIVES) * sizeof(fixture->drives[0]));
    memset(fixture->driveStrings, 0, Held(fixture->driveStringsLength, SIMFIXTURE_MAX_DRIVE_STRINGS));
    memset(fixture->errors, 0, sizeof(fixture->errors));
    fixture->hasLibrary = 0;
    fixture->supportStatus = aspi::kStatusComplete;
    fixture->adapterCount = 1;
    fixture->supportHighBits = 0;
    fixture->exportsSupportInfo = 1;
    fixture->exportsSendCommand = 1;
    fixture->deviceCount = 0;
    fixture->driveCount = 0;
    fixture->driveStringsGiven = 0;
    fixture->driveStringsLength = 0;
    fixture->errorCount = 0;
}

int SimFixture_Parse(SimFixture* fixture, const char* text, unsigned long length)
{
    ParseState& state = parseState;
    memset(&state, 0, sizeof(state));
    state.fixture = fixture;
    char* line = state.lineText;
    unsigned long at = 0;
    while (at < length) {
        unsigned long end = at;
        while (end < length && text[end] != '\n') {
            end++;
        }
        unsigned long lineLength = end - at;
        if (lineLength > 0 && text[end - 1] == '\r') {
            lineLength--;
        }
        state.line++;
        if (lineLength >= sizeof(state.lineText)) {
            Fail(&state, "line longer than 4095 characters", "");
        } else {
            memcpy(line, text + at, lineLength);
            line[lineLength] = 0;
            ParseLine(&state, line);
        }
        at = end + 1;
    }
    EndDrive(&state);
    return fixture->errorCount == 0;
}

SimAspiDevice* SimFixture_DeviceAt(SimFixture* fixture, int hostAdapter, int target, int lun)
{
    for (int i = 0; i < fixture->deviceCount; i++) {
        SimAspiDevice* device = &fixture->devices[i];
        if (device->hostAdapter == hostAdapter && device->target == target && device->lun == lun) {
            return device;
        }
    }
    return nullptr;
}

SimAspiDevice* SimFixture_FindDevice(SimFixture* fixture, int hostAdapter, int target, int lun, int* status)
{
    if (hostAdapter >= fixture->adapterCount) {
        *status = aspi::kStatusInvalidAdapter;
        return nullptr;
    }
    SimAspiDevice* device = SimFixture_DeviceAt(fixture, hostAdapter, target, lun);
    *status = device != nullptr ? aspi::kStatusComplete : aspi::kStatusNoDevice;
    return device;
}
