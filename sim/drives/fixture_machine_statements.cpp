// The statements of the machine: its ASPI library, its devices and drive
// lines, and the faults of a drive letter.
#include "fixture_parser.h"

#include <cstring>

namespace fixture_parser {

// Runs before each new device or drive line takes effect, also a refused one, and once at the end
// of the text. It drops what was gathered for the drive, so that its tracks and answer sources
// don't carry over to the next.
void EndDrive(ParseState* state)
{
    // Fail records the current line, so the line of the first track is put in its place for the
    // call and the real one restored after it.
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

// The letter is redirected together with the drive. Otherwise a drive_type or volume_fails below a
// bad drive line would change the letter of an earlier, good one.
void StartScratch(ParseState* state)
{
    SimDrive_Reset(&state->scratch);
    state->drive = &state->scratch;
    state->letterDrive = &state->scratchLetter;
}

namespace {

// ParseDriveType matches these words exactly, in lower case. Its error text lists the same words,
// so a new type must be added in both places.
const struct {
    const char* name;
    int type;
} kDriveTypes[] = {
    {"unknown", SIMFIXTURE_DRIVE_UNKNOWN}, {"no_root", SIMFIXTURE_DRIVE_NO_ROOT_DIR},
    {"removable", SIMFIXTURE_DRIVE_REMOVABLE}, {"fixed", SIMFIXTURE_DRIVE_FIXED},
    {"remote", SIMFIXTURE_DRIVE_REMOTE}, {"cdrom", SIMFIXTURE_DRIVE_CDROM},
    {"ramdisk", SIMFIXTURE_DRIVE_RAMDISK},
};

} // namespace

// ---- the library's statements ----

void ParseSupport(ParseState* state, char** cursor, const char* keyword)
{
    // Both words are read and checked before anything is stored, so "support 01" without an
    // adapter count leaves the library's defaults as they were.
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

void ParseExports(ParseState* state, char** cursor, const char* keyword)
{
    // Both start at 0 rather than at the fixture's default of 1, so the line lists all that is
    // exported: "exports SendASPI32Command" alone takes GetASPI32SupportInfo away.
    int supportInfo = 0;
    int sendCommand = 0;
    char* name = NextToken(cursor);
    if (name == nullptr) {
        Fail(state, "exports needs entry point names", keyword);
        return;
    }
    // The loop reads to the end of the line, so no ExpectEnd is needed. An unknown name returns
    // before anything is stored, and the names before it have no effect either.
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
    // Scratch comes first, so that every early return below leaves the following knobs a harmless
    // target. Only a fully accepted line moves state->drive to a real record.
    EndDrive(state);
    StartScratch(state);
    state->front = ASPI_DEVICE;
    SimFixture* fixture = state->fixture;
    // A braced list is evaluated from left to right, which keeps adapter, target and unit in the
    // order of the line.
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
    // The count grows only after all checks have passed, so a refused line takes no slot and its
    // address can still be given later.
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
    // Only a word of a single character counts: "D:" leaves upper at 0 and is refused below.
    if (letter != nullptr && letter[1] == 0) {
        upper = letter[0];
    }
    // Folding to upper case comes before the search for duplicates, so "d" and "D" are the same
    // letter.
    if (upper >= 'a' && upper <= 'z') {
        upper = static_cast<char>(upper - 'a' + 'A');
    }
    if (upper < 'A' || upper > 'Z') {
        Fail(state, "drive needs a letter and a device file", letter != nullptr ? letter : keyword);
        return;
    }
    // The array holds 260 bytes with the terminator, so a name may have at most 259.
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
    // Set explicitly, as the zero of a reset record would mean an unknown drive type.
    drive->driveType = SIMFIXTURE_DRIVE_CDROM;
    SimDrive_Reset(&drive->drive);
    state->drive = &drive->drive;
    state->letterDrive = drive;
    ExpectEnd(state, cursor);
}

void ParseDriveStrings(ParseState* state, char** cursor, const char* keyword)
{
    SimFixture* fixture = state->fixture;
    // Set even when no bytes follow: a bare drive_strings stands for an empty answer, which
    // differs from the statement not being given at all.
    fixture->driveStringsGiven = 1;
    // Looks ahead with a separate pointer, because NextToken would terminate and consume the first
    // word that ParseHexBytes has to read.
    const char* rest = *cursor;
    while (*rest == ' ' || *rest == '\t') {
        rest++;
    }
    if (*rest != 0) {
        ParseHexBytes(state, cursor, keyword, fixture->driveStrings, &fixture->driveStringsLength);
    }
}

void ParseDriveType(ParseState* state, char** cursor, const char* keyword)
{
    char* name = NextToken(cursor);
    for (const auto& type : kDriveTypes) {
        if (name != nullptr && strcmp(name, type.name) == 0) {
            // Honoured lets this statement through only below a drive line, so letterDrive is that
            // line's letter or the scratch one, never null.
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
    // The 1 allows "always". The count goes straight into the letter's record.
    if (!ParseCount(state, NextToken(cursor), "volume_fails needs <count>|always", 1, keyword,
                    &state->letterDrive->volumeFailures)) {
        return;
    }
    ExpectEnd(state, cursor);
}
} // namespace fixture_parser
