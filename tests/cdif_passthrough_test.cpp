// The drive-letter enumeration and the pass-through request.
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

const char kNotFoundLine[] = "CDIF_Init: CD-ROM device not found.\n";

class PassThroughTest : public CdifTest {
protected:
    int RunInit(std::string* out)
    {
        ::testing::internal::CaptureStdout();
        int result = CDIF_InitPassThrough();
        *out = ::testing::internal::GetCapturedStdout();
        return result;
    }
    std::vector<std::string> AskedRoots()
    {
        std::vector<std::string> roots;
        for (const sim::Call& c : sim::CallsTo("GetDriveTypeA")) {
            roots.push_back(c.text);
        }
        return roots;
    }
};

// --- the drive-letter walk ----------------------------------------------------

struct WalkCase {
    const char* name;
    std::string drives;             // fixture lines (the machine lists them by letter)
    sim::Bytes rawList;             // when not empty: the bytes of the drive list, as given
    int result;
    std::string stored;             // the drive letter table, from entry 0
    std::string asked;              // the letters GetDriveTypeA is asked about, in order
};

void PrintTo(const WalkCase& c, std::ostream* os)
{
    *os << c.name;
}

// Fixture lines for drives at these letters whose roots are of this type
// (drive_type: fixed, removable, remote; CD-ROM when none).
std::string Drives(const std::string& letters, const char* type = nullptr)
{
    std::string lines;
    for (char c : letters) {
        lines += std::string("drive ") + c + " " + c + ".dev\n";
        if (type != nullptr) {
            lines += std::string("drive_type ") + type + "\n";
        }
    }
    return lines;
}

std::string LettersCToZ()
{
    std::string letters;
    for (char c = 'C'; c <= 'Z'; c++) {
        letters.push_back(c);
    }
    return letters;
}

std::vector<WalkCase> WalkCases()
{
    const std::string cToZ = LettersCToZ();
    // 26 root strings whose letters all count as not below 'C' fill the 106-byte buffer.
    const std::string twentySix = cToZ + "ab";
    std::vector<WalkCase> cases = {
        {"DrivesACDEWithDAsCdrom", Drives("A", "removable") + Drives("C", "fixed") + Drives("D") + Drives("E", "fixed"),
         {}, 1, "D", "CDE"},
        {"CdromOnAOrBIsNeverAsked", Drives("AB") + Drives("C", "fixed"), {}, 0, "", "C"},
        // Windows lists by letter; a list in another order shows that the walk takes the list's.
        {"CdromDevicesInListOrder", Drives("C", "fixed") + Drives("F") + Drives("E", "remote") + Drives("D"),
         sim::DriveStrings("CFED"), 1, "FD", "CFED"},
        {"EmptyListPrintsTheLineOnce", "", {}, 0, "", ""},
        {"NoCdromAmongManyDrivesPrintsTheLineOnce", Drives("CDEFGH", "fixed"), {}, 0, "", "CDEFGH"},
        {"TwentyFourLettersCToZAreAllStored", Drives("AB", "removable") + Drives(cToZ), {}, 1, cToZ, cToZ},
        // The walk does not skip again.
        {"WalkEndsAtTheFirstLetterBelowCAfterTheSkip", Drives("ACDE"), sim::DriveStrings("ACDAE"), 1, "CD", "CD"},
        // 0x80 and 0xC4 read as negative signed characters: skipped at the start, end of the walk later.
        {"HighBytesCountAsBelowC", Drives("DE"),
         {0x80, ':', '\\', 0, 'D', ':', '\\', 0, 0xC4, ':', '\\', 0, 'E', ':', '\\', 0, 0}, 1, "D", "D"},
        {"OnlyLettersBelowCGiveTheLine", Drives("A"), {'A', ':', '\\', 0, 'B', ':', '\\', 0, 0x90, ':', '\\', 0, 0}, 0,
         "", ""},
        // Lower-case roots in the list; the machine matches letters in either case, as Windows does.
        {"TwentySixEntriesFillTheTableAndNoMore", Drives(cToZ + "AB"), sim::DriveStrings(twentySix), 1, twentySix,
         twentySix},
    };
    return cases;
}

class DriveWalkTest : public PassThroughTest, public ::testing::WithParamInterface<WalkCase> {};

TEST_P(DriveWalkTest, StoresTheCdromLettersFromCOn)
{
    const WalkCase& c = GetParam();
    ASSERT_EQ(sim::LoadFixture(c.drives + HexLine("drive_strings", c.rawList)), 1);
    std::string out;
    EXPECT_EQ(RunInit(&out), c.result);
    EXPECT_EQ(out, c.result ? "" : kNotFoundLine) << "the line once when nothing is found, else nothing";
    EXPECT_EQ(CDIF_GetDeviceCount(), static_cast<int>(c.stored.size()));
    for (size_t i = 0; i < CDIF_MAX_DEVICES; i++) {
        int expected = i < c.stored.size() ? static_cast<unsigned char>(c.stored[i]) : 0;
        EXPECT_EQ(cdifState.driveLetters[i], expected) << "entry " << i;
    }
    EXPECT_EQ(cdifState.selectedIndex, 0) << "nothing written behind the table";
    EXPECT_EQ(cdifState.transport, c.result ? CDIF_TRANSPORT_PASSTHROUGH : CDIF_TRANSPORT_ASPI);
    std::vector<std::string> asked;
    for (char letter : c.asked) {
        asked.push_back(std::string(1, letter) + ":\\");
    }
    EXPECT_EQ(AskedRoots(), asked);
    std::vector<sim::Call> list = sim::CallsTo("GetLogicalDriveStringsA");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].args[0], 106u) << "buffer length 106";
}

