// The log lines that the test libraries append to their log files: one
// formatter, so that each library keeps only its own way to write a file.
#ifndef OMBRIX_SIM_REQUEST_LOG_H
#define OMBRIX_SIM_REQUEST_LOG_H

// A library's own write of one line to its log: length bytes, the newline
// included.
typedef void (*SimLogWrite)(const char* line, int length);

#define SIMLOG_MAX_LINE 1024

// One line of the log: the formatted text, cut to SIMLOG_MAX_LINE - 2
// bytes, and a newline, handed to write. Nothing when the format cannot be
// written.
void SimLog_Line(SimLogWrite write, const char* format, ...);

// The bytes as lower-case hex digits without blanks, as far as they fit;
// out is always terminated.
void SimLog_Hex(const unsigned char* bytes, int count, char* out, int outSize);

#endif
