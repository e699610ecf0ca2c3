#include "toc_file.h"

#include "toc_report.h"

#include <cstdio>
#include <cstring>

int WriteTocFile(const char* path, int* count)
{
    FILE* file = fopen(path, "wb");
    if (file == nullptr) {
        return 0;
    }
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
    *count = failed ? -1 : static_cast<int>(strlen(TocFileText));
    return 1;
}
