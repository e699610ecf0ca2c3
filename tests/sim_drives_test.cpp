// The simulated drive: its answers, its failure count, the answers that
// fixture statements build, and the fixture parser with its errors.
#include "drive_model.h"
#include "fixture_language.h"
#include "front_answers.h"
#include "interfaces/aspi.h"
#include "interfaces/scsi.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Writes bytes as two-digit lowercase hex with one space between them and none at the ends, so
// expected values in the tables can be compared as plain strings: 0x05, 0x80 gives "05 80". A
// length of 0 gives an empty string and never reads the pointer. The expected strings must keep
// exactly this form, since the comparison is by characters and not by value.
std::string Hex(const unsigned char* bytes, int length)
{
    std::string text;
    // Four characters hold the longest piece: a space, two digits and the terminator.
    char digits[4];
    for (int i = 0; i < length; i++) {
        std::snprintf(digits, sizeof(digits), i == 0 ? "%02x" : " %02x", bytes[i]);
        text += digits;
    }
    return text;
}

std::string Hex(const SimAnswer& answer)
{
    // The data is read only when the length is positive. An answer that transfers nothing may
    // leave its data field holding the test's fill pattern, and this check keeps that out of the
    // comparison.
    return answer.length > 0 ? Hex(answer.data, answer.length) : "";
}

// A parsed fixture, in a record that held a pattern before, so that nothing
// passes by what the memory happened to hold; read for every front unless
// readers says which.
std::unique_ptr<SimFixture> Parse(const std::string& text, int* ok = nullptr, int readers = SIMFRONT_ALL)
{
    std::unique_ptr<SimFixture> fixture(new SimFixture);
    // The 0xEE fill means that a field which the reset forgets reads as an odd value and not as a
    // lucky zero. Filling by memset is allowed only while SimFixture stays a plain record; a
    // member with a constructor, such as a std::string, would be destroyed by it.
    std::memset(fixture.get(), 0xEE, sizeof(SimFixture));
    SimFixture_Reset(fixture.get());
    // The text is passed with its length, and the result goes to ok only if the caller asked for
    // it. The tests expect 1 for a text without errors and 0 as soon as one statement is refused,
    // though the good statements still count.
    int result = SimFixture_ParseFor(fixture.get(), text.data(), text.size(), readers);
    if (ok != nullptr) {
        *ok = result;
    }
    return fixture;
}

// Joins the recorded errors into one text, a line each, for use as the message of a failed check
// or as an empty string to compare with.
std::string Errors(const SimFixture& fixture)
{
    std::string text;
    // Both bounds are needed. errorCount goes on counting after the array is full, so with 20
    // errors and room for 16 a loop up to errorCount alone would read past the end.
    for (int i = 0; i < fixture.errorCount && i < SIMFIXTURE_MAX_ERRORS; i++) {
        text += "line " + std::to_string(fixture.errors[i].line) + ": " + fixture.errors[i].what + " '" +
                fixture.errors[i].token + "'\n";
    }
    return text;
}

// The one device of a fixture "device 0 0 0" followed by the lines.
struct OneDevice {
    // Owns the record that drive points into. The pair must therefore be kept as long as the drive
    // is used; returning or moving it is fine, because the record stays where it is on the heap.
    std::unique_ptr<SimFixture> fixture;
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

// READ TOC, opcode 0x43, padded to 12 bytes. Bytes 7 and 8 hold the allocation length, most
// significant byte first: 0x0400 is 1024, the buffer length that most READ TOC calls below pass as
// well.
const unsigned char kReadToc[12] = {0x43, 0, 0, 0, 0, 0, 0, 0x04, 0, 0, 0, 0};
// INQUIRY, opcode 0x12, with an allocation length of 0x24 = 36 bytes in byte 4, the size of a
// standard INQUIRY answer.
const unsigned char kInquiry[6] = {0x12, 0, 0, 0, 0x24, 0};
// READ(10), opcode 0x28, for one block at address 0. It serves as the command that the simulated
// drive does not know: the tables expect it to be answered with ILLEGAL REQUEST, unless a disc
// change has to be reported first.
const unsigned char kRead10[10] = {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0};

// Fixture lines without a device line, so that they can be put below one and have knobs added
// behind them. As raw bytes they make a 4-byte header and four 8-byte descriptors, 36 bytes in
// all. The header's length leaves out its own two bytes: 0x0022 = 34. Audio gets the control byte
// 0x10 and data 0x14, and the lead-out is track 0xAA. Track 2 at 18765 becomes 00 00 49 4d. The
// lead-out names no kind and counts as audio, although the last track is data.
const char kSampleDisc[] =
    "track 1 audio 0\n"
    "track 2 audio 18765\n"
    "track 3 data 41230\n"
    "leadout 222606\n";
// The same disc as raw bytes, as the fixtures wrote it before tracks could be named.
const char kSampleToc[] =
    "00 22 01 03 00 10 01 00 00 00 00 00 00 10 02 00 00 00 49 4d 00 14 03 00 00 00 a1 0e 00 10 aa 00 00 03 65 8e";

// The 36 bytes that "name ACME    DRIVE P         1.00" must build. The fifth byte, 0x1f = 31,
// counts the bytes after itself: 5 + 31 = 36. Then come 8 characters of vendor, 16 of product and
// 4 of revision, filled up with spaces (0x20).
const char kAcmeInquiry[] = "05 00 02 02 1f 00 00 00 41 43 4d 45 20 20 20 20 44 52 49 56 45 20 50 20 20 20 20 20 20 "
                            "20 20 20 31 2e 30 30";

// ---- answers ----

// Fixed-format sense as a drive sends it: key, ASC, ASCQ.
std::string Sense(const char* key, const char* asc, const char* ascq)
{
    // Gives 18 bytes: the key stands at offset 2, ASC at 12 and ASCQ at 13. The byte at offset 7,
    // 0x0a, says that 10 more follow, and 8 + 10 = 18. The tests that cut the sense short depend
    // on these offsets.
    return std::string("70 00 ") + key + " 00 00 00 00 0a 00 00 00 00 " + asc + " " + ascq + " 00 00 00 00";
}

const std::string kNoMedium = Sense("02", "3a", "00");

// One command to a freshly parsed drive and all that comes back. The command's length is a column
// of its own so that a row can send a block of length 0. Empty bytes mean that nothing is
// transferred, and an empty sense means that the sense length must be 0.
struct AnswerCase {
    const char* name;
    std::string lines;
    const unsigned char* cdb;
    int cdbLength;
    unsigned long bufferLength;
    int status;
    std::string bytes;
    std::string sense;
};

// Parses each row into a drive of its own, sends one command and compares status, data, sense and
// delay. Since no drive is shared between rows, no failure count or disc change can carry over
// from one row to the next.
TEST(SimDriveAnswer, OneCommandEach)
{
    // The first 36 bytes of an answer of 40. Its length byte, 0x23 = 35, stands for 5 + 35 = 40
    // bytes and stays as it is when the answer is cut, so a cut answer still announces the full
    // size.
    const std::string first36 = "05 80 02 02 23 00 00 00 41 42 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50 51 52 53 54 "
                                "55 56 57 58 59 5a 30 31";
    // Four bytes more than the 36-byte buffer takes, so that cutting shows. With overrun the same
    // answer comes back with all 40 bytes although the buffer length given is 36.
    const std::string inquiry40 = "inquiry " + first36 + " 32 33 34 35\n";
    // The blanks count: the name is laid out in columns of 8, 16 and 4 characters, and the parser
    // has to keep runs of spaces inside it.
    const std::string named = "name ACME    DRIVE P         1.00\n";
    // The rows also settle which rule wins. The buffer length cuts good answers and failure data
    // alike, and a toc_sends of 4096 gives no more than the 36 bytes the answer has. A missing
    // disc comes before toc_failure_data, so those bytes are not sent with MEDIUM NOT PRESENT. A
    // failing INQUIRY still transfers its data, while a failing READ TOC sends just its failure
    // data, if there is any. Sense comes with CHECK CONDITION; a status of 08 has none.
    const AnswerCase cases[] = {
        {"NamedDriveAnswersInquiry", named, kInquiry, 6, 36, 0x00, kAcmeInquiry, ""},
        {"InquiryIntoLargerBuffer", named, kInquiry, 6, 512, 0x00, kAcmeInquiry, ""},
        {"InquiryCutToBuffer", inquiry40, kInquiry, 6, 36, 0x00, first36, ""},
        {"OverrunHandsOverAll", inquiry40 + "overrun\n", kInquiry, 6, 36, 0x00, first36 + " 32 33 34 35", ""},
        {"InquiryNeedsNoDisc", named + "no_disc\n", kInquiry, 6, 36, 0x00, kAcmeInquiry, ""},
        {"InquiryCheckConditionStillTransfers", named + "inquiry_check 04 44 00\n", kInquiry, 6, 36, 0x02,
         kAcmeInquiry, Sense("04", "44", "00")},
        {"InquiryOtherStatusWithoutSense", named + "inquiry_status 08\n", kInquiry, 6, 36, 0x08, kAcmeInquiry, ""},
        {"InquiryWithoutAnswer", "", kInquiry, 6, 36, 0x00, "", ""},
        {"ReadTocOfDisc", kSampleDisc, kReadToc, 12, 1024, 0x00, kSampleToc, ""},
        {"ReadTocCutToBuffer", kSampleDisc, kReadToc, 12, 4, 0x00, "00 22 01 03", ""},
        {"ReadTocSendsLessThanItsHeaderCounts", std::string(kSampleDisc) + "toc_sends 6\n", kReadToc, 12, 1024, 0x00,
         "00 22 01 03 00 10", ""},
        {"ReadTocSendsNothingWithGood", std::string(kSampleDisc) + "toc_sends 0\n", kReadToc, 12, 1024, 0x00, "", ""},
        {"ReadTocSendsMoreThanItHas", std::string(kSampleDisc) + "toc_sends 4096\n", kReadToc, 12, 1024, 0x00,
         kSampleToc, ""},
        {"InquirySendsLessThanItsLength", inquiry40 + "inquiry_sends 5\n", kInquiry, 6, 512, 0x00,
         "05 80 02 02 23", ""},
        {"NoDiscIsNotReadyMediumNotPresent", "name X\n", kReadToc, 12, 1024, 0x02, "", kNoMedium},
        {"NoDiscSaidSo", "name X\nno_disc\n", kReadToc, 12, 1024, 0x02, "", kNoMedium},
        {"NoDiscWhateverTheFailureData", "toc_failure_data 01 02\n", kReadToc, 12, 1024, 0x02, "", kNoMedium},
        {"CheckConditionWithItsSenseAndData",
         std::string(kSampleDisc) + "toc_check 1 05 64 00\ntoc_failure_data aa bb\n", kReadToc, 12, 1024, 0x02,
         "aa bb", Sense("05", "64", "00")},
        {"FailureDataCutToBuffer", std::string(kSampleDisc) + "toc_check 1 03 02 00\ntoc_failure_data 01 02 03 04\n",
         kReadToc, 12, 2, 0x02, "01 02", Sense("03", "02", "00")},
        {"BusyWithoutSense", std::string(kSampleDisc) + "toc_status always 08\n", kReadToc, 12, 1024, 0x08, "", ""},
        {"OtherCommandIsIllegal", std::string(kSampleDisc) + "name X\n", kRead10, 10, 1024, 0x02, "",
         Sense("05", "20", "00")},
        {"EmptyCommandBlockIsIllegal", "name X\n", kInquiry, 0, 1024, 0x02, "", Sense("05", "20", "00")},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.name);
        OneDevice one = Device(c.lines);
        SimAnswer answer;
        // Filled with a pattern so that the drive has to set status, lengths and delay itself. A
        // field it left alone would read as 0xEE bytes and fail the checks below.
        std::memset(&answer, 0xEE, sizeof(answer));
        SimDrive_Answer(one.drive, c.cdb, c.cdbLength, c.bufferLength, &answer);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(Hex(answer), c.bytes);
        // Compared over senseLength and not over a fixed 18 bytes, so a row that expects no sense
        // also requires the length to be 0; leftover sense bytes behind a zero length do not
        // matter.
        EXPECT_EQ(Hex(answer.sense, answer.senseLength), c.sense);
        EXPECT_EQ(answer.delayMs, 0) << "a drive answers at once unless told otherwise";
    }
}

