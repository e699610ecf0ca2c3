// The simulated drive: its answers, its failure count, the answers that
// fixture statements build, and the fixture parser with its errors.
#include "aspi32.h"
#include "scsi_commands.h"
#include "sim_drive.h"
#include "sim_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Turns fixture text into a SimFixture record through Parse or Device, then either inspects the
// record or asks its SimDrive for answers. Byte results are compared as hex text made by the Hex
// functions, so that a mismatch can be read in the test output. SimDrive_Answer works on the drive
// inside the record and counts READ TOC attempts there, so cases that depend on that count parse a
// new fixture first. The later tests stay with the parser: which drive a statement belongs to, the
// limits of the record, and the line, message and word stored for an error.
std::string Hex(const unsigned char* bytes, int length)
{
    std::string text;
    // The longest piece is a blank, two digits and the terminator, as in " ff", which fills the 4
    // bytes.
    char digits[4];
    for (int i = 0; i < length; i++) {
        std::snprintf(digits, sizeof(digits), i == 0 ? "%02x" : " %02x", bytes[i]);
        text += digits;
    }
    return text;
}

// An answer without bytes becomes "" and its data pointer is not read, so that pointer may be null
// or unset.
std::string Hex(const SimAnswer& answer)
{
    return answer.length > 0 ? Hex(answer.data, answer.length) : "";
}

// A parsed fixture, in a record that held a pattern before, so that nothing
// passes by what the memory happened to hold.
std::unique_ptr<SimFixture> Parse(const std::string& text, int* ok = nullptr)
{
    std::unique_ptr<SimFixture> fixture(new SimFixture);
    // Writing over the whole object like this requires SimFixture to stay a plain record. A member
    // with a constructor, such as a std::string, would be destroyed by it. Any field that
    // SimFixture_Reset leaves out keeps 0xEE and shows up in a comparison.
    std::memset(fixture.get(), 0xEE, sizeof(SimFixture));
    SimFixture_Reset(fixture.get());
    int result = SimFixture_Parse(fixture.get(), text.data(), text.size());
    // Tests that judge by errorCount leave ok out and get the record alone.
    if (ok != nullptr) {
        *ok = result;
    }
    return fixture;
}

// Lists the stored errors for a failure message. errorCount keeps rising after the array is full,
// so the loop needs both limits: with more errors than SIMFIXTURE_MAX_ERRORS it prints the stored
// ones and stops.
std::string Errors(const SimFixture& fixture)
{
    std::string text;
    for (int i = 0; i < fixture.errorCount && i < SIMFIXTURE_MAX_ERRORS; i++) {
        text += "line " + std::to_string(fixture.errors[i].line) + ": " + fixture.errors[i].what + " '" +
                fixture.errors[i].token + "'\n";
    }
    return text;
}

// The one device of a fixture "device 0 0 0" followed by the lines.
struct OneDevice {
    // Owns the memory that drive points into, so it has to outlive each use of drive.
    std::unique_ptr<SimFixture> fixture;
    // Not owned. It stays valid when the struct is returned or moved, because the record itself
    // keeps its place on the heap.
    SimDrive* drive;
};

OneDevice Device(const std::string& lines)
{
    OneDevice one;
    one.fixture = Parse("device 0 0 0\n" + lines);
    EXPECT_EQ(one.fixture->errorCount, 0) << Errors(*one.fixture);
    EXPECT_EQ(one.fixture->deviceCount, 1);
    one.drive = &one.fixture->devices[0].drive;
    return one;
}

// Bytes 7 and 8 ask for 0x0400 = 1024 bytes. The cases below reuse this block with smaller
// buffers, where the buffer length decides how much comes back.
const unsigned char kReadToc[12] = {0x43, 0, 0, 0, 0, 0, 0, 0x04, 0, 0, 0, 0};
const unsigned char kInquiry[6] = {0x12, 0, 0, 0, 0x24, 0};
// Stands for a command the simulated drive does not answer: it has to fail even when a disc and a
// name are given.
const unsigned char kRead10[10] = {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0};

// Four descriptors of 8 bytes follow a 4-byte header in the answer built from this, 36 bytes in
// all. The addresses are stored high byte first: 18765 is 00 00 49 4d, 41230 is 00 00 a1 0e and
// 222606 is 00 03 65 8e.
const char kSampleDisc[] =
    "track 1 audio 0\n"
    "track 2 audio 18765\n"
    "track 3 data 41230\n"
    "leadout 222606\n";
// The same disc as raw bytes, as the fixtures wrote it before tracks could be named.
const char kSampleToc[] =
    "00 22 01 03 00 10 01 00 00 00 00 00 00 10 02 00 00 00 49 4d 00 14 03 00 00 00 a1 0e 00 10 aa 00 00 03 65 8e";

// Eight header bytes, then the 28 characters "ACME    DRIVE P         1.00". The fifth byte, 0x1f
// = 31, counts the bytes after itself: 36 - 5.
const char kAcmeInquiry[] = "05 00 02 02 1f 00 00 00 41 43 4d 45 20 20 20 20 44 52 49 56 45 20 50 20 20 20 20 20 20 "
                            "20 20 20 31 2e 30 30";

// ---- answers ----

struct AnswerCase {
    const char* name;
    // Statements placed below the device line. This is a std::string because several cases join
    // pieces with +.
    std::string lines;
    const unsigned char* cdb;
    int cdbLength;
    // The room offered for the answer. It cuts both regular answers and failure data, unless the
    // drive has the overrun knob.
    unsigned long bufferLength;
    int status;
    // The expected answer as hex text, "" for none.
    std::string bytes;
};

