// win32_beliefs.exe: checks, on the Windows it runs on, what the program and
// its simulated machine take Win32 to do. It needs no drive, and its file
// checks work on files of their own in the current folder:
//     win32_beliefs.exe
// One line a check, "ok N - text" or "not ok N - text: ...", then the plan
// "1..N"; the exit code is 1 when any check failed.
#include "win32_beliefs.h"

#include <cstdio>

static void PrintLine(int holds, const char* line)
{
    (void)holds;
    (void)fputs(line, stdout);
    (void)fputs("\n", stdout);
    (void)fflush(stdout);
}

static DWORD TickClock(void)
{
    return GetTickCount();
}

int main(void)
{
    Beliefs_Start(PrintLine, TickClock);
    Beliefs_DriveList();
    Beliefs_DriveType();
    Beliefs_VolumeDevice();
    Beliefs_Events();
    Beliefs_Sleep();
    Beliefs_Aspi();
    Beliefs_Files();
    Beliefs_DialogKeys(GetModuleHandleA(nullptr));
    (void)printf("1..%d\n", Beliefs_Count());
    return Beliefs_Failures() == 0 ? 0 : 1;
}
