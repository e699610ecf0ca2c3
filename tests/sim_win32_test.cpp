// The simulated machine itself: the tests of the CD interface rely on these
// behaviours of its Win32 functions and of the fixture text that describes it.
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace testsupport;

namespace {

class SimMachineTest : public CdifTest {};

// One pending device, and a READ TOC block for it that signals event e.
void PendingReadToc(SRB_ExecSCSICmd* srb, unsigned char* data, DWORD size, HANDLE e)
{
    ASSERT_TRUE(sim::LoadFixture(std::string("device 0 0 0\ncompletion pending 2\n") + kTwoTrackDisc));
    std::memset(srb, 0, sizeof(*srb));
    srb->SRB_Cmd = SC_EXEC_SCSI_CMD;
    srb->SRB_Flags = SRB_DIR_IN | SRB_EVENT_NOTIFY;
    srb->SRB_BufLen = size;
    srb->SRB_BufPointer = data;
    srb->SRB_CDBLen = 12;
    srb->CDBByte[0] = CDIF_SCSI_READ_TOC;
    srb->SRB_PostProc = e;
}

// The READ TOC of the tests below: format 0, as LBA, into a 1024-byte buffer.
const unsigned char kReadToc[12] = {0x43, 0, 0, 0, 0, 0, 0, 0x04, 0, 0, 0, 0};

// Sends kReadToc to the ASPI device 0:0:0 with 14 bytes of sense, the sense
// area filled with 0xEE first; what SendASPI32Command returned.
DWORD AspiReadToc(SRB_ExecSCSICmd* srb, unsigned char* buffer, DWORD size)
{
    std::memset(srb, 0, sizeof(*srb));
    std::memset(srb->SenseArea, 0xEE, sizeof(srb->SenseArea));
    srb->SRB_Cmd = SC_EXEC_SCSI_CMD;
    srb->SRB_Flags = SRB_DIR_IN;
    srb->SRB_BufLen = size;
    srb->SRB_BufPointer = buffer;
    srb->SRB_SenseLen = 14;
    srb->SRB_CDBLen = 12;
    std::memcpy(srb->CDBByte, kReadToc, 12);
    return sim::SendASPI32Command(srb);
}

// Sends kReadToc through the pass-through of drive D: with 24 bytes of sense,
// the sense area filled with 0xEE first; what DeviceIoControl returned.
BOOL PassThroughReadToc(CdifPassThroughRequest* request, unsigned char* buffer, DWORD size)
{
    std::memset(request, 0, sizeof(*request));
    std::memset(request->senseArea, 0xEE, sizeof(request->senseArea));
    request->sptd.Length = sizeof(SCSI_PASS_THROUGH_DIRECT);
    request->sptd.CdbLength = 12;
    request->sptd.SenseInfoLength = 24;
    request->sptd.DataIn = SCSI_IOCTL_DATA_IN;
    request->sptd.DataTransferLength = size;
    request->sptd.DataBuffer = buffer;
    request->sptd.SenseInfoOffset = offsetof(CdifPassThroughRequest, senseArea);
    std::memcpy(request->sptd.Cdb, kReadToc, 12);
    HANDLE device = CreateFileA("\\\\.\\D:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                0, nullptr);
    EXPECT_NE(device, INVALID_HANDLE_VALUE);
    if (device == INVALID_HANDLE_VALUE) {
        return FALSE;
    }
    DWORD returned = 0;
    BOOL done = DeviceIoControl(device, IOCTL_SCSI_PASS_THROUGH_DIRECT, request, sizeof(*request), request,
                                sizeof(*request), &returned, nullptr);
    CloseHandle(device);
    return done;
}

// The event of a pending command, signalled once the caller's wait reaches
// the command's completion, as the library's thread would signal it.
TEST_F(SimMachineTest, EventsReallyWork)
{
    HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(WaitForSingleObject(e, 0), 0x102u) << "not signalled: times out";
    unsigned char data[1024] = {};
    SRB_ExecSCSICmd srb;
    PendingReadToc(&srb, data, sizeof(data), e);
    ASSERT_EQ(sim::SendASPI32Command(&srb), static_cast<DWORD>(SS_PENDING));
    EXPECT_EQ(WaitForSingleObject(e, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0) << "manual reset stays signalled";
    EXPECT_EQ(CloseHandle(e), TRUE);
    EXPECT_EQ(sim::OpenHandleCount(), 0);

    HANDLE autoReset = CreateEventA(nullptr, FALSE, TRUE, nullptr);
    EXPECT_EQ(WaitForSingleObject(autoReset, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(autoReset, 0), 0x102u);
    CloseHandle(autoReset);

    sim::SetCreateEventFails(true);
    EXPECT_EQ(CreateEventA(nullptr, TRUE, FALSE, nullptr), nullptr);
}

TEST_F(SimMachineTest, UnknownHandlesAreProblems)
{
    EXPECT_EQ(CloseHandle(AsHandle(0x42)), FALSE);
    EXPECT_EQ(sim::Problems().size(), 1u);
    sim::Reset(); // forgive it, so that the test class's check passes
}

TEST_F(SimMachineTest, WsprintfAFormatsAndStopsAt1024Bytes)
{
    char buffer[2048];
    std::memset(buffer, 'x', sizeof(buffer));
    EXPECT_EQ(wsprintfA(buffer, "\\\\.\\%c:", 'E'), 6);
    EXPECT_STREQ(buffer, "\\\\.\\E:");
    EXPECT_EQ(wsprintfA(buffer, "%02d|%06d|%s", 7, -1, "data"), 14);
    EXPECT_STREQ(buffer, "07|-00001|data");
    std::string big(1500, 'a');
    std::memset(buffer, 'x', sizeof(buffer));
    EXPECT_EQ(wsprintfA(buffer, "%s", big.c_str()), 1023);
    EXPECT_EQ(std::strlen(buffer), 1023u);
    EXPECT_EQ(buffer[1024], 'x') << "nothing beyond 1024 bytes";
}

TEST_F(SimMachineTest, DriveStringsAsWindowsGivesThem)
{
    ASSERT_EQ(sim::LoadFixture("drive d d.dev\ndrive c c.dev\ndrive_type fixed\n"), 1);
    char buffer[106] = {};
    EXPECT_EQ(GetLogicalDriveStringsA(106, buffer), 8u);
    EXPECT_EQ(std::memcmp(buffer, "C:\\\0D:\\\0\0", 9), 0) << "by letter, whatever the fixture's order";
    char small[4] = {};
    EXPECT_EQ(GetLogicalDriveStringsA(4, small), 9u) << "too small: the size needed";
    EXPECT_EQ(small[0], 0);
    EXPECT_EQ(GetDriveTypeA("D:\\"), DRIVE_CDROM);
    EXPECT_EQ(GetDriveTypeA("C:\\"), DRIVE_FIXED);
    EXPECT_EQ(GetDriveTypeA("Q:\\"), DRIVE_NO_ROOT_DIR);
    HANDLE h = CreateFileA("\\\\.\\D:", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(CreateFileA("\\\\.\\D:\\", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(CreateFileA("\\\\.\\Q:", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(sim::OpenHandleCount(), 1);
    CloseHandle(h);
}

TEST_F(SimMachineTest, PendingCommandWritesDataThenStatusThenEvent)
{
    HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    unsigned char data[1024] = {};
    SRB_ExecSCSICmd srb;
    PendingReadToc(&srb, data, sizeof(data), e);
    EXPECT_EQ(sim::SendASPI32Command(&srb), static_cast<DWORD>(SS_PENDING));
    EXPECT_EQ(WaitForSingleObject(e, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(srb.SRB_Status, SS_COMP);
    EXPECT_EQ(data[3], 2);
    EXPECT_EQ(sim::CompletionsDone(), 1);
    CloseHandle(e);
}

TEST_F(SimMachineTest, PendingCommandWhoseEventIsClosedIsNotCompleted)
{
    HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    unsigned char data[1024] = {};
    SRB_ExecSCSICmd srb;
    PendingReadToc(&srb, data, sizeof(data), e);
    EXPECT_EQ(sim::SendASPI32Command(&srb), static_cast<DWORD>(SS_PENDING));
    CloseHandle(e);
    sim::Reset(); // joins the thread, which found the event closed
    EXPECT_EQ(data[3], 0) << "nothing written into an abandoned buffer";
}

// A notified command that nobody waits for still ends after its delay, from
// the machine's own thread; and one whose event is closed first is not
// written and is reported.
TEST_F(SimMachineTest, NotifiedCommandEndsWithoutAWait)
{
    for (bool closeFirst : {false, true}) {
        SCOPED_TRACE(closeFirst ? "event closed first" : "event open");
        sim::Reset();
        HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        unsigned char data[1024];
        std::memset(data, 0xEE, sizeof(data));
        SRB_ExecSCSICmd srb;
        PendingReadToc(&srb, data, sizeof(data), e);
        ASSERT_EQ(sim::SendASPI32Command(&srb), static_cast<DWORD>(SS_PENDING));
        if (closeFirst) {
            CloseHandle(e);
        }
        for (int i = 0; i < 200 && sim::CompletionsDone() == 0 && sim::Problems().empty(); i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (closeFirst) {
            EXPECT_EQ(sim::CompletionsDone(), 0);
            EXPECT_EQ(srb.SRB_Status, SS_PENDING);
            EXPECT_EQ(data[3], 0xEE);
            EXPECT_EQ(sim::Problems(), std::vector<std::string>{
                                           "pending command abandoned: its event was closed before completion"});
            sim::Reset(); // the problem looked for, not one of the test's
        } else {
            EXPECT_EQ(sim::CompletionsDone(), 1);
            EXPECT_EQ(srb.SRB_Status, SS_COMP);
            EXPECT_EQ(data[3], 2);
            EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
            EXPECT_TRUE(sim::Problems().empty());
            CloseHandle(e);
        }
    }
}

// A wait on a pending command's event ends when the command does, and not
// before: a time-out shorter than the delay times out with nothing written;
// a wait that covers the delay finds the commands due before its own ended
// too, and those due after it still open.
TEST_F(SimMachineTest, WaitOnAPendingCommandEndsWithItsDelay)
{
    ASSERT_EQ(sim::LoadFixture("device 0 0 0\ncompletion pending 1000\n" + kTwoTrackDisc +
                               "device 0 1 0\ncompletion pending 1400\n" + kTwoTrackDisc +
                               "device 0 2 0\ncompletion pending 1900\n" + kTwoTrackDisc),
              1);
    HANDLE events[3];
    unsigned char data[3][1024];
    SRB_ExecSCSICmd srb[3];
    std::memset(data, 0xEE, sizeof(data));
    for (int i = 0; i < 3; i++) {
        events[i] = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        std::memset(&srb[i], 0, sizeof(srb[i]));
        srb[i].SRB_Cmd = SC_EXEC_SCSI_CMD;
        srb[i].SRB_Flags = SRB_DIR_IN | SRB_EVENT_NOTIFY;
        srb[i].SRB_Target = static_cast<BYTE>(i);
        srb[i].SRB_BufLen = sizeof(data[i]);
        srb[i].SRB_BufPointer = data[i];
        srb[i].SRB_CDBLen = 12;
        srb[i].CDBByte[0] = CDIF_SCSI_READ_TOC;
        srb[i].SRB_PostProc = events[i];
        ASSERT_EQ(sim::SendASPI32Command(&srb[i]), static_cast<DWORD>(SS_PENDING));
    }
    EXPECT_EQ(WaitForSingleObject(events[1], 10), 0x102u);
    EXPECT_EQ(srb[1].SRB_Status, SS_PENDING);
    EXPECT_EQ(data[1][3], 0xEE);
    EXPECT_EQ(WaitForSingleObject(events[0], 0), 0x102u);
    EXPECT_EQ(sim::CompletionsDone(), 0);

    EXPECT_EQ(WaitForSingleObject(events[1], INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(srb[1].SRB_Status, SS_COMP);
    EXPECT_EQ(data[1][3], 2);
    EXPECT_EQ(srb[0].SRB_Status, SS_COMP) << "due before the one waited for";
    EXPECT_EQ(WaitForSingleObject(events[0], 0), WAIT_OBJECT_0);
    EXPECT_EQ(srb[2].SRB_Status, SS_PENDING) << "due after it";
    EXPECT_EQ(data[2][3], 0xEE);
    EXPECT_EQ(WaitForSingleObject(events[2], 0), 0x102u);
    EXPECT_EQ(sim::CompletionsDone(), 2);
    EXPECT_TRUE(sim::Problems().empty());
    for (HANDLE e : events) {
        CloseHandle(e);
    }
}

// A polled block (no SRB_EVENT_NOTIFY) ends during the caller's first Sleep
// at which its Sleeps since the call reach the drive's delay, and never
// before one Sleep.
struct PolledCase {
    const char* name;
    int delayMs;
    DWORD sleepMs; // each Sleep of the caller
    int sleeps;    // the Sleep during which the status leaves SS_PENDING
};

TEST_F(SimMachineTest, PolledCommandRunsOnTheCallersSleeps)
{
    const PolledCase cases[] = {
        {"TwoPollsOfTwentyMake40", 40, 20, 2},
        {"FiftyTakesThreePollsOfTwenty", 50, 20, 3},
        {"OnePollOfAHundredCovers40", 40, 100, 1},
        {"NoDelayStillWaitsForOneSleep", 0, 20, 1},
    };
    for (const PolledCase& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Reset();
        ASSERT_EQ(sim::LoadFixture("device 0 0 0\nname ACME\ncompletion pending " + std::to_string(c.delayMs) + "\n"),
                  1);
        unsigned char data[64];
        std::memset(data, 0xEE, sizeof(data));
        SRB_ExecSCSICmd srb;
        std::memset(&srb, 0, sizeof(srb));
        srb.SRB_Cmd = SC_EXEC_SCSI_CMD;
        srb.SRB_Flags = SRB_DIR_IN;
        srb.SRB_BufLen = 36;
        srb.SRB_BufPointer = data;
        srb.SRB_CDBLen = 6;
        srb.CDBByte[0] = CDIF_SCSI_INQUIRY;
        ASSERT_EQ(sim::SendASPI32Command(&srb), static_cast<DWORD>(SS_PENDING));
        // The answer is the one the command met; and the caller's time passes
        // only in its Sleeps, however long it takes otherwise.
        SimDrive_SetName(&sim::FindAspiDevice(0, 0, 0)->drive, "ZZZZ");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        int sleeps = 0;
        while (*static_cast<volatile BYTE*>(&srb.SRB_Status) == SS_PENDING && sleeps < 10) {
            EXPECT_EQ(data[8], 0xEE) << "no data before the status";
            Sleep(c.sleepMs);
            sleeps++;
        }
        EXPECT_EQ(sleeps, c.sleeps);
        EXPECT_EQ(srb.SRB_Status, SS_COMP);
        EXPECT_EQ(data[8], 'A');
        EXPECT_TRUE(sim::Problems().empty());
    }
}

// A fixture's text sets the machine up: the library as its support and
// exports lines say, its devices and its drives.
TEST_F(SimMachineTest, FixtureSetsUpTheMachine)
{
    ASSERT_EQ(sim::LoadFixture("support 01 2\n"
                               "exports SendASPI32Command\n"
                               "device 1 3 0\n"
                               "name ACME\n"
                               "drive e e.dev\n"
                               "track 1 data 0\n"
                               "leadout 300000\n"
                               "drive d d.dev\n"),
              1);
    HMODULE library = LoadLibraryA("WNASPI32.DLL");
    ASSERT_EQ(library, sim::AspiModule());
    EXPECT_EQ(GetProcAddress(library, "GetASPI32SupportInfo"), nullptr);
    EXPECT_NE(GetProcAddress(library, "SendASPI32Command"), nullptr);
    EXPECT_EQ(sim::GetASPI32SupportInfo(), 0x0102u);
    ASSERT_NE(sim::FindAspiDevice(1, 3, 0), nullptr);
    EXPECT_EQ(sim::FindAspiDevice(1, 3, 0)->drive.inquiryLength, 36);
    ASSERT_NE(sim::FindDrive('E'), nullptr);
    EXPECT_EQ(sim::FindDrive('E')->drive.tocLength, 20);
    char list[32] = {};
    EXPECT_EQ(GetLogicalDriveStringsA(sizeof(list), list), 8u);
    EXPECT_EQ(std::memcmp(list, "D:\\\0E:\\\0\0", 9), 0) << "the drives by letter, as Windows lists them";
    EXPECT_EQ(GetDriveTypeA("D:\\"), DRIVE_CDROM);
    FreeLibrary(library);

    // Drives alone: no library.
    sim::Reset();
    ASSERT_EQ(sim::LoadFixture("drive d d.dev\n"), 1);
    EXPECT_EQ(LoadLibraryA("WNASPI32.DLL"), nullptr);
    EXPECT_EQ(GetDriveTypeA("D:\\"), DRIVE_CDROM);
}

// A later fixture adds its devices and drives; its library, when it names
// one, takes the place of the first's; an address or letter taken is a problem.
TEST_F(SimMachineTest, LaterFixtureAddsToTheMachine)
{
    ASSERT_EQ(sim::LoadFixture("support 01 2\ndevice 0 1 0\nname FIRST\ndrive e e.dev\n"), 1);
    ASSERT_EQ(sim::LoadFixture("drive d d.dev\ndrive_type fixed\n"), 1);
    EXPECT_EQ(sim::GetASPI32SupportInfo(), 0x0102u) << "no library named: the first one stays";
    EXPECT_EQ(GetDriveTypeA("D:\\"), DRIVE_FIXED);
    EXPECT_EQ(GetDriveTypeA("E:\\"), DRIVE_CDROM);
    ASSERT_EQ(sim::LoadFixture("support e8 1\ndevice 0 2 0\n"), 1);
    EXPECT_EQ(sim::GetASPI32SupportInfo(), 0xE801u);
    ASSERT_NE(sim::FindAspiDevice(0, 1, 0), nullptr);
    EXPECT_EQ(sim::FindAspiDevice(0, 1, 0)->drive.inquiry[8], 'F');
    EXPECT_NE(sim::FindAspiDevice(0, 2, 0), nullptr);
    EXPECT_EQ(sim::FindAspiDevice(0, 3, 0), nullptr);
    EXPECT_TRUE(sim::Problems().empty());

    ASSERT_EQ(sim::LoadFixture("device 0 1 0\nname SECOND\ndrive e other.dev\n"), 1);
    EXPECT_EQ(sim::FindAspiDevice(0, 1, 0)->drive.inquiry[8], 'F') << "the first device stays";
    EXPECT_EQ(sim::Problems(),
              (std::vector<std::string>{"a later fixture's device at an address taken, or one too many",
                                        "a later fixture's drive letter taken"}));
    sim::Reset(); // forgive them, so that the test class's check passes
}

TEST_F(SimMachineTest, FixtureDriveTakesKnobLines)
{
    SimDrive d = sim::FixtureDrive("toc_check always 02 04 01\ncompletion pending 30\nname ACME\n");
    EXPECT_EQ(d.tocFailures, SIMDRIVE_ALWAYS);
    EXPECT_EQ(d.completion, SIMDRIVE_COMPLETION_PENDING);
    EXPECT_EQ(d.completionDelayMs, 30);
    EXPECT_EQ(d.inquiryLength, 36);
    EXPECT_EQ(d.inquiryStatus, 0x00) << "the other knobs at their defaults";
}

TEST_F(SimMachineTest, FixtureErrorsAreProblems)
{
    EXPECT_EQ(sim::LoadFixture("device 0 0 0\nbogus 1\n"), 0);
    sim::FixtureDrive("name ACME\ntoc_check never 02 04 01\n");
    sim::FixtureDrive("device 0 1 0\n");
    EXPECT_EQ(sim::Problems(),
              (std::vector<std::string>{"fixture line 2: unknown keyword 'bogus'",
                                        "fixture line 2: toc_check needs <count>|always <key> <asc> <ascq> 'never'",
                                        "FixtureDrive takes the knob lines of one drive"}));
    sim::Reset(); // forgive them, so that the test class's check passes
}

TEST_F(SimMachineTest, PutAnswerCopiesAndCutsToTheRecord)
{
    SimDrive d;
    std::memset(&d, 0xEE, sizeof(d));
    sim::PutAnswer({0x01, 0x02, 0x03}, d.toc, &d.tocLength);
    EXPECT_EQ(d.tocLength, 3);
    EXPECT_EQ(Hex(AnswerBytes(d.toc, 4)), "01 02 03 EE");
    EXPECT_TRUE(sim::Problems().empty());
    sim::PutAnswer(sim::Bytes(SIMDRIVE_MAX_ANSWER + 1, 0x5A), d.inquiry, &d.inquiryLength);
    EXPECT_EQ(d.inquiryLength, SIMDRIVE_MAX_ANSWER);
    EXPECT_EQ(d.inquiry[SIMDRIVE_MAX_ANSWER - 1], 0x5A);
    EXPECT_EQ(sim::Problems(), (std::vector<std::string>{"an answer longer than a drive's record"}));
    sim::Reset(); // forgive it, so that the test class's check passes
}

// A drive without a disc as each of the machine's fronts reports it: the
// ASPI library with SS_ERR, the target status and the sense bytes; the
// pass-through with TRUE, the status, no data and the sense in the record.
TEST_F(SimMachineTest, DriveWithoutDiscAsEachSurfaceReportsIt)
{
    ASSERT_EQ(sim::LoadFixture("device 0 0 0\nno_disc\ndrive d d.dev\nno_disc\n"), 1);
    const std::string sense = "70 00 02 00 00 00 00 0A 00 00 00 00 3A 00 00 00 00 00";
    unsigned char buffer[1024];
    std::memset(buffer, 0xEE, sizeof(buffer));

    SRB_ExecSCSICmd srb;
    EXPECT_EQ(AspiReadToc(&srb, buffer, sizeof(buffer)), static_cast<DWORD>(SS_ERR));
    EXPECT_EQ(srb.SRB_Status, SS_ERR);
    EXPECT_EQ(srb.SRB_TargStat, 0x02);
    EXPECT_EQ(srb.SRB_HaStat, 0x00);
    EXPECT_EQ(Hex(sim::Bytes(srb.SenseArea, srb.SenseArea + 16)), sense.substr(0, 14 * 3 - 1) + " EE EE")
        << "up to SRB_SenseLen";

    CdifPassThroughRequest request;
    ASSERT_EQ(PassThroughReadToc(&request, buffer, sizeof(buffer)), TRUE);
    EXPECT_EQ(request.sptd.ScsiStatus, 0x02);
    EXPECT_EQ(request.sptd.DataTransferLength, 0u);
    EXPECT_EQ(request.sptd.SenseInfoLength, 18);
    EXPECT_EQ(Hex(sim::Bytes(request.senseArea, request.senseArea + 20)), sense + " EE EE");
    EXPECT_EQ(buffer[0], 0xEE) << "nothing transferred";
}

// A drive that sends 18 of the 20 bytes its READ TOC header counts, as each
// front reports it: ASPI with SS_COMP and no count at all, the
// pass-through with TRUE, GOOD and DataTransferLength 18, as Windows and
// Wine report the bytes that came in. Nothing is written past them.
TEST_F(SimMachineTest, ShortAnswerAsEachSurfaceReportsIt)
{
    const std::string drive = "track 1 data 0\nleadout 1647 data\ntoc_sends 18\n";
    ASSERT_EQ(sim::LoadFixture("device 0 0 0\n" + drive + "drive d d.dev\n" + drive), 1);
    const std::string sent = "00 12 01 01 00 14 01 00 00 00 00 00 00 14 AA 00 00 00";
    unsigned char buffer[1024];
    std::memset(buffer, 0xEE, sizeof(buffer));

    SRB_ExecSCSICmd srb;
    EXPECT_EQ(AspiReadToc(&srb, buffer, sizeof(buffer)), static_cast<DWORD>(SS_COMP));
    EXPECT_EQ(srb.SRB_Status, SS_COMP);
    EXPECT_EQ(static_cast<DWORD>(srb.SRB_BufLen), 1024u) << "ASPI says nothing of the bytes sent";
    EXPECT_EQ(Hex(sim::Bytes(buffer, buffer + 20)), sent + " EE EE");

    std::memset(buffer, 0xEE, sizeof(buffer));
    CdifPassThroughRequest request;
    ASSERT_EQ(PassThroughReadToc(&request, buffer, sizeof(buffer)), TRUE);
    EXPECT_EQ(request.sptd.ScsiStatus, 0x00);
    EXPECT_EQ(request.sptd.DataTransferLength, 18u);
    EXPECT_EQ(Hex(sim::Bytes(buffer, buffer + 20)), sent + " EE EE");
}

// A library fault that is only returned, as Wine's own library answers a
// request it cannot place: the block and the buffer stay as they were, and
// nothing completes later.
TEST_F(SimMachineTest, UnwrittenFaultLeavesTheBlockAsItWas)
{
    ASSERT_EQ(sim::LoadFixture("device 0 0 0\nname X\ncompletion pending 20\naspi_fault always e0 unwritten\n"), 1);
    unsigned char buffer[36];
    std::memset(buffer, 0xEE, sizeof(buffer));
    SRB_ExecSCSICmd srb;
    std::memset(&srb, 0, sizeof(srb));
    srb.SRB_Cmd = SC_EXEC_SCSI_CMD;
    srb.SRB_Flags = SRB_DIR_IN;
    srb.SRB_BufLen = sizeof(buffer);
    srb.SRB_BufPointer = buffer;
    srb.SRB_SenseLen = 14;
    srb.SRB_CDBLen = 6;
    srb.CDBByte[0] = 0x12;
    srb.CDBByte[4] = 36;
    SRB_ExecSCSICmd sent = srb;
    EXPECT_EQ(sim::SendASPI32Command(&srb), static_cast<DWORD>(SS_INVALID_SRB));
    Sleep(20);
    Sleep(20);
    EXPECT_EQ(std::memcmp(&srb, &sent, sizeof(srb)), 0) << "SRB_Status still SS_PENDING";
    EXPECT_EQ(buffer[0], 0xEE);
    EXPECT_EQ(sim::CompletionsDone(), 0);
    EXPECT_EQ(sim::FindAspiDevice(0, 0, 0)->drive.commands, 0) << "the drive never saw it";
}

// A request for an adapter that is not there, of any kind, is refused as
// Wine's own library refuses every request when it has no adapter:
// SS_INVALID_SRB returned, the block as the caller left it.
TEST_F(SimMachineTest, RequestOutsideTheAdaptersIsRefusedWithoutAWrite)
{
    ASSERT_EQ(sim::LoadFixture("support 01 1\ndevice 1 0 0\nname X\n"), 1);
    unsigned char data[36];
    std::memset(data, 0x5A, sizeof(data));
    for (int command : {SC_GET_DEV_TYPE, SC_EXEC_SCSI_CMD, 0x00}) {
        SCOPED_TRACE(command);
        SRB_ExecSCSICmd srb;
        std::memset(&srb, 0, sizeof(srb));
        srb.SRB_Cmd = static_cast<BYTE>(command);
        srb.SRB_Status = 0x5A;
        srb.SRB_HaId = 1;
        srb.SRB_Flags = SRB_DIR_IN;
        srb.SRB_BufLen = sizeof(data);
        srb.SRB_BufPointer = data;
        srb.SRB_CDBLen = 6;
        srb.CDBByte[0] = 0x12;
        srb.CDBByte[4] = 36;
        SRB_ExecSCSICmd sent = srb;
        EXPECT_EQ(sim::SendASPI32Command(&srb), static_cast<DWORD>(SS_INVALID_SRB));
        EXPECT_EQ(std::memcmp(&srb, &sent, sizeof(srb)), 0) << "nothing written";
        EXPECT_EQ(data[0], 0x5A);
    }
    SRB_GDEVBlock srb;
    std::memset(&srb, 0, sizeof(srb));
    srb.SRB_Cmd = SC_GET_DEV_TYPE;
    EXPECT_EQ(sim::SendASPI32Command(&srb), static_cast<DWORD>(SS_NO_DEVICE));
    EXPECT_EQ(srb.SRB_Status, SS_NO_DEVICE);
    sim::Reset(); // forgive the host adapter inquiry, which the machine does not know
}

// An SRB_Cmd the library does not know: SS_INVALID_CMD returned and in the
// block's SRB_Status, nothing else written.
TEST_F(SimMachineTest, UnknownCommandIsInvalidInTheBlockToo)
{
    ASSERT_EQ(sim::LoadFixture("device 0 0 0\n"), 1);
    unsigned char block[64];
    std::memset(block, 0xEE, sizeof(block));
    block[0] = 0x03;
    block[2] = 0; // host adapter 0, which is there
    EXPECT_EQ(sim::SendASPI32Command(block), static_cast<DWORD>(SS_INVALID_CMD));
    EXPECT_EQ(block[1], SS_INVALID_CMD);
    EXPECT_EQ(block[2], 0);
    EXPECT_EQ(block[3], 0xEE);
    EXPECT_EQ(sim::Problems(), (std::vector<std::string>{"SendASPI32Command with an unknown SRB_Cmd"}));
    sim::Reset(); // forgive it, so that the test class's check passes
}

// The library's support value, with the bits that mean nothing, and the raw
// drive list in place of the drives' root strings.
TEST_F(SimMachineTest, SupportBitsAndRawDriveStringsAsGiven)
{
    ASSERT_EQ(sim::LoadFixture("support 01 3\nsupport_high_bits abcd\ndrive_strings 44 3a 5c 00 80\n"
                               "drive_strings 3a5c0000\ndrive d d.dev\n"),
              1);
    EXPECT_EQ(sim::GetASPI32SupportInfo(), 0xABCD0103u);
    char list[16];
    std::memset(list, 'x', sizeof(list));
    EXPECT_EQ(GetLogicalDriveStringsA(sizeof(list), list), 8u);
    EXPECT_EQ(std::memcmp(list, "D:\\\0\x80:\\\0\0x", 10), 0);
    std::memset(list, 'x', sizeof(list));
    EXPECT_EQ(GetLogicalDriveStringsA(3, list), 8u) << "cut to the buffer, as given";
    EXPECT_EQ(std::memcmp(list, "D:\\x", 4), 0);

    sim::Reset();
    ASSERT_EQ(sim::LoadFixture("drive_strings\ndrive d d.dev\n"), 1);
    std::memset(list, 'x', sizeof(list));
    EXPECT_EQ(GetLogicalDriveStringsA(sizeof(list), list), 0u) << "an empty list: nothing written";
    EXPECT_EQ(list[0], 'x');
    EXPECT_EQ(LoadLibraryA("WNASPI32.DLL"), nullptr) << "drive strings name no library";
}

// A drive letter's faults as its fixture lines give them: the type of its
// root, its volume that does not open, the driver that refuses requests.
TEST_F(SimMachineTest, DriveLetterFaultsAsTheFixtureSays)
{
    const struct {
        const char* lines;
        UINT type;
        const char* opens;   // each of three CreateFileA: 1 opened
        const char* refused; // each of three DeviceIoControl on an open volume: 1 refused
    } cases[] = {
        {"", DRIVE_CDROM, "111", "000"},
        {"drive_type fixed\n", DRIVE_FIXED, "111", "000"},
        {"drive_type no_root\n", DRIVE_NO_ROOT_DIR, "111", "000"},
        {"drive_type remote\ndrive_type ramdisk\n", DRIVE_RAMDISK, "111", "000"},
        {"drive_type unknown\n", DRIVE_UNKNOWN, "111", "000"},
        {"drive_type removable\n", DRIVE_REMOVABLE, "111", "000"},
        {"volume_fails 2\n", DRIVE_CDROM, "001", "000"},
        {"volume_fails always\n", DRIVE_CDROM, "000", "000"},
        {"driver_refuses 1\n", DRIVE_CDROM, "111", "100"},
        {"driver_refuses always\n", DRIVE_CDROM, "111", "111"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        sim::Reset();
        ASSERT_EQ(sim::LoadFixture(std::string("drive e e.dev\n") + kTwoTrackDisc + c.lines), 1);
        EXPECT_EQ(GetDriveTypeA("e:\\"), c.type);
        std::string opens;
        std::string refused;
        for (int i = 0; i < 3; i++) {
            HANDLE device = CreateFileA("\\\\.\\E:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, 0, nullptr);
            opens += device != INVALID_HANDLE_VALUE ? '1' : '0';
            if (device != INVALID_HANDLE_VALUE) {
                CloseHandle(device);
            }
        }
        HANDLE device = CreateFileA("\\\\.\\e:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
        for (int i = 0; i < 3 && device != INVALID_HANDLE_VALUE; i++) {
            unsigned char buffer[1024];
            CdifPassThroughRequest request;
            std::memset(&request, 0, sizeof(request));
            request.sptd.Length = sizeof(SCSI_PASS_THROUGH_DIRECT);
            request.sptd.CdbLength = 12;
            request.sptd.DataIn = SCSI_IOCTL_DATA_IN;
            request.sptd.DataTransferLength = sizeof(buffer);
            request.sptd.DataBuffer = buffer;
            request.sptd.Cdb[0] = CDIF_SCSI_READ_TOC;
            request.sptd.Cdb[8] = 4;
            DWORD returned = 0;
            BOOL done = DeviceIoControl(device, IOCTL_SCSI_PASS_THROUGH_DIRECT, &request, sizeof(request), &request,
                                        sizeof(request), &returned, nullptr);
            refused += done ? '0' : '1';
        }
        if (device != INVALID_HANDLE_VALUE) {
            CloseHandle(device);
        } else {
            refused = "000";
        }
        EXPECT_EQ(opens, c.opens);
        EXPECT_EQ(refused, c.refused);
    }
}

// The file functions work on real files, with Windows' answers and errors.
class SimFilesTest : public SimMachineTest {
protected:
    void SetUp() override
    {
        SimMachineTest::SetUp();
        char pattern[] = "/tmp/ombrix-sim-files-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override
    {
        for (const char* name : {"a", "b", "ombA.tmp", "omb1.tmp", "omb2.tmp", "omb3.tmp"}) {
            unlink((dir_ + "/" + name).c_str());
        }
        rmdir(dir_.c_str());
        SimMachineTest::TearDown();
    }
    std::string Path(const char* name) const { return dir_ + "/" + name; }
    void Write(const char* name, const std::string& bytes) const
    {
        std::ofstream(Path(name), std::ios::binary) << bytes;
    }
    std::string Read(const char* name) const
    {
        std::ifstream in(Path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    bool Exists(const char* name) const
    {
        struct stat info;
        return stat(Path(name).c_str(), &info) == 0;
    }
    std::string dir_;
};

TEST_F(SimFilesTest, TemporaryNamesAreMadeAsEmptyFiles)
{
    char name[MAX_PATH];
    memset(name, 'x', sizeof(name));
    Write("omb1.tmp", "taken");
    UINT number = GetTempFileNameA((dir_ + "/").c_str(), "ombrix", 0, name);
    EXPECT_EQ(number, 2u) << "an existing name is passed over";
    EXPECT_EQ(std::string(name), Path("omb2.tmp")) << "three characters of the prefix, the number in hex";
    EXPECT_EQ(Read("omb2.tmp"), "");
    EXPECT_EQ(Read("omb1.tmp"), "taken");
    EXPECT_EQ(GetTempFileNameA(dir_.c_str(), "omb", 0, name), 3u) << "a folder without its separator";
    EXPECT_EQ(std::string(name), Path("omb3.tmp"));
    EXPECT_EQ(GetTempFileNameA(dir_.c_str(), "omb", 10, name), 10u) << "a number given: only the name";
    EXPECT_FALSE(Exists("ombA.tmp"));

    EXPECT_EQ(GetTempFileNameA(Path("missing").c_str(), "omb", 0, name), 0u);
    EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);

    // A folder that takes no new file: 0 and the reason, or, as Wine answers, the number.
    sim::SetTempFileFails(ERROR_ACCESS_DENIED);
    EXPECT_EQ(GetTempFileNameA(dir_.c_str(), "omb", 0, name), 0u);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    sim::SetTempFileNumberedDespiteFailure(true);
    EXPECT_NE(GetTempFileNameA(dir_.c_str(), "omb", 0, name), 0u);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(Exists("omb4.tmp"));
    EXPECT_EQ(sim::CountCalls("GetTempFileNameA"), 6);
}

TEST_F(SimFilesTest, MovesReplaceOnlyWhenAskedAndDeletesRemove)
{
    Write("a", "new");
    Write("b", "older");
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(MoveFileA(Path("a").c_str(), Path("b").c_str()), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(MoveFileExA(Path("a").c_str(), Path("b").c_str(), MOVEFILE_WRITE_THROUGH), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(Read("b"), "older");

    sim::SetMoveFileExFails(ERROR_CALL_NOT_IMPLEMENTED);
    EXPECT_EQ(MoveFileExA(Path("a").c_str(), Path("b").c_str(), MOVEFILE_REPLACE_EXISTING), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_CALL_NOT_IMPLEMENTED);
    EXPECT_EQ(Read("b"), "older");
    sim::SetMoveFileExFails(0);
    EXPECT_EQ(MoveFileExA(Path("a").c_str(), Path("b").c_str(), MOVEFILE_REPLACE_EXISTING), TRUE);
    EXPECT_EQ(Read("b"), "new");
    EXPECT_FALSE(Exists("a"));
    EXPECT_EQ(MoveFileExA(Path("a").c_str(), Path("b").c_str(), MOVEFILE_REPLACE_EXISTING), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    std::vector<sim::Call> moves = sim::CallsTo("MoveFileExA");
    ASSERT_EQ(moves.size(), 4u);
    EXPECT_EQ(moves[2].text, Path("a"));
    EXPECT_EQ(moves[2].newName, Path("b"));
    EXPECT_EQ(moves[2].args[0], static_cast<uint64_t>(MOVEFILE_REPLACE_EXISTING));

    sim::SetDeleteFileFails(Path("b"), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(DeleteFileA(Path("b").c_str()), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_TRUE(Exists("b"));
    sim::SetDeleteFileFails("", 0);
    EXPECT_EQ(DeleteFileA(Path("b").c_str()), TRUE);
    EXPECT_FALSE(Exists("b"));
    EXPECT_EQ(DeleteFileA(Path("b").c_str()), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// GetTempFileNameA refuses a folder longer than MAX_PATH - 14 characters;
// Wine 8 answers a number there, error 123, and makes a file under a name cut
// short that the answered name does not reach.
TEST_F(SimFilesTest, TemporaryNameInATooLongFolder)
{
    std::string folder = dir_ + "/" + std::string(MAX_PATH - 13 - dir_.size() - 1, 'f');
    ASSERT_EQ(folder.size(), static_cast<size_t>(MAX_PATH - 13));
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    char name[MAX_PATH];
    EXPECT_EQ(GetTempFileNameA(folder.c_str(), "omb", 0, name), 0u);
    EXPECT_EQ(GetLastError(), ERROR_BUFFER_OVERFLOW);
    EXPECT_EQ(rmdir(folder.c_str()), 0) << "nothing made";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    sim::SetTempFileNumberedDespiteFailure(true);
    EXPECT_NE(GetTempFileNameA(folder.c_str(), "omb", 0, name), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
    EXPECT_EQ(DeleteFileA(name), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    DIR* listing = opendir(folder.c_str());
    ASSERT_NE(listing, nullptr);
    std::vector<std::string> made;
    while (dirent* entry = readdir(listing)) {
        if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") {
            made.push_back(entry->d_name);
        }
    }
    closedir(listing);
    ASSERT_EQ(made.size(), 1u) << "an empty file under another name";
    EXPECT_EQ(static_cast<unsigned char>(made[0].back()), 0xE0u);
    unlink((folder + "/" + made[0]).c_str());
    rmdir(folder.c_str());
}

// Files by handle: read-only refused to write (unless Wine run by root), a
// disk that fills part-way, a failing flush, the number of names, a link
// opened through, a read-only file that MoveFileExA does not replace.
TEST_F(SimFilesTest, FilesByHandleAnswerAsWindows)
{
    Write("a", "0123456789");
    ASSERT_EQ(chmod(Path("a").c_str(), 0444), 0);
    EXPECT_EQ(GetFileAttributesA(Path("a").c_str()) & FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_READONLY);
    HANDLE file = CreateFileA(Path("a").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    Write("b", "new");
    EXPECT_EQ(MoveFileExA(Path("b").c_str(), Path("a").c_str(), MOVEFILE_REPLACE_EXISTING), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    sim::SetReadOnlyOpensForWriting(true);
    file = CreateFileA(Path("a").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    sim::SetReadOnlyOpensForWriting(false);
    ASSERT_EQ(chmod(Path("a").c_str(), 0644), 0);
    ASSERT_EQ(unlink(Path("b").c_str()), 0);

    ASSERT_EQ(link(Path("a").c_str(), Path("b").c_str()), 0);
    ASSERT_EQ(symlink(Path("a").c_str(), Path("omb1.tmp").c_str()), 0);
    file = CreateFileA(Path("omb1.tmp").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << "opened through the link";
    BY_HANDLE_FILE_INFORMATION info;
    ASSERT_TRUE(GetFileInformationByHandle(file, &info));
    EXPECT_EQ(info.nNumberOfLinks, 2u);
    EXPECT_EQ(info.nFileSizeLow, 10u);

    sim::SetDiskRoom(4);
    ASSERT_EQ(SetFilePointer(file, 8, nullptr, FILE_BEGIN), 8u);
    DWORD written = 12345;
    EXPECT_EQ(WriteFile(file, "abcdefgh", 8, &written, nullptr), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
    EXPECT_EQ(written, 6u) << "the two bytes over the old ones and the four that fit";
    EXPECT_EQ(Read("b"), "01234567abcdef");
    EXPECT_EQ(SetEndOfFile(file), TRUE);
    EXPECT_EQ(SetFilePointer(file, 20, nullptr, FILE_BEGIN), 20u);
    EXPECT_EQ(SetEndOfFile(file), FALSE) << "no room to grow";
    EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
    ASSERT_EQ(SetFilePointer(file, 10, nullptr, FILE_BEGIN), 10u);
    EXPECT_EQ(SetEndOfFile(file), TRUE);
    EXPECT_EQ(WriteFile(file, "xyzw", 4, &written, nullptr), TRUE) << "the room that the cut gave back";

    sim::SetFlushFails(ERROR_GEN_FAILURE);
    EXPECT_EQ(FlushFileBuffers(file), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
    sim::SetFlushFails(0);
    EXPECT_EQ(FlushFileBuffers(file), TRUE);
    EXPECT_EQ(CloseHandle(file), TRUE);
    EXPECT_EQ(sim::OpenHandleCount(), 0);
    std::vector<std::string> sequence = sim::CallSequence();
    EXPECT_EQ(std::count(sequence.begin(), sequence.end(), "FlushFileBuffers"), 2);
}

// Everything that the program or a test can see of the machine, one line a
// thing, to compare machines by. It loads a fixture of its own at the end:
// a device at every address and a drive at every letter, which must start
// as their lines say whatever the machine held before.
std::vector<std::string> Observe(const std::string& dir)
{
    std::vector<std::string> seen;
    auto see = [&seen](const std::string& what, uint64_t value) {
        seen.push_back(what + " = " + std::to_string(value));
    };
    see("calls", sim::Calls().size());
    see("problems", sim::Problems().size());
    see("open handles", static_cast<uint64_t>(sim::OpenHandleCount()));
    see("library loads", static_cast<uint64_t>(sim::LibraryLoadCount()));
    see("FreeLibrary calls", static_cast<uint64_t>(sim::FreeLibraryCalls()));
    see("completions", static_cast<uint64_t>(sim::CompletionsDone()));

    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    see("CreateEventA", reinterpret_cast<uintptr_t>(event));
    if (event != nullptr) {
        CloseHandle(event);
    }
    see("SetDllDirectoryA exported", GetProcAddress(GetModuleHandleA("kernel32.dll"), "SetDllDirectoryA") != nullptr);
    HMODULE library = LoadLibraryA("WNASPI32.DLL");
    see("LoadLibraryA", library != nullptr);
    if (library != nullptr) {
        see("GetASPI32SupportInfo exported", GetProcAddress(library, "GetASPI32SupportInfo") != nullptr);
        see("SendASPI32Command exported", GetProcAddress(library, "SendASPI32Command") != nullptr);
        FreeLibrary(library);
    }
    see("GetASPI32SupportInfo", sim::GetASPI32SupportInfo());
    for (int ha = 0; ha < 8; ha++) {
        for (int target = 0; target < 8; target++) {
            for (int lun = 0; lun < 8; lun++) {
                SRB_GDEVBlock block;
                std::memset(&block, 0, sizeof(block));
                block.SRB_Cmd = SC_GET_DEV_TYPE;
                block.SRB_HaId = static_cast<BYTE>(ha);
                block.SRB_Target = static_cast<BYTE>(target);
                block.SRB_Lun = static_cast<BYTE>(lun);
                const DWORD result = sim::SendASPI32Command(&block);
                const std::string at = std::to_string(ha) + ":" + std::to_string(target) + ":" + std::to_string(lun);
                see("SC_GET_DEV_TYPE " + at, result << 16 | block.SRB_Status << 8 | block.SRB_DeviceType);
                see("device " + at, sim::FindAspiDevice(ha, target, lun) != nullptr);
            }
        }
    }
    char list[256];
    std::memset(list, 'x', sizeof(list));
    see("GetLogicalDriveStringsA", GetLogicalDriveStringsA(sizeof(list), list));
    seen.push_back(std::string(list, sizeof(list)));
    for (char letter = 'A'; letter <= 'Z'; letter++) {
        const std::string root = std::string(1, letter) + ":\\";
        see("GetDriveTypeA " + root, GetDriveTypeA(root.c_str()));
        see("drive " + root, sim::FindDrive(letter) != nullptr);
    }

    // The files and their faults.
    char name[MAX_PATH];
    std::memset(name, 'x', sizeof(name));
    see("GetTempFileNameA", GetTempFileNameA((dir + "/").c_str(), "omb", 0, name));
    seen.push_back(name);
    const std::string a = dir + "/a";
    const std::string b = dir + "/b";
    see("MoveFileExA", MoveFileExA(name, a.c_str(), 0));
    see("MoveFileA", MoveFileA(a.c_str(), b.c_str()));
    see("GetLastError", GetLastError());
    HANDLE file = CreateFileA(b.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    see("CreateFileA", file != INVALID_HANDLE_VALUE);
    if (file != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        see("WriteFile", WriteFile(file, "abcdefgh", 8, &written, nullptr));
        see("written", written);
        see("FlushFileBuffers", FlushFileBuffers(file));
        CloseHandle(file);
    }
    chmod(b.c_str(), 0444);
    file = CreateFileA(b.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    see("CreateFileA of a read-only file to write", file != INVALID_HANDLE_VALUE);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
    }
    chmod(b.c_str(), 0644);
    see("DeleteFileA", DeleteFileA(b.c_str()));
    see("GetLastError", GetLastError());

    std::string probe;
    for (int ha = 0; ha < 4; ha++) {
        for (int target = 0; target < 8; target++) {
            for (int lun = 0; lun < 4; lun++) {
                probe += "device " + std::to_string(ha) + " " + std::to_string(target) + " " + std::to_string(lun) + "\n";
            }
        }
    }
    for (char letter = 'a'; letter <= 'z'; letter++) {
        probe += std::string("drive ") + letter + " " + letter + ".dev\n";
    }
    see("LoadFixture", static_cast<uint64_t>(sim::LoadFixture(probe)));
    see("problems", sim::Problems().size());
    std::memset(list, 'x', sizeof(list));
    see("GetLogicalDriveStringsA", GetLogicalDriveStringsA(sizeof(list), list));
    seen.push_back(std::string(list, sizeof(list)));
    const SimDrive fresh = sim::FixtureDrive("");
    for (int ha = 0; ha < 4; ha++) {
        for (int target = 0; target < 8; target++) {
            for (int lun = 0; lun < 4; lun++) {
                const SimAspiDevice* device = sim::FindAspiDevice(ha, target, lun);
                see("a fresh drive at " + std::to_string(ha) + ":" + std::to_string(target) + ":" + std::to_string(lun),
                    device != nullptr && std::memcmp(&device->drive, &fresh, sizeof(fresh)) == 0);
            }
        }
    }
    for (char letter = 'A'; letter <= 'Z'; letter++) {
        const SimPassThroughDrive* drive = sim::FindDrive(letter);
        const std::string root = std::string(1, letter) + ":";
        see("a fresh drive at " + root, drive != nullptr && std::memcmp(&drive->drive, &fresh, sizeof(fresh)) == 0);
        if (drive != nullptr) {
            seen.push_back(root + " " + std::string(drive->file, sizeof(drive->file)));
            see(root + " drive type", static_cast<uint64_t>(drive->driveType));
            see(root + " volume failures", static_cast<uint64_t>(drive->volumeFailures));
        }
        const std::string volume = "\\\\.\\" + root;
        for (int i = 0; i < 2; i++) {
            HANDLE device = CreateFileA(volume.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
            see("CreateFileA " + volume, device != INVALID_HANDLE_VALUE);
            if (device != INVALID_HANDLE_VALUE) {
                CloseHandle(device);
            }
        }
    }
    see("problems", sim::Problems().size());
    return seen;
}

// A reset after a machine that held all it can (a library with every knob,
// a device at every address and a drive at every letter, each with its
// faults and used, fixture errors, every fault of the operating system, open
// handles, a pending command, calls and problems) leaves nothing of it: the
// machine answers as a fresh one does, and a fixture loaded next starts from
// nothing.
TEST_F(SimFilesTest, ResetLeavesNothingOfTheMachineBefore)
{
    const std::vector<std::string> fresh = Observe(dir_);
    sim::Reset();

    std::string large = "support 02 4\nsupport_high_bits 1234\nexports SendASPI32Command\n"
                        "drive_strings 44 3a 5c 00 45 3a 5c 00 00\n";
    for (int ha = 0; ha < 4; ha++) {
        for (int target = 0; target < 8; target++) {
            for (int lun = 0; lun < 4; lun++) {
                large += "device " + std::to_string(ha) + " " + std::to_string(target) + " " + std::to_string(lun) +
                         "\nname LARGE " + std::to_string(ha * 100 + target * 10 + lun) + "\n" + kTwoTrackDisc +
                         "completion pending 1\naspi_fault 1 02\ntoc_check 2 02 3a 00\ntoc_failure_data 01 02\n"
                         "disc_changed 3\nbecoming_ready 1\ndevice_type 1\ndevice_type_status 04\n";
            }
        }
    }
    for (char letter = 'a'; letter <= 'z'; letter++) {
        large += std::string("drive ") + letter + " some/longer/path/" + letter +
                 ".dev\ndrive_type fixed\nvolume_fails 1\ndriver_refuses 1\nno_disc\noverrun\n";
    }
    ASSERT_EQ(sim::LoadFixture(large), 1);
    std::string errors;
    for (int i = 0; i < SIMFIXTURE_MAX_ERRORS + 4; i++) {
        errors += "bogus " + std::to_string(i) + "\n";
    }
    EXPECT_EQ(sim::LoadFixture(errors), 0);

    HMODULE library = LoadLibraryA("WNASPI32.DLL");
    ASSERT_NE(library, nullptr);
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    unsigned char data[1024];
    SRB_ExecSCSICmd srb;
    std::memset(&srb, 0, sizeof(srb));
    srb.SRB_Cmd = SC_EXEC_SCSI_CMD;
    srb.SRB_Flags = SRB_DIR_IN | SRB_EVENT_NOTIFY;
    srb.SRB_BufLen = sizeof(data);
    srb.SRB_BufPointer = data;
    srb.SRB_CDBLen = 6;
    srb.CDBByte[0] = 0x12;
    srb.SRB_PostProc = event;
    sim::SendASPI32Command(&srb); // the device's fault
    sim::SendASPI32Command(&srb); // pending, left running for the reset
    for (char letter = 'A'; letter <= 'Z'; letter++) {
        const std::string volume = std::string("\\\\.\\") + letter + ":";
        HANDLE device = CreateFileA(volume.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (device != INVALID_HANDLE_VALUE) {
            CloseHandle(device);
        }
    }
    HANDLE open = CreateFileA((dir_ + "/a").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(open, INVALID_HANDLE_VALUE);
    char name[MAX_PATH];
    ASSERT_NE(GetTempFileNameA((dir_ + "/").c_str(), "omb", 0, name), 0u);
    ASSERT_EQ(unlink(name), 0);
    Sleep(30);
    SetLastError(ERROR_DISK_FULL);
    CloseHandle(AsHandle(0x42));
    sim::SetCreateEventFails(true);
    sim::SetKernel32ExportsSetDllDirectory(false);
    sim::SetTempFileFails(ERROR_ACCESS_DENIED);
    sim::SetTempFileNumberedDespiteFailure(true);
    sim::SetMoveFileExFails(ERROR_ACCESS_DENIED);
    sim::SetMoveFileFails(ERROR_ACCESS_DENIED);
    sim::SetDeleteFileFails(dir_ + "/b", ERROR_ACCESS_DENIED);
    sim::SetReadOnlyOpensForWriting(true);
    sim::SetFlushFails(ERROR_GEN_FAILURE);
    sim::SetDiskRoom(4);
    sim::SetFileHeldOpen(dir_ + "/b");

    sim::Reset();
    ASSERT_EQ(unlink((dir_ + "/a").c_str()), 0);
    const std::vector<std::string> after = Observe(dir_);
    ASSERT_EQ(after.size(), fresh.size());
    for (size_t i = 0; i < fresh.size(); i++) {
        EXPECT_EQ(after[i], fresh[i]);
    }
}

TEST_F(SimFilesTest, LastErrorIsPerThread)
{
    SetLastError(ERROR_ACCESS_DENIED);
    DWORD other = 12345;
    std::thread([&other] {
        SetLastError(ERROR_DISK_FULL);
        other = GetLastError();
    }).join();
    EXPECT_EQ(other, ERROR_DISK_FULL);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

} // namespace