// Each row gets a newly parsed drive and sends it one command. Two rows are easily confused: an
// INQUIRY with no answer defined still completes, with no bytes, while a READ TOC with no disc
// fails. A final status replaces the status of a successful answer but leaves its bytes in place.
TEST(SimDriveAnswer, OneCommandEach)
{
    // The fifth byte is 0x23 = 35, which describes a 40-byte answer. With the four bytes added
    // below, the answer exceeds a 36-byte buffer by 4, so cutting and overrun give different
    // results.
    const std::string first36 = "05 80 02 02 23 00 00 00 41 42 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50 51 52 53 54 "
                                "55 56 57 58 59 5a 30 31";
    const std::string inquiry40 = "inquiry " + first36 + " 32 33 34 35\n";
    const AnswerCase cases[] = {
        {"NamedDriveAnswersInquiry", "name ACME    DRIVE P         1.00\n", kInquiry, 6, 36, SS_COMP, kAcmeInquiry},
        {"InquiryIntoLargerBuffer", "name ACME    DRIVE P         1.00\n", kInquiry, 6, 512, SS_COMP, kAcmeInquiry},
        {"InquiryCutToBuffer", inquiry40, kInquiry, 6, 36, SS_COMP, first36},
        {"OverrunHandsOverAll", inquiry40 + "overrun\n", kInquiry, 6, 36, SS_COMP, first36 + " 32 33 34 35"},
        {"InquiryEndsWithFinalStatus", "name ACME    DRIVE P         1.00\nfinal_status 04\n", kInquiry, 6, 36,
         SS_ERR, kAcmeInquiry},
        {"InquiryWithoutAnswer", "", kInquiry, 6, 36, SS_COMP, ""},
        {"ReadTocOfDisc", kSampleDisc, kReadToc, 12, 1024, SS_COMP, kSampleToc},
        {"ReadTocCutToBuffer", kSampleDisc, kReadToc, 12, 4, SS_COMP, "00 22 01 03"},
        {"ReadTocEndsWithFinalStatus", std::string(kSampleDisc) + "final_status 02\n", kReadToc, 12, 1024,
         0x02, kSampleToc},
        {"NoDiscFailsReadToc", "name X\n", kReadToc, 12, 1024, SS_ERR, ""},
        {"FailingAttemptStatusAndData",
         std::string(kSampleDisc) + "toc_failures 1\ntoc_failure_status 05\ntoc_failure_data aa bb\n",
         kReadToc, 12, 1024, 0x05, "aa bb"},
        {"FailureDataCutToBuffer", "toc_failure_data 01 02 03 04\n", kReadToc, 12, 2, SS_ERR, "01 02"},
        {"OtherCommandFails", std::string(kSampleDisc) + "name X\n", kRead10, 10, 1024, SS_ERR, ""},
        {"EmptyCommandBlockFails", "name X\n", kInquiry, 0, 1024, SS_ERR, ""},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.name);
        OneDevice one = Device(c.lines);
        SimAnswer answer;
        // A status or length that SimDrive_Answer forgot to set would keep the pattern and fail
        // the comparison.
        std::memset(&answer, 0xEE, sizeof(answer));
        SimDrive_Answer(one.drive, c.cdb, c.cdbLength, c.bufferLength, &answer);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(Hex(answer), c.bytes);
    }
}

struct FailureCase {
    const char* lines;
    const char* outcomes; // one letter per READ TOC attempt: C completed, E failed
};

// With toc_failures 3, attempts 1 to 3 fail and attempts 4 and 5 return the disc, giving "EEECC".
// The count lives in the drive, so all five attempts have to use the same parsed record.
TEST(SimDriveAnswer, ReadTocFailuresAreUsedUpInOrder)
{
    const FailureCase cases[] = {
        {"toc_failures 0\n", "CCCCC"},
        {"toc_failures 1\n", "ECCCC"},
        {"toc_failures 3\n", "EEECC"},
        {"toc_failures always\n", "EEEEE"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.lines);
        OneDevice one = Device(std::string(kSampleDisc) + c.lines);
        std::string outcomes;
        // Five attempts leave two completions after the longest finite count, 3, which shows that
        // the failures really end.
        for (int i = 0; i < 5; i++) {
            SimAnswer answer;
            SimDrive_Answer(one.drive, kReadToc, 12, 1024, &answer);
            outcomes += answer.status == SS_COMP ? 'C' : 'E';
            // A failed attempt hands over no bytes here because none of these cases has a
            // toc_failure_data line.
            EXPECT_EQ(Hex(answer), answer.status == SS_COMP ? kSampleToc : "");
            // An INQUIRY between the attempts does not count as one.
            SimDrive_Answer(one.drive, kInquiry, 6, 36, &answer);
        }
        EXPECT_EQ(outcomes, c.outcomes);
        // Ten commands were sent, but just the five READ TOC ones count. The counter goes on
        // rising after the failures are used up.
        EXPECT_EQ(one.drive->tocAttempts, 5);
    }
}

struct DeliverCase {
    const char* name;
    // How many of the four data bytes are handed over.
    int length;
    // When false, a null status pointer is passed, and SimDrive_Deliver has to accept it.
    bool withStatus;
};

