// What the robot hands to the probe that it loads into the program under test.
#ifndef OMBRIX_ROBOT_PROBE_H
#define OMBRIX_ROBOT_PROBE_H

#include <windows.h>

// Written by the robot into the program's memory for ProbeClassLong.
struct ProbeRequest {
    HWND window;
    int index;  // a GCL_ value
};

// What the program handed to the calls that ProbeWatchCalls watches, as the
// last call of each found it. Read by the robot out of the program's memory.
struct ProbeCallRecord {
    LONG saveDialogs;         // calls of GetSaveFileNameA
    LONG initialDirGiven;     // the last one's lpstrInitialDir was not NULL
    char initialDir[MAX_PATH];
    LONG tabSearches;         // calls of GetNextDlgTabItem
    HWND tabDialog;           // the last one's arguments and result
    HWND tabStart;
    LONG tabPrevious;
    HWND tabFound;
};

#endif
