// What the robot hands to the probe that it loads into the program under test.
#ifndef OMBRIX_ROBOT_PROBE_H
#define OMBRIX_ROBOT_PROBE_H

#include <windows.h>

// Written by the robot into the program's memory for ProbeClassLong.
struct ProbeRequest {
    HWND window;
    int index;  // a GCL_ value
};

#endif
