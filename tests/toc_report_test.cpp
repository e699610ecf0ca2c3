// BuildTocReport, the display text and the file text, built from
// the real track table of the CD interface.
#include "test_support.h"
#include "toc_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace testsupport;

namespace {

// Display text for audio tracks at LBA 0 and 18765, a data track at 41230 and the lead-out at
// 222606. Times are LBA + 150 at 75 frames a second: 18765 + 150 = 18915 = 252 seconds and 15
// frames, so 04:12:15.
const std::string kThreeTrackDisplay =
    "Track (01)\taudio\t00:02:00\tLBA=000000\r\n"
    "Track (02)\taudio\t04:12:15\tLBA=018765\r\n"
    "Track (03)\tdata\t09:11:55\tLBA=041230\r\n"
    "Leadout: 49:30:06\tLBA 222606\r\n";

// Spelled out instead of derived with WithoutCr, so the byte-for-byte test checks the file text
// independently of that helper.
const std::string kThreeTrackFile =
    "Track (01)\taudio\t00:02:00\tLBA=000000\n"
    "Track (02)\taudio\t04:12:15\tLBA=018765\n"
    "Track (03)\tdata\t09:11:55\tLBA=041230\n"
    "Leadout: 49:30:06\tLBA 222606\n";

// Drops a CR only when an LF follows it; a lone or final CR stays, so a stray one in the display
// text still shows up as a mismatch.
std::string WithoutCr(const std::string& s)
{
    std::string r;
    for (size_t i = 0; i < s.size(); i++) {
        if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) {
            r.push_back(s[i]);
        }
    }
    return r;
}

class TocReportTest : public CdifTest {
protected:
    void SetUp() override
    {
        // The base set-up runs first; both texts are then zeroed so that output of an earlier test
        // can't satisfy a comparison.
        CdifTest::SetUp();
        std::memset(TocDisplayText, 0, sizeof(TocDisplayText));
        std::memset(TocFileText, 0, sizeof(TocFileText));
    }
    // Entries from the first track on: the tracks, then the lead-out.
    void Table(int lastTrack, std::initializer_list<CdifTrackEntry> entries, int firstTrack = 1)
    {
        cdifState.deviceCount = 1;
        cdifState.firstTrack = firstTrack;
        cdifState.lastTrack = lastTrack;
        int k = firstTrack;
        for (const CdifTrackEntry& e : entries) {
            cdifState.tracks[k++] = e;
        }
    }
    // Takes only the CRLF form and derives the expected file text from it, so the two texts may
    // differ in line endings alone.
    void ExpectTexts(const std::string& display)
    {
        EXPECT_EQ(std::string(TocDisplayText), display);
        EXPECT_EQ(std::string(TocFileText), WithoutCr(display));
    }
};

TEST_F(TocReportTest, ThreeTrackDiscByteForByte)
{
    Table(3, {{0, 1}, {18765, 1}, {41230, 0}, {222606, 1}});
    BuildTocReport();
    EXPECT_EQ(std::string(TocDisplayText), kThreeTrackDisplay);
    // 38 bytes for each audio line, 37 for the data line and 30 for the lead-out: 38 + 38 + 37 +
    // 30 = 143. The file text loses one CR on each of the four lines, giving 139.
    EXPECT_EQ(std::strlen(TocDisplayText), 143u);
    EXPECT_EQ(std::string(TocFileText), kThreeTrackFile);
    EXPECT_EQ(std::strlen(TocFileText), 139u);
    EXPECT_EQ(WithoutCr(TocDisplayText), std::string(TocFileText));
}

TEST_F(TocReportTest, ThreeTrackDiscThroughTheSimulatedDrive)
{
    sim::LoadFixture("drive d d.dev\n"
                     "track 1 audio 0\n"
                     "track 2 audio 18765\n"
                     "track 3 data 41230\n"
                     "leadout 222606\n");
    // No Table call here: the track table has to come from the drive, so initialising and
    // selecting must both succeed before the report is built.
    ASSERT_EQ(CDIF_Init(), 1);
    ASSERT_EQ(CDIF_SelectDevice(0), 1);
    BuildTocReport();
    EXPECT_EQ(std::string(TocDisplayText), kThreeTrackDisplay);
    EXPECT_EQ(std::string(TocFileText), kThreeTrackFile);
    CDIF_Shutdown();
}

// --- track table to text --------------------------------------------------------

