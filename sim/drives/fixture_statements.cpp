// The fixture language's statements: the one table that the parser, the
// page (sim/fixtures.md) and fixture_info take them from.
#include "fixture_statements.h"

#include <cstring>

using namespace fixture_parser;

namespace {

// Where the fronts stand: an ASPI device is the test ASPI library's (or the
// simulated machine's ASPI library's); a pass-through drive is the SG_IO
// library's (or the simulated machine's DeviceIoControl).
const int kMachine = SIMFRONT_MACHINE;
// The masks are tested with & against the reader's fronts, so one shared bit is enough. This one
// is 1|2 = 3: the simulated machine (1) and the Wine readers (6) pass, while a reader of SG_IO
// alone (4) does not.
const int kAspiFronts = SIMFRONT_MACHINE | SIMFRONT_ASPI;
// This is 1|4 = 5. Some rows use SIMFRONT_SGIO alone below a drive line instead: there the
// simulated machine refuses inquiry_delay and completion, though it honours both below a device
// line.
const int kDriveFronts = SIMFRONT_MACHINE | SIMFRONT_SGIO;

// A row works in one of two ways. With a parse function, the field and usage are null and the
// value kind is SIMVALUE_NONE, as the function does it all. With a null function, ParseField reads
// one word by the value kind, stores it in the named field and uses the usage text for its errors.
// The three masks after the usage are alone, belowDevice and belowDrive. A non-zero alone lets the
// statement stand anywhere; if it is zero, the other two decide, and a zero there makes that place
// an error.
const SimStatement kStatements[] = {
    // ---- the machine: its ASPI library and where its drives are ----
    {"support", "SS N", "supportStatus, adapterCount", "01 1",
     "GetASPI32SupportInfo returns status SS in bits 8-15 and N host adapters in bits 0-7; says that there is an "
     "ASPI library (WNASPI32.DLL loads)",
     ParseSupport, nullptr, nullptr, kAspiFronts, 0, 0, SIMVALUE_NONE},
    {"support_high_bits", "HEX", "supportHighBits", "0",
     "bits 16-31 of the support information, 0-ffff, which mean nothing; says that there is an ASPI library",
     ParseSupportHighBits, nullptr, nullptr, kAspiFronts, 0, 0, SIMVALUE_NONE},
    {"exports", "NAME...", "exportsSupportInfo, exportsSendCommand", "both",
     "the library's entry points, of GetASPI32SupportInfo and SendASPI32Command (under Wine the rig picks the test "
     "library's variant by it); says that there is an ASPI library",
     ParseExports, nullptr, nullptr, kAspiFronts, 0, 0, SIMVALUE_NONE},
    {"device", "HA TARGET LUN", "a SimAspiDevice: hostAdapter, target, lun", "no device",
     "starts an ASPI device at that address; the statements below it, up to the next device or drive line, describe "
     "its drive; says that there is an ASPI library",
     ParseDevice, nullptr, nullptr, kAspiFronts, 0, 0, SIMVALUE_NONE},
    {"drive", "LETTER FILE", "a SimPassThroughDrive: letter, file", "no drive",
     "starts a pass-through drive: the CD-ROM drive LETTER, behind which is the unix file FILE (relative to the "
     "fixture's folder); the statements below it describe its drive",
     ParseDrive, nullptr, nullptr, kDriveFronts, 0, 0, SIMVALUE_NONE},
    {"drive_strings", "[HEX...]", "driveStringsGiven, driveStrings", "the roots by letter",
     "the bytes that GetLogicalDriveStringsA delivers, as given, in place of the drives' root strings; several lines "
     "append",
     ParseDriveStrings, nullptr, nullptr, kMachine, 0, 0, SIMVALUE_NONE},
    {"device_type", "N", "deviceType", "5 (CD-ROM)",
     "the peripheral device type that SC_GET_DEV_TYPE reports, 0-255",
     nullptr, &SimDrive::deviceType, "needs a decimal number 0-255", 0, kAspiFronts, 0, SIMVALUE_DECIMAL_BYTE},
    {"inquiry", "HEX...", "inquiry, inquiryLength", "none",
     "the INQUIRY answer as bytes, up to 4096; several lines append",
     ParseInquiry, nullptr, nullptr, 0, kAspiFronts, kDriveFronts, SIMVALUE_NONE},
    {"name", "TEXT", "inquiry, inquiryLength", "none",
     "builds the standard 36-byte INQUIRY answer of a CD-ROM drive whose bytes 8-35 are TEXT (at most 28 characters, "
     "the rest of the line), blank-filled; in place of inquiry lines",
     ParseName, nullptr, nullptr, 0, kAspiFronts, kDriveFronts, SIMVALUE_NONE},
    {"toc", "HEX...", "toc, tocLength", "none: no disc",
     "the READ TOC answer as bytes, up to 4096; several lines append",
     ParseToc, nullptr, nullptr, 0, kAspiFronts, kDriveFronts, SIMVALUE_NONE},
    {"track", "N audio|data LBA", "toc, tocLength (with leadout)", "none",
     "the next track of the disc: numbers follow one another from any first one (1-99); control byte 10 for audio, "
     "14 for data; in place of toc lines",
     ParseTrack, nullptr, nullptr, 0, kAspiFronts, kDriveFronts, SIMVALUE_NONE},
    {"leadout", "LBA [audio|data]", "toc, tocLength", "none",
     "the lead-out (track aa, control 10 unless data), which closes the tracks above into a READ TOC format-0 "
     "answer: the header with the data length, the first and the last track, then the descriptors",
     ParseLeadout, nullptr, nullptr, 0, kAspiFronts, kDriveFronts, SIMVALUE_NONE},
    {"no_disc", "", "toc, tocLength (none)", "",
     "says so: every READ TOC ends with CHECK CONDITION, NOT READY, MEDIUM NOT PRESENT (02/3A/00) and transfers "
     "nothing; INQUIRY still answers",
     ParseNoDisc, nullptr, nullptr, 0, kAspiFronts, kDriveFronts, SIMVALUE_NONE},
    {"disc_changed", "[AFTER]", "discChangedAfter", "never; AFTER 0",
     "the disc is changed after AFTER commands: the next command other than INQUIRY gets CHECK CONDITION, UNIT "
     "ATTENTION (06/28/00), once",
     ParseDiscChanged, nullptr, nullptr, 0, kAspiFronts, kDriveFronts, SIMVALUE_NONE},
    {"becoming_ready", "N", "becomingReady", "0",
     "the drive spins up for its first N commands (INQUIRY among them): all but INQUIRY end with NOT READY, BECOMING "
     "READY (02/04/01)",
     nullptr, &SimDrive::becomingReady, "becoming_ready needs a count of commands",
     0, kAspiFronts, kDriveFronts, SIMVALUE_COUNT},
    {"toc_check", "N|always KEY ASC ASCQ", "tocFailures, tocFailureStatus (02), tocFailureSense", "none",
     "the first N READ TOC attempts end with CHECK CONDITION and that sense (05 24 00: ILLEGAL REQUEST on a blank "
     "disc)",
     ParseTocCheck, nullptr, nullptr, 0, kAspiFronts, kDriveFronts, SIMVALUE_NONE},
    {"toc_status", "N|always SS", "tocFailures, tocFailureStatus", "none",
     "the first N READ TOC attempts end with status SS and no sense: BUSY 08, RESERVATION CONFLICT 18, TASK SET FULL "
     "28 (not 00 or 02)",
     ParseTocStatus, nullptr, nullptr, 0, kAspiFronts, kDriveFronts, SIMVALUE_NONE},
    {"toc_failure_data", "HEX...", "tocFailureData, tocFailureDataLength", "none",
     "what such a failing attempt still transfers; several lines append",
     ParseTocFailureData, nullptr, nullptr, 0, kAspiFronts, kDriveFronts, SIMVALUE_NONE},
    {"inquiry_check", "KEY ASC ASCQ", "inquiryStatus (02), inquirySense", "GOOD",
     "every INQUIRY ends with CHECK CONDITION and that sense, still transferring the INQUIRY bytes",
     ParseInquiryCheck, nullptr, nullptr, 0, kAspiFronts, kDriveFronts, SIMVALUE_NONE},
    {"inquiry_status", "SS", "inquiryStatus", "GOOD",
     "every INQUIRY ends with status SS (not 00 or 02)",
     ParseInquiryStatus, nullptr, nullptr, 0, kAspiFronts, kDriveFronts, SIMVALUE_NONE},
    {"toc_sends", "BYTES [N|always]", "tocSends, tocSendsAttempts", "the whole answer; N always",
     "of the first N READ TOC attempts, those that the disc answers send only BYTES of its answer, GOOD, whatever "
     "its header counts; 0: carried out with nothing transferred",
     ParseTocSends, nullptr, nullptr, 0, kAspiFronts, kDriveFronts, SIMVALUE_NONE},
    {"inquiry_sends", "BYTES", "inquirySends", "the whole answer",
     "every INQUIRY sends only BYTES of its answer",
     nullptr, &SimDrive::inquirySends, "inquiry_sends needs <bytes>", 0, kAspiFronts, kDriveFronts, SIMVALUE_BYTES},
    {"inquiry_delay", "MS", "inquiryDelayMs", "0",
     "the drive takes MS ms to answer an INQUIRY: over ASPI, SendASPI32Command returns SS_PENDING and the library "
     "completes the request that much later (after any pending completion's own delay); SG_IO: the request blocks "
     "that much longer",
     nullptr, &SimDrive::inquiryDelayMs, "inquiry_delay needs a delay in ms",
     0, kAspiFronts, SIMFRONT_SGIO, SIMVALUE_MILLISECONDS},
    {"overrun", "", "overrun", "off",
     "hands over the whole answer even past the buffer",
     ParseOverrun, nullptr, nullptr, 0, kAspiFronts, kDriveFronts, SIMVALUE_NONE},
    {"completion", "immediate|pending [MS]", "completion, completionDelayMs", "immediate (MS 50)",
     "ASPI: SendASPI32Command returns SS_PENDING and a thread of the library completes the request MS ms later, "
     "setting SRB_Status and, with SRB_EVENT_NOTIFY, the event; SG_IO: the request blocks MS ms",
     ParseCompletion, nullptr, nullptr, 0, kAspiFronts, SIMFRONT_SGIO, SIMVALUE_NONE},
    {"device_type_status", "SS", "deviceTypeStatus", "01",
     "the SRB_Status of SC_GET_DEV_TYPE",
     nullptr, &SimDrive::deviceTypeStatus, "needs a hex status", 0, kAspiFronts, 0, SIMVALUE_HEX_BYTE},
    {"aspi_fault", "N|always SS [unwritten]", "aspiFaults, aspiFaultStatus, aspiFaultUnwritten", "none",
     "the library ends the first N SC_EXEC_SCSI_CMD requests with status SS (02 SS_ABORTED, 82 SS_NO_DEVICE, ..., "
     "not 00 or 01); unwritten: only returns SS, at once, and writes nothing into the block, as Wine's own library "
     "does (e0)",
     ParseAspiFault, nullptr, nullptr, 0, kAspiFronts, 0, SIMVALUE_NONE},
    {"driver_refuses", "N|always", "driverRefusals", "none",
     "the pass-through driver refuses the first N requests: ioctl -1 (EIO), DeviceIoControl FALSE",
     nullptr, &SimDrive::driverRefusals, "driver_refuses needs <count>|always",
     0, 0, kDriveFronts, SIMVALUE_COUNT_OR_ALWAYS},
    {"drive_type", "TYPE", "driveType", "cdrom",
     "GetDriveTypeA on the letter's root answers TYPE: unknown, no_root, removable, fixed, remote, cdrom, ramdisk "
     "(under Wine the prefix decides)",
     ParseDriveType, nullptr, nullptr, 0, 0, kMachine, SIMVALUE_NONE},
    {"volume_fails", "N|always", "volumeFailures", "none",
     "the first N CreateFileA of \\\\.\\X: fail (under Wine the prefix decides)",
     ParseVolumeFails, nullptr, nullptr, 0, 0, kMachine, SIMVALUE_NONE},
};

// The order here is the order in which SimFixture_FrontNames writes the names, whatever the mask.
// The three bits together make up SIMFRONT_ALL, so a new front needs a row here, or its bit is
// passed over without a word. The parser's own texts for refused statements are a separate list,
// indexed by the same bits.
const struct {
    int front;
    const char* name;
} kFrontNames[] = {
    {SIMFRONT_MACHINE, "machine"},
    {SIMFRONT_ASPI, "aspi"},
    {SIMFRONT_SGIO, "sgio"},
};

} // namespace