// Buffer and status start as 0xEE, so both a write too many and a missing write can be seen. With
// a length of 3 the buffer must end as 01 02 03 followed by five bytes of 0xEE.
TEST(SimDriveDeliver, BytesThenStatus)
{
    const unsigned char data[4] = {0x01, 0x02, 0x03, 0x04};
    const DeliverCase cases[] = {
        {"FourBytesAndStatus", 4, true},
        {"NoBytesStillStatus", 0, true},
        {"BytesWithoutStatusByte", 3, false},
    };
    for (const DeliverCase& c : cases) {
        SCOPED_TRACE(c.name);
        unsigned char buffer[8];
        std::memset(buffer, 0xEE, sizeof(buffer));
        volatile unsigned char status = 0xEE;
        // The zero-length case carries a null data pointer, so the status must be delivered
        // without reading any data.
        SimAnswer answer = {c.length > 0 ? data : nullptr, c.length, 0x04};
        SimDrive_Deliver(&answer, buffer, c.withStatus ? &status : nullptr);
        for (int i = 0; i < 8; i++) {
            EXPECT_EQ(buffer[i], i < c.length ? data[i] : 0xEE) << "byte " << i;
        }
        EXPECT_EQ(status, c.withStatus ? 0x04 : 0xEE);
    }
}

// ---- answers that statements build ----

struct BuildCase {
    const char* name;
    const char* lines;
    std::string toc;
};

// The first two bytes count what follows them. One track and the leadout take 4 + 2 * 8 = 20
// bytes, which gives 18 = 0x0012. Bytes 3 and 4 are the first and last track numbers, so a disc
// may start at track 3. A descriptor's second byte is 10 for audio and 14 for data, and a leadout
// without a kind counts as audio. The last case uses the highest address that fits in 32 bits.
TEST(SimDriveBuild, TracksAndLeadoutMakeReadTocAnswer)
{
    const BuildCase cases[] = {
        {"ThreeTrackDisc", kSampleDisc, kSampleToc},
        {"OneDataTrackDataLeadout", "track 1 data 0\nleadout 300000 data\n",
         "00 12 01 01 00 14 01 00 00 00 00 00 00 14 aa 00 00 04 93 e0"},
        {"DiscStartingAtTrackThree", "track 3 audio 0\ntrack 4 audio 15000\ntrack 5 data 30000\nleadout 45000 audio\n",
         "00 22 03 05 00 10 03 00 00 00 00 00 00 10 04 00 00 00 3a 98 00 14 05 00 00 00 75 30 00 10 aa 00 00 00 af c8"},
        {"LastTrackNinetyNine", "track 99 audio 4294967294\nleadout 4294967295\n",
         "00 12 63 63 00 10 63 00 ff ff ff fe 00 10 aa 00 ff ff ff ff"},
    };
    for (const BuildCase& c : cases) {
        SCOPED_TRACE(c.name);
        OneDevice one = Device(c.lines);
        EXPECT_EQ(Hex(one.drive->toc, one.drive->tocLength), c.toc);
    }
}

TEST(SimDriveBuild, NinetyNineTracksFit)
{
    std::string lines;
    for (int k = 1; k <= 99; k++) {
        lines += "track " + std::to_string(k) + " audio " + std::to_string((k - 1) * 3000) + "\n";
    }
    OneDevice one = Device(lines + "leadout 297000\n");
    // An ASSERT, because the lines below read bytes up to this length. The header's 0x0322 is 802,
    // the 804 bytes less the two of the length field.
    ASSERT_EQ(one.drive->tocLength, 4 + 100 * 8);
    EXPECT_EQ(Hex(one.drive->toc, 4), "03 22 01 63");
    // Skips the header and 98 descriptors to show the last two. Track 99 starts at 98 * 3000 =
    // 294000 = 0x47c70, and the leadout is at 297000 = 0x48828.
    EXPECT_EQ(Hex(one.drive->toc + 4 + 98 * 8, 16), "00 10 63 00 00 04 7c 70 00 10 aa 00 00 04 88 28");
}

// A track count of 0 is refused with a return of 0, even with a null array, and the drive keeps
// its empty answer. In fixture text the same situation is reported as "leadout without a track".
TEST(SimDriveBuild, BuildTocNeedsATrack)
{
    SimDrive drive;
    SimDrive_Reset(&drive);
    EXPECT_EQ(SimDrive_BuildToc(&drive, nullptr, 0, 100, 0), 0);
    EXPECT_EQ(drive.tocLength, 0);
}

struct NameCase {
    const char* name;
    const char* text;
    // The expected return value: 1 when the name was taken, 0 when it was refused.
    int ok;
    std::string identification; // bytes 8-35 as text
};

// "ACME" is filled up with 24 blanks to 28 characters, and an empty name is allowed and becomes 28
// blanks. A name of 29 characters is refused whole and not cut, so the drive stays without an
// INQUIRY answer.
TEST(SimDriveBuild, NameMakesStandardInquiry)
{
    const NameCase cases[] = {
        {"BlankFilled", "ACME", 1, "ACME                        "},
        {"TwentyEightCharacters", "OMBRIX  VIRTUAL CD-ROM  1.00", 1, "OMBRIX  VIRTUAL CD-ROM  1.00"},
        {"Empty", "", 1, "                            "},
        {"TwentyNineCharactersRefused", "OMBRIX  VIRTUAL CD-ROM  1.00X", 0, ""},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.name);
        SimDrive drive;
        std::memset(&drive, 0xEE, sizeof(drive));
        SimDrive_Reset(&drive);
        EXPECT_EQ(SimDrive_SetName(&drive, c.text), c.ok);
        if (!c.ok) {
            EXPECT_EQ(drive.inquiryLength, 0);
            continue;
        }
        ASSERT_EQ(drive.inquiryLength, CDIF_INQUIRY_LENGTH);
        EXPECT_EQ(Hex(drive.inquiry, 8), "05 00 02 02 1f 00 00 00");
        // The field has no terminator, so the length of 28 must be given explicitly.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(drive.inquiry) + 8, 28), c.identification);
    }
}

