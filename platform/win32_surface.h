// The one place where the sources meet the Win32 API.
// The Windows build takes the real headers; the Linux build takes the
// stand-in of hostsim/, which declares the same names for a simulated machine.
#ifndef OMBRIX_WIN32_SURFACE_H
#define OMBRIX_WIN32_SURFACE_H

#ifdef _WIN32
#include <windows.h>
#include <commdlg.h>
#include <ntddscsi.h>
#else
#include "host_win32.h"
#endif

#endif
