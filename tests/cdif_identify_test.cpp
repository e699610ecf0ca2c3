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

// The standard answer that names the text, as a drive gives it, with its
// additional length set to n.
sim::Bytes Named(const std::string& text, uint8_t n = 31)
{
    SimDrive drive;
    SimDrive_Reset(&drive);
    EXPECT_TRUE(SimDrive_SetName(&drive, text.c_str())) << text;
    // The label may take n - 3 characters, those of bytes 8 to n + 4. The default 31 gives 28,
    // bytes 8 to 35, which is exactly the length of kIdent.
    drive.inquiry[CDIF_INQUIRY_ADDITIONAL_LENGTH_BYTE] = n;
    return AnswerBytes(drive.inquiry, drive.inquiryLength);
}

struct LabelCase {
    const char* name;
    sim::Bytes answer;
    std::string expected;
};

void PrintTo(const LabelCase& c, std::ostream* os)
{
    *os << c.name;
}

// The cases pin down one rule: skip unprintable bytes from byte 8 on, then copy up to n - 3
// characters, stopping early at a zero byte. A zero therefore means two things, skipped before the
// first printable byte and the end of the label after it.
std::vector<LabelCase> LabelCases()
{
    std::vector<LabelCase> cases;
    cases.push_back({"Typical28Characters", Named(kIdent), kIdent});
    // A length of 91 would allow 88 characters, but the text ends at byte 35 and the zero behind
    // it stops the copy.
    cases.push_back({"LongerStatedLengthStopsAtTheZeroAt36", Named(kIdent, 91), kIdent});
    {
        sim::Bytes a = Named(kIdent);
        // These two bytes replace the V and the E, so the label starts at byte 10 with the N.
        a[8] = 0x01;
        a[9] = 0x1F;
        cases.push_back({"ControlBytesAt8And9Skipped", a, kIdent.substr(2)});
    }
    {
        sim::Bytes a = Named(kIdent);
        // Bytes 11 to 15 follow the printable VEN, so the first zero ends the label and the
        // product name from byte 16 on is lost.
        a[11] = 0;
        a[12] = 0;
        a[13] = 0;
        a[14] = 0;
        a[15] = 0;
        cases.push_back({"VendorPaddedWithNulsEndsTheLabel", a, "VEN"});
    }
    {
        sim::Bytes a = Named(kIdent);
        // Here the zeros come before any printable byte, so they are skipped and the label starts
        // at byte 16 with the product name.
        for (int i = 8; i < 16; i++) {
            a[static_cast<size_t>(i)] = 0;
        }
        cases.push_back({"VendorOfEightNulsSkippedWhole", a, kIdent.substr(8)});
    }
    {
        // The literal is split after \xFF because a hex escape takes in every hex digit that
        // follows, and A to E are hex digits. Bytes from 0x80 up are negative where char is
        // signed, so a signed comparison with the space would wrongly skip them.
        std::string high = "\x80\xA9\xFF" "ABCDE" "PRODUCT NAME    1.00";
        cases.push_back({"HighBytesCopiedUnchanged", Named(high), high});
    }
    // With n below 4 the stated answer ends before byte 8, so no character is left, although the
    // text itself is there.
    for (uint8_t n = 0; n <= 3; n++) {
        static const char* names[] = {"AdditionalLength0", "AdditionalLength1", "AdditionalLength2",
                                      "AdditionalLength3"};
        cases.push_back({names[n], Named(kIdent, n), ""});
    }
    // The smallest length that gives any text: 4 - 3 = 1, byte 8 alone.
    cases.push_back({"AdditionalLength4GivesOneCharacter", Named(kIdent, 4), "V"});
    // 10 - 3 = 7 characters: the six letters and one of the two padding spaces. The trailing space
    // stays, so the label is not trimmed.
    cases.push_back({"AdditionalLength10GivesSeven", Named(kIdent, 10), "VENDOR "});
    cases.push_back({"NoPrintableByteGivesEmpty", Named(std::string(28, '\x1F')), ""});
    cases.push_back({"AllZeroAnswerGivesEmpty", sim::Bytes(36, 0), ""});
    {
        // Skipped bytes do not reduce the count: n = 10 gives 7 characters from byte 12.
        sim::Bytes a = Named(kIdent, 10);
        // The label runs over bytes 12 to 18, past byte 14, where the stated length of 10 ends.
        a[8] = a[9] = a[10] = a[11] = 0x0A;
        cases.push_back({"SkippedBytesDoNotReduceTheCount", a, "OR  PRO"});
    }
    return cases;
}

