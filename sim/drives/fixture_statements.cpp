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
const int kAspiFronts = SIMFRONT_MACHINE | SIMFRONT_ASPI;
const int kDriveFronts = SIMFRONT_MACHINE | SIMFRONT_SGIO;

const SimStatement kStatements[] = {
    // ---- the machine: its ASPI library and where its drives are ----
    {"support", "SS N", kAspiFronts, 0, 0, "supportStatus, adapterCount", "01 1",
     "GetASPI32SupportInfo returns status SS in bits 8-15 and N host adapters in bits 0-7; says that there is "
     "an ASPI library (WNASPI32.DLL loads)",
     ParseSupport},
    {"support_high_bits", "HEX", kAspiFronts, 0, 0, "supportHighBits", "0",
     "bits 16-31 of the support information, 0-ffff, which mean nothing; says that there is an ASPI library",
     ParseSupportHighBits},
    {"exports", "NAME...", kAspiFronts, 0, 0, "exportsSupportInfo, exportsSendCommand", "both",
     "the library's entry points, of GetASPI32SupportInfo and SendASPI32Command (under Wine the rig picks the "
     "test library's variant by it); says that there is an ASPI library",
     ParseExports},
    {"device", "HA TARGET LUN", kAspiFronts, 0, 0, "a SimAspiDevice: hostAdapter, target, lun", "no device",
     "starts an ASPI device at that address; the statements below it, up to the next device or drive line, "
     "describe its drive; says that there is an ASPI library",
     ParseDevice},
    {"drive", "LETTER FILE", kDriveFronts, 0, 0, "a SimPassThroughDrive: letter, file", "no drive",
     "starts a pass-through drive: the CD-ROM drive LETTER, behind which is the unix file FILE (relative to the "
     "fixture's folder); the statements below it describe its drive",
     ParseDrive},
    {"drive_strings", "[HEX...]", kMachine, 0, 0, "driveStringsGiven, driveStrings", "the roots by letter",
     "the bytes that GetLogicalDriveStringsA delivers, as given, in place of the drives' root strings; "
     "several lines append",
     ParseDriveStrings},

    // ---- what a drive is and holds ----
    {"device_type", "N", 0, kAspiFronts, 0, "deviceType", "5 (CD-ROM)",
     "the peripheral device type that SC_GET_DEV_TYPE reports, 0-255", nullptr, &SimDrive::deviceType,
     SIMVALUE_DECIMAL_BYTE, "needs a decimal number 0-255"},
    {"inquiry", "HEX...", 0, kAspiFronts, kDriveFronts, "inquiry, inquiryLength", "none",
     "the INQUIRY answer as bytes, up to 4096; several lines append", ParseInquiry},
    {"name", "TEXT", 0, kAspiFronts, kDriveFronts, "inquiry, inquiryLength", "none",
     "builds the standard 36-byte INQUIRY answer of a CD-ROM drive whose bytes 8-35 are TEXT (at most 28 "
     "characters, the rest of the line), blank-filled; in place of inquiry lines",
     ParseName},
    {"toc", "HEX...", 0, kAspiFronts, kDriveFronts, "toc, tocLength", "none: no disc",
     "the READ TOC answer as bytes, up to 4096; several lines append", ParseToc},
    {"track", "N audio|data LBA", 0, kAspiFronts, kDriveFronts, "toc, tocLength (with leadout)", "none",
     "the next track of the disc: numbers follow one another from any first one (1-99); control byte 10 for "
     "audio, 14 for data; in place of toc lines",
     ParseTrack},
    {"leadout", "LBA [audio|data]", 0, kAspiFronts, kDriveFronts, "toc, tocLength", "none",
     "the lead-out (track aa, control 10 unless data), which closes the tracks above into a READ TOC format-0 "
     "answer: the header with the data length, the first and the last track, then the descriptors",
     ParseLeadout},
    {"no_disc", "", 0, kAspiFronts, kDriveFronts, "toc, tocLength (none)", "",
     "says so: every READ TOC ends with CHECK CONDITION, NOT READY, MEDIUM NOT PRESENT (02/3A/00) and "
     "transfers nothing; INQUIRY still answers",
     ParseNoDisc},

    // ---- how the drive answers, and how its answers go wrong ----
    {"disc_changed", "[AFTER]", 0, kAspiFronts, kDriveFronts, "discChangedAfter", "never; AFTER 0",
     "the disc is changed after AFTER commands: the next command other than INQUIRY gets CHECK CONDITION, "
     "UNIT ATTENTION (06/28/00), once",
     ParseDiscChanged},
    {"becoming_ready", "N", 0, kAspiFronts, kDriveFronts, "becomingReady", "0",
     "the drive spins up for its first N commands (INQUIRY among them): all but INQUIRY end with NOT READY, "
     "BECOMING READY (02/04/01)",
     nullptr, &SimDrive::becomingReady, SIMVALUE_COUNT, "becoming_ready needs a count of commands"},
    {"toc_check", "N|always KEY ASC ASCQ", 0, kAspiFronts, kDriveFronts,
     "tocFailures, tocFailureStatus (02), tocFailureSense", "none",
     "the first N READ TOC attempts end with CHECK CONDITION and that sense (05 24 00: ILLEGAL REQUEST on a "
     "blank disc)",
     ParseTocCheck},
    {"toc_status", "N|always SS", 0, kAspiFronts, kDriveFronts, "tocFailures, tocFailureStatus", "none",
     "the first N READ TOC attempts end with status SS and no sense: BUSY 08, RESERVATION CONFLICT 18, TASK "
     "SET FULL 28 (not 00 or 02)",
     ParseTocStatus},
    {"toc_failure_data", "HEX...", 0, kAspiFronts, kDriveFronts, "tocFailureData, tocFailureDataLength", "none",
     "what such a failing attempt still transfers; several lines append", ParseTocFailureData},
    {"inquiry_check", "KEY ASC ASCQ", 0, kAspiFronts, kDriveFronts, "inquiryStatus (02), inquirySense", "GOOD",
     "every INQUIRY ends with CHECK CONDITION and that sense, still transferring the INQUIRY bytes",
     ParseInquiryCheck},
    {"inquiry_status", "SS", 0, kAspiFronts, kDriveFronts, "inquiryStatus", "GOOD",
     "every INQUIRY ends with status SS (not 00 or 02)", ParseInquiryStatus},
    {"toc_sends", "BYTES [N|always]", 0, kAspiFronts, kDriveFronts, "tocSends, tocSendsAttempts",
     "the whole answer; N always",
     "of the first N READ TOC attempts, those that the disc answers send only BYTES of its answer, GOOD, "
     "whatever its header counts; 0: carried out with nothing transferred",
     ParseTocSends},
    {"inquiry_sends", "BYTES", 0, kAspiFronts, kDriveFronts, "inquirySends", "the whole answer",
     "every INQUIRY sends only BYTES of its answer", nullptr, &SimDrive::inquirySends, SIMVALUE_BYTES,
     "inquiry_sends needs <bytes>"},
    {"inquiry_delay", "MS", 0, kAspiFronts, SIMFRONT_SGIO, "inquiryDelayMs", "0",
     "the drive takes MS ms to answer an INQUIRY: over ASPI, SendASPI32Command returns SS_PENDING and the "
     "library completes the request that much later (after any pending completion's own delay); SG_IO: the "
     "request blocks that much longer",
     nullptr, &SimDrive::inquiryDelayMs, SIMVALUE_MILLISECONDS, "inquiry_delay needs a delay in ms"},
    {"overrun", "", 0, kAspiFronts, kDriveFronts, "overrun", "off",
     "hands over the whole answer even past the buffer", ParseOverrun},
    {"completion", "immediate|pending [MS]", 0, kAspiFronts, SIMFRONT_SGIO, "completion, completionDelayMs",
     "immediate (MS 50)",
     "ASPI: SendASPI32Command returns SS_PENDING and a thread of the library completes the request MS ms "
     "later, setting SRB_Status and, with SRB_EVENT_NOTIFY, the event; SG_IO: the request blocks MS ms",
     ParseCompletion},

    // ---- faults of the front before the drive: the drive never sees the request ----
    {"device_type_status", "SS", 0, kAspiFronts, 0, "deviceTypeStatus", "01",
     "the SRB_Status of SC_GET_DEV_TYPE", nullptr, &SimDrive::deviceTypeStatus, SIMVALUE_HEX_BYTE,
     "needs a hex status"},
    {"aspi_fault", "N|always SS [unwritten]", 0, kAspiFronts, 0,
     "aspiFaults, aspiFaultStatus, aspiFaultUnwritten", "none",
     "the library ends the first N SC_EXEC_SCSI_CMD requests with status SS (02 SS_ABORTED, 82 SS_NO_DEVICE, "
     "..., not 00 or 01); unwritten: only returns SS, at once, and writes nothing into the block, as Wine's "
     "own library does (e0)",
     ParseAspiFault},
    {"driver_refuses", "N|always", 0, 0, kDriveFronts, "driverRefusals", "none",
     "the pass-through driver refuses the first N requests: ioctl -1 (EIO), DeviceIoControl FALSE", nullptr,
     &SimDrive::driverRefusals, SIMVALUE_COUNT_OR_ALWAYS, "driver_refuses needs <count>|always"},
    {"drive_type", "TYPE", 0, 0, kMachine, "driveType", "cdrom",
     "GetDriveTypeA on the letter's root answers TYPE: unknown, no_root, removable, fixed, remote, cdrom, "
     "ramdisk (under Wine the prefix decides)",
     ParseDriveType},
    {"volume_fails", "N|always", 0, 0, kMachine, "volumeFailures", "none",
     "the first N CreateFileA of \\\\.\\X: fail (under Wine the prefix decides)", ParseVolumeFails},
};

