// CDIF_ParseToc over plain bytes: the header's track numbers, the entries
// the descriptors fill, and the answers that do not fit.
#include "cdif_internal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

typedef std::vector<uint8_t> Bytes;

// A decoded table with guard entries behind it, all set to a pattern first:
// a parse that fails must leave every byte of it, and nothing may be written
// past the table.
struct GuardedToc {
    CdifToc toc;
    CdifTrackEntry guard[4];
    GuardedToc() { std::memset(this, 0x5A, sizeof(*this)); }
    bool Untouched() const
    {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(this);
        for (size_t i = 0; i < sizeof(*this); i++) {
            if (p[i] != 0x5A) {
                return false;
            }
        }
        return true;
    }
    bool GuardIntact() const
    {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(guard);
        for (size_t i = 0; i < sizeof(guard); i++) {
            if (p[i] != 0x5A) {
                return false;
            }
        }
        return true;
    }
};

// Parses exactly the bytes given, from a buffer of that size.
int Parse(const Bytes& response, GuardedToc* out)
{
    return CDIF_ParseToc(response.empty() ? nullptr : response.data(), static_cast<int>(response.size()), &out->toc);
}

// Every entry outside first .. last + 1 is zero.
void ExpectZeroOutside(const CdifToc& toc, int from, int to)
{
    for (int k = 0; k < CDIF_TRACK_ENTRIES; k++) {
        if (k < from || k > to) {
            ASSERT_EQ(toc.tracks[k].lba, 0) << "entry " << k;
            ASSERT_EQ(toc.tracks[k].audio, 0) << "entry " << k;
        }
    }
}

// A header with the given data length and track numbers, then count
// descriptors: audio, track number first + i, LBA 100 * (i + 1).
Bytes DiscAnnouncing(int dataLength, uint8_t first, uint8_t last, int count)
{
    Bytes r = {static_cast<uint8_t>(dataLength >> 8), static_cast<uint8_t>(dataLength), first, last};
    for (int i = 0; i < count; i++) {
        uint32_t lba = 100u * static_cast<uint32_t>(i + 1);
        Bytes d = {0x00, 0x10, static_cast<uint8_t>(first + i), 0x00, static_cast<uint8_t>(lba >> 24),
                   static_cast<uint8_t>(lba >> 16), static_cast<uint8_t>(lba >> 8), static_cast<uint8_t>(lba)};
        r.insert(r.end(), d.begin(), d.end());
    }
    return r;
}

// The data length counts the bytes after its own two.
int DataLengthOf(int descriptors)
{
    return 2 + 8 * descriptors;
}

// ... with the data length that the descriptors make.
Bytes Disc(uint8_t first, uint8_t last, int count)
{
    return DiscAnnouncing(DataLengthOf(count), first, last, count);
}

TEST(TocParse, TwoTrackDisc)
{
    const Bytes response = {
        0x00, 0x1A, 0x01, 0x02,                         // data length 26, first track 1, last track 2
        0x00, 0x10, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, // track 1: audio, LBA 0
        0x00, 0x14, 0x02, 0x00, 0x00, 0x00, 0x4E, 0x20, // track 2: data (bit 2 of 0x14), LBA 20000
        0x00, 0x10, 0xAA, 0x00, 0x00, 0x01, 0x0D, 0x88, // lead-out: LBA 69000
    };
    GuardedToc out;
    ASSERT_EQ(Parse(response, &out), 1);
    EXPECT_EQ(out.toc.firstTrack, 1);
    EXPECT_EQ(out.toc.lastTrack, 2);
    EXPECT_EQ(out.toc.tracks[1].lba, 0);
    EXPECT_EQ(out.toc.tracks[1].audio, 1);
    EXPECT_EQ(out.toc.tracks[2].lba, 20000);
    EXPECT_EQ(out.toc.tracks[2].audio, 0);
    EXPECT_EQ(out.toc.tracks[3].lba, 69000);
    EXPECT_EQ(out.toc.tracks[3].audio, 1);
    ExpectZeroOutside(out.toc, 1, 3);
    EXPECT_TRUE(out.GuardIntact());
}

TEST(TocParse, DiscFromThreeFillsEntriesThreeToSix)
{
    const Bytes response = {
        0x00, 0x22, 0x03, 0x05,                         // data length 34, first track 3, last track 5
        0x00, 0x10, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, // track 3: audio, LBA 0
        0x00, 0x10, 0x04, 0x00, 0x00, 0x00, 0x3A, 0x98, // track 4: audio, LBA 15000
        0x00, 0x14, 0x05, 0x00, 0x00, 0x00, 0x75, 0x30, // track 5: data, LBA 30000
        0x00, 0x10, 0xAA, 0x00, 0x00, 0x00, 0xEA, 0x60, // lead-out: LBA 60000
    };
    GuardedToc out;
    ASSERT_EQ(Parse(response, &out), 1);
    EXPECT_EQ(out.toc.firstTrack, 3);
    EXPECT_EQ(out.toc.lastTrack, 5);
    EXPECT_EQ(out.toc.tracks[3].lba, 0);
    EXPECT_EQ(out.toc.tracks[3].audio, 1);
    EXPECT_EQ(out.toc.tracks[4].lba, 15000);
    EXPECT_EQ(out.toc.tracks[4].audio, 1);
    EXPECT_EQ(out.toc.tracks[5].lba, 30000);
    EXPECT_EQ(out.toc.tracks[5].audio, 0);
    EXPECT_EQ(out.toc.tracks[6].lba, 60000);
    EXPECT_EQ(out.toc.tracks[6].audio, 1);
    ExpectZeroOutside(out.toc, 3, 6);
}