enum class Transport { Aspi, PassThrough };

class IdentifyTest : public CdifTest {
protected:
    // Two devices, the second one named, and as more fixture lines say;
    // the second is selected.
    void SetUpDevices(Transport transport, const sim::Bytes& answer, const std::string& secondLines = "")
    {
        // Both fixtures have two devices, so index 1 is valid under either transport: ASPI 0 3 1
        // or drive E. Only the second gets the answer, so asking the wrong device shows up as a
        // wrong label.
        std::string devices =
            transport == Transport::Aspi ? "device 0 1 0\ndevice 0 3 1\n" : "drive d d.dev\ndrive e e.dev\n";
        // Order matters: the inquiry line and secondLines come last, so they describe the second
        // device.
        ASSERT_EQ(sim::LoadFixture(devices + HexLine("inquiry", answer) + secondLines), 1);
        ASSERT_EQ(CDIF_Init(), 1);
        // Without this check a fixture that led to the other transport could pass while testing
        // the wrong path.
        ASSERT_EQ(cdifState.transport,
                  transport == Transport::Aspi ? CDIF_TRANSPORT_ASPI : CDIF_TRANSPORT_PASSTHROUGH);
        cdifState.selectedIndex = 1;
    }
    void TearDown() override
    {
        // Runs also when an ASSERT ended the test body early, so the tests need no shutdown of
        // their own. The library is shut down before the base fixture is torn down.
        CDIF_Shutdown();
        CdifTest::TearDown();
    }
};

