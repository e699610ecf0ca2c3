// The test libraries' log lines.
#include "request_log.h"

#include <cstdarg>
#include <cstdio>

void SimLog_Line(SimLogWrite write, const char* format, ...)
{
    char line[SIMLOG_MAX_LINE];
    va_list args;
    va_start(args, format);
    // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized): va_start just above initialises it
    int length = vsnprintf(line, sizeof(line) - 1, format, args);
    va_end(args);
    if (length < 0) {
        return;
    }
    // vsnprintf returns the length of the uncut text. Given 1023 bytes, it stores at most 1022
    // characters, which leaves the last two places for the newline and the 0.
    if (length > static_cast<int>(sizeof(line)) - 2) {
        length = static_cast<int>(sizeof(line)) - 2;
    }
    line[length++] = '\n';
    line[length] = 0;
    write(line, length);
}

void SimLog_Hex(const unsigned char* bytes, int count, char* out, int outSize)
{
    static const char digits[] = "0123456789abcdef";
    int at = 0;
    // Keeps a place for the 0: an out of 40 takes 19 bytes as 38 digits.
    for (int i = 0; i < count && at + 2 < outSize; i++) {
        out[at++] = digits[bytes[i] >> 4];
        out[at++] = digits[bytes[i] & 15];
    }
    out[at] = 0;
}
