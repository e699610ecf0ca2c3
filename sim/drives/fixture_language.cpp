// The fixture parser: a line at a time, each statement looked up in the
// statement table, checked for its place and its fronts, then parsed.
#include "fixture_statements.h"

#include "interfaces/aspi.h"

#include <cstring>

using namespace fixture_parser;

namespace {

// Module-level rather than on the stack, for its size; one parse runs at a time.
ParseState parseState;

// What a refused statement needs, by the fronts that do honour it.
const char* const kHonouredOnlyBy[] = {
    "honoured by no front",
    "honoured only by the simulated machine of the host tests",
    "honoured only by the test ASPI library",
    "honoured only by the simulated machine and the test ASPI library",
    "honoured only by the SG_IO test library",
    "honoured only by the simulated machine and the SG_IO test library",
    "honoured only by the test libraries under Wine",
    "honoured by every front",
};

// Where the statement stands, and whether a front that reads the fixture honours it there.
int Honoured(ParseState* state, const SimStatement& statement, const char* keyword)
{
    // A statement with a non-zero alone mask may stand anywhere in the text, so its place is not
    // checked. With a zero mask it is a knob of the drive above it, and the mask comes from the
    // column for that drive's front.
    int fronts = statement.alone;
    if (statement.alone == 0) {
        if (state->drive == nullptr) {
            Fail(state, "drive knob before any device or drive line", keyword);
            return 0;
        }
        // A knob on the wrong side is reported even below a bad line, because the front is kept
        // for scratch drives too.
        fronts = state->front == ASPI_DEVICE ? statement.belowDevice : statement.belowDrive;
        if (fronts == 0) {
            Fail(state,
                 state->front == ASPI_DEVICE ? "a pass-through knob below a device line"
                                             : "an ASPI knob below a drive line",
                 keyword);
            return 0;
        }
    }
    // Below a bad or refused device or drive line the drive's statements go
    // nowhere: one error for the line is enough.
    int nowhere = statement.alone == 0 && state->drive == &state->scratch;
    // One shared front is enough. The Wine readers (2|4 = 6) accept inquiry_delay below a drive
    // line (mask 4), while the simulated machine (1) gets 4 & 1 = 0 and the text at index 4,
    // "honoured only by the SG_IO test library".
    if ((fronts & state->readers) == 0 && !nowhere) {
        Fail(state, kHonouredOnlyBy[fronts & SIMFRONT_ALL], keyword);
        return 0;
    }
    return 1;
}

// A statement of one word that sets one field of the drive.
void ParseField(ParseState* state, const SimStatement& statement, char** cursor, const char* keyword)
{
    // A missing word leaves this null, and the error then names the keyword instead.
    char* word = NextToken(cursor);
    int value = 0;
    if (statement.value == SIMVALUE_COUNT || statement.value == SIMVALUE_COUNT_OR_ALWAYS) {
        if (!ParseCount(state, word, statement.usage, statement.value == SIMVALUE_COUNT_OR_ALWAYS, keyword,
                        &value)) {
            return;
        }
    } else {
        int base = statement.value == SIMVALUE_HEX_BYTE ? 16 : 10;
        // Delays are capped at 3600000 ms, which is one hour. Kinds not named here, the decimal
        // and hex bytes, get 0-255.
        unsigned long max = statement.value == SIMVALUE_BYTES          ? SIMDRIVE_MAX_ANSWER
                            : statement.value == SIMVALUE_MILLISECONDS ? 3600000ul
                                                                       : 0xFFul;
        if (!ParseInt(word, base, max, &value)) {
            Fail(state, statement.usage, word != nullptr ? word : keyword);
            return;
        }
    }
    // The drive cannot be null here: statements without a parse function have a zero alone mask,
    // and Honoured refuses those before the first device or drive line.
    state->drive->*statement.field = value;
    ExpectEnd(state, cursor);
}

// Cuts the line into words in place, so the buffer must be writable and is used up afterwards.
void ParseLine(ParseState* state, char* line)
{
    char* cursor = line;
    char* keyword = NextToken(&cursor);
    // A '#' opens a comment only as the first character of the first word.
    if (keyword == nullptr || keyword[0] == '#') {
        return;
    }
    const SimStatement* statement = SimFixture_FindStatement(keyword);
    if (statement == nullptr) {
        Fail(state, "unknown keyword", keyword);
        return;
    }
    if (Honoured(state, *statement, keyword)) {
        if (statement->parse != nullptr) {
            statement->parse(state, &cursor, keyword);
        } else {
            ParseField(state, *statement, &cursor, keyword);
        }
    } else if (statement->parse == ParseDevice || statement->parse == ParseDrive) {
        // The statements below a refused device or drive line go nowhere.
        EndDrive(state);
        // EndDrive has just set the drive to null, so the scratch drive must be set after it. For
        // a reader of SG_IO alone, a device line is refused (3 & 4 = 0) and its inquiry lines then
        // land in scratch without errors of their own.
        StartScratch(state);
        state->front = statement->parse == ParseDevice ? ASPI_DEVICE : PASS_THROUGH_DRIVE;
    }
}

} // namespace