INSTANTIATE_TEST_SUITE_P(DriveLists, DriveWalkTest, ::testing::ValuesIn(WalkCases()),
                         [](const ::testing::TestParamInfo<WalkCase>& info) { return info.param.name; });

// The list is cleared before the call: a call that writes nothing leaves an
// empty list, not the root strings that the stack held ("D:\" over and over,
// with D a CD-ROM drive).
TEST_F(PassThroughTest, DriveListClearedBeforeTheCall)
{
    ASSERT_EQ(sim::LoadFixture("drive d d.dev\ndrive_strings\n"), 1); // nothing written, 0 returned
    const unsigned char root[4] = {'D', ':', '\\', 0};
    ::testing::internal::CaptureStdout();
    DirtyStackWith(root, sizeof(root));
    int result = CDIF_InitPassThrough();
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(out, kNotFoundLine);
    EXPECT_EQ(CDIF_GetDeviceCount(), 0);
    EXPECT_EQ(AskedRoots(), std::vector<std::string>()) << "no letter read from the stack";
}

TEST_F(PassThroughTest, InitSelectsPassThroughWhenThereIsNoAspi)
{
    ASSERT_EQ(sim::LoadFixture("drive d d.dev\n"), 1);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(CDIF_Init(), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(cdifState.transport, CDIF_TRANSPORT_PASSTHROUGH);
    CDIF_Shutdown();
}

// --- command execution -----------------------------------------------------

const BYTE kReadTocCdb[16] = {0x43, 0, 0, 0, 0, 0, 0, 0x04, 0, 0, 0, 0, 0xEE, 0xEE, 0xEE, 0xEE};

class PassThroughExecTest : public PassThroughTest {
protected:
    void SetUp() override
    {
        PassThroughTest::SetUp();
        ASSERT_EQ(sim::LoadFixture("drive d d.dev\n" + kTwoTrackDisc + "drive e e.dev\n" + kTwoTrackDisc + eLines_), 1);
        std::string out;
        ASSERT_EQ(RunInit(&out), 1);
        cdifState.selectedIndex = 1; // drive E:
    }
    int Exec(void* buffer)
    {
        return CDIF_ExecCommandPassThrough(buffer, 1024, kReadTocCdb, 12, &received_);
    }
    std::string eLines_; // more fixture lines for drive E:, before SetUp
    DWORD received_ = 0; // what the last Exec says came in
};

TEST_F(PassThroughExecTest, RecordIsExact)
{
    alignas(16) unsigned char buffer[1024] = {};
    DirtyStack(0xA5);
    EXPECT_EQ(Exec(buffer), 1);

    std::vector<sim::Call> opens = sim::CallsTo("CreateFileA");
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].text, "\\\\.\\E:");
    EXPECT_EQ(opens[0].text.size(), 6u) << "no trailing backslash";
    EXPECT_EQ(opens[0].args, (std::vector<uint64_t>{GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, 0,
                                                      OPEN_EXISTING, 0, 0}));

    std::vector<sim::Call> ioctls = sim::CallsTo("DeviceIoControl");
    ASSERT_EQ(ioctls.size(), 1u);
    const sim::Call& io = ioctls[0];
    EXPECT_EQ(io.text, "\\\\.\\E:");
    EXPECT_EQ(io.args[0], opens[0].result) << "sent to the handle just opened";
    EXPECT_EQ(io.args[1], 0x4D014u);
    EXPECT_EQ(io.args[1], IOCTL_SCSI_PASS_THROUGH_DIRECT);
    EXPECT_EQ(io.args[3], sizeof(CdifPassThroughRequest)) << "80 on i686";
    EXPECT_EQ(io.args[5], sizeof(CdifPassThroughRequest));
    EXPECT_EQ(io.args[2], io.args[4]) << "the record is input and output buffer";
    EXPECT_NE(io.args[6], 0u) << "a count of returned bytes";
    EXPECT_EQ(io.args[7], 0u) << "no overlapped structure";

    EXPECT_EQ(Hex(io.block), Hex(ExpectedPassThroughRecord(1024, buffer, sim::Bytes(kReadTocCdb, kReadTocCdb + 12))));

    CdifPassThroughRequest sent = sim::BlockAs<CdifPassThroughRequest>(io);
    EXPECT_EQ(sent.sptd.Length, sizeof(SCSI_PASS_THROUGH_DIRECT));
    EXPECT_EQ(sent.sptd.SenseInfoLength, 24);
    EXPECT_EQ(sent.sptd.TimeOutValue, 10u);
    EXPECT_EQ(sent.sptd.DataIn, SCSI_IOCTL_DATA_IN);
    EXPECT_EQ(sent.sptd.SenseInfoOffset, offsetof(CdifPassThroughRequest, senseArea));
    EXPECT_EQ(sent.sptd.PathId, 0);
    EXPECT_EQ(sent.sptd.TargetId, 0);
    EXPECT_EQ(sent.sptd.Lun, 0);
    EXPECT_EQ(Hex(sim::Bytes(sent.sptd.Cdb, sent.sptd.Cdb + 16)), "43 00 00 00 00 00 00 04 00 00 00 00 00 00 00 00");

    std::vector<sim::Call> closes = sim::CallsTo("CloseHandle");
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].args[0], opens[0].result);
    EXPECT_EQ(sim::CallSequence(), (std::vector<std::string>{"GetLogicalDriveStringsA", "GetDriveTypeA",
                                                             "GetDriveTypeA", "CreateFileA", "DeviceIoControl",
                                                             "CloseHandle"}));
    EXPECT_EQ(buffer[3], 2) << "the data landed in the caller's buffer";
}