// A slow INQUIRY takes its time over INQUIRY alone, whatever else the drive is asked.
TEST(SimDriveAnswer, SlowInquiryTakesItsTimeOverInquiryOnly)
{
    // The disc and the name make both commands answer GOOD, so the delay is the one difference
    // under test.
    OneDevice one = Device(std::string(kSampleDisc) + "name X\ninquiry_delay 250\n");
    // The second round shows that the delay is not used up by the first INQUIRY, in contrast to
    // knobs with a count.
    for (int round = 0; round < 2; round++) {
        SimAnswer answer;
        std::memset(&answer, 0xEE, sizeof(answer));
        SimDrive_Answer(one.drive, kInquiry, 6, 36, &answer);
        EXPECT_EQ(answer.delayMs, 250);
        EXPECT_EQ(answer.status, 0x00);
        // Filled again because the record still holds the 250 ms of the INQUIRY. Without this, a
        // READ TOC that forgot to set its delay would fail with a misleading 250.
        std::memset(&answer, 0xEE, sizeof(answer));
        SimDrive_Answer(one.drive, kReadToc, 12, 1024, &answer);
        EXPECT_EQ(answer.delayMs, 0);
        EXPECT_EQ(answer.status, 0x00);
    }
}

// An answer in short: its status, and with CHECK CONDITION "KEY/ASC/ASCQ".
std::string Outcome(const SimAnswer& answer)
{
    // Picks the key, ASC and ASCQ from offsets 2, 12 and 13 of fixed-format sense. A disc change
    // reads "02 06/28/00", and a busy drive, which gives no sense, just "08".
    char text[32];
    if (answer.senseLength > 0) {
        std::snprintf(text, sizeof(text), "%02x %02x/%02x/%02x", answer.status, answer.sense[2], answer.sense[12],
                      answer.sense[13]);
    } else {
        std::snprintf(text, sizeof(text), "%02x", answer.status);
    }
    return text;
}

// A run of commands to one drive, with the state kept between them. There must be one outcome for
// each command letter, as the two are compared as whole lists.
struct SequenceCase {
    const char* name;
    std::string lines;
    const char* commands; // T READ TOC, I INQUIRY, R READ(10)
    std::vector<std::string> outcomes;
};

// The drive's state over a run of commands: a change of disc, spinning up,
// failure counts, and what INQUIRY does to them (nothing).
TEST(SimDriveAnswer, StatesOverARunOfCommands)
{
    // The name is there so that INQUIRY has something to answer with; the disc lets READ TOC
    // succeed once the states before it are over.
    const std::string disc = std::string(kSampleDisc) + "name X\n";
    // UNIT ATTENTION, the medium may have changed.
    const std::string ua = "02 06/28/00";
    // NOT READY, the drive is in the process of becoming ready. A row with "toc_check 2 02 04 01"
    // gives the same outcome by another way, through the READ TOC failure count.
    const std::string spinning = "02 02/04/01";
    const std::string none = "02 02/3a/00";
    const SequenceCase cases[] = {
        {"NoDiscEveryTime", "name X\nno_disc\n", "TTIT", {none, none, "00", none}},
        {"ChangedDiscOnceAtTheNextCommand", disc + "disc_changed\n", "TTT", {ua, "00", "00"}},
        {"InquiryNeitherReportsNorClearsTheChange", disc + "disc_changed\n", "IIT", {"00", "00", ua}},
        {"ChangedAfterTwoCommands", disc + "disc_changed 2\n", "TITT", {"00", "00", ua, "00"}},
        {"ChangeReportedByAnyCommand", disc + "disc_changed\n", "RT", {ua, "00"}},
        {"ChangedDriveWithoutDisc", "name X\ndisc_changed\n", "TT", {ua, none}},
        {"BecomingReadyForThreeCommandsInquiryAmongThem", disc + "becoming_ready 3\n", "TITT",
         {spinning, "00", spinning, "00"}},
        {"ChangeBeforeSpinningUp", disc + "disc_changed\nbecoming_ready 2\n", "TTT", {ua, spinning, "00"}},
        {"CheckForTwoAttempts", disc + "toc_check 2 02 04 01\n", "TITT", {spinning, "00", spinning, "00"}},
        {"StatusAlways", disc + "toc_status always 18\n", "TTIT", {"18", "18", "00", "18"}},
    };
    for (const SequenceCase& c : cases) {
        SCOPED_TRACE(c.name);
        // One drive for the whole run, made outside the inner loop, since its state over the
        // commands is what is tested.
        OneDevice one = Device(c.lines);
        std::vector<std::string> outcomes;
        for (const char* command = c.commands; *command != 0; command++) {
            SimAnswer answer;
            std::memset(&answer, 0xEE, sizeof(answer));
            const unsigned char* cdb = *command == 'T' ? kReadToc : *command == 'I' ? kInquiry : kRead10;
            int length = *command == 'T' ? 12 : *command == 'I' ? 6 : 10;
            SimDrive_Answer(one.drive, cdb, length, 1024, &answer);
            outcomes.push_back(Outcome(answer));
            // No row here sets failure data or a failing INQUIRY, so a status other than GOOD must
            // come with no bytes at all.
            if (answer.status != 0) {
                EXPECT_EQ(Hex(answer), "") << "a failing answer transfers nothing here";
            }
        }
        EXPECT_EQ(outcomes, c.outcomes);
    }
}

// Knob lines for a drive with the sample disc and the expected letters for five READ TOC attempts
// in a row.
struct FailureCase {
    const char* lines;
    const char* outcomes; // one letter per READ TOC attempt: G GOOD, C CHECK CONDITION
};

