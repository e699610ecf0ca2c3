// The ASPI device scan and the execution of one
// data-in command with its event.
#include "test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace testsupport;

namespace {

// Runs the device scan and the single-command execution against the simulated ASPI library, and
// checks the recorded calls as well as the results. PrepareScan fills cdifState by hand, so most
// tests skip CDIF_Init and its own calls. The scan tests compare the stored address table with a
// list of cases; the execution tests add a device with a further fixture, send READ TOC or
// INQUIRY, and follow the event from its creation to its closing. The machine and cdifState are
// shared by everything in a test, so the order of set-up, fault switches and calls matters.
class AspiTest : public CdifTest {
protected:
    // The state CDIF_Init leaves before it calls the scan, on a machine
    // whose library has that many adapters and these devices (fixture lines).
    void PrepareScan(int adapters, const std::string& devices = "")
    {
        // The fixture must come before LoadLibraryA, since the library loads only once a fixture
        // names it. An ASSERT leaves only this helper, not the test that called it.
        ASSERT_EQ(sim::LoadFixture("support 01 " + std::to_string(adapters) + "\n" + devices), 1);
        // This load is recorded too, which is why the call sequences expected further down start
        // with LoadLibraryA.
        ASSERT_NE(LoadLibraryA("WNASPI32.DLL"), nullptr);
        cdifState.library = sim::AspiModule();
        cdifState.sendCommand = &sim::SendASPI32Command;
        cdifState.adapterCount = adapters;
    }
    void TearDown() override
    {
        CDIF_Shutdown();
        CdifTest::TearDown();
    }
};

TEST_F(AspiTest, ScanAsksEveryAddressInOrderWithAZeroedBlock)
{
    PrepareScan(2);
    DirtyStack(0xA5);
    EXPECT_EQ(CDIF_ScanAspiDevices(), 0);
    std::vector<sim::Call> requests = GetDevTypeRequests();
    ASSERT_EQ(requests.size(), 128u) << "64 requests per adapter";
    for (size_t i = 0; i < requests.size(); i++) {
        // The whole 12-byte block is compared, so a byte that the scan left unset shows up as a
        // difference from 0.
        sim::Bytes expected(12, 0);
        expected[0] = SC_GET_DEV_TYPE;
        // Request 77, for example, must be adapter 77 / 64 = 1, target (77 / 8) % 8 = 1 and LUN 77
        // % 8 = 5.
        expected[2] = static_cast<uint8_t>(i / 64);       // SRB_HaId
        expected[8] = static_cast<uint8_t>((i / 8) % 8);  // SRB_Target
        expected[9] = static_cast<uint8_t>(i % 8);        // SRB_Lun, innermost
        EXPECT_EQ(Hex(requests[i].block), Hex(expected)) << "request " << i;
    }
}

// --- which devices the scan stores, and in which order -------------------------

struct ScanCase {
    // Also becomes the test's name, so it may hold only letters and digits and must differ from
    // case to case.
    const char* name;
    int adapters;
    std::string devices;                      // fixture lines, in the order the machine knows them
    std::vector<CdifDeviceAddress> expected;  // the device address table after the scan
};

// GoogleTest finds this function by the type of its argument and prints the name instead of the
// bytes of the structure.
void PrintTo(const ScanCase& c, std::ostream* os)
{
    *os << c.name;
}

// A CD-ROM device at that address, with these knob lines.
std::string CdromAt(int ha, int target, int lun, const std::string& knobs = "")
{
    // Each knob line must end in a newline, because the next device line is appended directly
    // behind it.
    return "device " + std::to_string(ha) + " " + std::to_string(target) + " " + std::to_string(lun) + "\n" + knobs;
}

std::vector<ScanCase> ScanCases()
{
    std::vector<ScanCase> cases;
    // The fixture lists the devices out of order, so an expected table in address order can only
    // come from the order of the scan.
    cases.push_back({"NumbersDevicesByAdapterThenTargetThenLun", 2,
                     CdromAt(1, 0, 0) + CdromAt(0, 1, 0) + CdromAt(0, 0, 1) + CdromAt(1, 7, 7),
                     {{0, 0, 1}, {0, 1, 0}, {1, 0, 0}, {1, 7, 7}}});
    cases.push_back({"TwoAdaptersOneDeviceEach", 2, CdromAt(0, 1, 0) + CdromAt(1, 0, 0), {{0, 1, 0}, {1, 0, 0}}});
    cases.push_back({"PassesOverOtherTypesAndOtherAnswers", 1,
                     CdromAt(0, 0, 0, "device_type 0\n") +         // a disk
                         CdromAt(0, 1, 0, "device_type_status 04\n") + // type 5 but SRB_Status not SS_COMP
                         CdromAt(0, 2, 0, "device_type_status 82\n") + // SS_NO_DEVICE
                         CdromAt(0, 3, 0, "device_type_status 00\n") + // SS_PENDING
                         CdromAt(0, 4, 0, "device_type 1\n") +         // a tape
                         CdromAt(0, 5, 1),                             // the CD-ROM device, at LUN 1
                     {{0, 5, 1}}});
    // There is a device behind the library, yet the adapter count of 0 must keep the scan from
    // asking for it.
    cases.push_back({"ZeroAdaptersSendNothing", 0, CdromAt(0, 0, 0), {}});
    cases.push_back({"MoreThanFourDevicesAreAllStored", 2,
                     CdromAt(0, 0, 0) + CdromAt(0, 0, 5) + CdromAt(0, 3, 0) + CdromAt(0, 6, 2) + CdromAt(1, 1, 1) +
                         CdromAt(1, 7, 0),
                     {{0, 0, 0}, {0, 0, 5}, {0, 3, 0}, {0, 6, 2}, {1, 1, 1}, {1, 7, 0}}});
    ScanCase full{"NeverMoreThan26StoredButEveryAddressAsked", 1, {}, {}};
    for (int target = 0; target < 8; target++) {
        for (int lun = 0; lun < 8; lun++) {
            full.devices += CdromAt(0, target, lun); // 64 CD-ROM devices
        }
    }
    // The first 26 of the 64 addresses in scan order: the last one, i = 25, is target 3, LUN 1.
    for (int i = 0; i < 26; i++) {
        full.expected.push_back({0, i / 8, i % 8});
    }
    cases.push_back(full);
    return cases;
}

class ScanTest : public AspiTest, public ::testing::WithParamInterface<ScanCase> {};

TEST_P(ScanTest, StoresTheCdromDevicesInAddressOrder)
{
    const ScanCase& c = GetParam();
    PrepareScan(c.adapters, c.devices);
    EXPECT_EQ(CDIF_ScanAspiDevices(), static_cast<int>(c.expected.size()));
    for (size_t i = 0; i < c.expected.size(); i++) {
        EXPECT_EQ(cdifState.deviceAddresses[i].hostAdapter, c.expected[i].hostAdapter) << i;
        EXPECT_EQ(cdifState.deviceAddresses[i].target, c.expected[i].target) << i;
        EXPECT_EQ(cdifState.deviceAddresses[i].lun, c.expected[i].lun) << i;
    }
    // Holds for the full table as well: the scan goes on asking after the last free place is
    // taken.
    EXPECT_EQ(GetDevTypeRequests().size(), 64u * static_cast<size_t>(c.adapters)) << "every address asked";
    EXPECT_EQ(sim::CountCalls("SendASPI32Command"), 64 * c.adapters) << "nothing else sent";
    for (int i = 0; i < CDIF_MAX_DEVICES; i++) {
        EXPECT_EQ(cdifState.driveLetters[i], 0) << "nothing written past the address table";
    }
}

INSTANTIATE_TEST_SUITE_P(Scans, ScanTest, ::testing::ValuesIn(ScanCases()),
                         [](const ::testing::TestParamInfo<ScanCase>& info) { return info.param.name; });

// Goes through CDIF_Init instead of PrepareScan. Of the 32 devices, adapters 0 to 2 supply 24, so
// the last stored entry, index 25, is target 1 of adapter 3.
TEST_F(AspiTest, InitWithManyDevicesCountsOnlyWhatIsStored)
{
    std::string fixture = "support 01 4\n";
    for (int ha = 0; ha < 4; ha++) {
        for (int target = 0; target < 8; target++) {
            fixture += CdromAt(ha, target, 0);
        }
    }
    ASSERT_EQ(sim::LoadFixture(fixture), 1);
    ASSERT_EQ(CDIF_Init(), 1);
    EXPECT_EQ(CDIF_GetDeviceCount(), 26);
    EXPECT_EQ(GetDevTypeRequests().size(), 256u);
    EXPECT_EQ(cdifState.deviceAddresses[25].hostAdapter, 3);
    EXPECT_EQ(cdifState.deviceAddresses[25].target, 1);
}

// --- execution ---------------------------------------------------------------

const BYTE kReadTocCdb[16] = {0x43, 0, 0, 0, 0, 0, 0, 0x04, 0, 0, 0, 0, 0xEE, 0xEE, 0xEE, 0xEE};

// Starts each test with one adapter and no device; a test that needs a device adds it with Device.
class AspiExecTest : public AspiTest {
protected:
    void SetUp() override
    {
        AspiTest::SetUp();
        PrepareScan(1);
    }
    // The device at 0:target:lun, as its fixture knob lines describe it.
    SimAspiDevice& Device(int target, int lun, const std::string& knobs = "")
    {
        EXPECT_EQ(sim::LoadFixture(CdromAt(0, target, lun, knobs)), 1);
        return *sim::FindAspiDevice(0, target, lun);
    }
    int Exec(void* buffer, DWORD length, BYTE target, BYTE lun)
    {
        // Only 12 of the 16 bytes belong to the command. The 0xEE bytes behind them would show up
        // in the request block if too many were copied.
        return CDIF_ExecCommandAspi(buffer, length, 0, target, lun, kReadTocCdb, 12, &received_);
    }
    DWORD received_ = 0; // what the last Exec says came in
};

// Compares the request block byte for byte, including the buffer's address and the handle that
// CreateEventA returned. The command's own length field, 04 00, is 1024, the same as the buffer
// length.
TEST_F(AspiExecTest, RequestBlockIsExact)
{
    Device(3, 2, kTwoTrackDisc);
    alignas(16) unsigned char buffer[1024] = {};
    DirtyStack(0xA5);
    EXPECT_EQ(Exec(buffer, 1024, 3, 2), 1);

    std::vector<sim::Call> events = sim::CallsTo("CreateEventA");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].args, (std::vector<uint64_t>{0, TRUE, FALSE, 0}))
        << "no security attributes, manual reset, not signalled, no name";
    std::vector<sim::Call> exec = ExecRequests();
    ASSERT_EQ(exec.size(), 1u);

    const sim::Bytes cdb = {0x43, 0, 0, 0, 0, 0, 0, 0x04, 0, 0, 0, 0};
    EXPECT_EQ(Hex(exec[0].block), Hex(ExpectedAspiRequest(0, 3, 2, 0x48, 1024, buffer, cdb,
                                                          AsHandle(events[0].result))));
    EXPECT_EQ(Hex(exec[0].cdb), "43 00 00 00 00 00 00 04 00 00 00 00");
    SRB_ExecSCSICmd sent = sim::BlockAs<SRB_ExecSCSICmd>(exec[0]);
    EXPECT_EQ(sent.SRB_Flags, 0x48);
    EXPECT_EQ(sent.SRB_SenseLen, 14);
    // The source array has 0xEE at these places, so zeros prove that the copy stopped at the
    // command length.
    for (int i = 12; i < 16; i++) {
        EXPECT_EQ(sent.CDBByte[i], 0) << "CDBByte " << i;
    }
    // Byte 3 of a READ TOC answer is the last track number, which is 2 for this disc.
    EXPECT_EQ(buffer[3], 2) << "the data reached the buffer";
}

