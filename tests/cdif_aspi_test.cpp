// The ASPI device scan and the execution of one
// data-in command with its event.
#include "test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace testsupport;

namespace {

class AspiTest : public CdifTest {
protected:
    // The state CDIF_Init leaves before it calls the scan.
    void PrepareScan(int adapters)
    {
        sim::InstallAspi(adapters);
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
    EXPECT_EQ(CDIF_ScanAspiDevices(), 0);
    std::vector<sim::Call> requests = GetDevTypeRequests();
    ASSERT_EQ(requests.size(), 128u) << "64 requests per adapter";
    for (size_t i = 0; i < requests.size(); i++) {
        sim::Bytes expected(12, 0);
        expected[0] = SC_GET_DEV_TYPE;
        expected[2] = static_cast<uint8_t>(i / 64);       // SRB_HaId
        expected[8] = static_cast<uint8_t>((i / 8) % 8);  // SRB_Target
        expected[9] = static_cast<uint8_t>(i % 8);        // SRB_Lun, innermost
        EXPECT_EQ(Hex(requests[i].block), Hex(expected)) << "request " << i;
    }
}

TEST_F(AspiTest, ScanNumbersDevicesByAdapterThenTargetThenLun)
{
    PrepareScan(2);
    sim::AddAspiDevice(CdromAt(1, 0, 0));
    sim::AddAspiDevice(CdromAt(0, 1, 0));
    sim::AddAspiDevice(CdromAt(0, 0, 1));
    sim::AddAspiDevice(CdromAt(1, 7, 7));
    EXPECT_EQ(CDIF_ScanAspiDevices(), 4);
    const CdifDeviceAddress expected[4] = {{0, 0, 1}, {0, 1, 0}, {1, 0, 0}, {1, 7, 7}};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(cdifState.deviceAddresses[i].hostAdapter, expected[i].hostAdapter) << i;
        EXPECT_EQ(cdifState.deviceAddresses[i].target, expected[i].target) << i;
        EXPECT_EQ(cdifState.deviceAddresses[i].lun, expected[i].lun) << i;
    }
    EXPECT_EQ(GetDevTypeRequests().size(), 128u);
}

TEST_F(AspiTest, TwoAdaptersOneDeviceEach)
{
    PrepareScan(2);
    sim::AddAspiDevice(CdromAt(0, 1, 0));
    sim::AddAspiDevice(CdromAt(1, 0, 0));
    EXPECT_EQ(CDIF_ScanAspiDevices(), 2);
    EXPECT_EQ(cdifState.deviceAddresses[0].hostAdapter, 0);
    EXPECT_EQ(cdifState.deviceAddresses[0].target, 1);
    EXPECT_EQ(cdifState.deviceAddresses[1].hostAdapter, 1);
    EXPECT_EQ(cdifState.deviceAddresses[1].target, 0);
}

TEST_F(AspiTest, ScanPassesOverOtherTypesAndOtherAnswers)
{
    PrepareScan(1);
    sim::AspiDevice disk = CdromAt(0, 0, 0);
    disk.deviceType = 0x00;
    sim::AddAspiDevice(disk);
    sim::AspiDevice erring = CdromAt(0, 1, 0); // type 5 but SRB_Status not SS_COMP
    erring.getDevTypeStatus = sim::kStatusError;
    sim::AddAspiDevice(erring);
    sim::AspiDevice noDevice = CdromAt(0, 2, 0);
    noDevice.getDevTypeStatus = sim::kStatusNoDevice;
    sim::AddAspiDevice(noDevice);
    sim::AspiDevice pendingStatus = CdromAt(0, 3, 0);
    pendingStatus.getDevTypeStatus = SS_PENDING;
    sim::AddAspiDevice(pendingStatus);
    sim::AspiDevice tape = CdromAt(0, 4, 0);
    tape.deviceType = 0x01;
    sim::AddAspiDevice(tape);
    sim::AddAspiDevice(CdromAt(0, 5, 1)); // the CD-ROM device, at LUN 1
    EXPECT_EQ(CDIF_ScanAspiDevices(), 1);
    EXPECT_EQ(cdifState.deviceAddresses[0].hostAdapter, 0);
    EXPECT_EQ(cdifState.deviceAddresses[0].target, 5);
    EXPECT_EQ(cdifState.deviceAddresses[0].lun, 1);
    EXPECT_EQ(GetDevTypeRequests().size(), 64u);
}

TEST_F(AspiTest, ZeroAdaptersSendNothing)
{
    PrepareScan(0);
    EXPECT_EQ(CDIF_ScanAspiDevices(), 0);
    EXPECT_EQ(sim::CountCalls("SendASPI32Command"), 0);
}

TEST_F(AspiTest, MoreThanFourDevicesAreAllStored)
{
    PrepareScan(2);
    const CdifDeviceAddress addresses[6] = {{0, 0, 0}, {0, 0, 5}, {0, 3, 0}, {0, 6, 2}, {1, 1, 1}, {1, 7, 0}};
    for (const CdifDeviceAddress& a : addresses) {
        sim::AddAspiDevice(CdromAt(a.hostAdapter, a.target, a.lun));
    }
    EXPECT_EQ(CDIF_ScanAspiDevices(), 6);
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(cdifState.deviceAddresses[i].hostAdapter, addresses[i].hostAdapter) << i;
        EXPECT_EQ(cdifState.deviceAddresses[i].target, addresses[i].target) << i;
        EXPECT_EQ(cdifState.deviceAddresses[i].lun, addresses[i].lun) << i;
    }
}