TEST(SimDriveAnswer, ReadTocFailuresAreUsedUpInOrder)
{
    // Failures come before short answers, and a failed attempt does not use up a short one. With
    // "toc_check 1" and "toc_sends 6 2" the letters are C, then S S for the two short answers,
    // then G G. A toc_sends without a count stays in force for all five.
    const FailureCase cases[] = {
        {"toc_check 0 02 04 01\n", "GGGGG"},
        {"toc_check 1 02 04 01\n", "CGGGG"},
        {"toc_check 3 02 04 01\n", "CCCGG"},
        {"toc_check always 02 04 01\n", "CCCCC"},
        // Short answers are GOOD: S for one that sends less than the disc's answer.
        {"toc_sends 6 2\n", "SSGGG"},
        {"toc_check 1 02 04 01\ntoc_sends 6 2\n", "CSGGG"},
        {"toc_sends 6\n", "SSSSS"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.lines);
        OneDevice one = Device(std::string(kSampleDisc) + c.lines);
        std::string outcomes;
        // Five attempts go at least two beyond the largest finite count in the table, 3, so the
        // return to whole answers shows as well.
        for (int i = 0; i < 5; i++) {
            SimAnswer answer;
            SimDrive_Answer(one.drive, kReadToc, 12, 1024, &answer);
            // A short answer has status GOOD like a whole one, so only its bytes can tell G from
            // S.
            bool whole = Hex(answer) == kSampleToc;
            outcomes += answer.status != 0 ? 'C' : whole ? 'G' : 'S';
            EXPECT_EQ(Hex(answer), answer.status != 0 ? "" : whole ? kSampleToc : "00 22 01 03 00 10");
            // An INQUIRY between the attempts does not count as one.
            SimDrive_Answer(one.drive, kInquiry, 6, 36, &answer);
        }
        EXPECT_EQ(outcomes, c.outcomes);
        // Attempts are counted whether they fail or succeed, and the five INQUIRY commands in
        // between are left out: 5 and not 10.
        EXPECT_EQ(one.drive->tocAttempts, 5);
    }
}

// ---- the fronts ----

// An answer of CHECK CONDITION, NOT READY, MEDIUM NOT PRESENT, or GOOD with four bytes.
SimAnswer AnswerOf(SimDrive* drive, bool disc)
{
    // Four arbitrary bytes and not a real table of contents; the fronts are expected to hand bytes
    // over without looking into them.
    static const unsigned char data[4] = {0x01, 0x02, 0x03, 0x04};
    // The reset leaves the drive without a disc, which is the failing case. Setting the bytes and
    // their length directly is enough to put a disc in, without going through the parser. It also
    // lets one drive be used for case after case.
    SimDrive_Reset(drive);
    if (disc) {
        std::memcpy(drive->toc, data, sizeof(data));
        drive->tocLength = 4;
    }
    SimAnswer answer;
    SimDrive_Answer(drive, kReadToc, 12, 1024, &answer);
    return answer;
}

// What an ASPI caller finds in its own memory afterwards. Buffer and sense are compared past the
// bytes written, so the rows show what must stay untouched as well as what must change.
struct AspiCase {
    const char* name;
    bool disc;
    int senseRoom;
    int aspiStatus;
    int targetStatus;
    std::string buffer; // the first 6 bytes afterwards
    std::string sense;  // the sense area's 18 bytes afterwards
};

TEST(SimSurface, AspiCompletionAsTheLibraryReportsIt)
{
    // Eighteen bytes of the fill pattern: a GOOD answer must leave the sense area alone.
    const std::string untouched = "ee ee ee ee ee ee ee ee ee ee ee ee ee ee ee ee ee ee";
    // The drive offers 18 bytes of sense, but the caller's room decides. With room for 14, the
    // sense ends just after ASC and ASCQ and the last four bytes keep the pattern; with room for
    // 3, the key at offset 2 is the last byte that arrives.
    const AspiCase cases[] = {
        {"GoodIsComplete", true, 14, aspi::kStatusComplete, 0x00, "01 02 03 04 ee ee", untouched},
        {"CheckConditionIsAnErrorWithSense", false, 14, aspi::kStatusError, 0x02, "ee ee ee ee ee ee",
         "70 00 02 00 00 00 00 0a 00 00 00 00 3a 00 ee ee ee ee"},
        {"SenseCutToTheRoom", false, 3, aspi::kStatusError, 0x02, "ee ee ee ee ee ee",
         "70 00 02 ee ee ee ee ee ee ee ee ee ee ee ee ee ee ee"},
    };
    for (const AspiCase& c : cases) {
        SCOPED_TRACE(c.name);
        static SimDrive drive; // for its size
        SimAnswer answer = AnswerOf(&drive, c.disc);
        // Two bytes longer than the answer of four, so that writing too much shows up as a changed
        // 0xEE.
        unsigned char buffer[6];
        unsigned char sense[18];
        std::memset(buffer, 0xEE, sizeof(buffer));
        std::memset(sense, 0xEE, sizeof(sense));
        volatile unsigned char target = 0xEE;
        volatile unsigned char status = 0xEE;
        // The status is worked out from the answer first and then handed to the completion, which
        // stores that same value in the request's status byte; the two checks below compare both
        // with the row.
        int aspiStatus = SimAspi_Status(&answer);
        // The room for sense is passed but the size of the data buffer is not. The answer must
        // already have been cut to the buffer when the drive was asked, because the completion has
        // nothing to cut it by.
        SimAspi_Complete(&answer, aspiStatus, buffer, sense, c.senseRoom, &target, &status);
        EXPECT_EQ(aspiStatus, c.aspiStatus);
        EXPECT_EQ(status, c.aspiStatus);
        EXPECT_EQ(target, c.targetStatus);
        EXPECT_EQ(Hex(buffer, 6), c.buffer);
        EXPECT_EQ(Hex(sense, 18), c.sense);
    }
}

// The result fields of the Linux SG_IO interface for one answer. senseWritten is the number of
// sense bytes stored, and resid the part of the requested transfer that did not arrive.
struct SgCase {
    const char* name;
    bool disc;
    int maxSense;
    int status, maskedStatus, driverStatus, senseWritten, resid, info;
};

TEST(SimSurface, SgFieldsAsTheDriverFillsThem)
{
    // Of 1024 bytes asked for, 4 arrive, which leaves a residue of 1020; a failing command
    // transfers nothing and leaves all 1024. The masked status is the SCSI status shifted right by
    // one bit, so 0x02 becomes 0x01. Sense is cut to the smaller of what the drive has and what
    // the caller takes: 18 of 32, or 8 of 8.
    const SgCase cases[] = {
        {"GoodWithTheRestAsResidue", true, 32, 0x00, 0x00, 0x00, 0, 1020, SIMSG_INFO_OK},
        {"NoDiscCheckConditionWithSense", false, 32, 0x02, 0x01, SIMSG_DRIVER_SENSE, 18, 1024, SIMSG_INFO_CHECK},
        {"SenseCutToMaxSense", false, 8, 0x02, 0x01, SIMSG_DRIVER_SENSE, 8, 1024, SIMSG_INFO_CHECK},
    };
    for (const SgCase& c : cases) {
        SCOPED_TRACE(c.name);
        static SimDrive drive; // for its size
        SimAnswer answer = AnswerOf(&drive, c.disc);
        unsigned char buffer[1024];
        unsigned char sense[32];
        std::memset(buffer, 0xEE, sizeof(buffer));
        std::memset(sense, 0xEE, sizeof(sense));
        SimSgResult result;
        // A second pattern, so that result fields left unset differ from the expected zeros.
        std::memset(&result, 0x5A, sizeof(result));
        SimSg_Complete(&answer, buffer, 1024, sense, c.maxSense, &result);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.maskedStatus, c.maskedStatus);
        EXPECT_EQ(result.driverStatus, c.driverStatus);
        EXPECT_EQ(result.senseWritten, c.senseWritten);
        EXPECT_EQ(result.resid, c.resid);
        EXPECT_EQ(result.info, c.info);
        // Compares just the part written. With a GOOD answer that is 0 bytes and both sides are
        // empty, so the next check alone shows that the sense area was left alone.
        EXPECT_EQ(Hex(sense, c.senseWritten), Hex(answer.sense, c.senseWritten));
        // The index stays inside the 32-byte area, because the drive's sense is 18 bytes long at
        // most here.
        EXPECT_EQ(sense[c.senseWritten], 0xEE) << "nothing past the sense written";
        // Four bytes of data and one behind them; the fifth must still hold the pattern.
        EXPECT_EQ(Hex(buffer, 5), c.disc ? "01 02 03 04 ee" : "ee ee ee ee ee");
    }
}

// Checks the fields of a Windows SCSI pass-through request. Unlike the residue of SG_IO, the
// transfer length here is the number of bytes that did arrive: 4 for the good answer, 0 for a
// failing one.
TEST(SimSurface, PassThroughFieldsAsWindowsFillsThem)
{
    // (disc, room for sense) -> status, bytes transferred, sense bytes written
    const struct {
        bool disc;
        // The caller's room for sense. With 24 the drive's 18 bytes fit whole, with 10 they are
        // cut to 10.
        int senseRoom;
        int status;
        unsigned long transferred;
        int senseWritten;
    } cases[] = {
        {true, 24, 0x00, 4, 0},
        {false, 24, 0x02, 0, 18},
        {false, 10, 0x02, 0, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.senseRoom);
        static SimDrive drive; // for its size
        SimAnswer answer = AnswerOf(&drive, c.disc);
        // Larger than the four bytes of the answer. As with ASPI, the completion is not told the
        // buffer's size, so an answer longer than the buffer must not reach it.
        unsigned char buffer[8];
        unsigned char sense[32];
        std::memset(buffer, 0xEE, sizeof(buffer));
        std::memset(sense, 0xEE, sizeof(sense));
        SimPassThroughResult result;
        std::memset(&result, 0x5A, sizeof(result));
        SimPassThrough_Complete(&answer, buffer, sense, c.senseRoom, &result);
        EXPECT_EQ(result.scsiStatus, c.status);
        EXPECT_EQ(result.dataTransferLength, c.transferred);
        EXPECT_EQ(result.senseInfoLength, c.senseWritten);
        EXPECT_EQ(Hex(sense, c.senseWritten), Hex(answer.sense, c.senseWritten));
        // The first byte behind the sense written, or the very first byte if there was none, must
        // still hold the pattern.
        EXPECT_EQ(sense[c.senseWritten], 0xEE);
        EXPECT_EQ(buffer[0], c.disc ? 0x01 : 0xEE);
    }
}

