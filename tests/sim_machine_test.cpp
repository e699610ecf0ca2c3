// The simulated machine itself: the tests of the CD interface rely on these
// behaviours of the stand-in Win32 functions.
#include "test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

using namespace testsupport;

namespace {

// Checks the simulated machine through the same Win32-style calls that other tests depend on:
// events, handles, wsprintfA, drive letters and ASPI commands. Each test sets up the shared state
// behind the sim functions, makes its calls, then compares results and the machine's own counters.
// Problems recorded there would fail the fixture's check, so a test that provokes one on purpose
// calls sim::Reset before it ends. PendingReadToc only prepares a device and a request block; the
// two pending-command tests send it and decide whether its event stays open.
class SimMachineTest : public CdifTest {};

TEST_F(SimMachineTest, EventsReallyWork)
{
    HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(WaitForSingleObject(e, 0), 0x102u) << "not signalled: times out";
    // Signalled from a second thread, so the INFINITE wait below shows that one thread's SetEvent
    // releases another.
    std::thread other([e] { SetEvent(e); });
    EXPECT_EQ(WaitForSingleObject(e, INFINITE), WAIT_OBJECT_0);
    other.join();
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0) << "manual reset stays signalled";
    EXPECT_EQ(CloseHandle(e), TRUE);
    EXPECT_EQ(sim::OpenHandleCount(), 0);

    // Auto-reset and initially signalled: the first wait succeeds and consumes the signal, so the
    // second times out.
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
    sim::Reset(); // forgive it, so that the fixture's check passes
}

TEST_F(SimMachineTest, WsprintfAFormatsAndStopsAt1024Bytes)
{
    // Twice the 1024-byte limit, so a write past the limit lands in the 'x' filler and is seen
    // instead of overrunning the array.
    char buffer[2048];
    std::memset(buffer, 'x', sizeof(buffer));
    EXPECT_EQ(wsprintfA(buffer, "\\\\.\\%c:", 'E'), 6);
    EXPECT_STREQ(buffer, "\\\\.\\E:");
    // The minus sign counts towards the width of 6, giving -00001; the total is 2 + 1 + 6 + 1 + 4
    // = 14.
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
    sim::AddDrive(DriveOf('C', DRIVE_FIXED));
    sim::AddDrive(DriveOf('D'));
    char buffer[106] = {};
    // Each root takes 3 characters and a NUL, so two take 8; the list's final NUL is left out here
    // but included in the 9 asked for below.
    EXPECT_EQ(GetLogicalDriveStringsA(106, buffer), 8u);
    EXPECT_EQ(std::memcmp(buffer, "C:\\\0D:\\\0\0", 9), 0);
    char small[4] = {};
    EXPECT_EQ(GetLogicalDriveStringsA(4, small), 9u) << "too small: the size needed";
    EXPECT_EQ(small[0], 0);
    EXPECT_EQ(GetDriveTypeA("D:\\"), DRIVE_CDROM);
    EXPECT_EQ(GetDriveTypeA("C:\\"), DRIVE_FIXED);
    EXPECT_EQ(GetDriveTypeA("Q:\\"), DRIVE_NO_ROOT_DIR);
    HANDLE h = CreateFileA("\\\\.\\D:", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    // With a trailing backslash the path names the root directory, not the volume device, so the
    // open must fail.
    EXPECT_EQ(CreateFileA("\\\\.\\D:\\", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(CreateFileA("\\\\.\\Q:", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(sim::OpenHandleCount(), 1);
    CloseHandle(h);
}

// One pending device, and a READ TOC block for it that signals event e.
void PendingReadToc(SRB_ExecSCSICmd* srb, unsigned char* data, DWORD size, HANDLE e)
{
    sim::InstallAspi(1);
    sim::AspiDevice d = CdromAt(0, 0, 0);
    d.toc = TwoTrackToc();
    d.pending = true;
    sim::AddAspiDevice(d);
    // Zeroing also selects adapter 0, target 0, LUN 0, matching the device added above.
    std::memset(srb, 0, sizeof(*srb));
    srb->SRB_Cmd = SC_EXEC_SCSI_CMD;
    // SRB_EVENT_NOTIFY makes SRB_PostProc an event handle. The block and data must outlive the
    // command, which finishes after the send returns.
    srb->SRB_Flags = SRB_DIR_IN | SRB_EVENT_NOTIFY;
    srb->SRB_BufLen = size;
    srb->SRB_BufPointer = data;
    srb->SRB_CDBLen = 12;
    srb->CDBByte[0] = 0x43;
    srb->SRB_PostProc = e;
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
    // Byte 3 of a READ TOC answer is the last track number; the buffer began zeroed, so 2 proves
    // the data arrived.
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
    sim::SetPendingDelayMs(1);
    EXPECT_EQ(sim::SendASPI32Command(&srb), static_cast<DWORD>(SS_PENDING));
    CloseHandle(e);
    sim::Reset(); // joins the thread, which found the event closed
    EXPECT_EQ(data[3], 0) << "nothing written into an abandoned buffer";
}

TEST_F(SimMachineTest, GetDevTypeOutsideTheAdaptersIsInvalid)
{
    sim::InstallAspi(1);
    // With one adapter installed only number 0 is valid, so this device cannot be reached through
    // adapter 1.
    sim::AddAspiDevice(CdromAt(1, 0, 0));
    SRB_GDEVBlock srb;
    std::memset(&srb, 0, sizeof(srb));
    srb.SRB_Cmd = SC_GET_DEV_TYPE;
    srb.SRB_HaId = 1;
    EXPECT_EQ(sim::SendASPI32Command(&srb), static_cast<DWORD>(sim::kStatusInvalidHa));
    srb.SRB_HaId = 0;
    EXPECT_EQ(sim::SendASPI32Command(&srb), static_cast<DWORD>(sim::kStatusNoDevice));
}

} // namespace