// A label buffer with guard bytes behind it.
struct LabelBuffer {
    // The largest label size a test passes is 300, which leaves at least 64 bytes to catch a write
    // past the end.
    char bytes[300 + 64];
    explicit LabelBuffer(char fill = '\xCC') { std::memset(bytes, fill, sizeof(bytes)); }
    // A label that an earlier call left, and the fill behind it.
    LabelBuffer(char fill, const char* earlier) : LabelBuffer(fill) { std::strcpy(bytes, earlier); }
    // Takes the index of the first byte that must be untouched. It looks for 0xCC, so it suits
    // only a buffer made with the default fill; those filled with 0x5A are compared with a twin
    // instead.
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

class LabelRuleTest : public IdentifyTest,
                      public ::testing::WithParamInterface<std::tuple<Transport, LabelCase>> {};

TEST_P(LabelRuleTest, LabelFromTheAnswer)
{
    const LabelCase& c = std::get<1>(GetParam());
    SetUpDevices(std::get<0>(GetParam()), c.answer);
    LabelBuffer label;
    CDIF_GetDeviceName(label.bytes, 200);
    EXPECT_EQ(std::string(label.bytes), c.expected);
    EXPECT_EQ(label.bytes[c.expected.size()], 0);
    // The guard starts right behind the NUL, not at 200, so padding the rest of the buffer with
    // zeros would fail as well.
    EXPECT_TRUE(label.GuardIntact(static_cast<int>(c.expected.size()) + 1)) << "nothing written past the NUL";
}

INSTANTIATE_TEST_SUITE_P(BothTransports, LabelRuleTest,
                         ::testing::Combine(::testing::Values(Transport::Aspi, Transport::PassThrough),
                                            ::testing::ValuesIn(LabelCases())),
                         [](const ::testing::TestParamInfo<std::tuple<Transport, LabelCase>>& info) {
                             // Each case appears once per transport, and the prefix keeps the two
                             // test names apart, as GoogleTest requires.
                             return std::string(std::get<0>(info.param) == Transport::Aspi ? "Aspi_"
                                                                                           : "PassThrough_") +
                                    std::get<1>(info.param).name;
                         });

// --- ASPI ------------------------------------------------------------------------

class AspiIdentifyTest : public IdentifyTest {};

TEST_F(AspiIdentifyTest, RequestBlockIsExact)
{
    SetUpDevices(Transport::Aspi, Named(kIdent));
    LabelBuffer label;
    // Dirtied last, just before the call, so that a field of the request left unset shows 0xA5
    // instead of a zero that happened to be there.
    DirtyStack(0xA5);
    CDIF_GetDeviceName(label.bytes, 200);
    std::vector<sim::Call> exec = ExecRequests();
    ASSERT_EQ(exec.size(), 1u);
    // The data buffer's address is chosen inside the library and cannot be predicted, so it is
    // taken from the sent block and put into the expected one. The rest of the block is compared
    // with independent values.
    SRB_ExecSCSICmd sent = sim::BlockAs<SRB_ExecSCSICmd>(exec[0]);

    // The length appears twice and must agree: 36 as the size of the data buffer and 0x24, which
    // is 36, in the command bytes.
    EXPECT_EQ(Hex(exec[0].block), Hex(ExpectedAspiRequest(0, 3, 1, 0x08, 36, sent.SRB_BufPointer,
                                                          {0x12, 0, 0, 0, 0x24, 0}, nullptr)));
    EXPECT_EQ(sent.SRB_Flags, 0x08) << "SRB_DIR_IN alone";
    EXPECT_EQ(static_cast<void*>(sent.SRB_PostProc), nullptr) << "no event"; // a copy: the block is packed
    EXPECT_EQ(Hex(exec[0].cdb), "12 00 00 00 24 00");
    EXPECT_EQ(sim::CountCalls("CreateEventA"), 0);
    EXPECT_EQ(sim::CountCalls("WaitForSingleObject"), 0);
    EXPECT_EQ(sim::CountCalls("Sleep"), 0) << "completed at once: no poll";
    EXPECT_EQ(std::string(label.bytes), kIdent);
}

// A pending request: one Sleep(20) per read of a pending status, the status
// read afresh after each, and the data the library's thread wrote is used.
struct PollCase {
    const char* name;
    int polls; // the library posts the status during this Sleep
};

void PrintTo(const PollCase& c, std::ostream* os)
{
    *os << c.name;
}

class AspiPollTest : public IdentifyTest, public ::testing::WithParamInterface<PollCase> {};

TEST_P(AspiPollTest, SleepsTwentyMillisecondsUntilTheStatusLeavesPending)
{
    // Each poll sleeps 20 ms: the drive takes exactly that many.
    SetUpDevices(Transport::Aspi, Named(kIdent), "completion pending " + std::to_string(GetParam().polls * 20) + "\n");
    LabelBuffer label;
    CDIF_GetDeviceName(label.bytes, 200);
    // Shows that the polling path was really taken; back() picks the latest command, which is the
    // INQUIRY.
    EXPECT_EQ(sim::CallsTo("SendASPI32Command").back().result, SS_PENDING);
    std::vector<sim::Call> sleeps = sim::CallsTo("Sleep");
    // An exact count: three polls mean a drive that takes 60 ms and sleeps ending at 20, 40 and
    // 60. One more would mean sleeping again after the status had arrived.
    ASSERT_EQ(sleeps.size(), static_cast<size_t>(GetParam().polls));
    for (const sim::Call& sleep : sleeps) {
        EXPECT_EQ(sleep.args[0], 20u);
    }
    EXPECT_EQ(sim::CompletionsDone(), 1);
    EXPECT_EQ(sim::CountCalls("WaitForSingleObject"), 0);
    EXPECT_EQ(std::string(label.bytes), kIdent) << "the data written by the other thread is used";
}

INSTANTIATE_TEST_SUITE_P(Polls, AspiPollTest,
                         ::testing::Values(PollCase{"PollsOnceWhenTheFirstSleepSeesTheStatus", 1},
                                           PollCase{"TwoPolls", 2},
                                           PollCase{"PollsUntilTheThirdSleep", 3},
                                           PollCase{"FourPolls", 4}),
                         [](const ::testing::TestParamInfo<PollCase>& info) { return info.param.name; });

// A drive slow over INQUIRY: the library returns SS_PENDING even though its
// commands otherwise complete at once, and the label waits for the answer.
TEST_F(AspiIdentifyTest, SlowInquiryIsPolledUntilItIsDone)
{
    SetUpDevices(Transport::Aspi, Named(kIdent), "completion immediate\ninquiry_delay 60\n");
    LabelBuffer label;
    CDIF_GetDeviceName(label.bytes, 200);
    EXPECT_EQ(sim::CallsTo("SendASPI32Command").back().result, SS_PENDING);
    EXPECT_EQ(sim::CountCalls("Sleep"), 3) << "60 ms in polls of 20";
    EXPECT_EQ(sim::CompletionsDone(), 1);
    EXPECT_EQ(std::string(label.bytes), kIdent);
}

TEST_F(AspiIdentifyTest, ErrorStatusWithoutDataGivesAnEmptyLabel)
{
    SetUpDevices(Transport::Aspi, sim::Bytes());
    // Replaces the whole simulated drive after CDIF_Init with one that has no name. The pending
    // completion matters: the error arrives only through polling, so the label is still built,
    // whereas an error returned at once leaves the caller's buffer alone.
    sim::FindAspiDevice(0, 3, 1)->drive = sim::FixtureDrive("inquiry_check 04 44 00\ncompletion pending 20\n");
    LabelBuffer label;
    // Planted so that an empty label can only come from a NUL the call wrote.
    std::strcpy(label.bytes, "previous");
    CDIF_GetDeviceName(label.bytes, 200);
    EXPECT_EQ(label.bytes[0], 0) << "the label rule runs on the zeroed buffer";
}

// SendASPI32Command's returned value is final unless it is SS_PENDING: an
// error gives no name, the caller's buffer as it was, and nothing is polled,
// also when the library left SRB_Status at SS_PENDING, as Wine's own does.
struct FinalReturnCase {
    const char* name;
    std::string drive; // fixture lines of the device, below its name
};

void PrintTo(const FinalReturnCase& c, std::ostream* os)
{
    *os << c.name;
}

class FinalReturnTest : public IdentifyTest, public ::testing::WithParamInterface<FinalReturnCase> {};

TEST_P(FinalReturnTest, ErrorGivesNoNameAtOnce)
{
    SetUpDevices(Transport::Aspi, Named(kIdent), GetParam().drive);
    // Counted after the set-up, so that only requests made by CDIF_GetDeviceName enter the
    // difference.
    size_t before = ExecRequests().size();
    LabelBuffer label('\x5A', "01) earlier name");
    // An untouched twin with the same fill and text. Comparing all the bytes also catches a write
    // behind the earlier name's NUL, which a string comparison would miss.
    LabelBuffer expected('\x5A', "01) earlier name");
    CDIF_GetDeviceName(label.bytes, 200);
    EXPECT_EQ(std::memcmp(label.bytes, expected.bytes, sizeof(label.bytes)), 0) << "unchanged byte for byte";
    EXPECT_EQ(ExecRequests().size() - before, 1u);
    EXPECT_EQ(sim::CountCalls("Sleep"), 0) << "no poll";
}

// The two unwritten cases would poll if the code looked at SRB_Status instead of the returned
// value. The last one has no completion line, so its error is the returned value itself.
INSTANTIATE_TEST_SUITE_P(Returns, FinalReturnTest,
                         ::testing::Values(FinalReturnCase{"StatusUnwrittenAsWineDoes", "aspi_fault always e0 unwritten\n"},
                                           FinalReturnCase{"NoDeviceUnwritten", "aspi_fault always 82 unwritten\n"},
                                           FinalReturnCase{"AbortedAndWritten", "aspi_fault always 02\n"},
                                           FinalReturnCase{"CheckConditionAtOnce", "inquiry_check 04 44 00\n"}),
                         [](const ::testing::TestParamInfo<FinalReturnCase>& info) { return info.param.name; });

TEST_F(AspiIdentifyTest, ErrorStatusWithDataStillNamesTheDevice)
{
    // The same check condition as in CheckConditionAtOnce, but pending: the send returns
    // SS_PENDING, polling ends on the error status, and the transferred data is used all the same.
    SetUpDevices(Transport::Aspi, Named(kIdent), "inquiry_check 04 44 00\ncompletion pending\n");
    LabelBuffer label;
    CDIF_GetDeviceName(label.bytes, 200);
    EXPECT_EQ(std::string(label.bytes), kIdent) << "the final status is not tested";
}

TEST_F(AspiIdentifyTest, StaleDataOfAnEarlierCallIsNotReused)
{
    SetUpDevices(Transport::Aspi, Named(kIdent));
    LabelBuffer first;
    CDIF_GetDeviceName(first.bytes, 200);
    ASSERT_EQ(std::string(first.bytes), kIdent);
    // The same device now answers INQUIRY with nothing.
    sim::FindAspiDevice(0, 3, 1)->drive = sim::FixtureDrive("");
    LabelBuffer second;
    CDIF_GetDeviceName(second.bytes, 200);
    EXPECT_EQ(second.bytes[0], 0) << "the data buffer is zeroed before every request";
}

TEST_F(AspiIdentifyTest, LabelIsCutToTheBuffer)
{
    SetUpDevices(Transport::Aspi, Named(kIdent));
    LabelBuffer label;
    // A size of 10 leaves room for nine characters and the NUL, so the label is "VENDOR  P".
    CDIF_GetDeviceName(label.bytes, 10);
    EXPECT_EQ(std::string(label.bytes), kIdent.substr(0, 9));
    EXPECT_TRUE(label.GuardIntact(10));
}

// --- pass-through ----------------------------------------------------------------

class PassThroughIdentifyTest : public IdentifyTest {};

TEST_F(PassThroughIdentifyTest, RecordIsExact)
{
    SetUpDevices(Transport::PassThrough, Named(kIdent));
    LabelBuffer label;
    // Any member of the record that is not set explicitly would carry 0xA5 into the comparison
    // below.
    DirtyStack(0xA5);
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
    // One record serves as both input and output buffer, with the same size each way, so the
    // status the driver returns lands in the record that was sent.
    EXPECT_EQ(io.args[2], io.args[4]);
    EXPECT_EQ(io.args[3], sizeof(CdifPassThroughRequest));
    EXPECT_EQ(io.args[5], sizeof(CdifPassThroughRequest));
    // DeviceIoControl needs a place for the byte count when no OVERLAPPED is given, and the next
    // check shows that none is.
    EXPECT_NE(io.args[6], 0u);
    EXPECT_EQ(io.args[7], 0u);

    CdifPassThroughRequest sent = sim::BlockAs<CdifPassThroughRequest>(io);
    // Two lengths differ on purpose here: the transfer allows 512 bytes while the command asks for
    // 0x24, that is 36. The buffer address is again taken from the sent record.
    EXPECT_EQ(Hex(io.block), Hex(ExpectedPassThroughRecord(512, sent.sptd.DataBuffer, {0x12, 0, 0, 0, 0x24, 0})));
    EXPECT_EQ(Hex(io.cdb), "12 00 00 00 24 00");

    std::vector<sim::Call> closes = sim::CallsTo("CloseHandle");
    ASSERT_EQ(closes.size(), 1u);
    // The handle opened for this one request is the one that gets closed, so no volume handle
    // stays open between calls.
    EXPECT_EQ(closes[0].args[0], opens[0].result);
    EXPECT_EQ(sim::CountCalls("SendASPI32Command"), 0);
}

TEST_F(PassThroughIdentifyTest, AnyTransportOtherThanAspiUsesPassThrough)
{
    SetUpDevices(Transport::PassThrough, Named(kIdent));
    // Changed only after CDIF_Init, so the drive list is still the pass-through one. The value
    // shows that the choice is ASPI or else pass-through, not a test for each known transport.
    cdifState.transport = static_cast<CdifTransport>(7);
    LabelBuffer label;
    CDIF_GetDeviceName(label.bytes, 200);
    EXPECT_EQ(std::string(label.bytes), kIdent);
    EXPECT_EQ(sim::CountCalls("DeviceIoControl"), 1);
}

// The open failing, the driver refusing the request, and the drive ending
// INQUIRY with a status other than GOOD: the caller's buffer keeps what it
// held, byte for byte, whatever the drive transferred, and a handle that
// was opened is closed.
struct UnaskedCase {
    const char* name;
    std::string drive; // fixture lines of the drive, below its name
    int requests;      // DeviceIoControl calls
    int closes;        // CloseHandle calls
};

void PrintTo(const UnaskedCase& c, std::ostream* os)
{
    *os << c.name;
}

class UnaskedDriveTest : public IdentifyTest, public ::testing::WithParamInterface<UnaskedCase> {};

TEST_P(UnaskedDriveTest, LeavesTheBufferUnchanged)
{
    const UnaskedCase& c = GetParam();
    // The drive has a full name to give, so a label built in spite of the failure would change the
    // buffer and be noticed.
    SetUpDevices(Transport::PassThrough, {}, "name " + kIdent + "\n" + c.drive);
    LabelBuffer label('\x5A', "01) earlier name");
    LabelBuffer before('\x5A', "01) earlier name");
    CDIF_GetDeviceName(label.bytes, 200);
    EXPECT_EQ(std::memcmp(label.bytes, before.bytes, sizeof(label.bytes)), 0) << "unchanged byte for byte";
    // Together the counts show how far the call got: 0 and 0 when the open failed, 1 and 1 when
    // the request was sent and the handle closed after it.
    EXPECT_EQ(sim::CountCalls("DeviceIoControl"), c.requests);
    EXPECT_EQ(sim::CountCalls("CloseHandle"), c.closes) << "closed whatever DeviceIoControl returned";
}

// Unlike a polled ASPI request, pass-through does test the final status: the same check condition
// 04 44 00 leaves the buffer unchanged here.
INSTANTIATE_TEST_SUITE_P(Failures, UnaskedDriveTest,
                         ::testing::Values(UnaskedCase{"OpenFailing", "volume_fails always\n", 0, 0},
                                           UnaskedCase{"DriverRefusing", "driver_refuses always\n", 1, 1},
                                           UnaskedCase{"CheckCondition", "inquiry_check 04 44 00\n", 1, 1},
                                           UnaskedCase{"Busy", "inquiry_status 08\n", 1, 1}),
                         [](const ::testing::TestParamInfo<UnaskedCase>& info) { return info.param.name; });

// The whole data buffer is cleared before the request, whatever the stack
// held: an answer shorter than the stated length, or none at all, gives
// what zeros give.
struct ClearedCase {
    const char* name;
    sim::Bytes answer;
    std::string expected;
};

void PrintTo(const ClearedCase& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<ClearedCase> ClearedCases()
{
    sim::Bytes fiveBytes = Named(kIdent);
    // Byte 4 still states 31, so the label rule looks at bytes 8 to 35; they read as zeros only if
    // the buffer was cleared.
    fiveBytes.resize(5); // the additional length, and no text
    return {
        {"NoAnswer", sim::Bytes(), ""},
        {"LengthWithoutText", fiveBytes, ""},
        {"LongerStatedLengthEndsAt36", Named(kIdent, 91), kIdent},
    };
}

// A drive that sends less of its answer than it announces: the label holds
// what arrived, and no more.
class ShortInquiryTest : public IdentifyTest, public ::testing::WithParamInterface<Transport> {};

TEST_P(ShortInquiryTest, LabelFromWhatArrivedOnly)
{
    // Bytes 0 to 19 arrive, which gives "VENDOR  PROD". The stated length still allows 28
    // characters, so it is the cleared byte 20 that ends the label.
    SetUpDevices(GetParam(), Named(kIdent), "inquiry_sends 20\n");
    LabelBuffer label;
    CDIF_GetDeviceName(label.bytes, 200);
    EXPECT_EQ(std::string(label.bytes), kIdent.substr(0, 12)) << "bytes 8 to 19";
}

INSTANTIATE_TEST_SUITE_P(BothTransports, ShortInquiryTest, ::testing::Values(Transport::Aspi, Transport::PassThrough),
                         [](const ::testing::TestParamInfo<Transport>& info) {
                             return std::string(info.param == Transport::Aspi ? "Aspi" : "PassThrough");
                         });

class ClearedBufferTest : public IdentifyTest,
                          public ::testing::WithParamInterface<std::tuple<Transport, ClearedCase>> {};

TEST_P(ClearedBufferTest, WhateverTheStackHeld)
{
    const ClearedCase& c = std::get<1>(GetParam());
    SetUpDevices(std::get<0>(GetParam()), c.answer);
    LabelBuffer label;
    // A printable fill: any byte left uncleared would appear in the label as a Q instead of being
    // skipped.
    DirtyStack('Q');
    CDIF_GetDeviceName(label.bytes, 200);
    EXPECT_EQ(std::string(label.bytes), c.expected);
}

INSTANTIATE_TEST_SUITE_P(BothTransports, ClearedBufferTest,
                         ::testing::Combine(::testing::Values(Transport::Aspi, Transport::PassThrough),
                                            ::testing::ValuesIn(ClearedCases())),
                         [](const ::testing::TestParamInfo<std::tuple<Transport, ClearedCase>>& info) {
                             return std::string(std::get<0>(info.param) == Transport::Aspi ? "Aspi_"
                                                                                           : "PassThrough_") +
                                    std::get<1>(info.param).name;
                         });

// The expected length is the smaller of labelSize - 1 and the 252 characters that the additional
// length allows.
struct CutCase {
    int labelSize;
    size_t expectedLength;
};

void PrintTo(const CutCase& c, std::ostream* os)
{
    *os << "labelSize " << c.labelSize;
}

class LongLabelTest : public IdentifyTest, public ::testing::WithParamInterface<CutCase> {};

TEST_P(LongLabelTest, IsCutToLabelSizeLessOne)
{
    // Additional length 255 and 255 printable bytes from byte 8: more than the
    // 36 asked for, which the 512-byte transfer lets through.
    std::string text;
    for (int i = 0; i < 255; i++) {
        // Runs from '!' to 'z' and starts again, so no byte is zero or a control character that
        // could end or shift the label.
        text.push_back(static_cast<char>('!' + i % 90));
    }
    // 8 + 255 = 263 bytes, which fits in the 512-byte transfer.
    sim::Bytes answer(CDIF_INQUIRY_IDENTIFICATION_BYTE + text.size(), 0);
    answer[0] = DTYPE_CDROM;
    // The largest value a byte can hold; it allows 255 - 3 = 252 characters, so the last three of
    // the text are never used.
    answer[CDIF_INQUIRY_ADDITIONAL_LENGTH_BYTE] = 255;
    for (size_t i = 0; i < text.size(); i++) {
        answer[CDIF_INQUIRY_IDENTIFICATION_BYTE + i] = static_cast<uint8_t>(text[i]);
    }
    SetUpDevices(Transport::PassThrough, answer);
    LabelBuffer label;
    CDIF_GetDeviceName(label.bytes, GetParam().labelSize);
    EXPECT_EQ(std::string(label.bytes), text.substr(0, GetParam().expectedLength));
    EXPECT_TRUE(label.GuardIntact(GetParam().labelSize)) << "nothing past the buffer";
}

// Size 1 has room for the NUL alone, and 253 fits the 252 characters exactly. At 300 the stated
// length sets the limit, not the buffer.
INSTANTIATE_TEST_SUITE_P(LabelSizes, LongLabelTest,
                         ::testing::Values(CutCase{200, 199}, CutCase{10, 9}, CutCase{1, 0},
                                           CutCase{253, 252}, CutCase{300, 252}));

} // namespace
