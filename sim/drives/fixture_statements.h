// The fixture language's one table: each statement with its syntax, what it
// means, the fields it sets and their default, and where it may stand with
// the fronts (SIMFRONT_*) that honour it there. The parser
// (fixture_language.cpp) takes its keywords, places and fronts from it;
// sim/fixtures.md documents it, and a host test checks the page against it.
#ifndef OMBRIX_SIM_FIXTURE_STATEMENTS_H
#define OMBRIX_SIM_FIXTURE_STATEMENTS_H

#include "fixture_parser.h"

// A statement that sets one int field of the drive from one word (parse
// null): the word's kind.
enum SimStatementValue {
    SIMVALUE_NONE,           // parsed by its own function
    SIMVALUE_COUNT,          // decimal, 0-1000000
    SIMVALUE_COUNT_OR_ALWAYS, // the same, or always (SIMDRIVE_ALWAYS)
    SIMVALUE_DECIMAL_BYTE,   // decimal, 0-255
    SIMVALUE_HEX_BYTE,       // hex, 00-ff
    SIMVALUE_BYTES,          // decimal, 0 up to the most an answer holds
    SIMVALUE_MILLISECONDS,   // decimal, 0-3600000
};

struct SimStatement {
    const char* keyword;
    const char* arguments;   // as the page shows them: N decimal, SS/HEX hex, [optional], a|b
    const char* fields;      // what it sets: SimFixture, SimPassThroughDrive or SimDrive fields
    const char* byDefault;   // their value without it
    const char* meaning;
    fixture_parser::ParseStatement parse; // or null: it sets field from one word of the kind value
    int SimDrive::*field;
    const char* usage;       // what that word must be, for the error
    // The fronts that honour it on a line of its own, below a device line
    // and below a drive line; 0 where it may not stand.
    int alone;
    int belowDevice;
    int belowDrive;
    SimStatementValue value;
};

// The statements, in the page's order; *count of them.
const SimStatement* SimFixture_Statements(int* count);

// The statement of a keyword, or null.
const SimStatement* SimFixture_FindStatement(const char* keyword);

// The fronts' short names as the page and fixture_info write them, joined
// by ", " into buffer (size bytes); "-" for none.
void SimFixture_FrontNames(int fronts, char* buffer, int size);

#endif
