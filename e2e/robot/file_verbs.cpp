// Verbs of files: holding one open so that the program finds it taken.
#include <cstdio>
#include <cstdlib>

#include "robot_common.h"
#include "verbs.h"

int CommandHold(int argc, char** argv)
{
    if (argc < 3) {
        return 1;
    }
    DWORD seconds = argc > 3 ? static_cast<DWORD>(strtoul(argv[3], nullptr, 10)) : 60;
    // Share mode 0 makes other opens of the file fail until the handle is closed. OPEN_ALWAYS
    // creates a missing file, which stays afterwards.
    HANDLE file = CreateFileA(argv[2], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        printf("error_code=%lu\n", GetLastError());
        return Fail("cannot open the file");
    }
    printf("held=1\n");
    // Into a pipe, held=1 would otherwise sit in the buffer throughout the sleep.
    fflush(stdout);
    Sleep(seconds * 1000);
    CloseHandle(file);
    printf("released=1\n");
    return 0;
}
