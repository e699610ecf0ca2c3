// Writing the report file: the file text with CR LF line ends.
#ifndef OMBRIX_TOC_FILE_H
#define OMBRIX_TOC_FILE_H

// Writes TocFileText to path, each LF preceded by a CR, whatever the
// platform's text mode would do, and flushes it to the disk.
// An existing file is written in place, so that it stays the file it was
// (attributes, mode, owner, security, streams, its other names, the file a
// symbolic link leads to); a read-only one is refused. Its old bytes are
// kept, and a failure part-way (a full disk, a failed flush) puts them and
// its length back. A new name gets a temporary file of its folder, written
// and flushed, then moved to the name; where the folder gives none, the name
// itself is made, and removed again when the write fails.
// Returns 0 when nothing was written: the file could not be opened or made,
// or was refused. Otherwise returns 1 and sets *count to the length of
// TocFileText, or to -1 when the save failed.
int WriteTocFile(const char* path, int* count);

#endif
