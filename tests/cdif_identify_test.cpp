// The INQUIRY of the selected device over ASPI (polled) and over
// pass-through, and the label rule.
#include "test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

using namespace testsupport;

namespace {

const std::string kIdent = "VENDOR  PRODUCT NAME    1.00"; // 8 + 16 + 4 characters

struct LabelCase {
    const char* name;
    sim::Bytes answer;
    std::string expected;
};

void PrintTo(const LabelCase& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<LabelCase> LabelCases()
{
    std::vector<LabelCase> cases;
    cases.push_back({"Typical28Characters", InquiryAnswer(31, kIdent), kIdent});
    cases.push_back({"LongerStatedLengthStopsAtTheZeroAt36", InquiryAnswer(91, kIdent), kIdent});
    {
        sim::Bytes a = InquiryAnswer(31, kIdent);
        a[8] = 0x01;
        a[9] = 0x1F;
        cases.push_back({"ControlBytesAt8And9Skipped", a, kIdent.substr(2)});
    }
    {
        sim::Bytes a = InquiryAnswer(31, kIdent);
        a[11] = 0;
        a[12] = 0;
        a[13] = 0;
        a[14] = 0;
        a[15] = 0;
        cases.push_back({"VendorPaddedWithNulsEndsTheLabel", a, "VEN"});
    }
    {
        sim::Bytes a = InquiryAnswer(31, kIdent);
        for (int i = 8; i < 16; i++) {
            a[static_cast<size_t>(i)] = 0;
        }
        cases.push_back({"VendorOfEightNulsSkippedWhole", a, kIdent.substr(8)});
    }
    {
        std::string high = "\x80\xA9\xFF" "ABCDE" "PRODUCT NAME    1.00";
        cases.push_back({"HighBytesCopiedUnchanged", InquiryAnswer(31, high), high});
    }
    for (uint8_t n = 0; n <= 3; n++) {
        static const char* names[] = {"AdditionalLength0", "AdditionalLength1", "AdditionalLength2",
                                      "AdditionalLength3"};
        cases.push_back({names[n], InquiryAnswer(n, kIdent), ""});
    }
    cases.push_back({"AdditionalLength4GivesOneCharacter", InquiryAnswer(4, kIdent), "V"});
    cases.push_back({"AdditionalLength10GivesSeven", InquiryAnswer(10, kIdent), "VENDOR "});
    cases.push_back({"NoPrintableByteGivesEmpty", InquiryAnswer(31, std::string(28, '\x1F')), ""});
    cases.push_back({"AllZeroAnswerGivesEmpty", sim::Bytes(36, 0), ""});
    {
        // Skipped bytes do not reduce the count: n = 10 gives 7 characters from byte 12.
        sim::Bytes a = InquiryAnswer(10, kIdent);
        a[8] = a[9] = a[10] = a[11] = 0x0A;
        cases.push_back({"SkippedBytesDoNotReduceTheCount", a, "OR  PRO"});
    }
    return cases;
}

enum class Transport { Aspi, PassThrough };

class IdentifyFixture : public CdifTest {
protected:
    // Two devices, the second one named; the second is selected.
    void SetUpRoad(Transport transport, const sim::Bytes& answer)
    {
        if (transport == Transport::Aspi) {
            sim::InstallAspi(1);
            sim::AddAspiDevice(CdromAt(0, 1, 0));
            sim::AspiDevice d = CdromAt(0, 3, 1);
            d.inquiry = answer;
            sim::AddAspiDevice(d);
        } else {
            sim::AddDrive(DriveOf('D'));
            sim::Drive e = DriveOf('E');
            e.inquiry = answer;
            sim::AddDrive(e);
        }
        ASSERT_EQ(CDIF_Init(), 1);
        ASSERT_EQ(cdifState.transport,
                  transport == Transport::Aspi ? CDIF_TRANSPORT_ASPI : CDIF_TRANSPORT_PASSTHROUGH);
        cdifState.selectedIndex = 1;
    }
    void TearDown() override
    {
        CDIF_Shutdown();
        CdifTest::TearDown();
    }
};

// A label buffer with guard bytes behind it.
struct LabelBuffer {
    char bytes[300 + 64];
    explicit LabelBuffer(char fill = '\xCC') { std::memset(bytes, fill, sizeof(bytes)); }
    bool GuardIntact(int size) const
    {
        for (size_t i = static_cast<size_t>(size); i < sizeof(bytes); i++) {
            if (bytes[i] != '\xCC') {
                return false;
            }
        }
        return true;
    }
};

class LabelRuleTest : public IdentifyFixture,
                      public ::testing::WithParamInterface<std::tuple<Transport, LabelCase>> {};

TEST_P(LabelRuleTest, LabelAsPart15States)
{
    const LabelCase& c = std::get<1>(GetParam());
    SetUpRoad(std::get<0>(GetParam()), c.answer);
    LabelBuffer label;
    CDIF_GetDeviceName(label.bytes, 200);
    EXPECT_EQ(std::string(label.bytes), c.expected);
    EXPECT_EQ(label.bytes[c.expected.size()], 0);
    EXPECT_TRUE(label.GuardIntact(static_cast<int>(c.expected.size()) + 1)) << "nothing written past the NUL";
}

INSTANTIATE_TEST_SUITE_P(Part15, LabelRuleTest,
                         ::testing::Combine(::testing::Values(Transport::Aspi, Transport::PassThrough),
                                            ::testing::ValuesIn(LabelCases())),
                         [](const ::testing::TestParamInfo<std::tuple<Transport, LabelCase>>& info) {
                             return std::string(std::get<0>(info.param) == Transport::Aspi ? "Aspi_"
                                                                                           : "PassThrough_") +
                                    std::get<1>(info.param).name;
                         });

// --- ASPI road ------------------------------------------------------------------

class AspiIdentifyTest : public IdentifyFixture {};

TEST_F(AspiIdentifyTest, RequestBlockIsExactlyAsTabled)
{
    SetUpRoad(Transport::Aspi, InquiryAnswer(31, kIdent));
    LabelBuffer label;
    CDIF_GetDeviceName(label.bytes, 200);
    std::vector<sim::Call> exec = ExecRequests();
    ASSERT_EQ(exec.size(), 1u);
    SRB_ExecSCSICmd sent = sim::BlockAs<SRB_ExecSCSICmd>(exec[0]);

    SRB_ExecSCSICmd expected;
    std::memset(&expected, 0, sizeof(expected));
    expected.SRB_Cmd = SC_EXEC_SCSI_CMD;
    expected.SRB_HaId = 0;
    expected.SRB_Flags = 0x08;
    expected.SRB_Target = 3;
    expected.SRB_Lun = 1;
    expected.SRB_BufLen = 36;
    expected.SRB_BufPointer = sent.SRB_BufPointer;
    expected.SRB_SenseLen = 14;
    expected.SRB_CDBLen = 6;
    const BYTE cdb[6] = {0x12, 0, 0, 0, 0x24, 0};
    std::memcpy(expected.CDBByte, cdb, 6);
    const uint8_t* e = reinterpret_cast<const uint8_t*>(&expected);
    EXPECT_EQ(Hex(exec[0].block), Hex(sim::Bytes(e, e + sizeof(expected))));
    EXPECT_EQ(sent.SRB_Flags, 0x08) << "SRB_DIR_IN alone";
    EXPECT_EQ(static_cast<void*>(sent.SRB_PostProc), nullptr) << "no event"; // a copy: the block is packed
    EXPECT_EQ(Hex(exec[0].cdb), "12 00 00 00 24 00");
    EXPECT_EQ(reinterpret_cast<uintptr_t>(sent.SRB_BufPointer) % 16, 0u) << "aligned data buffer";
    EXPECT_EQ(sim::CountCalls("CreateEventA"), 0);
    EXPECT_EQ(sim::CountCalls("WaitForSingleObject"), 0);
    EXPECT_EQ(sim::CountCalls("Sleep"), 0) << "completed at once: no poll";
    EXPECT_EQ(std::string(label.bytes), kIdent);
}

TEST_F(AspiIdentifyTest, PollsWithSleep20UntilTheStatusLeavesPending)
{
    SetUpRoad(Transport::Aspi, InquiryAnswer(31, kIdent));
    sim::AspiDevice* d = sim::FindAspiDevice(0, 3, 1);
    d->pending = true;
    d->pollsBeforeCompletion = 3; // the library's thread posts the status during the third Sleep
    LabelBuffer label;
    CDIF_GetDeviceName(label.bytes, 200);
    EXPECT_EQ(sim::CallsTo("SendASPI32Command").back().result, SS_PENDING);
    std::vector<sim::Call> sleeps = sim::CallsTo("Sleep");
    ASSERT_EQ(sleeps.size(), 3u) << "one Sleep per pending read, the status read afresh after each";
    for (const sim::Call& s : sleeps) {
        EXPECT_EQ(s.args[0], 20u);
    }
    EXPECT_EQ(sim::CompletionsDone(), 1);
    EXPECT_EQ(sim::CountCalls("WaitForSingleObject"), 0);
    EXPECT_EQ(std::string(label.bytes), kIdent) << "the data written by the other thread is used";
}

TEST_F(AspiIdentifyTest, PollsOnceWhenTheFirstSleepSeesTheStatus)
{
    SetUpRoad(Transport::Aspi, InquiryAnswer(31, kIdent));
    sim::AspiDevice* d = sim::FindAspiDevice(0, 3, 1);
    d->pending = true;
    d->pollsBeforeCompletion = 1;
    LabelBuffer label;
    CDIF_GetDeviceName(label.bytes, 200);
    EXPECT_EQ(sim::CountCalls("Sleep"), 1);
    EXPECT_EQ(std::string(label.bytes), kIdent);
}

TEST_F(AspiIdentifyTest, ErrorStatusWithoutDataGivesAnEmptyLabel)
{
    SetUpRoad(Transport::Aspi, sim::Bytes());
    sim::FindAspiDevice(0, 3, 1)->finalStatus = sim::kStatusError;
    LabelBuffer label;
    std::strcpy(label.bytes, "previous");
    CDIF_GetDeviceName(label.bytes, 200);
    EXPECT_EQ(label.bytes[0], 0) << "the label rule runs on the zeroed buffer";
}

TEST_F(AspiIdentifyTest, ErrorStatusWithDataStillNamesTheDevice)
{
    SetUpRoad(Transport::Aspi, InquiryAnswer(31, kIdent));
    sim::AspiDevice* d = sim::FindAspiDevice(0, 3, 1);
    d->finalStatus = sim::kStatusError;
    d->pending = true;
    LabelBuffer label;
    CDIF_GetDeviceName(label.bytes, 200);
    EXPECT_EQ(std::string(label.bytes), kIdent) << "the final status is not tested";
}

TEST_F(AspiIdentifyTest, StaleDataOfAnEarlierCallIsNotReused)
{
    SetUpRoad(Transport::Aspi, InquiryAnswer(31, kIdent));
    LabelBuffer first;
    CDIF_GetDeviceName(first.bytes, 200);
    ASSERT_EQ(std::string(first.bytes), kIdent);
    sim::FindAspiDevice(0, 3, 1)->inquiry.clear();
    LabelBuffer second;
    CDIF_GetDeviceName(second.bytes, 200);
    EXPECT_EQ(second.bytes[0], 0) << "the data buffer is zeroed before every request";
}

TEST_F(AspiIdentifyTest, LabelIsCutToTheBuffer)
{
    SetUpRoad(Transport::Aspi, InquiryAnswer(31, kIdent));
    LabelBuffer label;
    CDIF_GetDeviceName(label.bytes, 10);
    EXPECT_EQ(std::string(label.bytes), kIdent.substr(0, 9));
    EXPECT_TRUE(label.GuardIntact(10));
}

// --- pass-through road ----------------------------------------------------------

class PassThroughIdentifyTest : public IdentifyFixture {};

TEST_F(PassThroughIdentifyTest, RecordIsExactlyAsTabled)
{
    SetUpRoad(Transport::PassThrough, InquiryAnswer(31, kIdent));
    LabelBuffer label;
    CDIF_GetDeviceName(label.bytes, 200);
    EXPECT_EQ(std::string(label.bytes), kIdent);

    std::vector<sim::Call> opens = sim::CallsTo("CreateFileA");
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].text, "\\\\.\\E:");
    EXPECT_EQ(opens[0].args, (std::vector<uint64_t>{GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, 0,
                                                      OPEN_EXISTING, 0, 0}));
    std::vector<sim::Call> ioctls = sim::CallsTo("DeviceIoControl");
    ASSERT_EQ(ioctls.size(), 1u);
    const sim::Call& io = ioctls[0];
    EXPECT_EQ(io.args[0], opens[0].result);
    EXPECT_EQ(io.args[1], 0x4D014u);
    EXPECT_EQ(io.args[2], io.args[4]);
    EXPECT_EQ(io.args[3], sizeof(CdifPassThroughRequest));
    EXPECT_EQ(io.args[5], sizeof(CdifPassThroughRequest));
    EXPECT_NE(io.args[6], 0u);
    EXPECT_EQ(io.args[7], 0u);