TEST_F(AspiTest, NeverMoreThan26StoredButEveryAddressAsked)
{
    PrepareScan(1);
    for (int target = 0; target < 8; target++) {
        for (int lun = 0; lun < 8; lun++) {
            sim::AddAspiDevice(CdromAt(0, target, lun)); // 64 CD-ROM devices
        }
    }
    EXPECT_EQ(CDIF_ScanAspiDevices(), 26);
    EXPECT_EQ(GetDevTypeRequests().size(), 64u);
    for (int i = 0; i < 26; i++) {
        EXPECT_EQ(cdifState.deviceAddresses[i].target, i / 8) << i;
        EXPECT_EQ(cdifState.deviceAddresses[i].lun, i % 8) << i;
    }
    for (int i = 0; i < CDIF_MAX_DEVICES; i++) {
        EXPECT_EQ(cdifState.driveLetters[i], 0) << "nothing written past the address table";
    }
}

TEST_F(AspiTest, InitWithManyDevicesCountsOnlyWhatIsStored)
{
    sim::InstallAspi(4);
    for (int ha = 0; ha < 4; ha++) {
        for (int target = 0; target < 8; target++) {
            sim::AddAspiDevice(CdromAt(ha, target, 0));
        }
    }
    ASSERT_EQ(CDIF_Init(), 1);
    EXPECT_EQ(CDIF_GetDeviceCount(), 26);
    EXPECT_EQ(GetDevTypeRequests().size(), 256u);
    EXPECT_EQ(cdifState.deviceAddresses[25].hostAdapter, 3);
    EXPECT_EQ(cdifState.deviceAddresses[25].target, 1);
}

// --- execution ---------------------------------------------------------------

const BYTE kReadTocCdb[16] = {0x43, 0, 0, 0, 0, 0, 0, 0x04, 0, 0, 0, 0, 0xEE, 0xEE, 0xEE, 0xEE};

class AspiExecTest : public AspiTest {
protected:
    void SetUp() override
    {
        AspiTest::SetUp();
        PrepareScan(1);
    }
    sim::AspiDevice& Device(int target, int lun)
    {
        if (sim::FindAspiDevice(0, target, lun) == nullptr) {
            sim::AddAspiDevice(CdromAt(0, target, lun));
        }
        return *sim::FindAspiDevice(0, target, lun);
    }
    int Exec(void* buffer, DWORD length, BYTE target, BYTE lun)
    {
        return CDIF_ExecCommandAspi(buffer, length, 0, target, lun, kReadTocCdb, 12);
    }
};

