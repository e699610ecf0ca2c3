// Writing the report file: the file text with CR LF line ends.
#ifndef OMBRIX_TOC_FILE_H
#define OMBRIX_TOC_FILE_H

// Writes TocFileText to path, each LF preceded by a CR, whatever the
// platform's text mode would do. The report goes to a new file in the
// target's folder first, and takes the target's place only once it is
// written, flushed and closed: a failed save leaves the older file as it was
// and no new file behind. A folder that allows no new files is the one case
// where the target itself is written, as it can only be there.
// Returns 0 when no file could be made or opened to write in. Otherwise
// returns 1 and sets *count to the length of TocFileText, or to -1 when a
// write, the flush, the close or the replacing failed (a full disk often
// shows only when the stream is flushed).
int WriteTocFile(const char* path, int* count);

#endif