    CdifPassThroughRequest sent = sim::BlockAs<CdifPassThroughRequest>(io);
    CdifPassThroughRequest expected;
    std::memset(&expected, 0, sizeof(expected));
    expected.sptd.Length = sizeof(SCSI_PASS_THROUGH_DIRECT);
    expected.sptd.CdbLength = 6;
    expected.sptd.SenseInfoLength = 24;
    expected.sptd.DataIn = SCSI_IOCTL_DATA_IN;
    expected.sptd.DataTransferLength = 512;
    expected.sptd.TimeOutValue = 10;
    expected.sptd.DataBuffer = sent.sptd.DataBuffer;
    expected.sptd.SenseInfoOffset = offsetof(CdifPassThroughRequest, senseArea);
    const BYTE cdb[6] = {0x12, 0, 0, 0, 0x24, 0};
    std::memcpy(expected.sptd.Cdb, cdb, 6);
    const uint8_t* e = reinterpret_cast<const uint8_t*>(&expected);
    EXPECT_EQ(Hex(io.block), Hex(sim::Bytes(e, e + sizeof(expected))));
    EXPECT_EQ(Hex(io.cdb), "12 00 00 00 24 00");
    EXPECT_EQ(reinterpret_cast<uintptr_t>(sent.sptd.DataBuffer) % 16, 0u);

