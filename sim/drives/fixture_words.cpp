// The words of a fixture line: the tokenizer, numbers, hex bytes, counts,
// sense and statuses, and the errors they record.
#include "fixture_parser.h"

#include "interfaces/scsi.h"

#include <cstring>

namespace fixture_parser {

// The token is copied, cut to what the record holds, but what is kept as a pointer and so must
// outlive the fixture.
void Fail(ParseState* state, const char* what, const char* token)
{
    SimFixture* fixture = state->fixture;
    if (fixture->errorCount < SIMFIXTURE_MAX_ERRORS) {
        SimFixtureError* error = &fixture->errors[fixture->errorCount];
        error->line = state->line;
        error->what = what;
        size_t length = token != nullptr ? strlen(token) : 0;
        if (length >= sizeof(error->token)) {
            length = sizeof(error->token) - 1;
        }
        if (length > 0) {
            memcpy(error->token, token, length);
        }
        error->token[length] = 0;
    }
    // Counted even when the array is full, so errorCount may exceed SIMFIXTURE_MAX_ERRORS; a
    // reader of errors must stop at both limits.
    fixture->errorCount++;
}

// Splits the line in place: the blank after a word is overwritten with 0 and the cursor moves past
// it. The returned word points into the line and lives no longer than that buffer. Only blanks and
// tabs separate; a line end would become part of the word.
char* NextToken(char** cursor)
{
    char* at = *cursor;
    while (*at == ' ' || *at == '\t') {
        at++;
    }
    // The cursor stays on the terminator, so further calls keep returning null.
    if (*at == 0) {
        *cursor = at;
        return nullptr;
    }
    char* start = at;
    while (*at != 0 && *at != ' ' && *at != '\t') {
        at++;
    }
    if (*at != 0) {
        *at++ = 0;
    }
    *cursor = at;
    return start;
}
namespace {


int DigitValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    // Above both bases in use, so the one test digit >= base refuses foreign characters as well as
    // digits too high, such as 'a' in decimal.
    return 99;
}

} // namespace


int ParseNumber(const char* token, int base, unsigned long max, unsigned long* value)
{
    if (token == nullptr || *token == 0) {
        return 0;
    }
    unsigned long result = 0;
    for (const char* at = token; *at != 0; at++) {
        int digit = DigitValue(*at);
        // Tested before multiplying, so the result cannot wrap. With base 16 and max 255, "ff"
        // passes, as 15 is not above (255 - 15) / 16 = 15; "100" stops at its last digit, as 16 is
        // above 255 / 16 = 15. max must be at least base - 1, or the subtraction wraps.
        if (digit >= base || result > (max - static_cast<unsigned long>(digit)) / static_cast<unsigned long>(base)) {
            return 0;
        }
        result = result * static_cast<unsigned long>(base) + static_cast<unsigned long>(digit);
    }
    *value = result;
    return 1;
}

int ParseInt(const char* token, int base, unsigned long max, int* value)
{
    unsigned long parsed = 0;
    if (!ParseNumber(token, base, max, &parsed)) {
        return 0;
    }
    *value = static_cast<int>(parsed);
    return 1;
}

void ExpectEnd(ParseState* state, char** cursor)
{
    char* extra = NextToken(cursor);
    if (extra != nullptr) {
        Fail(state, "unexpected word after the statement", extra);
    }
}

void ParseHexBytes(ParseState* state, char** cursor, const char* keyword, unsigned char* buffer, int* length)
{
    char* word = NextToken(cursor);
    if (word == nullptr) {
        Fail(state, "needs hex bytes", keyword);
        return;
    }
    // Words are appended at *length, so "12 00 ab" and "1200ab" give the same three bytes. A bad
    // word ends the statement but leaves the bytes of earlier words in the buffer.
    for (; word != nullptr; word = NextToken(cursor)) {
        size_t digits = strlen(word);
        int bad = digits % 2 != 0;
        for (size_t i = 0; i < digits && !bad; i++) {
            bad = DigitValue(word[i]) >= 16;
        }
        if (bad) {
            Fail(state, "needs hex bytes", word);
            return;
        }
        if (*length + static_cast<int>(digits / 2) > SIMDRIVE_MAX_ANSWER) {
            Fail(state, "answer longer than 4096 bytes", word);
            return;
        }
        for (size_t i = 0; i < digits; i += 2) {
            buffer[(*length)++] = static_cast<unsigned char>(DigitValue(word[i]) * 16 + DigitValue(word[i + 1]));
        }
    }
}

// Records no error itself, unlike its neighbours: on 0 the caller has to call Fail.
int ParseKind(const char* token, int* data)
{
    if (token != nullptr && strcmp(token, "audio") == 0) {
        *data = 0;
        return 1;
    }
    if (token != nullptr && strcmp(token, "data") == 0) {
        *data = 1;
        return 1;
    }
    return 0;
}

int ParseCount(ParseState* state, char* count, const char* usage, int allowAlways, const char* keyword, int* value)
{
    // Without allowAlways the word goes on to ParseInt, which refuses its letters as decimal
    // digits.
    if (allowAlways && count != nullptr && strcmp(count, "always") == 0) {
        *value = SIMDRIVE_ALWAYS;
        return 1;
    }
    if (!ParseInt(count, 10, 1000000, value)) {
        Fail(state, usage, count != nullptr ? count : keyword);
        return 0;
    }
    return 1;
}

int ParseSense(ParseState* state, char** cursor, const char* usage, const char* keyword, int* sense)
{
    for (int i = 0; i < 3; i++) {
        char* word = NextToken(cursor);
        // On a bad or absent word, the entries already read stay set.
        if (!ParseInt(word, 16, 0xFF, &sense[i])) {
            Fail(state, usage, word != nullptr ? word : keyword);
            return 0;
        }
    }
    return 1;
}

int ParseOtherStatus(ParseState* state, char* word, const char* usage, const char* keyword, int* status)
{
    int value = 0;
    if (!ParseInt(word, 16, 0xFF, &value) || value == scsi::kStatusGood ||
        value == scsi::kStatusCheckCondition) {
        Fail(state, usage, word != nullptr ? word : keyword);
        return 0;
    }
    *status = value;
    return 1;
}

int ParseSends(ParseState* state, char** cursor, const char* usage, const char* keyword, int* bytes)
{
    char* word = NextToken(cursor);
    if (!ParseInt(word, 10, SIMDRIVE_MAX_ANSWER, bytes)) {
        Fail(state, usage, word != nullptr ? word : keyword);
        return 0;
    }
    return 1;
}
} // namespace fixture_parser
