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

TEST_F(PassThroughTest, DrivesACDEWithDAsCdrom)
{
    sim::AddDrive(DriveOf('A', DRIVE_REMOVABLE));
    sim::AddDrive(DriveOf('C', DRIVE_FIXED));
    sim::AddDrive(DriveOf('D'));
    sim::AddDrive(DriveOf('E', DRIVE_FIXED));
    std::string out;
    EXPECT_EQ(RunInit(&out), 1);
    EXPECT_EQ(out, "");
    EXPECT_EQ(cdifState.driveLetters[0], 0x44);
    EXPECT_EQ(cdifState.driveLetters[1], 0);
    EXPECT_EQ(CDIF_GetDeviceCount(), 1);
    EXPECT_EQ(cdifState.transport, CDIF_TRANSPORT_PASSTHROUGH);
    EXPECT_EQ(AskedRoots(), (std::vector<std::string>{"C:\\", "D:\\", "E:\\"}));
    std::vector<sim::Call> list = sim::CallsTo("GetLogicalDriveStringsA");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].args[0], 106u) << "buffer length 106";
}

TEST_F(PassThroughTest, CdromOnAOrBIsNeverAsked)
{
    sim::AddDrive(DriveOf('A'));
    sim::AddDrive(DriveOf('B'));
    sim::AddDrive(DriveOf('C', DRIVE_FIXED));
    std::string out;
    EXPECT_EQ(RunInit(&out), 0);
    EXPECT_EQ(out, kNotFoundLine);
    EXPECT_EQ(AskedRoots(), (std::vector<std::string>{"C:\\"}));
    EXPECT_EQ(CDIF_GetDeviceCount(), 0);
    EXPECT_EQ(cdifState.transport, CDIF_TRANSPORT_ASPI);
}

TEST_F(PassThroughTest, CdromDevicesInListOrder)
{
    sim::AddDrive(DriveOf('C', DRIVE_FIXED));
    sim::AddDrive(DriveOf('F'));
    sim::AddDrive(DriveOf('E', DRIVE_REMOTE));
    sim::AddDrive(DriveOf('D'));
    std::string out;
    EXPECT_EQ(RunInit(&out), 1);
    EXPECT_EQ(CDIF_GetDeviceCount(), 2);
    EXPECT_EQ(cdifState.driveLetters[0], 'F');
    EXPECT_EQ(cdifState.driveLetters[1], 'D');
}

TEST_F(PassThroughTest, EmptyListPrintsTheLineOnce)
{
    cdifState.transport = CDIF_TRANSPORT_ASPI;
    std::string out;
    EXPECT_EQ(RunInit(&out), 0);
    EXPECT_EQ(out, kNotFoundLine);
    EXPECT_EQ(CDIF_GetDeviceCount(), 0);
    EXPECT_EQ(cdifState.transport, CDIF_TRANSPORT_ASPI);
    EXPECT_EQ(sim::CountCalls("GetDriveTypeA"), 0);
}

TEST_F(PassThroughTest, NoCdromAmongManyDrivesPrintsTheLineOnce)
{
    for (char c = 'C'; c <= 'H'; c++) {
        sim::AddDrive(DriveOf(c, DRIVE_FIXED));
    }
    std::string out;
    EXPECT_EQ(RunInit(&out), 0);
    EXPECT_EQ(out, kNotFoundLine);
    EXPECT_EQ(sim::CountCalls("GetDriveTypeA"), 6);
}

TEST_F(PassThroughTest, TwentyFourLettersCToZAreAllStored)
{
    sim::AddDrive(DriveOf('A', DRIVE_REMOVABLE));
    sim::AddDrive(DriveOf('B', DRIVE_REMOVABLE));
    for (char c = 'C'; c <= 'Z'; c++) {
        sim::AddDrive(DriveOf(c));
    }
    std::string out;
    EXPECT_EQ(RunInit(&out), 1);
    EXPECT_EQ(CDIF_GetDeviceCount(), 24);
    for (int i = 0; i < 24; i++) {
        EXPECT_EQ(cdifState.driveLetters[i], 'C' + i) << i;
    }
    EXPECT_EQ(cdifState.driveLetters[24], 0);
    EXPECT_EQ(sim::CountCalls("GetDriveTypeA"), 24);
}

TEST_F(PassThroughTest, WalkEndsAtTheFirstLetterBelowCAfterTheSkip)
{
    sim::AddDrive(DriveOf('A'));
    sim::AddDrive(DriveOf('C'));
    sim::AddDrive(DriveOf('D'));
    sim::AddDrive(DriveOf('E'));
    sim::SetRawDriveStrings(sim::DriveStrings("ACDAE"));
    std::string out;
    EXPECT_EQ(RunInit(&out), 1);
    EXPECT_EQ(CDIF_GetDeviceCount(), 2);
    EXPECT_EQ(cdifState.driveLetters[0], 'C');
    EXPECT_EQ(cdifState.driveLetters[1], 'D');
    EXPECT_EQ(AskedRoots(), (std::vector<std::string>{"C:\\", "D:\\"})) << "the walk does not skip again";
}