    std::vector<sim::Call> closes = sim::CallsTo("CloseHandle");
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].args[0], opens[0].result);
    EXPECT_EQ(sim::CountCalls("SendASPI32Command"), 0);
}

TEST_F(PassThroughIdentifyTest, AnyTransportOtherThanAspiTakesThisRoad)
{
    SetUpRoad(Transport::PassThrough, InquiryAnswer(31, kIdent));
    cdifState.transport = static_cast<CdifTransport>(7);
    LabelBuffer label;
    CDIF_GetDeviceName(label.bytes, 200);
    EXPECT_EQ(std::string(label.bytes), kIdent);
    EXPECT_EQ(sim::CountCalls("DeviceIoControl"), 1);
}

TEST_F(PassThroughIdentifyTest, OpenFailingLeavesTheBufferUnchanged)
{
    SetUpRoad(Transport::PassThrough, InquiryAnswer(31, kIdent));
    sim::FindDrive('E')->opens = false;
    LabelBuffer label('\x5A');
    LabelBuffer before('\x5A');
    CDIF_GetDeviceName(label.bytes, 200);
    EXPECT_EQ(std::memcmp(label.bytes, before.bytes, sizeof(label.bytes)), 0) << "unchanged byte for byte";
    EXPECT_EQ(sim::CountCalls("DeviceIoControl"), 0);
    EXPECT_EQ(sim::CountCalls("CloseHandle"), 0);
}