// Asks for a fault four times on one drive. A count is used up request by request: with
// "aspi_fault 2 82" the letters are F F D D, while always never runs out.
TEST(SimSurface, FaultsAreUsedUpBeforeTheDrive)
{
    // (knob lines, front) -> one letter per request: F fault, D on to the drive
    const struct {
        const char* lines;
        bool aspi;
        const char* requests;
    } cases[] = {
        {"", true, "DDDD"},
        {"aspi_fault 2 82\n", true, "FFDD"},
        {"aspi_fault always 02\n", true, "FFFF"},
        {"", false, "DDDD"},
        {"driver_refuses 1\n", false, "FDDD"},
        {"driver_refuses always\n", false, "FFFF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        // The first line decides the kind of drive, because the parser refuses an ASPI fault below
        // a drive line and a driver refusal below a device line.
        std::unique_ptr<SimFixture> fixture = Parse(std::string(c.aspi ? "device 0 0 0\n" : "drive d d.dev\n") +
                                                    c.lines);
        EXPECT_EQ(Errors(*fixture), "");
        SimDrive* drive = c.aspi ? &fixture->devices[0].drive : &fixture->drives[0].drive;
        std::string requests;
        for (int i = 0; i < 4; i++) {
            // Zero means that no fault is due and the request may go on to the drive. For ASPI any
            // other value is the status to report; the parser refuses a fault status of 00, so a
            // real fault cannot look like none.
            int fault = c.aspi ? SimAspi_Fault(drive) : SimPassThrough_Refuses(drive);
            requests += fault != 0 ? 'F' : 'D';
            if (c.aspi && fault != 0) {
                EXPECT_EQ(fault, drive->aspiFaultStatus);
            }
        }
        EXPECT_EQ(requests, c.requests);
        // The fault functions keep their own counts. Requests that end in a fault must not count
        // as commands, or they would bring a disc change or the end of the spin-up nearer.
        EXPECT_EQ(drive->commands, 0) << "the drive saw none of them";
    }
}

// ---- answers that statements build ----

struct BuildCase {
    // Fixture statements and the READ TOC answer they must build, as hex.
    const char* name;
    const char* lines;
    std::string toc;
};

TEST(SimDriveBuild, TracksAndLeadoutMakeReadTocAnswer)
{
    // The header holds the length and then the first and last track numbers, so a disc may start
    // at track 3: "00 22 03 05". One track and a lead-out give 2 + 2 * 8 = 18 = 0x12. Block
    // addresses are four bytes, most significant first, so 300000 is 00 04 93 e0 and 4294967295,
    // the largest that fits, is ff ff ff ff. "leadout 300000 data" turns the lead-out's control
    // byte from 0x10 to 0x14.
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

// The largest disc there can be: 99 tracks and the lead-out, 100 descriptors of 8 bytes behind a
// header of 4, which makes 804 bytes.
TEST(SimDriveBuild, NinetyNineTracksFit)
{
    std::string lines;
    for (int k = 1; k <= 99; k++) {
        lines += "track " + std::to_string(k) + " audio " + std::to_string((k - 1) * 3000) + "\n";
    }
    OneDevice one = Device(lines + "leadout 297000\n");
    // An ASSERT, because the checks below read up to byte 804 of the answer and mean nothing if it
    // is shorter.
    ASSERT_EQ(one.drive->tocLength, 4 + 100 * 8);
    // The length field leaves out its own two bytes: 804 - 2 = 802 = 0x0322. The last track, 99,
    // is 0x63.
    EXPECT_EQ(Hex(one.drive->toc, 4), "03 22 01 63");
    // Skips the header and 98 descriptors to reach offset 788, where the last 16 bytes start:
    // track 99 at 98 * 3000 = 294000 = 0x47c70, and the lead-out at 297000 = 0x48828.
    EXPECT_EQ(Hex(one.drive->toc + 4 + 98 * 8, 16), "00 10 63 00 00 04 7c 70 00 10 aa 00 00 04 88 28");
}

TEST(SimDriveBuild, BuildTocNeedsATrack)
{
    SimDrive drive;
    SimDrive_Reset(&drive);
    // With a count of 0 the builder must refuse before it reads the track list, which is a null
    // pointer here, and must leave the drive without an answer.
    EXPECT_EQ(SimDrive_BuildToc(&drive, nullptr, 0, 100, 0), 0);
    EXPECT_EQ(drive.tocLength, 0);
}

// A text for the name, whether it is accepted, and the 28 characters that must stand behind the
// 8-byte INQUIRY header.
struct NameCase {
    const char* name;
    const char* text;
    int ok;
    std::string identification; // bytes 8-35 as text
};

TEST(SimDriveBuild, NameMakesStandardInquiry)
{
    // 28 characters are the vendor, product and revision fields together, 8 + 16 + 4. A text of
    // exactly 28 fits, and one more is refused whole and not cut. An empty name is valid and gives
    // 28 spaces.
    const NameCase cases[] = {
        {"BlankFilled", "ACME", 1, "ACME                        "},
        {"TwentyEightCharacters", "OMBRIX  VIRTUAL CD-ROM  1.00", 1, "OMBRIX  VIRTUAL CD-ROM  1.00"},
        {"Empty", "", 1, "                            "},
        {"TwentyNineCharactersRefused", "OMBRIX  VIRTUAL CD-ROM  1.00X", 0, ""},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.name);
        SimDrive drive;
        // The pattern goes in before the reset, so that the blanks behind a short name have to be
        // written by the reset or by SetName.
        std::memset(&drive, 0xEE, sizeof(drive));
        SimDrive_Reset(&drive);
        EXPECT_EQ(SimDrive_SetName(&drive, c.text), c.ok);
        if (!c.ok) {
            // A refused name must leave no half-built answer behind: the length stays 0, and the
            // drive has no INQUIRY data.
            EXPECT_EQ(drive.inquiryLength, 0);
            continue;
        }
        ASSERT_EQ(drive.inquiryLength, scsi::kInquiryStandardLength);
        EXPECT_EQ(Hex(drive.inquiry, 8), "05 00 02 02 1f 00 00 00");
        // The field has no terminator, so the string is built from exactly 28 characters starting
        // at offset 8.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(drive.inquiry) + 8, 28), c.identification);
    }
}

// ---- knobs ----

TEST(SimFixtureKnobs, DefaultsOfANewDrive)
{
    // Both kinds of drive must start from the same defaults, since one SimDrive record serves a
    // device line and a drive line alike.
    for (const char* start : {"device 0 0 0\n", "drive d d.dev\n"}) {
        SCOPED_TRACE(start);
        std::unique_ptr<SimFixture> fixture = Parse(start);
        // Each text describes one drive of one kind, so the device count tells which array holds
        // it.
        const SimDrive& d = fixture->deviceCount == 1 ? fixture->devices[0].drive : fixture->drives[0].drive;
        EXPECT_EQ(d.deviceType, scsi::kDeviceTypeCdDvd);
        EXPECT_EQ(d.deviceTypeStatus, aspi::kStatusComplete);
        EXPECT_EQ(d.inquiryLength, 0);
        EXPECT_EQ(d.tocLength, 0);
        EXPECT_EQ(d.inquiryStatus, 0x00);
        EXPECT_EQ(d.tocFailures, 0);
        // This status and the ASPI fault status below are set although nothing fails yet. They
        // take effect only with a count, and both counts start at 0.
        EXPECT_EQ(d.tocFailureStatus, 0x02);
        EXPECT_EQ(d.tocFailureDataLength, 0);
        // A value of its own is needed for "no change", because 0 already means a change reported
        // at the next command.
        EXPECT_EQ(d.discChangedAfter, SIMDRIVE_NEVER);
        EXPECT_EQ(d.becomingReady, 0);
        EXPECT_EQ(d.aspiFaults, 0);
        EXPECT_EQ(d.aspiFaultStatus, aspi::kStatusAborted);
        EXPECT_EQ(d.driverRefusals, 0);
        EXPECT_EQ(d.completion, SIMDRIVE_COMPLETION_IMMEDIATE);
        EXPECT_EQ(d.completionDelayMs, SIMDRIVE_DEFAULT_DELAY_MS);
        EXPECT_EQ(d.overrun, 0);
        EXPECT_EQ(d.tocSends, SIMDRIVE_WHOLE);
        // Together with the whole length above, this says that all attempts send the full answer.
        // It is also why "toc_sends 18" without a count lasts for ever.
        EXPECT_EQ(d.tocSendsAttempts, SIMDRIVE_ALWAYS);
        EXPECT_EQ(d.inquirySends, SIMDRIVE_WHOLE);
        EXPECT_EQ(d.aspiFaultUnwritten, 0);
        EXPECT_EQ(d.tocAttempts, 0);
        EXPECT_EQ(d.commands, 0);
    }
}

// One knob line and the field it must set. The pointer to member lets a table row name any int
// field of SimDrive; a check of an array, such as the sense bytes, needs a test of its own.
struct KnobCase {
    const char* line;
    int SimDrive::*field;
    int value;
    // Rows may leave this out. A default in a struct that is filled from a braced list needs C++14
    // or later.
    bool aspiOnly = false; // no front reads it below a drive line
};

TEST(SimFixtureKnobs, EachKeywordSetsItsField)
{
    // Some rows repeat a line in order to check a second field of it. Two failure statements do
    // not add up: toc_status 9 08 followed by toc_check 7 leaves status 0x02, so the later one
    // wins. Hex lines do add up: "inquiry 00 01" and "inquiry 0203 04" give 2 + 3 = 5 bytes, and
    // spaces between bytes are optional.
    const KnobCase cases[] = {
        {"device_type 0", &SimDrive::deviceType, 0, true},
        {"device_type 31", &SimDrive::deviceType, 31, true},
        {"toc_check 7 02 04 01", &SimDrive::tocFailures, 7},
        {"toc_check always 02 04 01", &SimDrive::tocFailures, SIMDRIVE_ALWAYS},
        {"toc_status 9 08\ntoc_check 7 02 04 01", &SimDrive::tocFailureStatus, 0x02},
        {"toc_status 3 28", &SimDrive::tocFailures, 3},
        {"toc_status always 18", &SimDrive::tocFailureStatus, 0x18},
        {"toc_failure_data 01 02 03", &SimDrive::tocFailureDataLength, 3},
        {"inquiry_check 05 24 00", &SimDrive::inquiryStatus, 0x02},
        {"inquiry_status 08", &SimDrive::inquiryStatus, 0x08},
        {"no_disc", &SimDrive::tocLength, 0},
        {"disc_changed", &SimDrive::discChangedAfter, 0},
        {"disc_changed 4", &SimDrive::discChangedAfter, 4},
        {"becoming_ready 6", &SimDrive::becomingReady, 6},
        {"completion pending 250", &SimDrive::completion, SIMDRIVE_COMPLETION_PENDING},
        {"completion pending 250", &SimDrive::completionDelayMs, 250},
        {"completion pending", &SimDrive::completionDelayMs, SIMDRIVE_DEFAULT_DELAY_MS},
        {"completion pending 0", &SimDrive::completionDelayMs, 0},
        {"completion immediate", &SimDrive::completion, SIMDRIVE_COMPLETION_IMMEDIATE},
        {"overrun", &SimDrive::overrun, 1},
        {"toc_sends 18", &SimDrive::tocSends, 18},
        {"toc_sends 18", &SimDrive::tocSendsAttempts, SIMDRIVE_ALWAYS},
        {"toc_sends 0 2", &SimDrive::tocSends, 0},
        {"toc_sends 0 2", &SimDrive::tocSendsAttempts, 2},
        {"toc_sends 4096 always", &SimDrive::tocSends, 4096},
        {"inquiry_sends 20", &SimDrive::inquirySends, 20},
        {"inquiry_delay 250", &SimDrive::inquiryDelayMs, 250},
        {"inquiry_delay 0", &SimDrive::inquiryDelayMs, 0},
        {"inquiry 00 01\ninquiry 0203 04", &SimDrive::inquiryLength, 5},
        {"toc 00 01 02\ntoc 03", &SimDrive::tocLength, 4},
    };
    // The same knobs below an ASPI device and below a pass-through drive.
    for (const char* start : {"device 0 0 0\n", "drive d d.dev\n"}) {
        for (const KnobCase& c : cases) {
            // The second letter tells the two first lines apart: 'e' in device, 'r' in drive. The
            // rows skipped here are refused below a drive line, as the error table shows.
            if (c.aspiOnly && start[1] == 'r') {
                continue;
            }
            SCOPED_TRACE(std::string(start) + c.line);
            // A pending knob first, so that "completion immediate" shows that it resets it.
            std::unique_ptr<SimFixture> fixture = Parse(std::string(start) + "completion pending 9\n" + c.line + "\n");
            ASSERT_EQ(fixture->errorCount, 0) << Errors(*fixture);
            const SimDrive& d = fixture->deviceCount == 1 ? fixture->devices[0].drive : fixture->drives[0].drive;
            // The dot binds tighter than the pointer-to-member operator, so this reads the field
            // of d that c.field names.
            EXPECT_EQ(d.*c.field, c.value);
        }
    }
}

TEST(SimFixtureKnobs, SenseOfEachCheckCondition)
{
    // Six different values, so that mixing up the two sense arrays, or the order of key, ASC and
    // ASCQ, cannot go unnoticed.
    OneDevice one = Device("toc_check 1 0a 0b 0c\ninquiry_check 0d 0e 0f\n");
    // The second argument stands in parentheses because the macro would otherwise split the braced
    // list at its commas.
    EXPECT_EQ(std::vector<int>(one.drive->tocFailureSense, one.drive->tocFailureSense + 3),
              (std::vector<int>{0x0A, 0x0B, 0x0C}));
    EXPECT_EQ(std::vector<int>(one.drive->inquirySense, one.drive->inquirySense + 3),
              (std::vector<int>{0x0D, 0x0E, 0x0F}));
}

// The faults of each front, below its own device or drive line only.
TEST(SimFixtureKnobs, SurfaceFaultsOnTheirOwnSurface)
{
    // One line is checked in several rows when it sets several fields. The word unwritten sets its
    // own flag and leaves the status e0 in place; without it the flag stays 0.
    const KnobCase aspi[] = {
        {"device_type_status 82", &SimDrive::deviceTypeStatus, 0x82},
        {"aspi_fault 2 82", &SimDrive::aspiFaults, 2},
        {"aspi_fault always 02", &SimDrive::aspiFaults, SIMDRIVE_ALWAYS},
        {"aspi_fault 1 82", &SimDrive::aspiFaultStatus, 0x82},
        {"aspi_fault 1 82", &SimDrive::aspiFaultUnwritten, 0},
        {"aspi_fault always e0 unwritten", &SimDrive::aspiFaultUnwritten, 1},
        {"aspi_fault always e0 unwritten", &SimDrive::aspiFaultStatus, 0xE0},
    };
    // These go below a drive line, so they cannot use Device and are parsed separately in the
    // second loop.
    const KnobCase passThrough[] = {
        {"driver_refuses 3", &SimDrive::driverRefusals, 3},
        {"driver_refuses always", &SimDrive::driverRefusals, SIMDRIVE_ALWAYS},
    };
    for (const KnobCase& c : aspi) {
        SCOPED_TRACE(c.line);
        OneDevice one = Device(std::string(c.line) + "\n");
        EXPECT_EQ(one.drive->*c.field, c.value);
    }
    for (const KnobCase& c : passThrough) {
        SCOPED_TRACE(c.line);
        std::unique_ptr<SimFixture> fixture = Parse(std::string("drive d d.dev\n") + c.line + "\n");
        ASSERT_EQ(fixture->errorCount, 0) << Errors(*fixture);
        EXPECT_EQ(fixture->drives[0].drive.*c.field, c.value);
    }
}

TEST(SimFixtureKnobs, HexLinesAppendInOrder)
{
    // Bytes may be written together or apart and in upper or lower case. Lines of one kind append
    // to what is there, and each kind keeps its own length.
    OneDevice one = Device("inquiry 00 01\ninquiry 0203 04\ntoc_failure_data ab\ntoc_failure_data CD ef\n");
    EXPECT_EQ(Hex(one.drive->inquiry, one.drive->inquiryLength), "00 01 02 03 04");
    EXPECT_EQ(Hex(one.drive->tocFailureData, one.drive->tocFailureDataLength), "ab cd ef");
}

TEST(SimFixtureKnobs, KnobsBelongToTheDriveAbove)
{
    // A device, a drive and another device in turn, with a knob below each. The checks look at the
    // record that must have the value and at its neighbours, which must still have the defaults.
    std::unique_ptr<SimFixture> fixture = Parse("device 0 1 0\ninquiry_status 08\ndrive e e.dev\nbecoming_ready 2\n"
                                                "device 0 2 0\ndevice_type 1\n");
    ASSERT_EQ(fixture->errorCount, 0) << Errors(*fixture);
    ASSERT_EQ(fixture->deviceCount, 2);
    ASSERT_EQ(fixture->driveCount, 1);
    EXPECT_EQ(fixture->devices[0].drive.inquiryStatus, 0x08);
    EXPECT_EQ(fixture->devices[0].drive.becomingReady, 0);
    EXPECT_EQ(fixture->drives[0].drive.becomingReady, 2);
    EXPECT_EQ(fixture->drives[0].drive.inquiryStatus, 0x00);
    EXPECT_EQ(fixture->devices[1].drive.deviceType, 1);
    EXPECT_EQ(fixture->devices[1].drive.inquiryStatus, 0x00);
}

// ---- the library, its devices and the drives ----

TEST(SimFixtureLibrary, SupportAndExports)
{
    struct Case {
        // The defaults are one adapter, a status of complete and both entry points present. An
        // exports line leaves only the entry points it names, in any order. The adapter count is
        // kept as written even beside the status e8, which says there are none.
        const char* text;
        int status, adapters, supportInfo, sendCommand;
    } cases[] = {
        {"", aspi::kStatusComplete, 1, 1, 1},
        {"support e8 2\n", aspi::kStatusNoAdapters, 2, 1, 1},
        {"exports GetASPI32SupportInfo\n", aspi::kStatusComplete, 1, 1, 0},
        {"exports SendASPI32Command\n", aspi::kStatusComplete, 1, 0, 1},
        {"exports SendASPI32Command GetASPI32SupportInfo\nsupport 01 0\n", aspi::kStatusComplete, 0, 1, 1},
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

// Which statements say that there is a library at all.
TEST(SimFixtureLibrary, LibraryOnlyWhereAStatementNamesIt)
{
    // Texts with just drives or drive strings describe a machine without an ASPI library; support,
    // support_high_bits, exports and device each bring one in.
    const std::pair<const char*, int> cases[] = {
        {"", 0},
        {"drive d d.dev\nname X\n", 0},
        {"drive_strings 00\n", 0},
        {"support 01 1\n", 1},
        {"support_high_bits 1\n", 1},
        {"exports SendASPI32Command\n", 1},
        {"device 0 0 0\n", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        std::unique_ptr<SimFixture> fixture = Parse(c.first);
        EXPECT_EQ(fixture->errorCount, 0) << Errors(*fixture);
        EXPECT_EQ(fixture->hasLibrary, c.second);
    }
    // The two drive_strings lines append to one another: 44 3a and then 5c 00 00 make the 5 bytes
    // of "D:\" with two zeros behind it.
    std::unique_ptr<SimFixture> fixture = Parse("support_high_bits FfFf\ndrive_strings 44 3a\ndrive_strings 5c00 00\n");
    EXPECT_EQ(fixture->supportHighBits, 0xFFFF);
    EXPECT_EQ(fixture->driveStringsGiven, 1);
    ASSERT_EQ(fixture->driveStringsLength, 5);
    // Compared as memory, because the bytes contain zeros and a string comparison would stop at
    // the first of them.
    EXPECT_EQ(std::memcmp(fixture->driveStrings, "D:\\\0\0", 5), 0);
    // A drive_strings line without bytes is valid, unlike an empty toc line. It records an empty
    // list, which differs from a text that gives none: the flag is 1 and the length 0.
    EXPECT_EQ(Parse("drive_strings\n")->driveStringsGiven, 1);
    EXPECT_EQ(Parse("drive_strings\n")->driveStringsLength, 0);
    EXPECT_EQ(Parse("")->driveStringsGiven, 0);
}

// A drive letter's own faults, below its drive line, and their defaults.
TEST(SimFixtureLibrary, DriveLetterFaultsBelongToTheirLetter)
{
    // Three letters with different faults. The defaults show where a letter sets nothing: the type
    // is CD-ROM, and the count of volume failures is 0.
    std::unique_ptr<SimFixture> fixture =
        Parse("drive d d.dev\ndrive_type remote\nvolume_fails 3\ndrive e e.dev\nvolume_fails always\n"
              "drive f f.dev\ndrive_type no_root\n");
    ASSERT_EQ(fixture->errorCount, 0) << Errors(*fixture);
    ASSERT_EQ(fixture->driveCount, 3);
    EXPECT_EQ(fixture->drives[0].driveType, SIMFIXTURE_DRIVE_REMOTE);
    EXPECT_EQ(fixture->drives[0].volumeFailures, 3);
    EXPECT_EQ(fixture->drives[1].driveType, SIMFIXTURE_DRIVE_CDROM);
    EXPECT_EQ(fixture->drives[1].volumeFailures, SIMDRIVE_ALWAYS);
    EXPECT_EQ(fixture->drives[2].driveType, SIMFIXTURE_DRIVE_NO_ROOT_DIR);
    EXPECT_EQ(fixture->drives[2].volumeFailures, 0);
    // Below a bad drive line they go nowhere.
    fixture = Parse("drive d d.dev\ndrive 1 x\ndrive_type fixed\nvolume_fails 1\n");
    // Only the bad drive line is an error. The two knobs below it are dropped without errors of
    // their own and must not land on drive D, the last good one.
    EXPECT_EQ(fixture->errorCount, 1);
    EXPECT_EQ(fixture->drives[0].driveType, SIMFIXTURE_DRIVE_CDROM);
    EXPECT_EQ(fixture->drives[0].volumeFailures, 0);
}

TEST(SimFixtureLibrary, DevicesAndDrivesInOrderOfTheText)
{
    // Devices and drives are mixed in the text but go into two arrays, each in the order of the
    // text and not sorted by address or letter. Letters are stored in upper case, while the file
    // name is kept as written.
    std::unique_ptr<SimFixture> fixture =
        Parse("support 01 2\ndevice 1 6 0\nname B\ndrive e media/e.dev\nname E\ndevice 0 7 7\nname A\n"
              "drive D /tmp/d.dev\n");
    ASSERT_EQ(fixture->errorCount, 0) << Errors(*fixture);
    ASSERT_EQ(fixture->deviceCount, 2);
    EXPECT_EQ(fixture->devices[0].hostAdapter, 1);
    EXPECT_EQ(fixture->devices[0].target, 6);
    EXPECT_EQ(fixture->devices[0].lun, 0);
    // Offset 8 is the first character of the vendor field, so a one-letter name shows which drive
    // a name line went to.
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
    // Two adapters, so the numbers 0 and 1 are valid. The third device lies on adapter 2 and is
    // stored all the same, but the lookup must not find it.
    std::unique_ptr<SimFixture> fixture = Parse("support 01 2\ndevice 0 1 0\ndevice 1 0 3\ndevice 2 0 0\n");
    struct Case {
        int ha, target, lun;
        int status;
        // Points into the fixture parsed above: the lookup must return the stored device itself
        // and not a copy, and a null pointer with any status other than complete.
        const SimAspiDevice* device;
    } cases[] = {
        {0, 1, 0, aspi::kStatusComplete, &fixture->devices[0]},
        {1, 0, 3, aspi::kStatusComplete, &fixture->devices[1]},
        {0, 1, 1, aspi::kStatusNoDevice, nullptr},
        {0, 0, 0, aspi::kStatusNoDevice, nullptr},
        {2, 0, 0, aspi::kStatusInvalidAdapter, nullptr}, // described, but beyond the adapter count
        {200, 0, 0, aspi::kStatusInvalidAdapter, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.ha) + " " + std::to_string(c.target) + " " + std::to_string(c.lun));
        // Starts as a value that no row expects, so the lookup has to set the status when it finds
        // nothing too.
        int status = 0xEE;
        EXPECT_EQ(SimFixture_FindDevice(fixture.get(), c.ha, c.target, c.lun, &status), c.device);
        EXPECT_EQ(status, c.status);
    }
}

TEST(SimFixtureLibrary, AsManyDevicesAsAdaptersHoldAndEveryLetter)
{
    std::string text;
    // Turns the index into an address with 8 targets per adapter and 8 units per target, so that
    // no address comes twice: 75 gives adapter 1, target 1, unit 3.
    for (int i = 0; i < SIMFIXTURE_MAX_DEVICES; i++) {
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
    // A new address, so the error must be the full array and not a repeated device. Each statement
    // above takes one line, which puts this one on the line after all devices and drives.
    fixture = Parse(text + "device 3 0 0\n");
    ASSERT_EQ(fixture->errorCount, 1);
    EXPECT_EQ(fixture->errors[0].line, SIMFIXTURE_MAX_DEVICES + SIMFIXTURE_MAX_DRIVES + 1);
    EXPECT_STREQ(fixture->errors[0].what, "too many devices");
}

// ---- the text ----

TEST(SimFixtureText, LinesCommentsAndBlanks)
{
    // Spaces or tabs before a statement, tabs between words, CR LF line ends and a last line
    // without an end must all give the same drive. The blanks inside the name must survive, or the
    // INQUIRY bytes would shift.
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
    // The first line and its line end are 13 characters. The second is a valid device line on
    // purpose: a parser that looked for a terminator instead of obeying the length would count two
    // devices.
    const std::string text = "device 0 0 0\ndevice 0 1 0\n";
    std::unique_ptr<SimFixture> fixture(new SimFixture);
    SimFixture_Reset(fixture.get());
    EXPECT_EQ(SimFixture_Parse(fixture.get(), text.data(), 13), 1);
    EXPECT_EQ(fixture->deviceCount, 1);
}

// A text with one mistake and the one error it must give. Lines count from 1, including comments
// and empty lines. The token is in most rows the word that does not fit, or the statement's own
// keyword when a word is missing.
struct ErrorCase {
    const char* text;
    int line;
    const char* what;
    const char* token;
};

TEST(SimFixtureText, ErrorsNameTheLineAndTheWord)
{
    // Each row must give exactly one error, so a mistake may not set off others further down. Many
    // numbers lie just past a limit: 256 for an address or device type, 4097 for toc_sends,
    // 4294967296 for a block address. Tracks without a lead-out are noticed only at the next
    // device or at the end of the text, yet the error names the line of the first track. Status 02
    // is refused in toc_status and inquiry_status; toc_check and inquiry_check set it, together
    // with its sense.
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
        {"device 0 0 0\ndevice_type_status\n", 2, "needs a hex status", "device_type_status"},
        {"device 0 0 0\ndevice_type_status 02 02\n", 2, "unexpected word after the statement", "02"},
        {"drive d d.dev\ndevice_type_status 82\n", 2, "an ASPI knob below a drive line", "device_type_status"},
        {"drive d d.dev\naspi_fault 1 02\n", 2, "an ASPI knob below a drive line", "aspi_fault"},
        {"drive d d.dev\ndevice_type 0\n", 2, "an ASPI knob below a drive line", "device_type"},
        {"device 0 0 0\ndriver_refuses 1\n", 2, "a pass-through knob below a device line", "driver_refuses"},
        {"device 0 0 0\naspi_fault 1 01\n", 2, "aspi_fault needs <count>|always, a status other than 00 and 01 [unwritten]",
         "01"},
        {"device 0 0 0\naspi_fault 1 00\n", 2, "aspi_fault needs <count>|always, a status other than 00 and 01 [unwritten]",
         "00"},
        {"device 0 0 0\naspi_fault 82\n", 2, "aspi_fault needs <count>|always, a status other than 00 and 01 [unwritten]",
         "aspi_fault"},
        {"device 0 0 0\naspi_fault 1 e0 written\n", 2,
         "aspi_fault needs <count>|always, a status other than 00 and 01 [unwritten]", "written"},
        {"device 0 0 0\naspi_fault 1 e0 unwritten 2\n", 2, "unexpected word after the statement", "2"},
        {"device 0 0 0\ntoc_sends\n", 2, "toc_sends needs <bytes> [<attempts>|always]", "toc_sends"},
        {"device 0 0 0\ntoc_sends 4097\n", 2, "toc_sends needs <bytes> [<attempts>|always]", "4097"},
        {"device 0 0 0\ntoc_sends 18 never\n", 2, "toc_sends needs <bytes> [<attempts>|always]", "never"},
        {"device 0 0 0\ntoc_sends 18 1 2\n", 2, "unexpected word after the statement", "2"},
        {"device 0 0 0\ninquiry_sends -1\n", 2, "inquiry_sends needs <bytes>", "-1"},
        {"drive d d.dev\ndriver_refuses never\n", 2, "driver_refuses needs <count>|always", "never"},
        {"drive d d.dev\ndrive_type floppy\n", 2,
         "drive_type needs unknown, no_root, removable, fixed, remote, cdrom or ramdisk", "floppy"},
        {"drive d d.dev\ndrive_type\n", 2,
         "drive_type needs unknown, no_root, removable, fixed, remote, cdrom or ramdisk", "drive_type"},
        {"drive d d.dev\ndrive_type fixed cdrom\n", 2, "unexpected word after the statement", "cdrom"},
        {"device 0 0 0\ndrive_type fixed\n", 2, "a pass-through knob below a device line", "drive_type"},
        {"device 0 0 0\nvolume_fails 1\n", 2, "a pass-through knob below a device line", "volume_fails"},
        {"drive d d.dev\nvolume_fails soon\n", 2, "volume_fails needs <count>|always", "soon"},
        {"support_high_bits 10000\n", 1, "support_high_bits needs hex 0-ffff", "10000"},
        {"support_high_bits\n", 1, "support_high_bits needs hex 0-ffff", "support_high_bits"},
        {"drive_strings 4\n", 1, "needs hex bytes", "4"},
        {"device 0 0 0\ntoc_check 1 02 04\n", 2, "toc_check needs <count>|always <key> <asc> <ascq>", "toc_check"},
        {"device 0 0 0\ntoc_check some 02 04 01\n", 2, "toc_check needs <count>|always <key> <asc> <ascq>", "some"},
        {"device 0 0 0\ntoc_check 1 02 04 100\n", 2, "toc_check needs <count>|always <key> <asc> <ascq>", "100"},
        {"device 0 0 0\ntoc_check 1 02 04 01 00\n", 2, "unexpected word after the statement", "00"},
        {"device 0 0 0\ntoc_status 1 00\n", 2, "toc_status needs <count>|always and a status other than 00 and 02",
         "00"},
        {"device 0 0 0\ntoc_status 1 02\n", 2, "toc_status needs <count>|always and a status other than 00 and 02",
         "02"},
        {"device 0 0 0\ninquiry_status 02\n", 2, "inquiry_status needs a status other than 00 and 02", "02"},
        {"device 0 0 0\ninquiry_check 05 24\n", 2, "inquiry_check needs <key> <asc> <ascq>", "inquiry_check"},
        {"device 0 0 0\nbecoming_ready\n", 2, "becoming_ready needs a count of commands", "becoming_ready"},
        {"device 0 0 0\nbecoming_ready always\n", 2, "becoming_ready needs a count of commands", "always"},
        {"device 0 0 0\ndisc_changed soon\n", 2, "disc_changed takes the commands before the change", "soon"},
        {"device 0 0 0\nno_disc\ntrack 1 audio 0\n", 3, "a disc in a drive without a disc", "track"},
        {"device 0 0 0\nno_disc\ntoc 00\n", 3, "a disc in a drive without a disc", "toc"},
        {"device 0 0 0\ntoc 00\nno_disc\n", 3, "a disc in a drive without a disc", "no_disc"},
        {"device 0 0 0\nno_disc now\n", 2, "unexpected word after the statement", "now"},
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
        {"device 0 0 0\ncompletion later\n", 2, "completion needs 'immediate' or 'pending [ms]'", "later"},
        {"device 0 0 0\ncompletion\n", 2, "completion needs 'immediate' or 'pending [ms]'", "completion"},
        {"device 0 0 0\ncompletion pending soon\n", 2, "completion pending takes a delay in ms", "soon"},
        {"device 0 0 0\ninquiry_delay soon\n", 2, "inquiry_delay needs a delay in ms", "soon"},
        {"device 0 0 0\ninquiry_delay 3600001\n", 2, "inquiry_delay needs a delay in ms", "3600001"},
        {"device 0 0 0\ninquiry_delay\n", 2, "inquiry_delay needs a delay in ms", "inquiry_delay"},
        {"device 0 0 0\ncompletion immediate 5\n", 2, "unexpected word after the statement", "5"},
        {"device 0 0 0\noverrun yes\n", 2, "unexpected word after the statement", "yes"},
        {"device 0 0 0\ntoc_status 1 08 05\n", 2, "unexpected word after the statement", "05"},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.text);
        // Starts as 1, the value for success, so the 0 expected below has to come from the parser.
        int ok = 1;
        std::unique_ptr<SimFixture> fixture = Parse(c.text, &ok);
        EXPECT_EQ(ok, 0);
        // An ASSERT, as the checks below read the first error, which is not filled in if there is
        // none.
        ASSERT_EQ(fixture->errorCount, 1) << Errors(*fixture);
        EXPECT_EQ(fixture->errors[0].line, c.line);
        EXPECT_STREQ(fixture->errors[0].what, c.what);
        EXPECT_STREQ(fixture->errors[0].token, c.token);
    }
}

// A statement that none of the reader's fronts honours is refused, and sets nothing.
TEST(SimFixtureText, StatementsTheReadersFrontsCannotHonourAreRefused)
{
    // As ErrorCase, with the fronts that the text is read for. The same statements are valid when
    // all fronts read them.
    struct FrontCase {
        const char* text;
        int readers;
        int line;
        const char* what;
        const char* token;
    };
    // A statement is refused when none of the given readers can honour it, which is checked line
    // by line. In the row with device 0 1 0 the knobs below the refused device add no errors of
    // their own, and likewise the name below the refused drive line.
    const FrontCase cases[] = {
        {"drive d d.dev\ndrive_type fixed\n", SIMFRONT_WINE, 2,
         "honoured only by the simulated machine of the host tests", "drive_type"},
        {"drive d d.dev\nvolume_fails always\n", SIMFRONT_WINE, 2,
         "honoured only by the simulated machine of the host tests", "volume_fails"},
        {"drive_strings 41 3a 5c 00 00\n", SIMFRONT_WINE, 1, "honoured only by the simulated machine of the host tests",
         "drive_strings"},
        {"drive d d.dev\ncompletion pending 5\n", SIMFRONT_MACHINE, 2, "honoured only by the SG_IO test library",
         "completion"},
        {"drive d d.dev\ninquiry_delay 5\n", SIMFRONT_MACHINE, 2, "honoured only by the SG_IO test library",
         "inquiry_delay"},
        {"support 01 2\n", SIMFRONT_SGIO, 1, "honoured only by the simulated machine and the test ASPI library",
         "support"},
        {"device 0 1 0\nname A\nbecoming_ready 3\n", SIMFRONT_SGIO, 1,
         "honoured only by the simulated machine and the test ASPI library", "device"},
        {"drive d d.dev\nname A\n", SIMFRONT_ASPI, 1,
         "honoured only by the simulated machine and the SG_IO test library", "drive"},
    };
    for (const FrontCase& c : cases) {
        SCOPED_TRACE(c.text);
        int ok = 1;
        std::unique_ptr<SimFixture> fixture = Parse(c.text, &ok, c.readers);
        EXPECT_EQ(ok, 0);
        ASSERT_EQ(fixture->errorCount, 1) << Errors(*fixture);
        EXPECT_EQ(fixture->errors[0].line, c.line);
        EXPECT_STREQ(fixture->errors[0].what, c.what);
        EXPECT_STREQ(fixture->errors[0].token, c.token);
        EXPECT_EQ(fixture->deviceCount, 0) << "a refused device line adds no device";
        // Refused support and device lines must not bring a library into being, just as the
        // refused drive_strings line must not set its flag.
        EXPECT_EQ(fixture->hasLibrary, 0);
        EXPECT_EQ(fixture->driveStringsGiven, 0);
        // In the rows where a knob is refused, the drive line itself is good and the drive stays,
        // with its defaults unchanged.
        if (fixture->driveCount == 1) {
            const SimPassThroughDrive& drive = fixture->drives[0];
            EXPECT_EQ(drive.driveType, SIMFIXTURE_DRIVE_CDROM);
            EXPECT_EQ(drive.volumeFailures, 0);
            EXPECT_EQ(drive.drive.completion, SIMDRIVE_COMPLETION_IMMEDIATE);
        } else {
            EXPECT_EQ(fixture->driveCount, 0) << "a refused drive line adds no drive";
        }
    }
    // Below a refused device line, a statement of its own is still checked.
    std::unique_ptr<SimFixture> fixture = Parse("device 0 1 0\nname A\nsupport 01 2\n", nullptr, SIMFRONT_SGIO);
    ASSERT_EQ(fixture->errorCount, 2) << Errors(*fixture);
    EXPECT_EQ(fixture->errors[1].line, 3);
    EXPECT_STREQ(fixture->errors[1].token, "support");
}

TEST(SimFixtureText, AnswerLongerThanTheRecordIsAnError)
{
    std::string text = "device 0 0 0\n";
    // Fills the answer exactly: 4096 / 16 = 256 lines of 16 bytes.
    for (int i = 0; i < SIMDRIVE_MAX_ANSWER / 16; i++) {
        text += "toc 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f\n";
    }
    std::unique_ptr<SimFixture> fixture = Parse(text + "toc ff\n");
    ASSERT_EQ(fixture->errorCount, 1) << Errors(*fixture);
    EXPECT_EQ(fixture->errors[0].line, SIMDRIVE_MAX_ANSWER / 16 + 2);
    EXPECT_STREQ(fixture->errors[0].what, "answer longer than 4096 bytes");
    // Reaching the limit is allowed. The line that goes over it adds nothing, and the bytes before
    // it are kept.
    EXPECT_EQ(fixture->devices[0].drive.tocLength, SIMDRIVE_MAX_ANSWER);
}

TEST(SimFixtureText, LineLongerThanTheBuffer)
{
    // The line is made of valid hex digits, so its length is the only thing wrong with it. The
    // rest of it must not be read as a line of its own either, which would give a second error and
    // shift the line numbers.
    std::unique_ptr<SimFixture> fixture =
        Parse("device 0 0 0\ntoc " + std::string(SIMFIXTURE_MAX_LINE, '0') + "\nname A\n");
    ASSERT_EQ(fixture->errorCount, 1) << Errors(*fixture);
    EXPECT_EQ(fixture->errors[0].line, 2);
    EXPECT_STREQ(fixture->errors[0].what, "line longer than 4095 characters");
    EXPECT_EQ(fixture->devices[0].drive.tocLength, 0);
    EXPECT_EQ(fixture->devices[0].drive.inquiryLength, scsi::kInquiryStandardLength) << "the next line still counts";
}

TEST(SimFixtureText, BadLinesAreSkippedAndTheRestCounts)
{
    std::unique_ptr<SimFixture> fixture = Parse("device 0 0 0\nname A\ninquiry_status zz\n"
                                                "device 0 q 0\nname B\n"
                                                "device 0 1 0\nname C\n");
    ASSERT_EQ(fixture->errorCount, 2) << Errors(*fixture);
    EXPECT_EQ(fixture->errors[0].line, 3);
    EXPECT_EQ(fixture->errors[1].line, 4);
    ASSERT_EQ(fixture->deviceCount, 2);
    EXPECT_EQ(fixture->devices[0].drive.inquiry[8], 'A') << "the bad device's knobs go nowhere";
    // The refused statement leaves the default in place and does not store a part of what it read.
    EXPECT_EQ(fixture->devices[0].drive.inquiryStatus, 0x00);
    EXPECT_EQ(fixture->devices[1].target, 1);
    EXPECT_EQ(fixture->devices[1].drive.inquiry[8], 'C');
}

TEST(SimFixtureText, ErrorsBeyondTheRecordAreCounted)
{
    std::string text;
    // Twenty bad lines for a record of 16 errors, numbered from bogus0.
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
    // The longest word that fits beside its terminator, the shortest that does not, and one far
    // beyond; all three must end up as the same text.
    for (size_t length : {size_t(SIMFIXTURE_MAX_TOKEN - 1), size_t(SIMFIXTURE_MAX_TOKEN), size_t(100)}) {
        SCOPED_TRACE(length);
        std::unique_ptr<SimFixture> fixture = Parse(std::string(length, 'x') + "\n");
        ASSERT_EQ(fixture->errorCount, 1);
        const char* token = fixture->errors[0].token;
        // Looks for the terminator inside the field first. Without one, building the string below
        // would read on into the memory behind it.
        ASSERT_NE(std::memchr(token, 0, SIMFIXTURE_MAX_TOKEN), nullptr) << "ends within its field";
        EXPECT_EQ(std::string(token), std::string(SIMFIXTURE_MAX_TOKEN - 1, 'x'));
    }
}

// ---- emptying a record ----

// Where two records first differ, or -1: byte for byte up to the end of the
// last field (the padding behind it belongs to no field).
long FirstDifference(const SimFixture& a, const SimFixture& b)
{
    // Compares raw bytes and not field by field, so a field added later is covered without a
    // change here. Padding between fields is compared too, so resetting and clearing must leave
    // the same bytes there.
    const unsigned char* x = reinterpret_cast<const unsigned char*>(&a);
    const unsigned char* y = reinterpret_cast<const unsigned char*>(&b);
    // Relies on errorCount being the last field of SimFixture. A field placed behind it would not
    // be compared until this bound is moved.
    for (size_t i = 0; i < offsetof(SimFixture, errorCount) + sizeof(a.errorCount); i++) {
        if (x[i] != y[i]) {
            // The offset, not just a yes or no, so that a failed check shows which field differs.
            return static_cast<long>(i);
        }
    }
    return -1;
}

// The record that the others are compared with: newly allocated and reset, with nothing parsed
// into it.
std::unique_ptr<SimFixture> Fresh()
{
    std::unique_ptr<SimFixture> fixture(new SimFixture);
    SimFixture_Reset(fixture.get());
    return fixture;
}

// Every byte that the counts reach and every other field, one added later
// too: a record full of a pattern, with full counts, empties to a new one.
TEST(SimFixtureClear, FullRecordBecomesANewOne)
{
    std::unique_ptr<SimFixture> fixture(new SimFixture);
    std::memset(fixture.get(), 0xEE, sizeof(SimFixture));
    // The counts have to be real, because clearing goes by them; the fill pattern alone would
    // leave them negative. Here they say that every array is full, so all of their bytes must be
    // emptied.
    fixture->deviceCount = SIMFIXTURE_MAX_DEVICES;
    fixture->driveCount = SIMFIXTURE_MAX_DRIVES;
    fixture->driveStringsLength = SIMFIXTURE_MAX_DRIVE_STRINGS;
    // More errors than the array holds, as the parser can leave it. Clearing must stop at the end
    // of the array and still set the count back to 0.
    fixture->errorCount = SIMFIXTURE_MAX_ERRORS + 3;
    SimFixture_Clear(fixture.get());
    EXPECT_EQ(FirstDifference(*fixture, *Fresh()), -1);
}

// The parser writes nothing past its counts, so that a parsed record,
// emptied, is a new one byte for byte, and reads the next text as a new one does.
TEST(SimFixtureClear, ParsedRecordBecomesANewOne)
{
    // Changes the fields outside the arrays from their defaults as well, so that clearing has
    // something to undo in each part of the record.
    std::string text = "support 02 4\nsupport_high_bits 1234\nexports SendASPI32Command\n"
                       "drive_strings 44 3a 5c 00 00\n";
    for (int i = 0; i < SIMFIXTURE_MAX_DEVICES; i++) {
        // Spreads the devices over 8 targets with 4 units each, so that no address comes twice: 75
        // gives adapter 2, target 2, unit 3.
        text += "device " + std::to_string(i / 32) + " " + std::to_string(i % 32 / 4) + " " + std::to_string(i % 4) +
                "\nname DEVICE " + std::to_string(i) +
                "\ntrack 1 audio 0\nleadout 9000\ntoc_failure_data 01 02 03\ncompletion pending 5\n";
    }
    for (char letter = 'a'; letter <= 'z'; letter++) {
        // The file names are long on purpose: the short name of the next text covers just their
        // beginning, and what was left behind it would show in the last comparison.
        text += std::string("drive ") + letter + " a/much/longer/name/" + letter +
                ".dev\ndrive_type fixed\nvolume_fails 2\ninquiry 00 01 02\n";
    }
    for (int i = 0; i < SIMFIXTURE_MAX_ERRORS + 3; i++) {
        text += "bogus_" + std::to_string(i) + "\n";
    }
    std::unique_ptr<SimFixture> fixture = Parse(text);
    // These three make sure that the text filled the arrays and overran the errors; otherwise the
    // comparison would pass without testing a full record.
    ASSERT_EQ(fixture->deviceCount, SIMFIXTURE_MAX_DEVICES);
    ASSERT_EQ(fixture->driveCount, SIMFIXTURE_MAX_DRIVES);
    ASSERT_EQ(fixture->errorCount, SIMFIXTURE_MAX_ERRORS + 3);
    SimFixture_Clear(fixture.get());
    EXPECT_EQ(FirstDifference(*fixture, *Fresh()), -1);

    const std::string next = "device 0 0 0\ndrive d d.dev\n";
    std::unique_ptr<SimFixture> fresh = Fresh();
    // The same text goes into the emptied record and into a new one. Equal bytes afterwards show
    // that parsing does not depend on what the record was used for before.
    EXPECT_EQ(SimFixture_Parse(fixture.get(), next.data(), next.size()), 1);
    EXPECT_EQ(SimFixture_Parse(fresh.get(), next.data(), next.size()), 1);
    EXPECT_EQ(FirstDifference(*fixture, *fresh), -1);
}

} // namespace
