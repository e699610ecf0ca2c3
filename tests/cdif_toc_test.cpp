// READ TOC with its three attempts, the parse into the track table,
// and the accessors with their guards and the MSF conversion.
#include "test_support.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

PackedMsf Msf(unsigned m, unsigned s, unsigned f, unsigned flags)
{
    return (m << 24) | (s << 16) | (f << 8) | flags;
}

// Over both transports: one device, ASPI at 0/2/0 or pass-through on D:.
struct Road {
    const char* name;
    bool passThrough;
};

void PrintTo(const Road& road, std::ostream* os)
{
    *os << road.name;
}

class ReadTocTest : public CdifTest, public ::testing::WithParamInterface<Road> {
protected:
    void SetUp() override
    {
        CdifTest::SetUp();
        if (GetParam().passThrough) {
            sim::AddDrive(DriveOf('D'));
        } else {
            sim::InstallAspi(1);
            sim::AddAspiDevice(CdromAt(0, 2, 0));
        }
        ASSERT_EQ(CDIF_Init(), 1);
        ASSERT_EQ(CDIF_GetDeviceCount(), 1);
    }
    void TearDown() override
    {
        CDIF_Shutdown();
        CdifTest::TearDown();
    }
    void SetToc(const sim::Bytes& toc, int failures = 0, const sim::Bytes& failureData = sim::Bytes())
    {
        if (GetParam().passThrough) {
            sim::Drive* d = sim::FindDrive('D');
            d->toc = toc;
            d->tocFailures = failures;
            d->tocFailureData = failureData;
        } else {
            sim::AspiDevice* d = sim::FindAspiDevice(0, 2, 0);
            d->toc = toc;
            d->tocFailures = failures;
            d->tocFailureData = failureData;
        }
    }
    // The command blocks of the READ TOC attempts, with their transfer lengths.
    std::vector<std::pair<std::string, uint32_t>> Attempts()
    {
        std::vector<std::pair<std::string, uint32_t>> attempts;
        if (GetParam().passThrough) {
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
    void PresetTable()
    {
        cdifState.lastTrack = 4;
        for (int k = 0; k < CDIF_TRACK_ENTRIES; k++) {
            cdifState.tracks[k] = {k == 0 ? 0 : 1000 + k, k % 2};
        }
    }
    void ExpectPresetTable()
    {
        EXPECT_EQ(CDIF_GetLastTrack(), 4);
        EXPECT_EQ(cdifState.tracks[0].lba, 0);
        for (int k = 1; k < CDIF_TRACK_ENTRIES; k++) {
            ASSERT_EQ(cdifState.tracks[k].lba, 1000 + k) << k;
            ASSERT_EQ(cdifState.tracks[k].audio, k % 2) << k;
        }
    }
};

const std::pair<std::string, uint32_t> kReadToc = {"43 00 00 00 00 00 00 04 00 00 00 00", 1024};

TEST_P(ReadTocTest, WorkedExampleParses)
{
    SetToc(WorkedExampleToc());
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

TEST_P(ReadTocTest, FirstAttemptFailsSecondSucceeds)
{
    PresetTable();
    // The failing attempt still writes a full, different TOC.
    SetToc(WorkedExampleToc(), 1, TocResponse(5, {{0x14, 1, 111}, {0x14, 2, 222}, {0x14, 3, 333}}));
    EXPECT_EQ(CDIF_SelectDevice(0), 1);
    EXPECT_EQ(Attempts(), (std::vector<std::pair<std::string, uint32_t>>{kReadToc, kReadToc}));
    EXPECT_EQ(CDIF_GetLastTrack(), 2);
    EXPECT_EQ(CDIF_GetTrackLba(2), 20000);
    EXPECT_EQ(CDIF_GetTrackLba(3), 69000);
}

TEST_P(ReadTocTest, ThirdAttemptIsTheLast)
{
    SetToc(WorkedExampleToc(), 2);
    EXPECT_EQ(CDIF_SelectDevice(0), 1);
    EXPECT_EQ(Attempts().size(), 3u);
    EXPECT_EQ(CDIF_GetLastTrack(), 2);
}

TEST_P(ReadTocTest, ThreeFailuresAndNoMoreLeaveTheTableUnchanged)
{
    PresetTable();
    SetToc(WorkedExampleToc(), 3, WorkedExampleToc());
    EXPECT_EQ(CDIF_SelectDevice(0), 0);
    EXPECT_EQ(Attempts(), (std::vector<std::pair<std::string, uint32_t>>{kReadToc, kReadToc, kReadToc}));
    ExpectPresetTable();
    // The device would answer a fourth attempt; there is none.
}

TEST_P(ReadTocTest, AllFailingLeaveTheTableUnchanged)
{
    PresetTable();
    SetToc(WorkedExampleToc(), -1, WorkedExampleToc());
    EXPECT_EQ(CDIF_SelectDevice(0), 0);
    EXPECT_EQ(Attempts().size(), 3u);
    ExpectPresetTable();
}

TEST_P(ReadTocTest, LastTrackZeroFillsEntryOneOnly)
{
    PresetTable();
    SetToc(TocResponse(0, {{0x10, 0xAA, 4500}}));
    EXPECT_EQ(CDIF_SelectDevice(0), 1);
    EXPECT_EQ(CDIF_GetLastTrack(), 0);
    EXPECT_EQ(cdifState.tracks[1].lba, 4500);
    EXPECT_EQ(cdifState.tracks[1].audio, 1);
    EXPECT_EQ(cdifState.tracks[2].lba, 1002) << "entries above L + 1 keep what they held";
    EXPECT_EQ(CDIF_GetTrackLba(2), 0) << "and the accessors do not reach them";
}

TEST_P(ReadTocTest, LastTrack127FailsWithoutTouchingTheTable)
{
    PresetTable();
    std::vector<TocEntry> entries;
    for (int i = 0; i < 128; i++) {
        entries.push_back({0x10, static_cast<uint8_t>(i + 1), static_cast<uint32_t>(i * 10)});
    }
    SetToc(TocResponse(127, entries));
    EXPECT_EQ(CDIF_SelectDevice(0), 0);
    ExpectPresetTable();
}

TEST_P(ReadTocTest, LastTrack126Parses)
{
    std::vector<TocEntry> entries;
    for (int i = 0; i < 127; i++) {
        entries.push_back({static_cast<uint8_t>(i % 2 ? 0x14 : 0x10), static_cast<uint8_t>(i + 1),
                           static_cast<uint32_t>(100000 + i)});
    }
    sim::Bytes toc = TocResponse(126, entries);
    ASSERT_EQ(toc.size(), 1020u);
    SetToc(toc);
    EXPECT_EQ(CDIF_SelectDevice(0), 1);
    EXPECT_EQ(CDIF_GetLastTrack(), 126);
    for (int k = 1; k <= 127; k++) {
        EXPECT_EQ(CDIF_GetTrackLba(k), 100000 + k - 1) << k;
        EXPECT_EQ(cdifState.tracks[k].audio, (k - 1) % 2 ? 0 : 1) << k;
    }
    EXPECT_EQ(CDIF_GetTrackLba(128), 0);
}

TEST_P(ReadTocTest, ShortResponseGivesZeroEntriesNotStaleBytes)
{
    PresetTable();
    // Attempt 1 fails after writing the worked example; attempt 2 "succeeds"
    // with the header alone: last track 2, no descriptor.
    SetToc({0x00, 0x02, 0x01, 0x02}, 1, WorkedExampleToc());
    EXPECT_EQ(CDIF_SelectDevice(0), 1);
    EXPECT_EQ(CDIF_GetLastTrack(), 2);
    for (int k = 1; k <= 3; k++) {
        EXPECT_EQ(cdifState.tracks[k].lba, 0) << k;
        EXPECT_EQ(cdifState.tracks[k].audio, 1) << k;
    }
}

TEST_P(ReadTocTest, ShortResponseAfterAnEarlierFullReadGivesZeroEntries)
{
    SetToc(WorkedExampleToc());
    ASSERT_EQ(CDIF_SelectDevice(0), 1);
    SetToc({0x00, 0x02, 0x01, 0x02});
    EXPECT_EQ(CDIF_SelectDevice(0), 1);
    EXPECT_EQ(CDIF_GetTrackLba(2), 0);
    EXPECT_EQ(CDIF_GetTrackLba(3), 0);
    EXPECT_EQ(cdifState.tracks[2].audio, 1);
}

TEST_P(ReadTocTest, ParsedLbaIsBigEndianAndSigned)
{
    SetToc(TocResponse(1, {{0x04, 1, 0xFFFFFFFFu}, {0x00, 0xAA, 0x01020304u}}));
    EXPECT_EQ(CDIF_SelectDevice(0), 1);
    EXPECT_EQ(CDIF_GetTrackLba(1), -1);
    EXPECT_EQ(cdifState.tracks[1].audio, 0) << "bit 2 alone decides: 0x04 is data";
    EXPECT_EQ(CDIF_GetTrackLba(2), 0x01020304);
    EXPECT_EQ(cdifState.tracks[2].audio, 1);
}

INSTANTIATE_TEST_SUITE_P(Part14, ReadTocTest,
                         ::testing::Values(Road{"Aspi", false}, Road{"PassThrough", true}),
                         [](const ::testing::TestParamInfo<Road>& info) { return info.param.name; });

class TocTest : public CdifTest {};

TEST_F(TocTest, NoDeviceSendsNothing)
{
    cdifState.lastTrack = 3;
    EXPECT_EQ(CDIF_ReadToc(), 0);
    EXPECT_TRUE(sim::Calls().empty());
    EXPECT_EQ(CDIF_GetLastTrack(), 3);
}

TEST_F(TocTest, ResponseBufferIsAlignedOn16Bytes)
{
    sim::InstallAspi(1);
    sim::AspiDevice d = CdromAt(0, 0, 0);
    d.tocFailures = -1;
    sim::AddAspiDevice(d);
    ASSERT_EQ(CDIF_Init(), 1);
    EXPECT_EQ(CDIF_SelectDevice(0), 0);
    for (const sim::Call& c : ExecRequests()) {
        SRB_ExecSCSICmd srb = sim::BlockAs<SRB_ExecSCSICmd>(c);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(srb.SRB_BufPointer) % 16, 0u);
    }
    CDIF_Shutdown();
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

TEST_F(AccessorTest, AccessorsChangeNothing)
{
    CdifState before = cdifState;
    for (int k = -2; k <= 5; k++) {
        CDIF_GetTrackLba(k);
        CDIF_GetTrackMsf(k);
    }
    CDIF_GetLastTrack();
    CDIF_GetFirstTrack();
    EXPECT_TRUE(SameState(before, cdifState));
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

TEST_P(MsfTest, ConvertsAsPart14States)
{
    cdifState.deviceCount = 1;
    cdifState.lastTrack = 0;
    cdifState.tracks[1] = {GetParam().lba, GetParam().audio};
    EXPECT_EQ(CDIF_GetTrackMsf(1), GetParam().expected)
        << std::hex << "got 0x" << CDIF_GetTrackMsf(1) << " want 0x" << GetParam().expected;
}

INSTANTIATE_TEST_SUITE_P(Part14, MsfTest,
                         ::testing::Values(MsfCase{0, 1, Msf(0, 2, 0, 0)},          // audio
                                           MsfCase{0, 0, Msf(0, 2, 0, 4)},          // data
                                           MsfCase{20000, 0, Msf(4, 28, 50, 4)},    // worked example
                                           MsfCase{69000, 1, Msf(15, 22, 0, 0)},    // worked example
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