TEST_F(AspiExecTest, ImmediateCompletionDoesNotWaitAndClosesTheEvent)
{
    Device(0, 0, kTwoTrackDisc);
    unsigned char buffer[1024];
    EXPECT_EQ(Exec(buffer, 1024, 0, 0), 1);
    // The command has ended by the time the send returns, so its status alone decides and no wait
    // is needed.
    EXPECT_EQ(sim::CountCalls("WaitForSingleObject"), 0);
    EXPECT_EQ(sim::CallSequence(),
              (std::vector<std::string>{"LoadLibraryA", "CreateEventA", "SendASPI32Command", "CloseHandle"}));
    EXPECT_EQ(sim::CallsTo("CloseHandle")[0].args[0], sim::CallsTo("CreateEventA")[0].result);
}

// Without a disc READ TOC ends at once in SS_ERR. The event must be closed on this path as well,
// or each failing command would leave a handle open.
TEST_F(AspiExecTest, ImmediateErrorFailsWithoutWaiting)
{
    Device(0, 0, "name X\nno_disc\n");
    unsigned char buffer[1024];
    EXPECT_EQ(Exec(buffer, 1024, 0, 0), 0);
    EXPECT_EQ(sim::CallsTo("SendASPI32Command").back().result, static_cast<uint64_t>(SS_ERR));
    EXPECT_EQ(sim::CountCalls("WaitForSingleObject"), 0);
    EXPECT_EQ(sim::CountCalls("CloseHandle"), 1);
}

