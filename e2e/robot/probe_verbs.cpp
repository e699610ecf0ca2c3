// Verbs that read in the program, through the probe: its window class and the calls it made.
#include <cstdio>
#include <cstring>

#include "probe.h"
#include "probe_runner.h"
#include "robot_common.h"
#include "verbs.h"

// The main window's class as the program registered it, read in the program.
int CommandClass(int, char**)
{
    HWND window = WaitMainWindow(DEFAULT_TIMEOUT_MS, 0);
    if (window == nullptr) {
        return Fail("no main window");
    }
    Probe probe;
    DWORD style = 0, classExtra = 0, windowExtra = 0, background = 0, menu = 0, icon = 0, cursor = 0;
    int ok = OpenProbe(window, &probe) && ProbeClassLong(&probe, window, GCL_STYLE, &style) &&
             ProbeClassLong(&probe, window, GCL_CBCLSEXTRA, &classExtra) &&
             ProbeClassLong(&probe, window, GCL_CBWNDEXTRA, &windowExtra) &&
             ProbeClassLong(&probe, window, GCL_HBRBACKGROUND, &background) &&
             ProbeClassLong(&probe, window, GCL_MENUNAME, &menu) && ProbeClassLong(&probe, window, GCL_HICON, &icon) &&
             ProbeClassLong(&probe, window, GCL_HCURSOR, &cursor);
    if (ok) {
        printf("style=%lu\n", style);
        printf("cls_extra=%lu\n", classExtra);
        printf("wnd_extra=%lu\n", windowExtra);
        printf("background=%lu\n", background);
        printf("menu=%lu\n", menu);
        printf("icon=%s\n", SystemIconName(&probe, icon));
        printf("cursor=%s\n", SystemCursorName(&probe, cursor));
    }
    CloseProbe(&probe);
    return ok ? 0 : Fail("the probe could not be run in the program");
}

// What the program handed to GetSaveFileNameA and GetNextDlgTabItem, as the
// probe's watchers noted it in the program; the first run sets them up, so
// only the calls after it count.
int CommandCalls(int, char**)
{
    HWND window = WaitMainWindow(DEFAULT_TIMEOUT_MS, 0);
    if (window == nullptr) {
        return Fail("no main window");
    }
    Probe probe;
    DWORD address = 0;
    ProbeCallRecord record;
    memset(&record, 0, sizeof(record));
    int ok = OpenProbe(window, &probe) && CallProbe(&probe, "ProbeWatchCalls", nullptr, &address) && address != 0 &&
             ReadProcessMemory(probe.process, reinterpret_cast<LPCVOID>(static_cast<UINT_PTR>(address)), &record,
                               sizeof(record), nullptr);
    CloseProbe(&probe);
    if (!ok) {
        return Fail("the probe could not watch the program's calls");
    }
    record.initialDir[sizeof(record.initialDir) - 1] = 0;
    printf("save_dialogs=%ld\n", record.saveDialogs);
    printf("initial_dir_given=%ld\n", record.initialDirGiven);
    PrintHex("initial_dir", record.initialDir, static_cast<int>(strlen(record.initialDir)));
    printf("tab_searches=%ld\n", record.tabSearches);
    char name[32];
    WindowName(window, record.tabDialog, name, sizeof(name));
    printf("tab_dialog=%s\n", name);
    WindowName(window, record.tabStart, name, sizeof(name));
    printf("tab_start=%s\n", name);
    printf("tab_previous=%ld\n", record.tabPrevious);
    WindowName(window, record.tabFound, name, sizeof(name));
    printf("tab_found=%s\n", name);
    return 0;
}