// Hands out the table itself, not a copy: it lasts as long as the program, must not be freed and
// can't be changed through the pointer. The count is worked out from the array, so adding a row
// needs no other edit here.
const SimStatement* SimFixture_Statements(int* count)
{
    *count = static_cast<int>(sizeof(kStatements) / sizeof(kStatements[0]));
    return kStatements;
}

// Walks the table from the top and compares whole words with case: "Toc" is unknown, and "toc"
// does not match "toc_check". If a keyword stood in two rows, only the first would ever be found.
// The keyword must not be null, which ParseLine makes sure of by leaving blank lines out
// beforehand. The result points into the table and stays valid.
const SimStatement* SimFixture_FindStatement(const char* keyword)
{
    for (const SimStatement& statement : kStatements) {
        if (strcmp(keyword, statement.keyword) == 0) {
            return &statement;
        }
    }
    // ParseLine turns this null into its "unknown keyword" error and goes on with the next line.
    return nullptr;
}

// Writes the names of the fronts in a mask as one string: 3 gives "machine, aspi" and 4 gives
// "sgio". The size counts the terminator and must be at least 1, since the first byte is written
// without a check.
void SimFixture_FrontNames(int fronts, char* buffer, int size)
{
    // The length written so far, without the terminator. It is also what tells the first name,
    // which gets no separator, from the later ones.
    int at = 0;
    // Makes the result a valid empty string even when the very first name does not fit.
    buffer[0] = 0;
    for (const auto& front : kFrontNames) {
        if ((fronts & front.front) == 0) {
            continue;
        }
        const char* separator = at > 0 ? ", " : "";
        int need = static_cast<int>(strlen(separator) + strlen(front.name));
        // Needs one byte more than the text, for the terminator. For mask 3, "machine" takes 7 and
        // ", aspi" another 6: a size of 14 holds both, while at 13 the test 7 + 6 >= 13 stops with
        // "machine". Names are left out whole, never cut, and a shorter name further on is not
        // tried.
        if (at + need >= size) {
            return;
        }
        memcpy(buffer + at, separator, strlen(separator));
        // The + 1 copies the terminator too, so the string is complete after each round and the
        // early return above can leave it as it is. The next round's separator overwrites that
        // terminator.
        memcpy(buffer + at + strlen(separator), front.name, strlen(front.name) + 1);
        at += need;
    }
    // Reached with nothing written only when the mask has none of the known bits, as for a
    // statement's zero column. A first name that did not fit has already returned with the empty
    // string, so "-" always means no front. It takes two bytes, hence the test for a size above 1.
    if (at == 0 && size > 1) {
        buffer[0] = '-';
        buffer[1] = 0;
    }
}