// The set-up puts no device behind the adapter, so the address 6:6 is empty. The failure must be
// seen without waiting for an event.
TEST_F(AspiExecTest, NoDeviceAtTheAddressFails)
{
    unsigned char buffer[1024];
    EXPECT_EQ(Exec(buffer, 1024, 6, 6), 0);
    EXPECT_EQ(sim::CountCalls("WaitForSingleObject"), 0);
}

TEST_F(AspiExecTest, PendingCommandIsWaitedForOnItsEvent)
{
    // The command runs for 2 ms. As the wait has no time limit, the machine may end the command
    // inside the wait itself.
    SimAspiDevice& d = Device(0, 0, kTwoTrackDisc + "completion pending 2\n");
    unsigned char buffer[1024] = {};
    EXPECT_EQ(Exec(buffer, 1024, 0, 0), 1);
    EXPECT_EQ(sim::CompletionsDone(), 1) << "completed by the library's thread";
    EXPECT_EQ(sim::CallsTo("SendASPI32Command")[0].result, SS_PENDING);
    std::vector<sim::Call> waits = sim::CallsTo("WaitForSingleObject");
    ASSERT_EQ(waits.size(), 1u);
    EXPECT_EQ(waits[0].args[0], sim::CallsTo("CreateEventA")[0].result);
    EXPECT_EQ(waits[0].args[1], INFINITE);
    EXPECT_EQ(waits[0].result, WAIT_OBJECT_0);
    EXPECT_EQ(sim::CallSequence(), (std::vector<std::string>{"LoadLibraryA", "CreateEventA", "SendASPI32Command",
                                                             "WaitForSingleObject", "CloseHandle"}));
    // The two-track answer is 4 + 3 * 8 = 28 bytes. The reference d is still valid here, because
    // no fixture was loaded after Device.
    EXPECT_EQ(Hex(sim::Bytes(buffer, buffer + 28)), Hex(AnswerBytes(d.drive.toc, d.drive.tocLength)));
}