// ---- knobs ----

TEST(SimFixtureKnobs, DefaultsOfANewDrive)
{
    // A device line or drive line alone must set all these values. Note that the failure status is
    // already SS_ERR while the failure count is 0, so a fixture can switch failures on with
    // toc_failures alone.
    for (const char* start : {"device 0 0 0\n", "drive d d.dev\n"}) {
        SCOPED_TRACE(start);
        std::unique_ptr<SimFixture> fixture = Parse(start);
        // Both kinds of statement embed the same SimDrive, in different arrays. Each start line
        // creates one entry, so deviceCount tells which array holds it.
        const SimDrive& d = fixture->deviceCount == 1 ? fixture->devices[0].drive : fixture->drives[0].drive;
        EXPECT_EQ(d.deviceType, DTYPE_CDROM);
        EXPECT_EQ(d.deviceTypeStatus, SS_COMP);
        EXPECT_EQ(d.inquiryLength, 0);
        EXPECT_EQ(d.tocLength, 0);
        EXPECT_EQ(d.tocFailures, 0);
        EXPECT_EQ(d.tocFailureStatus, SS_ERR);
        EXPECT_EQ(d.tocFailureDataLength, 0);
        EXPECT_EQ(d.finalStatus, SS_COMP);
        EXPECT_EQ(d.scsiStatus, 0);
        EXPECT_EQ(d.completion, SIMDRIVE_COMPLETION_IMMEDIATE);
        EXPECT_EQ(d.completionDelayMs, SIMDRIVE_DEFAULT_DELAY_MS);
        EXPECT_EQ(d.overrun, 0);
        EXPECT_EQ(d.tocAttempts, 0);
    }
}

struct KnobCase {
    const char* line;
    // A pointer to member, so one loop can check different int fields. For the hex keywords the
    // field is the length, since the bytes themselves are not ints.
    int SimDrive::*field;
    int value;
};

// Statuses are read as hex, with one digit allowed, so "82" is 0x82 and "5" is 0x05, while device
// types, counts and delays are decimal: "31" is 31. Two inquiry lines of 2 and 3 bytes add up to a
// length of 5.
TEST(SimFixtureKnobs, EachKeywordSetsItsField)
{
    const KnobCase cases[] = {
        {"device_type 0", &SimDrive::deviceType, 0},
        {"device_type 31", &SimDrive::deviceType, 31},
        {"device_type_status 82", &SimDrive::deviceTypeStatus, 0x82},
        {"toc_failures 7", &SimDrive::tocFailures, 7},
        {"toc_failures always", &SimDrive::tocFailures, SIMDRIVE_ALWAYS},
        {"toc_failure_status 5", &SimDrive::tocFailureStatus, 0x05},
        {"toc_failure_data 01 02 03", &SimDrive::tocFailureDataLength, 3},
        {"final_status FF", &SimDrive::finalStatus, 0xFF},
        {"scsi_status 02", &SimDrive::scsiStatus, 0x02},
        {"completion pending 250", &SimDrive::completion, SIMDRIVE_COMPLETION_PENDING},
        {"completion pending 250", &SimDrive::completionDelayMs, 250},
        {"completion pending", &SimDrive::completionDelayMs, SIMDRIVE_DEFAULT_DELAY_MS},
        {"completion pending 0", &SimDrive::completionDelayMs, 0},
        {"completion immediate", &SimDrive::completion, SIMDRIVE_COMPLETION_IMMEDIATE},
        {"overrun", &SimDrive::overrun, 1},
        {"inquiry 00 01\ninquiry 0203 04", &SimDrive::inquiryLength, 5},
        {"toc 00 01 02\ntoc 03", &SimDrive::tocLength, 4},
    };
    // The same knobs below an ASPI device and below a pass-through drive.
    for (const char* start : {"device 0 0 0\n", "drive d d.dev\n"}) {
        for (const KnobCase& c : cases) {
            // The earlier "completion pending 9" also matters for a bare "completion pending",
            // which must return the delay to SIMDRIVE_DEFAULT_DELAY_MS and not keep 9.
            SCOPED_TRACE(std::string(start) + c.line);
            // A pending knob first, so that "completion immediate" shows that it resets it.
            std::unique_ptr<SimFixture> fixture = Parse(std::string(start) + "completion pending 9\n" + c.line + "\n");
            ASSERT_EQ(fixture->errorCount, 0) << Errors(*fixture);
            const SimDrive& d = fixture->deviceCount == 1 ? fixture->devices[0].drive : fixture->drives[0].drive;
            // The member access c.field binds tighter than .*, so this reads the field of d that
            // the case names.
            EXPECT_EQ(d.*c.field, c.value);
        }
    }
}

