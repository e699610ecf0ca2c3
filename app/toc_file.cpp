#include "toc_file.h"

#include "toc_report.h"
#include "win32_surface.h"

#include <cstdio>
#include <cstring>

// Writes the report into file and closes it. 1 when every write, the flush
// and the close worked.
static int WriteReport(FILE* file)
{
    const char* line = TocFileText;
    int failed = 0;
    while (*line != 0 && !failed) {
        const char* end = strchr(line, '\n');
        size_t length = end != nullptr ? static_cast<size_t>(end - line) : strlen(line);
        int written = fwrite(line, 1, length, file) == length;
        if (written && end != nullptr) {
            written = fwrite("\r\n", 1, 2, file) == 2;
        }
        failed = !written;
        line += length + (end != nullptr ? 1 : 0);
    }
    // Flushed on its own: some C runtimes report a refused write neither in
    // the stream's error flag nor in the result of fclose.
    if (fflush(file) != 0 || ferror(file)) {
        failed = 1;
    }
    if (fclose(file) != 0) {
        failed = 1;
    }
    return !failed;
}

// The folder of path with its closing separator ("C:\reports\"), or "." for
// a bare name. Windows takes "/" and "\" alike.
static void FolderOf(const char* path, char* folder)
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
        return;
    }
    memcpy(folder, path, length);
    folder[length] = 0;
}

// Puts the written temporary file in the target's place. On failure the
// temporary file is removed, unless the older file is already gone: then it
// is the only copy left of either.
static int ReplaceTarget(const char* temp, const char* path)
{
    if (MoveFileExA(temp, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return 1;
    }
    if (GetLastError() == ERROR_CALL_NOT_IMPLEMENTED) {
        // The 9x family: MoveFileA does not replace, so the older file goes first.
        BOOL deleted = DeleteFileA(path);
        if (!deleted && GetLastError() != ERROR_FILE_NOT_FOUND) {
            DeleteFileA(temp);
            return 0;
        }
        if (MoveFileA(temp, path)) {
            return 1;
        }
        // Where there was no older file, the temporary file is no one's only copy.
        if (!deleted) {
            DeleteFileA(temp);
        }
        return 0;
    }
    DeleteFileA(temp);
    return 0;
}

int WriteTocFile(const char* path, int* count)
{
    char folder[MAX_PATH];
    char temp[MAX_PATH];
    FolderOf(path, folder);
    SetLastError(ERROR_SUCCESS);
    UINT made = GetTempFileNameA(folder, "omb", 0, temp);
    // Read at once: Wine answers with a number also when it could not make
    // the file, and leaves the reason here.
    DWORD reason = GetLastError();
    // The file GetTempFileNameA made, opened without making another.
    FILE* file = made != 0 ? fopen(temp, "r+b") : nullptr;
    if (file == nullptr) {
        if (made != 0) {
            DeleteFileA(temp);
        }
        // Only a folder closed to new files leads to the target itself; a
        // full disk never does, as writing there would empty the older file.
        if (reason != ERROR_ACCESS_DENIED) {
            return 0;
        }
        file = fopen(path, "wb");
        if (file == nullptr) {
            return 0;
        }
        *count = WriteReport(file) ? static_cast<int>(strlen(TocFileText)) : -1;
        return 1;
    }
    if (!WriteReport(file)) {
        DeleteFileA(temp);
        *count = -1;
        return 1;
    }
    *count = ReplaceTarget(temp, path) ? static_cast<int>(strlen(TocFileText)) : -1;
    return 1;
}
