#include "toc_file.h"

#include "toc_report.h"
#include "win32_surface.h"

#include <cstring>

// The file's bytes, TocFileText with a CR before every LF: at most twice its size.
#define FILE_BYTES_SIZE (2 * TOC_TEXT_SIZE)

static char NewBytes[FILE_BYTES_SIZE];
// What an existing file held before the save, as far as it fits: written back
// when the save fails.
static char OldBytes[FILE_BYTES_SIZE];

// Writes bytes from the start of the file, ends the file after them when cut
// is set, and flushes it: 1 when it all reached the disk.
static int PutBytes(HANDLE file, const char* bytes, DWORD length, int cut)
{
    DWORD written = 0;
    return SetFilePointer(file, 0, nullptr, FILE_BEGIN) == 0 && WriteFile(file, bytes, length, &written, nullptr) &&
           written == length && (!cut || SetEndOfFile(file)) && FlushFileBuffers(file);
}

// The file's own bytes replaced by the report, so that the file stays what it
// is: its attributes, mode and owner, its other names, and the file that a
// symbolic link leads to. The old length is kept until the new bytes are all
// written, and the end cut only then; any failure puts the old bytes and
// length back. 1 saved, 0 refused before anything changed, -1 failed.
static int WriteInPlace(HANDLE file, DWORD length)
{
    BY_HANDLE_FILE_INFORMATION info;
    DWORD read = 0;
    int saved = 0;
    // Windows refuses to open a read-only file for writing; Wine run by root
    // opens it, so the attribute is checked here too.
    if (GetFileInformationByHandle(file, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) == 0) {
        int whole = info.nFileSizeHigh == 0 && info.nFileSizeLow <= sizeof(OldBytes);
        DWORD kept = whole ? info.nFileSizeLow : static_cast<DWORD>(sizeof(OldBytes));
        if (ReadFile(file, OldBytes, kept, &read, nullptr) && read == kept) {
            saved = PutBytes(file, NewBytes, length, 1) ? 1 : -1;
            // Of a file longer than the bytes kept, only the head goes back:
            // its end is lost only when the flush after the cut fails.
            if (saved < 0) {
                PutBytes(file, OldBytes, kept, whole);
            }
        }
    }
    return saved;
}

// Writes the report into a file of the save's own: the empty file that
// GetTempFileNameA made (OPEN_EXISTING) or the target made anew (CREATE_NEW).
// A file it could write but not complete is emptied and removed again, so
// that no part of a report is left where the delete fails.
// 1 written, 0 failed, -1 not opened.
static int WriteNewFile(const char* name, DWORD disposition, DWORD length)
{
    HANDLE file = CreateFileA(name, GENERIC_WRITE, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return -1;
    }
    int written = PutBytes(file, NewBytes, length, 1);
    if (!written) {
        PutBytes(file, NewBytes, 0, 1);
    }
    if (!CloseHandle(file) || !written) {
        DeleteFileA(name);
        return 0;
    }
    return 1;
}

// The folder of path with its closing separator ("C:\reports\"), or "." for
// a bare name, and its length. Windows takes "/" and "\" alike.
static size_t FolderOf(const char* path, char* folder)
{
    size_t length = 0;
    for (size_t i = 0; path[i] != 0; i++) {
        if (path[i] == '\\' || path[i] == '/' || path[i] == ':') {
            length = i + 1;
        }
    }
    if (length == 0) {
        folder[0] = '.';
        folder[1] = 0;
        return 1;
    }
    memcpy(folder, path, length);
    folder[length] = 0;
    return length;
}

// A name that no file has yet: the report is written to a temporary file of
// the folder and moved to the name once it is on the disk. Where the folder
// gives no temporary file (too long a path, closed to new files, full), the
// name itself is made and written. Neither replaces a file that appears
// meanwhile. 1 saved, 0 nothing made, -1 failed.
static int WriteNewName(const char* path, DWORD length)
{
    char folder[MAX_PATH];
    char temp[MAX_PATH];
    // GetTempFileNameA takes a folder of at most MAX_PATH - 14 characters.
    // Wine goes on beyond that and makes a file under a cut name, which no
    // name it answers can then remove: it is not asked at all.
    if (FolderOf(path, folder) <= MAX_PATH - 14 && GetTempFileNameA(folder, "omb", 0, temp) != 0) {
        int written = WriteNewFile(temp, OPEN_EXISTING, length);
        if (written > 0 && MoveFileA(temp, path)) {
            return 1;
        }
        // Moved nowhere, or not opened (Wine answers with a number also where
        // it made no file); a file that failed is removed already.
        if (written != 0) {
            DeleteFileA(temp);
        }
        if (written >= 0) {
            return -1;
        }
    }
    int written = WriteNewFile(path, CREATE_NEW, length);
    return written < 0 ? 0 : (written > 0 ? 1 : -1);
}

int WriteTocFile(const char* path, int* count)
{
    // The file's bytes: each LF after a CR.
    DWORD length = 0;
    const char* c = TocFileText;
    for (; *c != 0; c++) {
        if (*c == '\n') {
            NewBytes[length++] = '\r';
        }
        NewBytes[length++] = *c;
    }
    int saved;
    HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        saved = WriteInPlace(file, length);
        if (!CloseHandle(file) && saved > 0) {
            saved = -1;
        }
    } else if (GetLastError() == ERROR_FILE_NOT_FOUND) {
        saved = WriteNewName(path, length);
    } else {
        return 0;
    }
    if (saved == 0) {
        return 0;
    }
    *count = saved > 0 ? static_cast<int>(c - TocFileText) : -1;
    return 1;
}