TEST_F(PassThroughExecTest, DevicePathFollowsTheSelectedIndex)
{
    unsigned char buffer[1024];
    cdifState.selectedIndex = 0;
    EXPECT_EQ(Exec(buffer), 1);
    EXPECT_EQ(sim::CallsTo("CreateFileA")[0].text, "\\\\.\\D:");
}

// The driver carries out every request the drive answered; the drive's
// status decides. A slow drive that ends with GOOD counts.
TEST_F(PassThroughExecTest, OnlyGoodCountsWhateverTheDriverDid)
{
    // (drive knob lines below its disc, result)
    const std::pair<std::string, int> cases[] = {
        {"", 1},
        {"completion pending 300\n", 1},
        {"toc_check always 02 3a 00\n", 0},
        {"toc_check always 06 28 00\n", 0},
        {"toc_status always 08\n", 0},
        {"toc_status always 18\n", 0},
        {"toc_status always 28\n", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        sim::FindDrive('E')->drive = sim::FixtureDrive(kTwoTrackDisc + c.first);
        unsigned char buffer[1024];
        EXPECT_EQ(Exec(buffer), c.second);
        EXPECT_EQ(sim::CallsTo("DeviceIoControl").back().result, static_cast<uint64_t>(TRUE));
    }
}

// The open failing against the request failing: either way the command
// fails, no handle stays open, and a later command opens the drive again.
struct FailureCase {
    const char* name;
    const char* fault; // of drive E:, for its first command
    int requests; // DeviceIoControl calls
    int closes;   // CloseHandle calls
};

void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.name;
}

class PassThroughFailureTest : public PassThroughExecTest, public ::testing::WithParamInterface<FailureCase> {
protected:
    void SetUp() override
    {
        eLines_ = GetParam().fault;
        PassThroughExecTest::SetUp();
    }
};

TEST_P(PassThroughFailureTest, FailsAndLeavesNoHandle)
{
    const FailureCase& c = GetParam();
    unsigned char buffer[1024];
    std::memset(buffer, 0x5A, sizeof(buffer));
    EXPECT_EQ(Exec(buffer), 0);
    EXPECT_EQ(sim::CountCalls("DeviceIoControl"), c.requests);
    EXPECT_EQ(sim::CountCalls("CloseHandle"), c.closes);
    EXPECT_EQ(sim::OpenHandleCount(), 0);
    EXPECT_EQ(buffer[0], 0x5A);
    // A later command on the same drive opens it again.
    EXPECT_EQ(Exec(buffer), 1);
    EXPECT_EQ(sim::CountCalls("CreateFileA"), 2);
}

INSTANTIATE_TEST_SUITE_P(Failures, PassThroughFailureTest,
                         ::testing::Values(FailureCase{"OpenFailingSendsNothing", "volume_fails 1\n", 0, 0},
                                           FailureCase{"DriverRefusingClosesTheHandle", "driver_refuses 1\n", 1, 1}),
                         [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST_F(PassThroughExecTest, ReadTocTakesThisTransportWhateverTheAspiAddress)
{
    cdifState.deviceAddresses[1] = {3, 4, 5};
    EXPECT_EQ(CDIF_SelectDevice(1), 1);
    EXPECT_EQ(CDIF_GetLastTrack(), 2);
    std::vector<sim::Call> ioctls = sim::CallsTo("DeviceIoControl");
    ASSERT_EQ(ioctls.size(), 1u);
    CdifPassThroughRequest sent = sim::BlockAs<CdifPassThroughRequest>(ioctls[0]);
    EXPECT_EQ(sent.sptd.DataTransferLength, 1024u);
    EXPECT_EQ(sent.sptd.CdbLength, 12);
    EXPECT_EQ(sent.sptd.PathId, 0);
    EXPECT_EQ(sent.sptd.TargetId, 0);
    EXPECT_EQ(sent.sptd.Lun, 0);
    EXPECT_EQ(sim::CountCalls("SendASPI32Command"), 0);
}

} // namespace
