// READ TOC with its three attempts, the parse into the track table,
// and the accessors with their guards and the MSF conversion.
#include "test_support.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <tuple>
#include <vector>

using namespace testsupport;

namespace {

PackedMsf Msf(unsigned m, unsigned s, unsigned f, unsigned flags)
{
    return (m << 24) | (s << 16) | (f << 8) | flags;
}

// Over both transports: one device, ASPI at 0/2/0 or pass-through on D:.
struct TransportCase {
    const char* name;
    bool passThrough;
};

void PrintTo(const TransportCase& c, std::ostream* os)
{
    *os << c.name;
}

const TransportCase kTransports[] = {{"Aspi", false}, {"PassThrough", true}};

// One device, over ASPI or the pass-through, whose disc each case describes before a read.
class OneDiscFixture : public CdifTest {
protected:
    void StartOn(bool passThrough)
    {
        passThrough_ = passThrough;
        ASSERT_EQ(sim::LoadFixture(passThrough ? "drive d d.dev\n" : "device 0 2 0\n"), 1);
        ASSERT_EQ(CDIF_Init(), 1);
        ASSERT_EQ(CDIF_GetDeviceCount(), 1);
    }
    void TearDown() override
    {
        CDIF_Shutdown();
        CdifTest::TearDown();
    }
    // The drive of the one device, to describe before a read.
    SimDrive* Disc() { return passThrough_ ? &sim::FindDrive('D')->drive : &sim::FindAspiDevice(0, 2, 0)->drive; }
    // Odd bytes as its READ TOC answer.
    void SetToc(const sim::Bytes& toc) { sim::PutAnswer(toc, Disc()->toc, &Disc()->tocLength); }
    // What a failing attempt still writes: the READ TOC answer of the disc the lines describe.
    void FailuresWrite(const std::string& disc)
    {
        SimDrive written = sim::FixtureDrive(disc);
        sim::PutAnswer(AnswerBytes(written.toc, written.tocLength), Disc()->tocFailureData,
                       &Disc()->tocFailureDataLength);
    }
    // A disc of count tracks numbered from first, each a data track when
    // data(track) says so and starting at lba(track), and its audio lead-out.
    void BuildDisc(int first, int count, int (*data)(int track), int (*lba)(int track), unsigned long leadout)
    {
        std::vector<SimTrack> tracks;
        for (int track = first; track < first + count; track++) {
            tracks.push_back({track, data(track), static_cast<unsigned long>(lba(track))});
        }
        ASSERT_TRUE(SimDrive_BuildToc(Disc(), tracks.data(), count, leadout, 0));
    }
    // The command blocks of the READ TOC attempts, with their transfer lengths.
    std::vector<std::pair<std::string, uint32_t>> Attempts()
    {
        std::vector<std::pair<std::string, uint32_t>> attempts;
        if (passThrough_) {
            for (const sim::Call& c : sim::CallsTo("DeviceIoControl")) {
                CdifPassThroughRequest r = sim::BlockAs<CdifPassThroughRequest>(c);
                attempts.push_back({Hex(c.cdb), r.sptd.DataTransferLength});
            }
        } else {
            for (const sim::Call& c : ExecRequests()) {
                SRB_ExecSCSICmd srb = sim::BlockAs<SRB_ExecSCSICmd>(c);
                attempts.push_back({Hex(c.cdb), srb.SRB_BufLen});
            }
        }
        return attempts;
    }
    // A table an earlier read left: tracks 2 to 4, every entry set.
    void PresetTable()
    {
        cdifState.firstTrack = 2;
        cdifState.lastTrack = 4;
        for (int k = 0; k < CDIF_TRACK_ENTRIES; k++) {
            cdifState.tracks[k] = {k == 0 ? 0 : 1000 + k, k % 2};
        }
    }
    bool OnPassThrough() const { return passThrough_; }
    void ExpectPresetTable()
    {
        EXPECT_EQ(CDIF_GetFirstTrack(), 2);
        EXPECT_EQ(CDIF_GetLastTrack(), 4);
        EXPECT_EQ(cdifState.tracks[0].lba, 0);
        for (int k = 1; k < CDIF_TRACK_ENTRIES; k++) {
            ASSERT_EQ(cdifState.tracks[k].lba, 1000 + k) << k;
            ASSERT_EQ(cdifState.tracks[k].audio, k % 2) << k;
        }
    }

private:
    bool passThrough_ = false;
};

class ReadTocTest : public OneDiscFixture, public ::testing::WithParamInterface<TransportCase> {
protected:
    void SetUp() override
    {
        OneDiscFixture::SetUp();
        StartOn(GetParam().passThrough);
    }
};

const std::pair<std::string, uint32_t> kReadToc = {"43 00 00 00 00 00 00 04 00 00 00 00", 1024};

TEST_P(ReadTocTest, TwoTrackDiscParses)
{
    *Disc() = sim::FixtureDrive(kTwoTrackDisc);
    EXPECT_EQ(CDIF_SelectDevice(0), 1);
    EXPECT_EQ(Attempts(), (std::vector<std::pair<std::string, uint32_t>>{kReadToc}));
    EXPECT_EQ(CDIF_GetLastTrack(), 2);
    EXPECT_EQ(CDIF_GetFirstTrack(), 1);
    EXPECT_EQ(cdifState.tracks[1].lba, 0);
    EXPECT_EQ(cdifState.tracks[1].audio, 1);
    EXPECT_EQ(cdifState.tracks[2].lba, 20000);
    EXPECT_EQ(cdifState.tracks[2].audio, 0);
    EXPECT_EQ(cdifState.tracks[3].lba, 69000);
    EXPECT_EQ(cdifState.tracks[3].audio, 1);
    EXPECT_EQ(CDIF_GetTrackMsf(1), 0x00020000u);
    EXPECT_EQ(CDIF_GetTrackMsf(2), 0x041C3204u);
    EXPECT_EQ(CDIF_GetTrackMsf(3), 0x0F160000u);
    EXPECT_EQ(CDIF_GetTrackLba(3), 69000);
    EXPECT_EQ(CDIF_GetTrackLba(4), 0);
    EXPECT_EQ(CDIF_GetTrackMsf(4), 0u);
    EXPECT_EQ(cdifState.tracks[0].lba, 0) << "entry 0 is never filled";
    EXPECT_EQ(cdifState.tracks[0].audio, 0);
}

TEST_P(ReadTocTest, LastTrackZeroFillsEntryOneOnly)
{
    PresetTable();
    // Last track 0 and the lead-out alone at 4500.
    SetToc({0x00, 0x0A, 0x01, 0x00, 0x00, 0x10, 0xAA, 0x00, 0x00, 0x00, 0x11, 0x94});
    EXPECT_EQ(CDIF_SelectDevice(0), 1);
    EXPECT_EQ(CDIF_GetLastTrack(), 0);
    EXPECT_EQ(CDIF_GetFirstTrack(), 1);
    EXPECT_EQ(cdifState.tracks[1].lba, 4500);
    EXPECT_EQ(cdifState.tracks[1].audio, 1);
    EXPECT_EQ(cdifState.tracks[2].lba, 1002) << "entries above L + 1 keep what they held";
    EXPECT_EQ(CDIF_GetTrackLba(2), 0) << "and the accessors do not reach them";
}

TEST_P(ReadTocTest, LastTrack127FailsWithoutTouchingTheTable)
{
    PresetTable();
    BuildDisc(1, 127, [](int) { return 0; }, [](int track) { return (track - 1) * 10; }, 1270);
    EXPECT_EQ(CDIF_SelectDevice(0), 0);
    ExpectPresetTable();
}

TEST_P(ReadTocTest, LastTrack126Parses)
{
    BuildDisc(1, 126, [](int track) { return (track - 1) % 2; }, [](int track) { return 100000 + track - 1; }, 100126);
    ASSERT_EQ(Disc()->tocLength, 1020);
    EXPECT_EQ(CDIF_SelectDevice(0), 1);
    EXPECT_EQ(CDIF_GetLastTrack(), 126);
    for (int k = 1; k <= 127; k++) {
        EXPECT_EQ(CDIF_GetTrackLba(k), 100000 + k - 1) << k;
        EXPECT_EQ(cdifState.tracks[k].audio, (k - 1) % 2 ? 0 : 1) << k;
    }
    EXPECT_EQ(CDIF_GetTrackLba(128), 0);
}

// A header that counts the two-track disc, and nothing after it.
const sim::Bytes kHeaderAlone = {0x00, 0x1A, 0x01, 0x02};

// ASPI reports no count of the bytes that came in, so there the header
// alone decides and what the drive did not send reads as zero, never as an
// earlier attempt's bytes; the pass-through counts them and fails the read.
TEST_P(ReadTocTest, ShortResponseGivesZeroEntriesNotStaleBytes)
{
    PresetTable();
    // Attempt 1 fails after writing the two-track disc; the others "succeed"
    // with the header alone.
    SetToc(kHeaderAlone);
    Disc()->tocFailures = 1;
    FailuresWrite(kTwoTrackDisc);
    if (OnPassThrough()) {
        EXPECT_EQ(CDIF_SelectDevice(0), 0);
        ExpectPresetTable();
        return;
    }
    EXPECT_EQ(CDIF_SelectDevice(0), 1);
    EXPECT_EQ(CDIF_GetLastTrack(), 2);
    for (int k = 1; k <= 3; k++) {
        EXPECT_EQ(cdifState.tracks[k].lba, 0) << k;
        EXPECT_EQ(cdifState.tracks[k].audio, 1) << k;
    }
}

TEST_P(ReadTocTest, ShortResponseAfterAnEarlierFullReadGivesZeroEntries)
{
    *Disc() = sim::FixtureDrive(kTwoTrackDisc);
    ASSERT_EQ(CDIF_SelectDevice(0), 1);
    SetToc(kHeaderAlone);
    EXPECT_EQ(CDIF_SelectDevice(0), OnPassThrough() ? 0 : 1);
    EXPECT_EQ(CDIF_GetTrackLba(2), OnPassThrough() ? 20000 : 0);
    EXPECT_EQ(CDIF_GetTrackLba(3), OnPassThrough() ? 69000 : 0);
    EXPECT_EQ(cdifState.tracks[2].audio, OnPassThrough() ? 0 : 1);
}

// The response buffer and the command block are cleared before every
// attempt, whatever the stack held: a failing attempt that writes nothing,
// then a header alone, give zero entries (ASPI) and the exact command.
TEST_P(ReadTocTest, BufferAndCommandClearedWhateverTheStackHeld)
{
    SetToc(kHeaderAlone);
    Disc()->tocFailures = 1;
    DirtyStack(0xA5);
    EXPECT_EQ(CDIF_SelectDevice(0), OnPassThrough() ? 0 : 1);
    EXPECT_EQ(Attempts(), (std::vector<std::pair<std::string, uint32_t>>(OnPassThrough() ? 3 : 2, kReadToc)));
    if (OnPassThrough()) {
        return;
    }
    EXPECT_EQ(CDIF_GetFirstTrack(), 1);
    EXPECT_EQ(CDIF_GetLastTrack(), 2);
    for (int k = 1; k <= 3; k++) {
        EXPECT_EQ(cdifState.tracks[k].lba, 0) << k;
        EXPECT_EQ(cdifState.tracks[k].audio, 1) << k;
    }
}

TEST_P(ReadTocTest, ParsedLbaIsBigEndianAndSigned)
{
    // Track 1 with control 0x04 at 0xFFFFFFFF, the lead-out with control 0 at 0x01020304.
    SetToc({0x00, 0x12, 0x01, 0x01, 0x00, 0x04, 0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF,
            0x00, 0x00, 0xAA, 0x00, 0x01, 0x02, 0x03, 0x04});
    EXPECT_EQ(CDIF_SelectDevice(0), 1);
    EXPECT_EQ(CDIF_GetTrackLba(1), -1);
    EXPECT_EQ(cdifState.tracks[1].audio, 0) << "bit 2 alone decides: 0x04 is data";
    EXPECT_EQ(CDIF_GetTrackLba(2), 0x01020304);
    EXPECT_EQ(cdifState.tracks[2].audio, 1);
}

// A disc of tracks 3 to 5 read after a disc of tracks 1 to 8: entries 3 to 6
// hold the new disc, entries 1 and 2 are zero, and the accessors reach
// nothing of the earlier disc above the new lead-out.
TEST_P(ReadTocTest, DiscFromThreeAfterALongerDiscFromOne)
{
    BuildDisc(1, 8, [](int) { return 0; }, [](int track) { return 1000 * track; }, 90000);
    ASSERT_EQ(CDIF_SelectDevice(0), 1);
    ASSERT_EQ(CDIF_GetTrackLba(1), 1000);

    *Disc() = sim::FixtureDrive("track 3 audio 0\ntrack 4 audio 15000\ntrack 5 data 30000\nleadout 60000\n");
    EXPECT_EQ(CDIF_SelectDevice(0), 1);
    EXPECT_EQ(CDIF_GetFirstTrack(), 3);
    EXPECT_EQ(CDIF_GetLastTrack(), 5);
    for (int k = 0; k <= 2; k++) {
        EXPECT_EQ(cdifState.tracks[k].lba, 0) << k;
        EXPECT_EQ(cdifState.tracks[k].audio, 0) << k;
        EXPECT_EQ(CDIF_GetTrackLba(k), 0) << k;
        EXPECT_EQ(CDIF_GetTrackMsf(k), 0x00020004u) << "what zeros give, as entry 0: " << k;
    }
    EXPECT_EQ(CDIF_GetTrackLba(3), 0);
    EXPECT_EQ(CDIF_GetTrackMsf(3), 0x00020000u);
    EXPECT_EQ(CDIF_GetTrackLba(4), 15000);
    EXPECT_EQ(CDIF_GetTrackLba(5), 30000);
    EXPECT_EQ(CDIF_GetTrackMsf(5) & 0xFF, 4u) << "track 5 is data";
    EXPECT_EQ(CDIF_GetTrackLba(6), 60000) << "the lead-out";
    for (int k = 7; k <= 10; k++) {
        EXPECT_EQ(CDIF_GetTrackLba(k), 0) << k;
        EXPECT_EQ(CDIF_GetTrackMsf(k), 0u) << k;
    }
}

// The highest entries of the table: a disc of tracks 129 to 254 fills
// entries 129 to 255; with last track 255 the lead-out would need entry 256,
// and the read fails though the descriptors fit the buffer.
TEST_P(ReadTocTest, LeadOutInTheLastEntryParsesAndPastItFails)
{
    BuildDisc(129, 126, [](int) { return 0; }, [](int track) { return track * 100; }, 99999);
    ASSERT_EQ(CDIF_SelectDevice(0), 1);
    EXPECT_EQ(CDIF_GetFirstTrack(), 129);
    EXPECT_EQ(CDIF_GetTrackLba(129), 12900);
    EXPECT_EQ(CDIF_GetTrackLba(254), 25400);
    EXPECT_EQ(CDIF_GetTrackLba(255), 99999);
    EXPECT_EQ(cdifState.tracks[128].lba, 0);

    PresetTable();
    BuildDisc(130, 126, [](int) { return 0; }, [](int track) { return track; }, 99999);
    EXPECT_EQ(CDIF_SelectDevice(0), 0);
    ExpectPresetTable();
}

INSTANTIATE_TEST_SUITE_P(BothTransports, ReadTocTest, ::testing::ValuesIn(kTransports),
                         [](const ::testing::TestParamInfo<TransportCase>& info) { return info.param.name; });

// --- the three attempts ---------------------------------------------------------

struct RetryCase {
    const char* name;
    int failures;            // attempts that fail before one succeeds, or SIMDRIVE_ALWAYS
    std::string failureDisc; // a failing attempt still writes this disc's answer; empty: nothing
    size_t attempts;
    int result;
};

void PrintTo(const RetryCase& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<RetryCase> RetryCases()
{
    return {
        // The failing attempt still writes a full, different TOC.
        {"FirstAttemptFailsSecondSucceeds", 1,
         "track 1 data 111\ntrack 2 data 222\ntrack 3 data 333\ntrack 4 data 444\ntrack 5 data 555\nleadout 666\n",
         2, 1},
        {"ThirdAttemptIsTheLast", 2, "", 3, 1},
        // The device would answer a fourth attempt; there is none.
        {"ThreeFailuresAndNoMoreLeaveTheTableUnchanged", 3, kTwoTrackDisc, 3, 0},
        {"AllFailingLeaveTheTableUnchanged", SIMDRIVE_ALWAYS, kTwoTrackDisc, 3, 0},
    };
}

class RetryTest : public OneDiscFixture,
                  public ::testing::WithParamInterface<std::tuple<TransportCase, RetryCase>> {
protected:
    void SetUp() override
    {
        OneDiscFixture::SetUp();
        StartOn(std::get<0>(GetParam()).passThrough);
    }
};

TEST_P(RetryTest, UpToThreeAttempts)
{
    const RetryCase& c = std::get<1>(GetParam());
    PresetTable();
    *Disc() = sim::FixtureDrive(kTwoTrackDisc);
    Disc()->tocFailures = c.failures;
    if (!c.failureDisc.empty()) {
        FailuresWrite(c.failureDisc);
    }
    EXPECT_EQ(CDIF_SelectDevice(0), c.result);
    EXPECT_EQ(Attempts(), (std::vector<std::pair<std::string, uint32_t>>(c.attempts, kReadToc)));
    if (c.result) {
        EXPECT_EQ(CDIF_GetFirstTrack(), 1);
        EXPECT_EQ(CDIF_GetLastTrack(), 2);
        EXPECT_EQ(CDIF_GetTrackLba(2), 20000);
        EXPECT_EQ(CDIF_GetTrackLba(3), 69000);
    } else {
        ExpectPresetTable();
    }
}

INSTANTIATE_TEST_SUITE_P(BothTransports, RetryTest,
                         ::testing::Combine(::testing::ValuesIn(kTransports), ::testing::ValuesIn(RetryCases())),
                         [](const ::testing::TestParamInfo<std::tuple<TransportCase, RetryCase>>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// --- what the drive answers ------------------------------------------------------

// A drive answers every attempt as SCSI does, on either transport: only GOOD
// counts, whatever the transport did with the answer.
struct DriveAnswerCase {
    const char* name;
    std::string lines;             // the drive, below its device or drive line
    std::vector<int> results;      // of one selection after another
    std::vector<size_t> attempts;  // READ TOC attempts of each
};

void PrintTo(const DriveAnswerCase& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<DriveAnswerCase> DriveAnswerCases()
{
    return {
        {"NoDiscFailsAfterThreeAttempts", "name X\nno_disc\n", {0, 0}, {3, 3}},
        {"ChangedDiscReadOnTheSecondAttempt", kTwoTrackDisc + "disc_changed\n", {1, 1}, {2, 1}},
        {"BecomingReadyForThreeCommandsFailsOneSelection", kTwoTrackDisc + "becoming_ready 3\n", {0, 1}, {3, 1}},
        {"BusyFails", kTwoTrackDisc + "toc_status always 08\n", {0}, {3}},
        {"ReservationConflictFails", kTwoTrackDisc + "toc_status always 18\n", {0}, {3}},
        {"TaskSetFullFails", kTwoTrackDisc + "toc_status always 28\n", {0}, {3}},
        {"IllegalRequestOnABlankDiscFails", kTwoTrackDisc + "toc_check always 05 24 00\n", {0}, {3}},
    };
}

class DriveAnswerTest : public OneDiscFixture,
                        public ::testing::WithParamInterface<std::tuple<TransportCase, DriveAnswerCase>> {};

TEST_P(DriveAnswerTest, OnlyGoodFillsTheTable)
{
    const TransportCase& transport = std::get<0>(GetParam());
    const DriveAnswerCase& c = std::get<1>(GetParam());
    StartOn(transport.passThrough);
    *Disc() = sim::FixtureDrive(c.lines);
    PresetTable();
    size_t sent = 0;
    for (size_t i = 0; i < c.results.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(CDIF_SelectDevice(0), c.results[i]);
        EXPECT_EQ(Attempts().size() - sent, c.attempts[i]);
        sent = Attempts().size();
        if (c.results[i]) {
            EXPECT_EQ(CDIF_GetLastTrack(), 2);
            EXPECT_EQ(CDIF_GetTrackLba(2), 20000);
            EXPECT_EQ(CDIF_GetTrackLba(3), 69000);
        } else {
            ExpectPresetTable();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(BothTransports, DriveAnswerTest,
                         ::testing::Combine(::testing::ValuesIn(kTransports), ::testing::ValuesIn(DriveAnswerCases())),
                         [](const ::testing::TestParamInfo<std::tuple<TransportCase, DriveAnswerCase>>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// --- whole answers ---------------------------------------------------------------

// An attempt succeeds only with a whole answer: the header's data length
// counts the descriptors of the tracks and the lead-out, and on the
// pass-through the bytes that came in (DataTransferLength) cover them too.
// Anything less is a failed attempt, and after the third the table stays as
// it was. ASPI reports no count, so there the header alone decides and the
// bytes the drive did not send read as zero.
struct WholeAnswerCase {
    const char* name;
    std::string lines;          // the drive, below its device or drive line
    int result[2];              // ASPI, pass-through
    size_t attempts[2];
    int leadout[2];             // CDIF_GetTrackLba(3) after a success
};

void PrintTo(const WholeAnswerCase& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<WholeAnswerCase> WholeAnswerCases()
{
    // The two-track disc's answer is 28 bytes, its lead-out at 69000 (00 01 0D 88).
    return {
        {"TwoBytesShortOfItsHeader", kTwoTrackDisc + "toc_sends 26\n", {1, 0}, {1, 3}, {65536, 0}},
        {"OneShortAttemptThenAWholeOne", kTwoTrackDisc + "toc_sends 26 1\n", {1, 1}, {1, 2}, {65536, 69000}},
        {"NothingTransferredWithGood", kTwoTrackDisc + "toc_sends 0\n", {0, 0}, {3, 3}, {0, 0}},
        {"WholeAnswerOfTwentyEightBytes", kTwoTrackDisc + "toc_sends 28\n", {1, 1}, {1, 1}, {69000, 69000}},
        // Data length 18 counts the header and two descriptors: not the lead-out of track 2.
        {"HeaderWithoutTheLeadout",
         "toc 00 12 01 02 00 10 01 00 00 00 00 00 00 14 02 00 00 00 4e 20 00 10 aa 00 00 01 0d 88\n", {0, 0}, {3, 3},
         {0, 0}},
    };
}

class WholeAnswerTest : public OneDiscFixture,
                        public ::testing::WithParamInterface<std::tuple<TransportCase, WholeAnswerCase>> {};

TEST_P(WholeAnswerTest, OnlyAWholeAnswerFillsTheTable)
{
    const TransportCase& transport = std::get<0>(GetParam());
    const WholeAnswerCase& c = std::get<1>(GetParam());
    const int on = transport.passThrough ? 1 : 0;
    StartOn(transport.passThrough);
    *Disc() = sim::FixtureDrive(c.lines);
    PresetTable();
    EXPECT_EQ(CDIF_SelectDevice(0), c.result[on]);
    EXPECT_EQ(Attempts().size(), c.attempts[on]);
    if (c.result[on]) {
        EXPECT_EQ(CDIF_GetLastTrack(), 2);
        EXPECT_EQ(CDIF_GetTrackLba(2), 20000);
        EXPECT_EQ(CDIF_GetTrackLba(3), c.leadout[on]);
    } else {
        ExpectPresetTable();
    }
}

INSTANTIATE_TEST_SUITE_P(BothTransports, WholeAnswerTest,
                         ::testing::Combine(::testing::ValuesIn(kTransports), ::testing::ValuesIn(WholeAnswerCases())),
                         [](const ::testing::TestParamInfo<std::tuple<TransportCase, WholeAnswerCase>>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// A fault of the transport, before the drive, fails an attempt the same way.
TEST_P(ReadTocTest, TransportFaultIsRetried)
{
    *Disc() = sim::FixtureDrive(kTwoTrackDisc);
    if (GetParam().passThrough) {
        Disc()->driverRefusals = 2;
    } else {
        Disc()->aspiFaults = 2;
        Disc()->aspiFaultStatus = SS_NO_DEVICE;
    }
    EXPECT_EQ(CDIF_SelectDevice(0), 1);
    EXPECT_EQ(Attempts().size(), 3u);
    EXPECT_EQ(CDIF_GetTrackLba(3), 69000);
    EXPECT_EQ(Disc()->commands, 1) << "the drive saw the third attempt alone";
}

class TocTest : public CdifTest {};

TEST_F(TocTest, NoDeviceSendsNothing)
{
    cdifState.lastTrack = 3;
    EXPECT_EQ(CDIF_ReadToc(), 0);
    EXPECT_TRUE(sim::Calls().empty());
    EXPECT_EQ(CDIF_GetLastTrack(), 3);
}

// The start of the reserved area is rounded up to the next multiple of 16,
// or kept when it is one, and the buffer stays inside the area.
TEST_F(TocTest, AlignedBufferIsTheFirstBoundaryInTheReservedArea)
{
    alignas(16) BYTE area[64];
    for (size_t offset = 0; offset < 32; offset++) {
        BYTE* start = CdifAlignBuffer(area + offset);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(start) % 16, 0u) << offset;
        EXPECT_GE(start, area + offset) << offset;
        EXPECT_LT(start, area + offset + 16) << offset;
    }
}

// --- accessors ----------------------------------------------------------------

class AccessorTest : public CdifTest {
protected:
    void SetUp() override
    {
        CdifTest::SetUp();
        cdifState.deviceCount = 1;
        cdifState.lastTrack = 2;
        cdifState.tracks[1] = {0, 1};
        cdifState.tracks[2] = {20000, 0};
        cdifState.tracks[3] = {69000, 1};
        cdifState.tracks[4] = {12345, 1}; // beyond the lead-out
    }
};

TEST_F(AccessorTest, GuardsOfTheIndex)
{
    EXPECT_EQ(CDIF_GetTrackLba(3), 69000) << "N + 1 is the lead-out";
    EXPECT_EQ(CDIF_GetTrackLba(4), 0) << "N + 2";
    EXPECT_EQ(CDIF_GetTrackMsf(4), 0u);
    EXPECT_EQ(CDIF_GetTrackLba(255), 0);
    EXPECT_EQ(CDIF_GetTrackLba(INT_MAX), 0);
    EXPECT_EQ(CDIF_GetTrackLba(0), 0);
    EXPECT_EQ(CDIF_GetTrackMsf(0), Msf(0, 2, 0, 4)) << "entry 0 is zero: LBA 0 with the audio flag 0";
    for (int index : {-1, -2, -256, INT_MIN}) {
        EXPECT_EQ(CDIF_GetTrackLba(index), 0) << index;
        EXPECT_EQ(CDIF_GetTrackMsf(index), 0u) << index;
    }
}

TEST_F(AccessorTest, DeviceCountZeroAnswersZero)
{
    cdifState.deviceCount = 0;
    for (int k = 0; k <= 4; k++) {
        EXPECT_EQ(CDIF_GetTrackLba(k), 0) << k;
        EXPECT_EQ(CDIF_GetTrackMsf(k), 0u) << k;
    }
    EXPECT_EQ(CDIF_GetLastTrack(), 2) << "the last track has no guard";
}

TEST_F(AccessorTest, FirstTrackIsTheStoredOne)
{
    EXPECT_EQ(CDIF_GetFirstTrack(), 1) << "as the reset leaves it";
    cdifState.firstTrack = 3;
    EXPECT_EQ(CDIF_GetFirstTrack(), 3);
    cdifState.deviceCount = 0;
    EXPECT_EQ(CDIF_GetFirstTrack(), 3) << "no guard, like the last track";
}

TEST_F(AccessorTest, AccessorsChangeNothing)
{
    StateSnapshot before = SnapshotState();
    for (int k = -2; k <= 5; k++) {
        CDIF_GetTrackLba(k);
        CDIF_GetTrackMsf(k);
    }
    CDIF_GetLastTrack();
    CDIF_GetFirstTrack();
    EXPECT_TRUE(SameState(before));
    EXPECT_TRUE(sim::Calls().empty());
}

struct MsfCase {
    int lba;
    int audio;
    PackedMsf expected;
};

void PrintTo(const MsfCase& c, std::ostream* os)
{
    *os << "LBA " << c.lba << (c.audio ? " audio" : " data");
}

class MsfTest : public CdifTest, public ::testing::WithParamInterface<MsfCase> {};

TEST_P(MsfTest, PackedFromTheLba)
{
    cdifState.deviceCount = 1;
    cdifState.lastTrack = 0;
    cdifState.tracks[1] = {GetParam().lba, GetParam().audio};
    EXPECT_EQ(CDIF_GetTrackMsf(1), GetParam().expected)
        << std::hex << "got 0x" << CDIF_GetTrackMsf(1) << " want 0x" << GetParam().expected;
}

INSTANTIATE_TEST_SUITE_P(Conversions, MsfTest,
                         ::testing::Values(MsfCase{0, 1, Msf(0, 2, 0, 0)},          // audio
                                           MsfCase{0, 0, Msf(0, 2, 0, 4)},          // data
                                           MsfCase{20000, 0, Msf(4, 28, 50, 4)},    // two-track disc
                                           MsfCase{69000, 1, Msf(15, 22, 0, 0)},    // its lead-out
                                           MsfCase{200000, 1, Msf(44, 28, 50, 0)},
                                           MsfCase{449849, 1, Msf(99, 59, 74, 0)},
                                           MsfCase{4349, 1, Msf(0, 59, 74, 0)},
                                           MsfCase{4350, 1, Msf(1, 0, 0, 0)},
                                           MsfCase{-1, 1, Msf(0, 1, 74, 0)},
                                           MsfCase{-150, 1, Msf(0, 0, 0, 0)},
                                           MsfCase{-150, 0, Msf(0, 0, 0, 4)},
                                           MsfCase{1151849, 1, Msf(255, 59, 74, 0)},
                                           MsfCase{1151850, 1, Msf(0, 0, 0, 0)},
                                           MsfCase{1151851, 0, Msf(0, 0, 1, 4)},
                                           // v wraps to 2^32 - 1: m = 954437 & 255, s = 57262090 & 255,
                                           // f = (2^32 - 1 - 69 * 4500 - 10 * 75) & 255
                                           MsfCase{-151, 1, Msf(69, 10, 45, 0)},
                                           MsfCase{5, 7, Msf(0, 2, 5, 0)}));   // any nonzero flag is audio

} // namespace