// The header's first track counts from 1 to the last track; any other value
// reads as 1. Last track 5 and seven descriptors, enough for a first track of 1.
struct FirstTrackCase {
    const char* name;
    uint8_t headerByte;
    int first;
};

void PrintTo(const FirstTrackCase& c, std::ostream* os)
{
    *os << c.name;
}

class FirstTrackTest : public ::testing::TestWithParam<FirstTrackCase> {};

TEST_P(FirstTrackTest, CountsBetweenOneAndTheLast)
{
    const FirstTrackCase& c = GetParam();
    GuardedToc out;
    ASSERT_EQ(Parse(Disc(c.headerByte, 5, 7), &out), 1);
    EXPECT_EQ(out.toc.firstTrack, c.first);
    EXPECT_EQ(out.toc.lastTrack, 5);
    for (int k = c.first; k <= 6; k++) {
        EXPECT_EQ(out.toc.tracks[k].lba, 100 * (k - c.first + 1)) << "entry " << k << " holds descriptor k - first";
        EXPECT_EQ(out.toc.tracks[k].audio, 1) << k;
    }
    ExpectZeroOutside(out.toc, c.first, 6);
}

INSTANTIATE_TEST_SUITE_P(HeaderByte2, FirstTrackTest,
                         ::testing::Values(FirstTrackCase{"ZeroReadsAsOne", 0, 1}, FirstTrackCase{"One", 1, 1},
                                           FirstTrackCase{"Two", 2, 2}, FirstTrackCase{"EqualToTheLast", 5, 5},
                                           FirstTrackCase{"AboveTheLastReadsAsOne", 6, 1},
                                           FirstTrackCase{"AllOnesReadsAsOne", 0xFF, 1}),
                         [](const ::testing::TestParamInfo<FirstTrackCase>& info) { return info.param.name; });

TEST(TocParse, LastTrackZeroIsTheLeadoutAlone)
{
    const Bytes response = {
        0x00, 0x0A, 0x01, 0x00,                         // first track 1, last track 0
        0x00, 0x10, 0xAA, 0x00, 0x00, 0x00, 0x11, 0x94, // lead-out: LBA 4500
    };
    GuardedToc out;
    ASSERT_EQ(Parse(response, &out), 1);
    EXPECT_EQ(out.toc.firstTrack, 1);
    EXPECT_EQ(out.toc.lastTrack, 0);
    EXPECT_EQ(out.toc.tracks[1].lba, 4500);
    ExpectZeroOutside(out.toc, 1, 1);
}

// Bit 2 of ADR/CONTROL alone makes a data track.
TEST(TocParse, ControlBit2MakesDataTracks)
{
    const uint8_t controls[] = {0x00, 0x04, 0x10, 0x14, 0xFB, 0xFF, 0x01, 0x40};
    const int audio[] = {1, 0, 1, 0, 1, 0, 1, 1};
    Bytes response = {0x00, 0x42, 0x01, 0x07}; // data length 66: eight descriptors
    for (uint8_t control : controls) {
        Bytes d = {0x00, control, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00};
        response.insert(response.end(), d.begin(), d.end());
    }
    GuardedToc out;
    ASSERT_EQ(Parse(response, &out), 1);
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(out.toc.tracks[1 + i].audio, audio[i]) << "control 0x" << std::hex << int(controls[i]);
    }
}

TEST(TocParse, AddressIsBigEndianAndSigned)
{
    const Bytes response = {
        0x00, 0x1A, 0x01, 0x02,                         // data length 26, first track 1, last track 2
        0x00, 0x10, 0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, // track 1: LBA -1
        0x00, 0x10, 0x02, 0x00, 0x01, 0x02, 0x03, 0x04, // track 2: LBA 0x01020304
        0x00, 0x10, 0xAA, 0x00, 0x80, 0x00, 0x00, 0x00, // lead-out: LBA -2^31
    };
    GuardedToc out;
    ASSERT_EQ(Parse(response, &out), 1);
    EXPECT_EQ(out.toc.tracks[1].lba, -1);
    EXPECT_EQ(out.toc.tracks[2].lba, 0x01020304);
    EXPECT_EQ(out.toc.tracks[3].lba, static_cast<int>(0x80000000u));
}