const struct {
    int front;
    const char* name;
} kFrontNames[] = {
    {SIMFRONT_MACHINE, "machine"},
    {SIMFRONT_ASPI, "aspi"},
    {SIMFRONT_SGIO, "sgio"},
};

} // namespace

const SimStatement* SimFixture_Statements(int* count)
{
    *count = static_cast<int>(sizeof(kStatements) / sizeof(kStatements[0]));
    return kStatements;
}

const SimStatement* SimFixture_FindStatement(const char* keyword)
{
    for (const SimStatement& statement : kStatements) {
        if (strcmp(keyword, statement.keyword) == 0) {
            return &statement;
        }
    }
    return nullptr;
}

void SimFixture_FrontNames(int fronts, char* buffer, int size)
{
    int at = 0;
    buffer[0] = 0;
    for (const auto& front : kFrontNames) {
        if ((fronts & front.front) == 0) {
            continue;
        }
        const char* separator = at > 0 ? ", " : "";
        int need = static_cast<int>(strlen(separator) + strlen(front.name));
        if (at + need >= size) {
            return;
        }
        memcpy(buffer + at, separator, strlen(separator));
        memcpy(buffer + at + strlen(separator), front.name, strlen(front.name) + 1);
        at += need;
    }
    if (at == 0 && size > 1) {
        buffer[0] = '-';
        buffer[1] = 0;
    }
}