// SS_PENDING only says that the command is still running. The failure shows in the status written
// at completion, so the code has to wait first and read the status afterwards.
TEST_F(AspiExecTest, PendingCommandThatEndsInErrorFails)
{
    Device(0, 0, "completion pending 2\nno_disc\n");
    unsigned char buffer[1024];
    EXPECT_EQ(Exec(buffer, 1024, 0, 0), 0);
    EXPECT_EQ(sim::CountCalls("WaitForSingleObject"), 1);
    EXPECT_EQ(sim::CompletionsDone(), 1);
}

TEST_F(AspiExecTest, PendingReadTocThroughSelectDevice)
{
    cdifState.deviceCount = CDIF_ScanAspiDevices(); // nothing yet
    Device(1, 0, kTwoTrackDisc + "completion pending 2\ndisc_changed\n");
    // The scan is repeated because the device was added after the first one, and CDIF_SelectDevice
    // works from the stored table.
    cdifState.deviceCount = CDIF_ScanAspiDevices();
    ASSERT_EQ(cdifState.deviceCount, 1);
    EXPECT_EQ(CDIF_SelectDevice(0), 1);
    EXPECT_EQ(CDIF_GetLastTrack(), 2);
    // Track 3 is one past the last track, the place where the table holds the lead-out.
    EXPECT_EQ(CDIF_GetTrackLba(3), 69000);
    // Two waits and two events mean two READ TOC commands: the first attempt failed and the second
    // one brought the table.
    EXPECT_EQ(sim::CountCalls("WaitForSingleObject"), 2);
    EXPECT_EQ(sim::CountCalls("CreateEventA"), 2);
}

