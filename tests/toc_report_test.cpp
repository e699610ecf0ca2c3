// BuildTocReport, the display text and the file text, built from
// the real track table of the CD interface.
#include "test_support.h"
#include "toc_report.h"

#include <gtest/gtest.h>

#include <string>

using namespace testsupport;

namespace {

const std::string kWorkedDisplay =
    "Track (01)\taudio\t00:02:00\tLBA=000000\r\n"
    "Track (02)\taudio\t04:12:15\tLBA=018765\r\n"
    "Track (03)\tdata\t09:11:55\tLBA=041230\r\n"
    "Leadout: 49:30:06\tLBA 222606\r\n";

const std::string kWorkedFile =
    "Track (01)\taudio\t00:02:00\tLBA=000000\n"
    "Track (02)\taudio\t04:12:15\tLBA=018765\n"
    "Track (03)\tdata\t09:11:55\tLBA=041230\n"
    "Leadout: 49:30:06\tLBA 222606\n";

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
        CdifTest::SetUp();
        std::memset(TocDisplayText, 0, sizeof(TocDisplayText));
        std::memset(TocFileText, 0, sizeof(TocFileText));
    }
    void Table(int lastTrack, std::initializer_list<CdifTrackEntry> entries)
    {
        cdifState.deviceCount = 1;
        cdifState.lastTrack = lastTrack;
        int k = 1;
        for (const CdifTrackEntry& e : entries) {
            cdifState.tracks[k++] = e;
        }
    }
    void ExpectTexts(const std::string& display)
    {
        EXPECT_EQ(std::string(TocDisplayText), display);
        EXPECT_EQ(std::string(TocFileText), WithoutCr(display));
    }
};

TEST_F(TocReportTest, WorkedExampleByteForByte)
{
    Table(3, {{0, 1}, {18765, 1}, {41230, 0}, {222606, 1}});
    BuildTocReport();
    EXPECT_EQ(std::string(TocDisplayText), kWorkedDisplay);
    EXPECT_EQ(std::strlen(TocDisplayText), 143u);
    EXPECT_EQ(std::string(TocFileText), kWorkedFile);
    EXPECT_EQ(std::strlen(TocFileText), 139u);
    EXPECT_EQ(WithoutCr(TocDisplayText), std::string(TocFileText));
}

TEST_F(TocReportTest, WorkedExampleThroughTheSimulatedDrive)
{
    sim::Drive d = DriveOf('D');
    d.toc = TocResponse(3, {{0x10, 1, 0}, {0x10, 2, 18765}, {0x14, 3, 41230}, {0x10, 0xAA, 222606}});
    sim::AddDrive(d);
    ASSERT_EQ(CDIF_Init(), 1);
    ASSERT_EQ(CDIF_SelectDevice(0), 1);
    BuildTocReport();
    EXPECT_EQ(std::string(TocDisplayText), kWorkedDisplay);
    EXPECT_EQ(std::string(TocFileText), kWorkedFile);
    CDIF_Shutdown();
}

TEST_F(TocReportTest, LastTrackZeroGivesOneLeadoutLineFromEntryOne)
{
    Table(0, {{4350, 1}, {999, 0}});
    BuildTocReport();
    ExpectTexts("Leadout: 01:00:00\tLBA 004350\r\n");
}

TEST_F(TocReportTest, DataTracksPrintData)
{
    Table(2, {{0, 0}, {150, 0}, {300, 1}});
    BuildTocReport();
    ExpectTexts("Track (01)\tdata\t00:02:00\tLBA=000000\r\n"
                "Track (02)\tdata\t00:04:00\tLBA=000150\r\n"
                "Leadout: 00:06:00\tLBA 000300\r\n");
}

TEST_F(TocReportTest, LeadoutCarriesNoKindWordEvenForData)
{
    Table(1, {{0, 1}, {1000, 0}});
    BuildTocReport();
    ExpectTexts("Track (01)\taudio\t00:02:00\tLBA=000000\r\n"
                "Leadout: 00:15:25\tLBA 001000\r\n");
}

TEST_F(TocReportTest, FieldsWiderThanTheirMinimum)
{
    // 450000 + 150 = 100 minutes 2 seconds; 1,000,000 + 150 = 222:15:25;
    // -1 wraps to 00:01:74 and prints its sign; INT_MIN has eleven characters.
    Table(3, {{450000, 1}, {1000000, 0}, {-1, 1}, {1151849, 1}});
    BuildTocReport();
    ExpectTexts("Track (01)\taudio\t100:02:00\tLBA=450000\r\n"
                "Track (02)\tdata\t222:15:25\tLBA=1000000\r\n"
                "Track (03)\taudio\t00:01:74\tLBA=-00001\r\n"
                "Leadout: 255:59:74\tLBA 1151849\r\n");
}

TEST_F(TocReportTest, WidestLbaAndTrackNumbersAbove99)
{
    cdifState.deviceCount = 1;
    cdifState.lastTrack = 100;
    for (int k = 1; k <= 101; k++) {
        cdifState.tracks[k] = {k * 100, 1};
    }
    cdifState.tracks[100] = {static_cast<int>(0x80000000u), 1};
    BuildTocReport();
    std::string display = TocDisplayText;
    EXPECT_NE(display.find("Track (09)\taudio\t00:14:00\tLBA=000900\r\nTrack (10)\t"), std::string::npos);
    // INT_MIN: v = 2^31 + 150, m = 477218 & 255 = 34, s = 28631077 & 255 = 37, f = 23.
    EXPECT_NE(display.find("Track (100)\taudio\t34:37:23\tLBA=-2147483648\r\n"), std::string::npos);
    EXPECT_NE(display.find("Leadout: 02:16:50\tLBA 010100\r\n"), std::string::npos);
    EXPECT_EQ(display.substr(display.size() - 30), "Leadout: 02:16:50\tLBA 010100\r\n");
    EXPECT_EQ(std::string(TocFileText), WithoutCr(display));
}

TEST_F(TocReportTest, SecondShorterBuildReplacesTheFirstEntirely)
{
    Table(3, {{0, 1}, {18765, 1}, {41230, 0}, {222606, 1}});
    BuildTocReport();
    ASSERT_EQ(std::string(TocDisplayText), kWorkedDisplay);
    Table(1, {{0, 0}, {9000, 1}});
    BuildTocReport();
    ExpectTexts("Track (01)\tdata\t00:02:00\tLBA=000000\r\n"
                "Leadout: 02:02:00\tLBA 009000\r\n");
}

TEST_F(TocReportTest, RebuildingTheSameTableGivesTheSameTexts)
{
    Table(3, {{0, 1}, {18765, 1}, {41230, 0}, {222606, 1}});
    BuildTocReport();
    BuildTocReport();
    EXPECT_EQ(std::string(TocDisplayText), kWorkedDisplay);
    EXPECT_EQ(std::string(TocFileText), kWorkedFile);
}

TEST_F(TocReportTest, FullCdFitsItsStatedSize)
{
    cdifState.deviceCount = 1;
    cdifState.lastTrack = 99;
    for (int k = 1; k <= 100; k++) {
        cdifState.tracks[k] = {k * 4000, 1};
    }
    BuildTocReport();
    EXPECT_EQ(std::strlen(TocDisplayText), 99u * 38 + 30);
    EXPECT_EQ(std::strlen(TocFileText), 99u * 37 + 29);
}

} // namespace