// A data length beyond what the descriptors need, the reserved bytes and
// each descriptor's track number change nothing.
TEST(TocParse, OtherBytesAreNotRead)
{
    Bytes plain = Disc(1, 2, 3);
    Bytes noisy = plain;
    noisy[0] = 0xFF;
    noisy[1] = 0xFF;
    for (size_t d = 4; d < noisy.size(); d += 8) {
        noisy[d] = 0xFF;     // reserved
        noisy[d + 2] = 0x77; // track number
        noisy[d + 3] = 0xFF; // reserved
    }
    GuardedToc a;
    GuardedToc b;
    ASSERT_EQ(Parse(plain, &a), 1);
    ASSERT_EQ(Parse(noisy, &b), 1);
    EXPECT_EQ(std::memcmp(&a.toc, &b.toc, sizeof(CdifToc)), 0);
}

// Answers that are not whole or do not fit: a data length that does not
// count the descriptors of the tracks and the lead-out, the header or those
// descriptors past the size given (the bytes that arrived), or a lead-out
// past entry 255. The result is 0 and the table, and what lies behind it,
// keep every byte.
struct UnfitCase {
    const char* name;
    Bytes response;
    int size; // bytes given to the parser, the response zero-padded to it
    int result;
};

void PrintTo(const UnfitCase& c, std::ostream* os)
{
    *os << c.name;
}

class FitTest : public ::testing::TestWithParam<UnfitCase> {};

TEST_P(FitTest, ParsesOnlyWhatFits)
{
    const UnfitCase& c = GetParam();
    Bytes buffer = c.response;
    buffer.resize(static_cast<size_t>(c.size), 0);
    GuardedToc out;
    ASSERT_EQ(Parse(buffer, &out), c.result);
    if (c.result == 0) {
        EXPECT_TRUE(out.Untouched()) << "a failed parse leaves the table as it was";
    } else {
        EXPECT_TRUE(out.GuardIntact()) << "nothing written past the table";
        EXPECT_EQ(out.toc.tracks[out.toc.lastTrack + 1].lba, 100 * (out.toc.lastTrack - out.toc.firstTrack + 2))
            << "the lead-out from the last descriptor";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, FitTest,
    ::testing::Values(UnfitCase{"NoBytes", {}, 0, 0}, UnfitCase{"ThreeBytes", {0x00, 0x00, 0x01}, 3, 0},
                      UnfitCase{"HeaderAloneClaimingTwoTracks", {0x00, 0x02, 0x01, 0x02}, 4, 0},
                      UnfitCase{"DescriptorsExactlyFit", Disc(1, 2, 3), 28, 1},
                      UnfitCase{"OneTrackWholeInTwentyBytes", DiscAnnouncing(0x12, 1, 1, 2), 20, 1},
                      UnfitCase{"OneTrackTwoBytesShortOfItsHeader", DiscAnnouncing(0x12, 1, 1, 2), 18, 0},
                      UnfitCase{"DataLengthWithoutTheLeadout", DiscAnnouncing(DataLengthOf(2), 1, 2, 3), 28, 0},
                      UnfitCase{"DataLengthOneByteShort", DiscAnnouncing(DataLengthOf(3) - 1, 1, 2, 3), 28, 0},
                      UnfitCase{"DataLengthZero", DiscAnnouncing(0, 1, 2, 3), 28, 0},
                      UnfitCase{"DataLengthBeyondTheBytesGiven", DiscAnnouncing(0x7FFF, 1, 2, 3), 28, 1},
                      UnfitCase{"DataLengthCountsTracksFromTheFirst", DiscAnnouncing(DataLengthOf(3), 3, 5, 4), 36, 0},
                      UnfitCase{"LastDescriptorCutByOneByte", Disc(1, 2, 3), 27, 0},
                      UnfitCase{"LastTrack126FillsTheBuffer", Disc(1, 126, 127), CDIF_TOC_BUFFER_SIZE, 1},
                      UnfitCase{"LastTrack127DoesNotFit", Disc(1, 127, 128), CDIF_TOC_BUFFER_SIZE, 0},
                      UnfitCase{"TracksTwoTo128DoNotFit", Disc(2, 128, 127), CDIF_TOC_BUFFER_SIZE, 0},
                      UnfitCase{"Tracks129To254FillEntry255", Disc(129, 254, 127), CDIF_TOC_BUFFER_SIZE, 1},
                      UnfitCase{"Tracks130To255WouldReachEntry256", Disc(130, 255, 126), CDIF_TOC_BUFFER_SIZE, 0},
                      UnfitCase{"LargerBufferTracksOneTo254", Disc(1, 254, 255), 4096, 1},
                      UnfitCase{"LargerBufferTracksOneTo255WouldReachEntry256", Disc(1, 255, 256), 4096, 0}),
    [](const ::testing::TestParamInfo<UnfitCase>& info) { return info.param.name; });

} // namespace