// A repeated hex keyword extends its own answer and does not replace it. The blanks between bytes
// are optional, so "0203" is two bytes, and capital digits are accepted.
TEST(SimFixtureKnobs, HexLinesAppendInOrder)
{
    OneDevice one = Device("inquiry 00 01\ninquiry 0203 04\ntoc_failure_data ab\ntoc_failure_data CD ef\n");
    EXPECT_EQ(Hex(one.drive->inquiry, one.drive->inquiryLength), "00 01 02 03 04");
    EXPECT_EQ(Hex(one.drive->tocFailureData, one.drive->tocFailureDataLength), "ab cd ef");
}

// A knob goes to the nearest device or drive line above it, whichever kind that is. Here the drive
// line ends the first device, so scsi_status goes to drive E, and the second device starts again
// from the defaults. Each knob is also checked to be absent from a neighbour.
TEST(SimFixtureKnobs, KnobsBelongToTheDriveAbove)
{
    std::unique_ptr<SimFixture> fixture = Parse("device 0 1 0\nfinal_status 04\ndrive e e.dev\nscsi_status 02\n"
                                                "device 0 2 0\ndevice_type 1\n");
    ASSERT_EQ(fixture->errorCount, 0) << Errors(*fixture);
    ASSERT_EQ(fixture->deviceCount, 2);
    ASSERT_EQ(fixture->driveCount, 1);
    EXPECT_EQ(fixture->devices[0].drive.finalStatus, SS_ERR);
    EXPECT_EQ(fixture->devices[0].drive.scsiStatus, 0);
    EXPECT_EQ(fixture->drives[0].drive.scsiStatus, 0x02);
    EXPECT_EQ(fixture->drives[0].drive.finalStatus, SS_COMP);
    EXPECT_EQ(fixture->devices[1].drive.deviceType, 1);
    EXPECT_EQ(fixture->devices[1].drive.finalStatus, SS_COMP);
}

// ---- the library, its devices and the drives ----

TEST(SimFixtureLibrary, SupportAndExports)
{
    // Without an exports line both entry points exist; with one, those it does not name are gone.
    // Status and adapter count are independent: "e8 2" reports SS_NO_ADAPTERS and still stores 2
    // adapters, and a count of 0 is accepted.
    struct Case {
        const char* text;
        int status, adapters, supportInfo, sendCommand;
    } cases[] = {
        {"", SS_COMP, 1, 1, 1},
        {"support e8 2\n", SS_NO_ADAPTERS, 2, 1, 1},
        {"exports GetASPI32SupportInfo\n", SS_COMP, 1, 1, 0},
        {"exports SendASPI32Command\n", SS_COMP, 1, 0, 1},
        {"exports SendASPI32Command GetASPI32SupportInfo\nsupport 01 0\n", SS_COMP, 0, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::unique_ptr<SimFixture> fixture = Parse(c.text);
        EXPECT_EQ(fixture->errorCount, 0) << Errors(*fixture);
        EXPECT_EQ(fixture->supportStatus, c.status);
        EXPECT_EQ(fixture->adapterCount, c.adapters);
        EXPECT_EQ(fixture->exportsSupportInfo, c.supportInfo);
        EXPECT_EQ(fixture->exportsSendCommand, c.sendCommand);
        EXPECT_EQ(fixture->deviceCount, 0);
        EXPECT_EQ(fixture->driveCount, 0);
    }
}

// Devices and drives are kept in two arrays, each in the order of the text, however the lines are
// mixed. Drive letters are stored as capitals, so "e" becomes 'E', while file names stay as
// written. inquiry[8] is the first character of the name and shows which statement each record
// came from.
TEST(SimFixtureLibrary, DevicesAndDrivesInOrderOfTheText)
{
    std::unique_ptr<SimFixture> fixture =
        Parse("support 01 2\ndevice 1 6 0\nname B\ndrive e media/e.dev\nname E\ndevice 0 7 7\nname A\n"
              "drive D /tmp/d.dev\n");
    ASSERT_EQ(fixture->errorCount, 0) << Errors(*fixture);
    ASSERT_EQ(fixture->deviceCount, 2);
    EXPECT_EQ(fixture->devices[0].hostAdapter, 1);
    EXPECT_EQ(fixture->devices[0].target, 6);
    EXPECT_EQ(fixture->devices[0].lun, 0);
    EXPECT_EQ(fixture->devices[0].drive.inquiry[8], 'B');
    EXPECT_EQ(fixture->devices[1].hostAdapter, 0);
    EXPECT_EQ(fixture->devices[1].target, 7);
    EXPECT_EQ(fixture->devices[1].lun, 7);
    ASSERT_EQ(fixture->driveCount, 2);
    EXPECT_EQ(fixture->drives[0].letter, 'E');
    EXPECT_STREQ(fixture->drives[0].file, "media/e.dev");
    EXPECT_EQ(fixture->drives[0].drive.inquiry[8], 'E');
    EXPECT_EQ(fixture->drives[1].letter, 'D');
    EXPECT_STREQ(fixture->drives[1].file, "/tmp/d.dev");
}

TEST(SimFixtureLibrary, FindDeviceGivesTheLibrarysStatus)
{
    // Two adapters make 0 and 1 the valid numbers. The third device, on adapter 2, still parses
    // without an error, but a lookup has to reject it.
    std::unique_ptr<SimFixture> fixture = Parse("support 01 2\ndevice 0 1 0\ndevice 1 0 3\ndevice 2 0 0\n");
    struct Case {
        int ha, target, lun;
        int status;
        // The expected record, compared by address, so the table is built after the parse. Null
        // goes with both error statuses: the adapter number is out of range, or the adapter is
        // valid but nothing is at that address.
        const SimAspiDevice* device;
    } cases[] = {
        {0, 1, 0, SS_COMP, &fixture->devices[0]},
        {1, 0, 3, SS_COMP, &fixture->devices[1]},
        {0, 1, 1, SS_NO_DEVICE, nullptr},
        {0, 0, 0, SS_NO_DEVICE, nullptr},
        {2, 0, 0, SS_INVALID_HA, nullptr}, // described, but beyond the adapter count
        {200, 0, 0, SS_INVALID_HA, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.ha) + " " + std::to_string(c.target) + " " + std::to_string(c.lun));
        // Starts at a value that no case expects, so a lookup that leaves the status unset fails.
        int status = 0xEE;
        EXPECT_EQ(SimFixture_FindDevice(fixture.get(), c.ha, c.target, c.lun, &status), c.device);
        EXPECT_EQ(status, c.status);
    }
}