TEST_F(AspiExecTest, RequestBlockIsExactlyAsTabled)
{
    Device(3, 2).toc = WorkedExampleToc();
    alignas(16) unsigned char buffer[1024] = {};
    EXPECT_EQ(Exec(buffer, 1024, 3, 2), 1);

    std::vector<sim::Call> events = sim::CallsTo("CreateEventA");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].args, (std::vector<uint64_t>{0, TRUE, FALSE, 0}))
        << "no security attributes, manual reset, not signalled, no name";
    std::vector<sim::Call> exec = ExecRequests();
    ASSERT_EQ(exec.size(), 1u);

    SRB_ExecSCSICmd expected;
    std::memset(&expected, 0, sizeof(expected));
    expected.SRB_Cmd = SC_EXEC_SCSI_CMD;
    expected.SRB_HaId = 0;
    expected.SRB_Flags = 0x48;
    expected.SRB_Target = 3;
    expected.SRB_Lun = 2;
    expected.SRB_BufLen = 1024;
    expected.SRB_BufPointer = buffer;
    expected.SRB_SenseLen = 14;
    expected.SRB_CDBLen = 12;
    expected.SRB_PostProc = AsHandle(events[0].result);
    const BYTE cdb[12] = {0x43, 0, 0, 0, 0, 0, 0, 0x04, 0, 0, 0, 0};
    std::memcpy(expected.CDBByte, cdb, 12);
    const uint8_t* e = reinterpret_cast<const uint8_t*>(&expected);
    EXPECT_EQ(Hex(exec[0].block), Hex(sim::Bytes(e, e + sizeof(expected))));
    EXPECT_EQ(Hex(exec[0].cdb), "43 00 00 00 00 00 00 04 00 00 00 00");
    SRB_ExecSCSICmd sent = sim::BlockAs<SRB_ExecSCSICmd>(exec[0]);
    EXPECT_EQ(sent.SRB_Flags, 0x48);
    EXPECT_EQ(sent.SRB_SenseLen, 14);
    for (int i = 12; i < 16; i++) {
        EXPECT_EQ(sent.CDBByte[i], 0) << "CDBByte " << i;
    }
    EXPECT_EQ(buffer[3], 2) << "the data reached the buffer";
}

TEST_F(AspiExecTest, ImmediateCompletionDoesNotWaitAndClosesTheEvent)
{
    Device(0, 0).toc = WorkedExampleToc();
    unsigned char buffer[1024];
    EXPECT_EQ(Exec(buffer, 1024, 0, 0), 1);
    EXPECT_EQ(sim::CountCalls("WaitForSingleObject"), 0);
    EXPECT_EQ(sim::CallSequence(),
              (std::vector<std::string>{"LoadLibraryA", "CreateEventA", "SendASPI32Command", "CloseHandle"}));
    EXPECT_EQ(sim::CallsTo("CloseHandle")[0].args[0], sim::CallsTo("CreateEventA")[0].result);
}

TEST_F(AspiExecTest, ImmediateErrorFailsWithoutWaiting)
{
    sim::AspiDevice& d = Device(0, 0);
    d.toc = WorkedExampleToc();
    d.finalStatus = sim::kStatusError;
    unsigned char buffer[1024];
    EXPECT_EQ(Exec(buffer, 1024, 0, 0), 0);
    EXPECT_EQ(sim::CallsTo("SendASPI32Command").back().result, sim::kStatusError);
    EXPECT_EQ(sim::CountCalls("WaitForSingleObject"), 0);
    EXPECT_EQ(sim::CountCalls("CloseHandle"), 1);
}

TEST_F(AspiExecTest, NoDeviceAtTheAddressFails)
{
    unsigned char buffer[1024];
    EXPECT_EQ(Exec(buffer, 1024, 6, 6), 0);
    EXPECT_EQ(sim::CountCalls("WaitForSingleObject"), 0);
}

TEST_F(AspiExecTest, PendingCommandIsWaitedForOnItsEvent)
{
    sim::AspiDevice& d = Device(0, 0);
    d.toc = WorkedExampleToc();
    d.pending = true;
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
    EXPECT_EQ(Hex(sim::Bytes(buffer, buffer + 28)), Hex(WorkedExampleToc()));
}