struct TextCase {
    // Becomes part of the generated test name, so it must be unique and hold only characters
    // GoogleTest accepts there.
    const char* name;
    int firstTrack;
    int lastTrack;
    std::vector<CdifTrackEntry> entries; // from the first track on, the lead-out last
    std::string display;
};

void PrintTo(const TextCase& c, std::ostream* os)
{
    *os << c.name;
}

// In the first case lastTrack is 0, so the lead-out is entry 1: 4350 + 150 = 4500 frames =
// 01:00:00. Entry 2, with 999, must not appear. In the wide-field case 1151849 + 150 = 1151999
// frames = 255:59:74, one frame short of minute 256.
const TextCase kTextCases[] = {
    {"LastTrackZeroGivesOneLeadoutLineFromEntryOne", 1, 0, {{4350, 1}, {999, 0}},
     "Leadout: 01:00:00\tLBA 004350\r\n"},
    {"DataTracksPrintData", 1, 2, {{0, 0}, {150, 0}, {300, 1}},
     "Track (01)\tdata\t00:02:00\tLBA=000000\r\n"
     "Track (02)\tdata\t00:04:00\tLBA=000150\r\n"
     "Leadout: 00:06:00\tLBA 000300\r\n"},
    {"LeadoutCarriesNoKindWordEvenForData", 1, 1, {{0, 1}, {1000, 0}},
     "Track (01)\taudio\t00:02:00\tLBA=000000\r\n"
     "Leadout: 00:15:25\tLBA 001000\r\n"},
    // 450000 + 150 = 100 minutes 2 seconds; 1,000,000 + 150 = 222:15:25;
    // -1 wraps to 00:01:74 and prints its sign.
    {"FieldsWiderThanTheirMinimum", 1, 3, {{450000, 1}, {1000000, 0}, {-1, 1}, {1151849, 1}},
     "Track (01)\taudio\t100:02:00\tLBA=450000\r\n"
     "Track (02)\tdata\t222:15:25\tLBA=1000000\r\n"
     "Track (03)\taudio\t00:01:74\tLBA=-00001\r\n"
     "Leadout: 255:59:74\tLBA 1151849\r\n"},
    {"DiscFromThreeNumbersItsTracksFromThree", 3, 5, {{0, 1}, {15000, 1}, {30000, 0}, {60000, 1}},
     "Track (03)\taudio\t00:02:00\tLBA=000000\r\n"
     "Track (04)\taudio\t03:22:00\tLBA=015000\r\n"
     "Track (05)\tdata\t06:42:00\tLBA=030000\r\n"
     "Leadout: 13:22:00\tLBA 060000\r\n"},
    {"SingleTrackNinetyNine", 99, 99, {{1000, 0}, {2000, 1}},
     "Track (99)\tdata\t00:15:25\tLBA=001000\r\n"
     "Leadout: 00:28:50\tLBA 002000\r\n"},
};

class TocTextTest : public TocReportTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(TocTextTest, OneLinePerTrackThenTheLeadout)
{
    const TextCase& c = GetParam();
    cdifState.deviceCount = 1;
    cdifState.firstTrack = c.firstTrack;
    cdifState.lastTrack = c.lastTrack;
    // Fills the table by hand because Table takes an initializer_list, which can't be made from
    // the case's vector.
    for (size_t i = 0; i < c.entries.size(); i++) {
        cdifState.tracks[static_cast<size_t>(c.firstTrack) + i] = c.entries[i];
    }
    BuildTocReport();
    ExpectTexts(c.display);
}

INSTANTIATE_TEST_SUITE_P(Tables, TocTextTest, ::testing::ValuesIn(kTextCases),
                         [](const ::testing::TestParamInfo<TextCase>& info) { return info.param.name; });

TEST_F(TocReportTest, WidestLbaAndTrackNumbersAbove99)
{
    cdifState.deviceCount = 1;
    cdifState.lastTrack = 100;
    // Entry 101 is the lead-out, at 10100: 10250 frames = 02:16:50.
    for (int k = 1; k <= 101; k++) {
        cdifState.tracks[k] = {k * 100, 1};
    }
    // Replaces the loop's value for the last track with INT_MIN. In the seconds worked out below,
    // 28631077 is v / 75 = 28633117 less the masked minutes, 34 * 60.
    cdifState.tracks[100] = {static_cast<int>(0x80000000u), 1};
    BuildTocReport();
    std::string display = TocDisplayText;
    EXPECT_NE(display.find("Track (09)\taudio\t00:14:00\tLBA=000900\r\nTrack (10)\t"), std::string::npos);
    // INT_MIN: v = 2^31 + 150, m = 477218 & 255 = 34, s = 28631077 & 255 = 37, f = 23.
    EXPECT_NE(display.find("Track (100)\taudio\t34:37:23\tLBA=-2147483648\r\n"), std::string::npos);
    EXPECT_NE(display.find("Leadout: 02:16:50\tLBA 010100\r\n"), std::string::npos);
    // The lead-out line is 30 bytes long, so this proves that nothing follows it.
    EXPECT_EQ(display.substr(display.size() - 30), "Leadout: 02:16:50\tLBA 010100\r\n");
    EXPECT_EQ(std::string(TocFileText), WithoutCr(display));
}