TEST(SimFixtureLibrary, AsManyDevicesAsAdaptersHoldAndEveryLetter)
{
    std::string text;
    for (int i = 0; i < SIMFIXTURE_MAX_DEVICES; i++) {
        // Counts through 8 targets of 8 units per adapter, so no address repeats. For i = 100 this
        // gives adapter 1, target 4, unit 4.
        text += "device " + std::to_string(i / 64) + " " + std::to_string(i % 64 / 8) + " " + std::to_string(i % 8) +
                "\n";
    }
    for (char letter = 'A'; letter <= 'Z'; letter++) {
        text += std::string("drive ") + letter + " " + letter + ".dev\n";
    }
    std::unique_ptr<SimFixture> fixture = Parse(text);
    EXPECT_EQ(fixture->errorCount, 0) << Errors(*fixture);
    EXPECT_EQ(fixture->deviceCount, SIMFIXTURE_MAX_DEVICES);
    EXPECT_EQ(fixture->driveCount, SIMFIXTURE_MAX_DRIVES);
    fixture = Parse(text + "device 3 0 0\n");
    ASSERT_EQ(fixture->errorCount, 1);
    // Each statement took one line, so the device too many stands directly after all the devices
    // and drives.
    EXPECT_EQ(fixture->errors[0].line, SIMFIXTURE_MAX_DEVICES + SIMFIXTURE_MAX_DRIVES + 1);
    EXPECT_STREQ(fixture->errors[0].what, "too many devices");
}

// ---- the text ----

TEST(SimFixtureText, LinesCommentsAndBlanks)
{
    // The three texts must give the same drive despite comments, an empty line, indentation,
    // carriage returns, tabs and a last line without a line break. The blanks inside the name have
    // to survive. If "#name NOT THIS" were read as a statement, the real name would then be
    // reported as given twice.
    const char* texts[] = {
        "# a comment\n\ndevice 0 0 0\n  name ACME    DRIVE P         1.00\n",
        "device 0 0 0\r\nname ACME    DRIVE P         1.00\r\n",
        "\tdevice\t0 0 0\n#name NOT THIS\nname ACME    DRIVE P         1.00",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        int ok = 0;
        std::unique_ptr<SimFixture> fixture = Parse(text, &ok);
        EXPECT_EQ(ok, 1) << Errors(*fixture);
        ASSERT_EQ(fixture->deviceCount, 1);
        const SimDrive& d = fixture->devices[0].drive;
        EXPECT_EQ(Hex(d.inquiry, d.inquiryLength), kAcmeInquiry);
    }
}

TEST(SimFixtureText, ReadsNoFurtherThanItsLength)
{
    const std::string text = "device 0 0 0\ndevice 0 1 0\n";
    std::unique_ptr<SimFixture> fixture(new SimFixture);
    SimFixture_Reset(fixture.get());
    // 13 is the length of "device 0 0 0" with its line break. The second device lies beyond it in
    // the same string, so the parser has to stop at the length and not look for a terminator.
    EXPECT_EQ(SimFixture_Parse(fixture.get(), text.data(), 13), 1);
    EXPECT_EQ(fixture->deviceCount, 1);
}

struct ErrorCase {
    const char* text;
    // Counted from 1, with comment lines and empty lines included.
    int line;
    const char* what;
    // The word at fault. When a word is missing there is none to show, and the statement's keyword
    // is stored in its place.
    const char* token;
};

