// BuildTocReport linked with its own CDIF_GetFirstTrack / CDIF_GetLastTrack /
// CDIF_GetTrackMsf / CDIF_GetTrackLba, so that every
// PackedMsf a report may meet (any flags byte, any minutes) can be fed, and
// the order of the calls is seen. This file must not use cdifState: the
// accessors of the CD interface are not linked in.
#include "toc_report.h"

#include "cdif_internal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The two fields are independent: nothing here derives one from the other, so a test can pair any
// packed time with any LBA and see which of them each part of a line comes from.
struct Entry {
    PackedMsf msf;
    int lba;
};

int fakeFirstTrack = 1;
// With first track 1 this means no track lines at all; the lead-out sits at last + 1, here entry
// 1.
int fakeLastTrack = 0;
std::vector<Entry> fakeEntries; // index k
std::vector<std::string> accessorCalls; // of the three accessors of the last track and the entries
// Kept apart so that the sequences expected in accessorCalls hold only the other three accessors;
// a value of 1 means that exactly one of those calls came earlier.
std::vector<size_t> firstTrackCalls;    // for each call of CDIF_GetFirstTrack: the accessor calls before it

} // namespace

// Defined outside the unnamed namespace, as are the three below, because BuildTocReport needs
// external linkage to reach them.
int CDIF_GetFirstTrack(void)
{
    firstTrackCalls.push_back(accessorCalls.size());
    return fakeFirstTrack;
}

int CDIF_GetLastTrack(void)
{
    accessorCalls.push_back("last");
    return fakeLastTrack;
}

PackedMsf CDIF_GetTrackMsf(int index)
{
    accessorCalls.push_back("msf" + std::to_string(index));
    // The call is logged before the range check, so a read outside fakeEntries gets 0 but still
    // shows up in accessorCalls.
    return index >= 0 && static_cast<size_t>(index) < fakeEntries.size() ? fakeEntries[static_cast<size_t>(index)].msf
                                                                        : 0;
}

int CDIF_GetTrackLba(int index)
{
    accessorCalls.push_back("lba" + std::to_string(index));
    return index >= 0 && static_cast<size_t>(index) < fakeEntries.size() ? fakeEntries[static_cast<size_t>(index)].lba
                                                                        : 0;
}

namespace {

// Minutes take the top byte and flags the lowest: Msf(0, 2, 0, 4) gives 0x00020004. Nothing is
// masked, so each argument must stay within 0 to 255 or it spills into the field above.
PackedMsf Msf(unsigned m, unsigned s, unsigned f, unsigned flags)
{
    return (m << 24) | (s << 16) | (f << 8) | flags;
}

class ReportAccessorTest : public ::testing::Test {
protected:
    // The fakes are globals that outlive a test, so answers and logs from the previous one must be
    // dropped here.
    void SetUp() override
    {
        fakeFirstTrack = 1;
        fakeLastTrack = 0;
        fakeEntries.clear();
        accessorCalls.clear();
        firstTrackCalls.clear();
    }
};

TEST_F(ReportAccessorTest, AnyNonzeroFlagsByteIsData)
{
    fakeLastTrack = 5;
    // Entry 0 is filler that makes the index equal the track number. Five tracks need entries 1 to
    // 5 and the lead-out entry 6, whose flags byte is set although its line names no type.
    fakeEntries = {{0, 0},
                   {Msf(0, 2, 0, 0x01), 0},
                   {Msf(0, 2, 0, 0x04), 1},
                   {Msf(0, 2, 0, 0x80), 2},
                   {Msf(0, 2, 0, 0xFF), 3},
                   {Msf(0, 2, 0, 0x00), 4},
                   {Msf(0, 2, 0, 0x04), 5}};
    BuildTocReport();
    EXPECT_EQ(std::string(TocDisplayText),
              "Track (01)\tdata\t00:02:00\tLBA=000000\r\n"
              "Track (02)\tdata\t00:02:00\tLBA=000001\r\n"
              "Track (03)\tdata\t00:02:00\tLBA=000002\r\n"
              "Track (04)\tdata\t00:02:00\tLBA=000003\r\n"
              "Track (05)\taudio\t00:02:00\tLBA=000004\r\n"
              "Leadout: 00:02:00\tLBA 000005\r\n");
}

TEST_F(ReportAccessorTest, FieldsAreUnsignedBytesOfThePackedValue)
{
    fakeLastTrack = 1;
    // Values of 128 and above would print as negative if a byte were taken as signed. The sign of
    // -42 counts towards the six places, giving -00042.
    fakeEntries = {{0, 0}, {Msf(255, 200, 128, 0), 7}, {Msf(0x80, 0xFF, 0xFE, 0x04), -42}};
    BuildTocReport();
    EXPECT_EQ(std::string(TocDisplayText),
              "Track (01)\taudio\t255:200:128\tLBA=000007\r\n"
              "Leadout: 128:255:254\tLBA -00042\r\n");
    EXPECT_EQ(std::string(TocFileText),
              "Track (01)\taudio\t255:200:128\tLBA=000007\n"
              "Leadout: 128:255:254\tLBA -00042\n");
}

TEST_F(ReportAccessorTest, LastTrackReadOnceFirstThenMsfBeforeLbaForEachEntry)
{
    fakeLastTrack = 2;
    fakeEntries = {{0, 0}, {Msf(0, 2, 0, 0), 0}, {Msf(0, 3, 0, 0), 75}, {Msf(0, 4, 0, 0), 150}};
    BuildTocReport();
    EXPECT_EQ(accessorCalls, (std::vector<std::string>{"last", "msf1", "lba1", "msf2", "lba2", "msf3", "lba3"}));
}

TEST_F(ReportAccessorTest, LastTrackZeroAsksEntryOneOnly)
{
    fakeLastTrack = 0;
    fakeEntries = {{0, 0}, {Msf(0, 2, 0, 4), 0}};
    BuildTocReport();
    EXPECT_EQ(accessorCalls, (std::vector<std::string>{"last", "msf1", "lba1"}));
    EXPECT_EQ(std::string(TocDisplayText), "Leadout: 00:02:00\tLBA 000000\r\n");
}

TEST_F(ReportAccessorTest, FirstTrackReadOnceAfterTheLastAndStartsTheLines)
{
    fakeFirstTrack = 3;
    fakeLastTrack = 4;
    // Entries 1 and 2 are decoys: a report that started at 1 instead of 3 would show their
    // 09:09:09 times.
    fakeEntries = {{0, 0}, {Msf(9, 9, 9, 4), 9}, {Msf(9, 9, 9, 4), 9}, {Msf(0, 2, 0, 0), 0}, {Msf(0, 3, 0, 4), 75},
                   {Msf(0, 4, 0, 0), 150}};
    BuildTocReport();
    EXPECT_EQ(firstTrackCalls, (std::vector<size_t>{1})) << "once, right after the last track";
    EXPECT_EQ(accessorCalls, (std::vector<std::string>{"last", "msf3", "lba3", "msf4", "lba4", "msf5", "lba5"}));
    EXPECT_EQ(std::string(TocDisplayText),
              "Track (03)\taudio\t00:02:00\tLBA=000000\r\n"
              "Track (04)\tdata\t00:03:00\tLBA=000075\r\n"
              "Leadout: 00:04:00\tLBA 000150\r\n");
}

} // namespace