// Zeroes the whole record, then sets the defaults that are not zero. A new default belongs in
// SimFixture_Clear as well, or the two stop giving the same record.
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
    // Keeps the count within 0 to room before the cast, since a negative int would become a huge
    // size_t: -1 gives 0, and 130 devices give 128.
    return static_cast<size_t>(count < 0 ? 0 : count > room ? room : count);
}

} // namespace

void SimFixture_Clear(SimFixture* fixture)
{
    // The three sizes come from the counts, so these calls must stand before the counts are set to
    // zero below.
    memset(fixture->devices, 0, Held(fixture->deviceCount, SIMFIXTURE_MAX_DEVICES) * sizeof(fixture->devices[0]));
    memset(fixture->drives, 0, Held(fixture->driveCount, SIMFIXTURE_MAX_DRIVES) * sizeof(fixture->drives[0]));
    memset(fixture->driveStrings, 0, Held(fixture->driveStringsLength, SIMFIXTURE_MAX_DRIVE_STRINGS));
    // Cleared whole, because errorCount counts errors beyond the 16 that are kept.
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

int SimFixture_ParseFor(SimFixture* fixture, const char* text, unsigned long length, int readers)
{
    ParseState& state = parseState;
    memset(&state, 0, sizeof(state));
    state.fixture = fixture;
    state.readers = readers;
    char* line = state.lineText;
    unsigned long at = 0;
    while (at < length) {
        unsigned long end = at;
        while (end < length && text[end] != '\n') {
            end++;
        }
        unsigned long lineLength = end - at;
        // The length test keeps an empty line from looking at the byte before it, which for the
        // first line would lie before the text. "ab\r\n" gives end 3 and length 3, cut to 2.
        if (lineLength > 0 && text[end - 1] == '\r') {
            lineLength--;
        }
        // Counted before anything is refused, so blank, comment and overlong lines keep the
        // numbers of later errors right.
        state.line++;
        // The terminator needs a byte of the 4096, so 4095 characters is the longest line that
        // fits.
        if (lineLength >= sizeof(state.lineText)) {
            Fail(&state, "line longer than 4095 characters", "");
        } else {
            memcpy(line, text + at, lineLength);
            line[lineLength] = 0;
            ParseLine(&state, line);
        }
        // Steps over the newline. After a last line without one this passes length and ends the
        // loop.
        at = end + 1;
    }
    // The last drive has no following device or drive line to close it, so open tracks are
    // reported here, before the errors are counted.
    EndDrive(&state);
    return fixture->errorCount == 0;
}

int SimFixture_Parse(SimFixture* fixture, const char* text, unsigned long length)
{
    return SimFixture_ParseFor(fixture, text, length, SIMFRONT_MACHINE);
}

// The first match is the only one in a parsed fixture, as ParseDevice refuses an address given
// twice.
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
    // The adapter count is checked first, so a device can exist and still be out of reach: with
    // "support 01 1", a device at adapter 1 gets the invalid adapter status although
    // SimFixture_DeviceAt finds it.
    if (hostAdapter >= fixture->adapterCount) {
        *status = aspi::kStatusInvalidAdapter;
        return nullptr;
    }
    SimAspiDevice* device = SimFixture_DeviceAt(fixture, hostAdapter, target, lun);
    *status = device != nullptr ? aspi::kStatusComplete : aspi::kStatusNoDevice;
    return device;
}
