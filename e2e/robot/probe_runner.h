// The probe: code of ours, in probe.dll, run inside the program to read what
// Wine shows no other process.
#ifndef OMBRIX_ROBOT_PROBE_RUNNER_H
#define OMBRIX_ROBOT_PROBE_RUNNER_H

#include <windows.h>

struct Probe {
    HANDLE process;
    HMODULE local;      // the robot's own copy, for the offsets of the functions
    UINT_PTR remote;    // where it was loaded in the program
    LPVOID memory;      // a block in the program: the DLL's path, then a ProbeRequest
};

int OpenProbe(HWND window, Probe* probe);
void CloseProbe(Probe* probe);
int CallProbe(const Probe* probe, const char* function, LPVOID parameter, DWORD* result);
int ProbeClassLong(const Probe* probe, HWND window, int index, DWORD* result);

// The name of the system icon or cursor that a handle of the program is.
const char* SystemIconName(const Probe* probe, DWORD handle);
const char* SystemCursorName(const Probe* probe, DWORD handle);

#endif
