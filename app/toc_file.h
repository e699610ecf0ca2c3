// Writing the report file: the file text with CR LF line ends.
#ifndef OMBRIX_TOC_FILE_H
#define OMBRIX_TOC_FILE_H

// Writes TocFileText to path, each LF preceded by a CR, whatever the
// platform's text mode would do. Returns 0 when the file cannot be opened.
// Otherwise returns 1 and sets *count to the length of TocFileText, or to
// -1 when a write or the close failed (a full disk often shows only when
// the stream is flushed on close).
int WriteTocFile(const char* path, int* count);

#endif