TEST(SimFixtureText, ErrorsNameTheLineAndTheWord)
{
    const ErrorCase cases[] = {
        {"bogus 1\n", 1, "unknown keyword", "bogus"},
        {"type 5\n", 1, "unknown keyword", "type"},
        {"# comment\nname ACME\n", 2, "drive knob before any device or drive line", "name"},
        {"support 1g 1\n", 1, "support needs <status hex> <adapters>", "1g"},
        {"support 01\n", 1, "support needs <status hex> <adapters>", "support"},
        {"support 01 1 2\n", 1, "unexpected word after the statement", "2"},
        {"exports\n", 1, "exports needs entry point names", "exports"},
        {"exports SendASPI32Command GetInfo\n", 1, "exports knows GetASPI32SupportInfo and SendASPI32Command",
         "GetInfo"},
        {"device 0 1\n", 1, "device needs <ha> <target> <lun>", "device"},
        {"device 0 x 0\n", 1, "device needs <ha> <target> <lun>", "x"},
        {"device 0 -1 0\n", 1, "device needs <ha> <target> <lun>", "-1"},
        {"device 0 256 0\n", 1, "device needs <ha> <target> <lun>", "256"},
        {"device 0 0 0 0\n", 1, "unexpected word after the statement", "0"},
        {"device 1 2 3\n\ndevice 1 2 3\n", 3, "device address given twice", "1"},
        {"drive 1 d.dev\n", 1, "drive needs a letter and a device file", "1"},
        {"drive DE d.dev\n", 1, "drive needs a letter and a device file", "DE"},
        {"drive d\n", 1, "drive needs a letter and a device file", "drive"},
        {"drive d d.dev\ndrive D other.dev\n", 2, "drive letter given twice", "D"},
        {"device 0 0 0\ndevice_type 256\n", 2, "needs a decimal number 0-255", "256"},
        {"device 0 0 0\ndevice_type 0x05\n", 2, "needs a decimal number 0-255", "0x05"},
        {"device 0 0 0\ndevice_type 1a\n", 2, "needs a decimal number 0-255", "1a"},
        {"device 0 0 0\ndevice_type_status 100\n", 2, "needs a hex status", "100"},
        {"device 0 0 0\nfinal_status\n", 2, "needs a hex status", "final_status"},
        {"device 0 0 0\nscsi_status 02 02\n", 2, "unexpected word after the statement", "02"},
        {"device 0 0 0\ntoc 00 2\n", 2, "needs hex bytes", "2"},
        {"device 0 0 0\ntoc 0g\n", 2, "needs hex bytes", "0g"},
        {"device 0 0 0\ntoc\n", 2, "needs hex bytes", "toc"},
        {"device 0 0 0\ninquiry 00 zz\n", 2, "needs hex bytes", "zz"},
        {"device 0 0 0\ntoc_failure_data 0\n", 2, "needs hex bytes", "0"},
        {"device 0 0 0\nname OMBRIX  VIRTUAL CD-ROM  1.00 AND MORE\n", 2, "name longer than 28 characters",
         "OMBRIX  VIRTUAL CD-ROM  1.00 AND MORE"},
        {"device 0 0 0\nname A\nname B\n", 3, "INQUIRY answer given twice", "name"},
        {"device 0 0 0\nname A\ninquiry 00\n", 3, "INQUIRY answer given twice", "inquiry"},
        {"device 0 0 0\ninquiry 00\nname A\n", 3, "INQUIRY answer given twice", "name"},
        {"device 0 0 0\ntrack 0 audio 0\n", 2, "track needs <number 1-99> audio|data <lba>", "0"},
        {"device 0 0 0\ntrack 100 audio 0\n", 2, "track needs <number 1-99> audio|data <lba>", "100"},
        {"device 0 0 0\ntrack 1 video 0\n", 2, "track needs <number 1-99> audio|data <lba>", "video"},
        {"device 0 0 0\ntrack 1 audio -5\n", 2, "track needs <number 1-99> audio|data <lba>", "-5"},
        {"device 0 0 0\ntrack 1 audio 4294967296\n", 2, "track needs <number 1-99> audio|data <lba>",
         "4294967296"},
        {"device 0 0 0\ntrack 1 audio\n", 2, "track needs <number 1-99> audio|data <lba>", "track"},
        {"device 0 0 0\ntrack 1 audio 0\ntrack 3 audio 5\nleadout 9\n", 3,
         "track number does not follow the one before", "3"},
        {"device 0 0 0\ntrack 2 audio 0\ntrack 1 audio 5\nleadout 9\n", 3,
         "track number does not follow the one before", "1"},
        {"device 0 0 0\ntrack 1 audio 0 x\nleadout 9\n", 2, "unexpected word after the statement", "x"},
        {"device 0 0 0\n# a disc\ntrack 1 audio 0\ntrack 2 audio 9\ndevice 0 1 0\n", 3, "tracks without a leadout",
         "track"},
        {"drive d d.dev\ntrack 1 audio 0\n", 2, "tracks without a leadout", "track"},
        {"device 0 0 0\nleadout 5\n", 2, "leadout without a track", "leadout"},
        {"device 0 0 0\ntrack 1 audio 0\nleadout\nleadout 9\n", 3, "leadout needs <lba> [audio|data]", "leadout"},
        {"device 0 0 0\ntrack 1 audio 0\nleadout 9 video\nleadout 9\n", 3, "leadout needs <lba> [audio|data]", "video"},
        {"device 0 0 0\ntrack 1 audio 0\nleadout 9 data x\n", 3, "unexpected word after the statement", "x"},
        {"device 0 0 0\ntrack 1 audio 0\nleadout 9\nleadout 10\n", 4, "READ TOC answer given twice", "leadout"},
        {"device 0 0 0\ntrack 1 audio 0\nleadout 9\ntrack 2 audio 5\n", 4, "READ TOC answer given twice", "track"},
        {"device 0 0 0\ntoc 00\ntrack 1 audio 0\n", 3, "READ TOC answer given twice", "track"},
        {"device 0 0 0\ntrack 1 audio 0\nleadout 9\ntoc 00\n", 4, "READ TOC answer given twice", "toc"},
        {"device 0 0 0\ntoc_failures sometimes\n", 2, "toc_failures needs a count or 'always'", "sometimes"},
        {"device 0 0 0\ntoc_failures\n", 2, "toc_failures needs a count or 'always'", "toc_failures"},
        {"device 0 0 0\ncompletion later\n", 2, "completion needs 'immediate' or 'pending [ms]'", "later"},
        {"device 0 0 0\ncompletion\n", 2, "completion needs 'immediate' or 'pending [ms]'", "completion"},
        {"device 0 0 0\ncompletion pending soon\n", 2, "completion pending takes a delay in ms", "soon"},
        {"device 0 0 0\ncompletion immediate 5\n", 2, "unexpected word after the statement", "5"},
        {"device 0 0 0\noverrun yes\n", 2, "unexpected word after the statement", "yes"},
        {"device 0 0 0\ntoc_failure_status 04 05\n", 2, "unexpected word after the statement", "05"},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.text);
        // Starts at 1, so that the 0 checked below must come from the parser.
        int ok = 1;
        std::unique_ptr<SimFixture> fixture = Parse(c.text, &ok);
        EXPECT_EQ(ok, 0);
        ASSERT_EQ(fixture->errorCount, 1) << Errors(*fixture);
        EXPECT_EQ(fixture->errors[0].line, c.line);
        EXPECT_STREQ(fixture->errors[0].what, c.what);
        EXPECT_STREQ(fixture->errors[0].token, c.token);
    }
}