TEST_F(AspiExecTest, PendingCommandThatEndsInErrorFails)
{
    sim::AspiDevice& d = Device(0, 0);
    d.pending = true;
    d.tocFailures = -1;
    unsigned char buffer[1024];
    EXPECT_EQ(Exec(buffer, 1024, 0, 0), 0);
    EXPECT_EQ(sim::CountCalls("WaitForSingleObject"), 1);
    EXPECT_EQ(sim::CompletionsDone(), 1);
}

TEST_F(AspiExecTest, PendingReadTocThroughSelectDevice)
{
    cdifState.deviceCount = CDIF_ScanAspiDevices(); // nothing yet
    sim::AspiDevice& d = Device(1, 0);
    d.toc = WorkedExampleToc();
    d.pending = true;
    d.tocFailures = 1;
    cdifState.deviceCount = CDIF_ScanAspiDevices();
    ASSERT_EQ(cdifState.deviceCount, 1);
    EXPECT_EQ(CDIF_SelectDevice(0), 1);
    EXPECT_EQ(CDIF_GetLastTrack(), 2);
    EXPECT_EQ(CDIF_GetTrackLba(3), 69000);
    EXPECT_EQ(sim::CountCalls("WaitForSingleObject"), 2);
    EXPECT_EQ(sim::CountCalls("CreateEventA"), 2);
}

TEST_F(AspiExecTest, CreateEventFailingSendsNothing)
{
    Device(0, 0).toc = WorkedExampleToc();
    sim::SetCreateEventFails(true);
    unsigned char buffer[1024];
    EXPECT_EQ(Exec(buffer, 1024, 0, 0), 0);
    EXPECT_EQ(sim::CountCalls("SendASPI32Command"), 0);
    EXPECT_EQ(sim::CountCalls("CloseHandle"), 0);

    // Through READ TOC: three attempts, none of them sent.
    cdifState.deviceCount = CDIF_ScanAspiDevices();
    size_t sentBefore = ExecRequests().size();
    EXPECT_EQ(CDIF_SelectDevice(0), 0);
    EXPECT_EQ(ExecRequests().size(), sentBefore);
    EXPECT_EQ(sim::CountCalls("CreateEventA"), 4);
}

TEST_F(AspiExecTest, OneEventPerCommandEachClosedAgain)
{
    sim::AspiDevice& d = Device(0, 0);
    d.tocFailures = -1;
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
            ASSERT_FALSE(created.empty());
            EXPECT_EQ(c.args[0], created.back()) << "the command's own event is closed";
            sequence.push_back(c.function);
        } else if (c.function == "SendASPI32Command" && c.args[0] == SC_EXEC_SCSI_CMD) {
            SRB_ExecSCSICmd srb = sim::BlockAs<SRB_ExecSCSICmd>(c);
            EXPECT_EQ(reinterpret_cast<uint64_t>(srb.SRB_PostProc), created.back());
            sequence.push_back("Send");
        }
    }
    EXPECT_EQ(sequence, (std::vector<std::string>{"CreateEventA", "Send", "CloseHandle", "CreateEventA", "Send",
                                                  "CloseHandle", "CreateEventA", "Send", "CloseHandle"}));
}

TEST_F(AspiExecTest, CommandBlockLengthIsCopiedAndTheRestStaysZero)
{
    Device(0, 0).inquiry = InquiryAnswer(31, "VENDOR  PRODUCT         1.00");
    const BYTE cdb[16] = {0x12, 0, 0, 0, 0x24, 0, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77};
    unsigned char buffer[64];
    EXPECT_EQ(CDIF_ExecCommandAspi(buffer, 36, 0, 0, 0, cdb, 6), 1);
    SRB_ExecSCSICmd srb = sim::BlockAs<SRB_ExecSCSICmd>(ExecRequests()[0]);
    EXPECT_EQ(srb.SRB_CDBLen, 6);
    EXPECT_EQ(static_cast<DWORD>(srb.SRB_BufLen), 36u); // a copy: the block is packed
    EXPECT_EQ(Hex(sim::Bytes(srb.CDBByte, srb.CDBByte + 16)), "12 00 00 00 24 00 00 00 00 00 00 00 00 00 00 00");
    EXPECT_EQ(srb.SRB_Flags, 0x48) << "SRB_Flags is 0x48 for every command of this Part";
}

} // namespace