TEST_F(AspiExecTest, CreateEventFailingSendsNothing)
{
    // The drive would answer properly, so the failure below can only come from the missing event.
    Device(0, 0, kTwoTrackDisc);
    sim::SetCreateEventFails(true);
    unsigned char buffer[1024];
    EXPECT_EQ(Exec(buffer, 1024, 0, 0), 0);
    EXPECT_EQ(sim::CountCalls("SendASPI32Command"), 0);
    // No event was made, so there is no handle to close.
    EXPECT_EQ(sim::CountCalls("CloseHandle"), 0);

    // Through READ TOC: three attempts, none of them sent.
    cdifState.deviceCount = CDIF_ScanAspiDevices();
    // The scan still sends its device type requests without an event. That is why only the execute
    // requests are compared before and after.
    size_t sentBefore = ExecRequests().size();
    EXPECT_EQ(CDIF_SelectDevice(0), 0);
    EXPECT_EQ(ExecRequests().size(), sentBefore);
    // One from the direct call above and three from the attempts of READ TOC; the scan creates
    // none.
    EXPECT_EQ(sim::CountCalls("CreateEventA"), 4);
}

TEST_F(AspiExecTest, OneEventPerCommandEachClosedAgain)
{
    // Every READ TOC fails, so selecting the device uses up all three attempts and gives three
    // commands to compare.
    Device(0, 0, "toc_check always 02 04 01\n");
    cdifState.deviceCount = CDIF_ScanAspiDevices();
    EXPECT_EQ(CDIF_SelectDevice(0), 0);
    std::vector<sim::Call> calls = sim::Calls();
    std::vector<uint64_t> created;
    std::vector<std::string> sequence;
    for (const sim::Call& c : calls) {
        if (c.function == "CreateEventA") {
            created.push_back(c.result);
            sequence.push_back(c.function);
        } else if (c.function == "CloseHandle") {
            // A close before any creation must stop the test here, as back() on an empty vector is
            // undefined.
            ASSERT_FALSE(created.empty());
            EXPECT_EQ(c.args[0], created.back()) << "the command's own event is closed";
            sequence.push_back(c.function);
        } else if (c.function == "SendASPI32Command" && c.args[0] == SC_EXEC_SCSI_CMD) {
            SRB_ExecSCSICmd srb = sim::BlockAs<SRB_ExecSCSICmd>(c);
            // For a command that notifies by event, this field carries the event handle instead of
            // a callback.
            EXPECT_EQ(reinterpret_cast<uint64_t>(srb.SRB_PostProc), created.back());
            sequence.push_back("Send");
        }
    }
    // Strict triples show that no event is reused for a second attempt or left open while the next
    // command runs.
    EXPECT_EQ(sequence, (std::vector<std::string>{"CreateEventA", "Send", "CloseHandle", "CreateEventA", "Send",
                                                  "CloseHandle", "CreateEventA", "Send", "CloseHandle"}));
}

TEST_F(AspiExecTest, CommandBlockLengthIsCopiedAndTheRestStaysZero)
{
    Device(0, 0, "name VENDOR  PRODUCT         1.00\n");
    // A 6-byte INQUIRY asking for 0x24 = 36 bytes. The 0x77 bytes lie past the command length and
    // must not reach the request block.
    const BYTE cdb[16] = {0x12, 0, 0, 0, 0x24, 0, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77};
    unsigned char buffer[64];
    DWORD received = 0;
    // The length passed is 36 although the array holds 64, so the check on SRB_BufLen shows that
    // the caller's figure is used.
    EXPECT_EQ(CDIF_ExecCommandAspi(buffer, 36, 0, 0, 0, cdb, 6, &received), 1);
    SRB_ExecSCSICmd srb = sim::BlockAs<SRB_ExecSCSICmd>(ExecRequests()[0]);
    EXPECT_EQ(srb.SRB_CDBLen, 6);
    EXPECT_EQ(static_cast<DWORD>(srb.SRB_BufLen), 36u); // a copy: the block is packed
    EXPECT_EQ(Hex(sim::Bytes(srb.CDBByte, srb.CDBByte + 16)), "12 00 00 00 24 00 00 00 00 00 00 00 00 00 00 00");
    EXPECT_EQ(srb.SRB_Flags, 0x48) << "SRB_Flags is 0x48 for every command the transport executes";
}

} // namespace