TEST(SimFixtureText, AnswerLongerThanTheRecordIsAnError)
{
    std::string text = "device 0 0 0\n";
    for (int i = 0; i < SIMDRIVE_MAX_ANSWER / 16; i++) {
        text += "toc 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f\n";
    }
    std::unique_ptr<SimFixture> fixture = Parse(text + "toc ff\n");
    ASSERT_EQ(fixture->errorCount, 1) << Errors(*fixture);
    EXPECT_EQ(fixture->errors[0].line, SIMDRIVE_MAX_ANSWER / 16 + 2);
    EXPECT_STREQ(fixture->errors[0].what, "answer longer than 4096 bytes");
    EXPECT_EQ(fixture->devices[0].drive.tocLength, SIMDRIVE_MAX_ANSWER);
}

TEST(SimFixtureText, LineLongerThanTheBuffer)
{
    std::unique_ptr<SimFixture> fixture =
        Parse("device 0 0 0\ntoc " + std::string(SIMFIXTURE_MAX_LINE, '0') + "\nname A\n");
    ASSERT_EQ(fixture->errorCount, 1) << Errors(*fixture);
    EXPECT_EQ(fixture->errors[0].line, 2);
    EXPECT_STREQ(fixture->errors[0].what, "line longer than 4095 characters");
    EXPECT_EQ(fixture->devices[0].drive.tocLength, 0);
    EXPECT_EQ(fixture->devices[0].drive.inquiryLength, CDIF_INQUIRY_LENGTH) << "the next line still counts";
}

TEST(SimFixtureText, BadLinesAreSkippedAndTheRestCounts)
{
    std::unique_ptr<SimFixture> fixture = Parse("device 0 0 0\nname A\nfinal_status zz\n"
                                                "device 0 q 0\nname B\n"
                                                "device 0 1 0\nname C\n");
    // Two errors and not three: after the bad device line, "name B" has no drive to go to, but it
    // is passed over silently. It must not fall back to the first device either, where it would
    // count as a second name.
    ASSERT_EQ(fixture->errorCount, 2) << Errors(*fixture);
    EXPECT_EQ(fixture->errors[0].line, 3);
    EXPECT_EQ(fixture->errors[1].line, 4);
    ASSERT_EQ(fixture->deviceCount, 2);
    EXPECT_EQ(fixture->devices[0].drive.inquiry[8], 'A') << "the bad device's knobs go nowhere";
    // A knob whose value cannot be read leaves the default in place.
    EXPECT_EQ(fixture->devices[0].drive.finalStatus, SS_COMP);
    EXPECT_EQ(fixture->devices[1].target, 1);
    EXPECT_EQ(fixture->devices[1].drive.inquiry[8], 'C');
}

TEST(SimFixtureText, ErrorsBeyondTheRecordAreCounted)
{
    std::string text;
    for (int i = 0; i < SIMFIXTURE_MAX_ERRORS + 4; i++) {
        text += "bogus" + std::to_string(i) + "\n";
    }
    std::unique_ptr<SimFixture> fixture = Parse(text);
    EXPECT_EQ(fixture->errorCount, SIMFIXTURE_MAX_ERRORS + 4);
    EXPECT_EQ(fixture->errors[SIMFIXTURE_MAX_ERRORS - 1].line, SIMFIXTURE_MAX_ERRORS);
    EXPECT_STREQ(fixture->errors[SIMFIXTURE_MAX_ERRORS - 1].token, "bogus15");
}

TEST(SimFixtureText, LongTokenIsCutInTheError)
{
    // A word of SIMFIXTURE_MAX_TOKEN - 1 characters just fits beside its terminator. One character
    // more, or 100 characters, must be cut to that same length.
    for (size_t length : {size_t(SIMFIXTURE_MAX_TOKEN - 1), size_t(SIMFIXTURE_MAX_TOKEN), size_t(100)}) {
        SCOPED_TRACE(length);
        std::unique_ptr<SimFixture> fixture = Parse(std::string(length, 'x') + "\n");
        ASSERT_EQ(fixture->errorCount, 1);
        const char* token = fixture->errors[0].token;
        // Checked with ASSERT first, because building a string from token below reads until a
        // terminator and would run past the field if there were none.
        ASSERT_NE(std::memchr(token, 0, SIMFIXTURE_MAX_TOKEN), nullptr) << "ends within its field";
        EXPECT_EQ(std::string(token), std::string(SIMFIXTURE_MAX_TOKEN - 1, 'x'));
    }
}

} // namespace