TEST_F(PassThroughIdentifyTest, DeviceIoControlFailingLeavesTheBufferUnchanged)
{
    SetUpRoad(Transport::PassThrough, InquiryAnswer(31, kIdent));
    sim::FindDrive('E')->ioctlResult = FALSE;
    LabelBuffer label('\x5A');
    std::strcpy(label.bytes, "01) earlier name");
    LabelBuffer before('\x5A');
    std::strcpy(before.bytes, "01) earlier name");
    CDIF_GetDeviceName(label.bytes, 200);
    EXPECT_EQ(std::memcmp(label.bytes, before.bytes, sizeof(label.bytes)), 0) << "unchanged byte for byte";
    EXPECT_EQ(sim::CountCalls("CloseHandle"), 1) << "closed whatever DeviceIoControl returned";
}

TEST_F(PassThroughIdentifyTest, SuccessWithCheckConditionAndNoDataGivesAnEmptyLabel)
{
    SetUpRoad(Transport::PassThrough, sim::Bytes());
    sim::FindDrive('E')->scsiStatus = 0x02;
    LabelBuffer label;
    std::strcpy(label.bytes, "previous");
    CDIF_GetDeviceName(label.bytes, 200);
    EXPECT_EQ(label.bytes[0], 0);
}

struct CutCase {
    int labelSize;
    size_t expectedLength;
};

void PrintTo(const CutCase& c, std::ostream* os)
{
    *os << "labelSize " << c.labelSize;
}

class LongLabelTest : public IdentifyFixture, public ::testing::WithParamInterface<CutCase> {};

TEST_P(LongLabelTest, IsCutToLabelSizeLessOne)
{
    // Additional length 255 and 255 printable bytes from byte 8: more than the
    // 36 asked for, which the 512-byte transfer lets through.
    std::string text;
    for (int i = 0; i < 255; i++) {
        text.push_back(static_cast<char>('!' + i % 90));
    }
    SetUpRoad(Transport::PassThrough, InquiryAnswer(255, text));
    LabelBuffer label;
    CDIF_GetDeviceName(label.bytes, GetParam().labelSize);
    EXPECT_EQ(std::string(label.bytes), text.substr(0, GetParam().expectedLength));
    EXPECT_TRUE(label.GuardIntact(GetParam().labelSize)) << "nothing past the buffer";
}

INSTANTIATE_TEST_SUITE_P(Part15, LongLabelTest,
                         ::testing::Values(CutCase{200, 199}, CutCase{10, 9}, CutCase{1, 0},
                                           CutCase{253, 252}, CutCase{300, 252}));

} // namespace