TEST_F(TocReportTest, SecondShorterBuildReplacesTheFirstEntirely)
{
    Table(3, {{0, 1}, {18765, 1}, {41230, 0}, {222606, 1}});
    BuildTocReport();
    ASSERT_EQ(std::string(TocDisplayText), kThreeTrackDisplay);
    // Entries 3 and 4 still hold 41230 and 222606 from the first table, so the report must stop at
    // the new lastTrack, and the shorter text must end without a tail of the longer one.
    Table(1, {{0, 0}, {9000, 1}});
    BuildTocReport();
    ExpectTexts("Track (01)\tdata\t00:02:00\tLBA=000000\r\n"
                "Leadout: 02:02:00\tLBA 009000\r\n");
}

// A disc of tracks 3 to 5 read after a longer disc from 1, through the
// simulated drive: nothing of the earlier disc shows.
TEST_F(TocReportTest, DiscFromThreeAfterALongerDiscFromOneThroughTheSimulatedDrive)
{
    std::string sevenTracks = "drive d d.dev\n";
    for (int track = 1; track <= 7; track++) {
        sevenTracks += "track " + std::to_string(track) + " audio " + std::to_string((track - 1) * 1000) + "\n";
    }
    sim::LoadFixture(sevenTracks + "leadout 7000\n");
    ASSERT_EQ(CDIF_Init(), 1);
    ASSERT_EQ(CDIF_SelectDevice(0), 1);
    BuildTocReport();
    // Confirms that the first report really began at track 1, without which the later comparison
    // would prove little about leftovers.
    ASSERT_EQ(std::string(TocDisplayText).substr(0, 11), "Track (01)\t");

    // Swaps the disc in the existing drive instead of loading a new fixture, and CDIF_Init isn't
    // repeated, so state from the seven-track disc can carry over. Selecting the device again must
    // pick up the new table.
    sim::FindDrive('D')->drive =
        sim::FixtureDrive("track 3 audio 0\ntrack 4 audio 15000\ntrack 5 data 30000\nleadout 60000\n");
    ASSERT_EQ(CDIF_SelectDevice(0), 1);
    BuildTocReport();
    ExpectTexts("Track (03)\taudio\t00:02:00\tLBA=000000\r\n"
                "Track (04)\taudio\t03:22:00\tLBA=015000\r\n"
                "Track (05)\tdata\t06:42:00\tLBA=030000\r\n"
                "Leadout: 13:22:00\tLBA 060000\r\n");
    CDIF_Shutdown();
}

TEST_F(TocReportTest, RebuildingTheSameTableGivesTheSameTexts)
{
    Table(3, {{0, 1}, {18765, 1}, {41230, 0}, {222606, 1}});
    BuildTocReport();
    // A build that appended to the earlier text would double the lines here.
    BuildTocReport();
    EXPECT_EQ(std::string(TocDisplayText), kThreeTrackDisplay);
    EXPECT_EQ(std::string(TocFileText), kThreeTrackFile);
}

TEST_F(TocReportTest, FullAudioCdLength)
{
    cdifState.deviceCount = 1;
    cdifState.lastTrack = 99;
    // Positions up to 400000 keep six digits, and the lead-out is at 88:55:25, so no field
    // outgrows its minimum width and each line has a fixed length.
    for (int k = 1; k <= 100; k++) {
        cdifState.tracks[k] = {k * 4000, 1};
    }
    BuildTocReport();
    // 99 audio lines of 38 bytes plus a 30-byte lead-out make 3792; with one byte less per line
    // the file text is 3692.
    EXPECT_EQ(std::strlen(TocDisplayText), 99u * 38 + 30);
    EXPECT_EQ(std::strlen(TocFileText), 99u * 37 + 29);
}

} // namespace
