// The fixture parser's own parts, shared by its files: the state of one
// parse, the words of a line, and the statements' parse functions that the
// statement table (fixture_statements.cpp) names. Private to sim/drives.
#ifndef OMBRIX_SIM_FIXTURE_PARSER_H
#define OMBRIX_SIM_FIXTURE_PARSER_H

#include "fixture_language.h"

namespace fixture_parser {

// Who gave a drive's INQUIRY or READ TOC answer so far: the two ways may not mix.
enum AnswerSource { NONE, HEX_LINES, BUILT, TRACKS_OPEN, NO_DISC };

// What stands in front of the drive that knob lines describe.
enum Front { ASPI_DEVICE, PASS_THROUGH_DRIVE };

struct ParseState {
    SimFixture* fixture;
    int readers; // SIMFRONT_*: the fronts of the reader
    int line;
    SimDrive* drive; // the drive that knob lines describe; null before the first
    Front front;
    AnswerSource inquiryBy;
    AnswerSource tocBy;
    SimTrack tracks[SIMDRIVE_MAX_TRACK_NUMBER];
    int trackCount;
    int trackLine; // of the first track, for a disc left without its lead-out
    SimDrive scratch; // takes the knobs below a bad device or drive line
    SimPassThroughDrive* letterDrive; // the drive line's letter, for its faults
    SimPassThroughDrive scratchLetter;
    char lineText[SIMFIXTURE_MAX_LINE];
};

// ---- the words of a line (fixture_words.cpp) ----

// Records an error at the current line: what the statement needs, and the offending word.
void Fail(ParseState* state, const char* what, const char* token);
// The next blank-separated word, terminated in place; null at the end of the line.
char* NextToken(char** cursor);
// Digits of the base only: no sign, no prefix, nothing after, at most max.
int ParseNumber(const char* token, int base, unsigned long max, unsigned long* value);
int ParseInt(const char* token, int base, unsigned long max, int* value);
// Whatever follows a complete statement is a mistake.
void ExpectEnd(ParseState* state, char** cursor);
// Hex words ("00 1a 01" or "001a01") appended to an answer.
void ParseHexBytes(ParseState* state, char** cursor, const char* keyword, unsigned char* buffer, int* length);
// audio or data.
int ParseKind(const char* token, int* data);
// A count of commands, attempts or requests: a number, or 'always' where allowed.
int ParseCount(ParseState* state, char* count, const char* usage, int allowAlways, const char* keyword, int* value);
// Sense key, ASC and ASCQ, hex.
int ParseSense(ParseState* state, char** cursor, const char* usage, const char* keyword, int* sense);
// A status other than GOOD, and other than CHECK CONDITION, which comes with sense.
int ParseOtherStatus(ParseState* state, char* word, const char* usage, const char* keyword, int* status);
// A count of bytes sent: 0 up to the most an answer holds.
int ParseSends(ParseState* state, char** cursor, const char* usage, const char* keyword, int* bytes);

// ---- the statements (fixture_machine_statements.cpp, fixture_answer_statements.cpp,
// fixture_fault_statements.cpp), each parsing the rest of its line ----

typedef void (*ParseStatement)(ParseState* state, char** cursor, const char* keyword);

// The end of a drive's lines: a disc must have been closed by its lead-out.
void EndDrive(ParseState* state);
// A drive that takes the statements below a bad device or drive line, to no effect.
void StartScratch(ParseState* state);

void ParseSupport(ParseState* state, char** cursor, const char* keyword);
void ParseSupportHighBits(ParseState* state, char** cursor, const char* keyword);
void ParseExports(ParseState* state, char** cursor, const char* keyword);
void ParseDevice(ParseState* state, char** cursor, const char* keyword);
void ParseDrive(ParseState* state, char** cursor, const char* keyword);
void ParseDriveStrings(ParseState* state, char** cursor, const char* keyword);
void ParseDriveType(ParseState* state, char** cursor, const char* keyword);
void ParseVolumeFails(ParseState* state, char** cursor, const char* keyword);
void ParseName(ParseState* state, char** cursor, const char* keyword);
void ParseInquiry(ParseState* state, char** cursor, const char* keyword);
void ParseToc(ParseState* state, char** cursor, const char* keyword);
void ParseTrack(ParseState* state, char** cursor, const char* keyword);
void ParseLeadout(ParseState* state, char** cursor, const char* keyword);
void ParseNoDisc(ParseState* state, char** cursor, const char* keyword);
void ParseDiscChanged(ParseState* state, char** cursor, const char* keyword);
void ParseTocCheck(ParseState* state, char** cursor, const char* keyword);
void ParseTocStatus(ParseState* state, char** cursor, const char* keyword);
void ParseTocFailureData(ParseState* state, char** cursor, const char* keyword);
void ParseInquiryCheck(ParseState* state, char** cursor, const char* keyword);
void ParseInquiryStatus(ParseState* state, char** cursor, const char* keyword);
void ParseTocSends(ParseState* state, char** cursor, const char* keyword);
void ParseCompletion(ParseState* state, char** cursor, const char* keyword);
void ParseOverrun(ParseState* state, char** cursor, const char* keyword);
void ParseAspiFault(ParseState* state, char** cursor, const char* keyword);

} // namespace fixture_parser

#endif