TEST_F(PassThroughTest, HighBytesCountAsBelowC)
{
    sim::AddDrive(DriveOf('D'));
    sim::AddDrive(DriveOf('E'));
    // 0x80 and 0xC4 read as negative signed characters: skipped at the start, end of the walk later.
    sim::Bytes raw = {0x80, ':', '\\', 0, 'D', ':', '\\', 0, 0xC4, ':', '\\', 0, 'E', ':', '\\', 0, 0};
    sim::SetRawDriveStrings(raw);
    std::string out;
    EXPECT_EQ(RunInit(&out), 1);
    EXPECT_EQ(CDIF_GetDeviceCount(), 1);
    EXPECT_EQ(cdifState.driveLetters[0], 'D');
    EXPECT_EQ(AskedRoots(), (std::vector<std::string>{"D:\\"}));
}

TEST_F(PassThroughTest, OnlyLettersBelowCGiveTheLine)
{
    sim::AddDrive(DriveOf('A'));
    sim::SetRawDriveStrings({'A', ':', '\\', 0, 'B', ':', '\\', 0, 0x90, ':', '\\', 0, 0});
    std::string out;
    EXPECT_EQ(RunInit(&out), 0);
    EXPECT_EQ(out, kNotFoundLine);
    EXPECT_EQ(sim::CountCalls("GetDriveTypeA"), 0);
}

TEST_F(PassThroughTest, TwentySixEntriesFillTheTableAndNoMore)
{
    // 26 root strings whose letters all count as not below 'C' fill the 106-byte buffer.
    std::string letters = "CDEFGHIJKLMNOPQRSTUVWXYZab";
    for (char c : letters) {
        sim::AddDrive(DriveOf(c));
    }
    std::string out;
    EXPECT_EQ(RunInit(&out), 1);
    EXPECT_EQ(CDIF_GetDeviceCount(), 26);
    for (int i = 0; i < 26; i++) {
        EXPECT_EQ(cdifState.driveLetters[i], letters[static_cast<size_t>(i)]) << i;
    }
    EXPECT_EQ(cdifState.selectedIndex, 0) << "nothing written behind the table";
    EXPECT_EQ(sim::CountCalls("GetDriveTypeA"), 26);
}

TEST_F(PassThroughTest, InitSelectsPassThroughWhenThereIsNoAspi)
{
    sim::AddDrive(DriveOf('D'));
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
        sim::AddDrive(DriveOf('D'));
        sim::AddDrive(DriveOf('E'));
        std::string out;
        ASSERT_EQ(RunInit(&out), 1);
        cdifState.selectedIndex = 1; // drive E:
    }
    int Exec(void* buffer)
    {
        return CDIF_ExecCommandPassThrough(buffer, 1024, kReadTocCdb, 12);
    }
};

TEST_F(PassThroughExecTest, RecordIsExactlyAsTabled)
{
    sim::FindDrive('E')->toc = WorkedExampleToc();
    alignas(16) unsigned char buffer[1024] = {};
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

    CdifPassThroughRequest expected;
    std::memset(&expected, 0, sizeof(expected));
    expected.sptd.Length = sizeof(SCSI_PASS_THROUGH_DIRECT);
    expected.sptd.CdbLength = 12;
    expected.sptd.SenseInfoLength = 24;
    expected.sptd.DataIn = 1;
    expected.sptd.DataTransferLength = 1024;
    expected.sptd.TimeOutValue = 10;
    expected.sptd.DataBuffer = buffer;
    expected.sptd.SenseInfoOffset = offsetof(CdifPassThroughRequest, senseArea);
    std::memcpy(expected.sptd.Cdb, kReadTocCdb, 12);
    const uint8_t* e = reinterpret_cast<const uint8_t*>(&expected);
    EXPECT_EQ(Hex(io.block), Hex(sim::Bytes(e, e + sizeof(expected))));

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

TEST_F(PassThroughExecTest, CheckConditionCountsAsSuccess)
{
    sim::FindDrive('E')->scsiStatus = 0x02;
    unsigned char buffer[1024];
    EXPECT_EQ(Exec(buffer), 1);
}

TEST_F(PassThroughExecTest, OpenFailingSendsNothingAndLeavesNoHandle)
{
    sim::FindDrive('E')->opens = false;
    unsigned char buffer[1024];
    std::memset(buffer, 0x5A, sizeof(buffer));
    EXPECT_EQ(Exec(buffer), 0);
    EXPECT_EQ(sim::CountCalls("DeviceIoControl"), 0);
    EXPECT_EQ(sim::CountCalls("CloseHandle"), 0);
    EXPECT_EQ(sim::OpenHandleCount(), 0);
    EXPECT_EQ(buffer[0], 0x5A);
    // A later command on the same drive opens it again.
    sim::FindDrive('E')->opens = true;
    EXPECT_EQ(Exec(buffer), 1);
    EXPECT_EQ(sim::CountCalls("CreateFileA"), 2);
}

TEST_F(PassThroughExecTest, DeviceIoControlFailingFailsAndClosesTheHandle)
{
    sim::FindDrive('E')->ioctlResult = FALSE;
    unsigned char buffer[1024];
    EXPECT_EQ(Exec(buffer), 0);
    EXPECT_EQ(sim::CountCalls("CloseHandle"), 1);
    EXPECT_EQ(sim::OpenHandleCount(), 0);
}

TEST_F(PassThroughExecTest, ReadTocTravelsThisRoadWhateverTheAspiAddress)
{
    sim::FindDrive('E')->toc = WorkedExampleToc();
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
    EXPECT_EQ(reinterpret_cast<uintptr_t>(sent.sptd.DataBuffer) % 16, 0u) << "aligned response buffer";
    EXPECT_EQ(sim::CountCalls("SendASPI32Command"), 0);
}

} // namespace
