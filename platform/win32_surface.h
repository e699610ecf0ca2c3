// The one place where the sources meet the Win32 API: the Windows headers.
// The Linux build puts the simulated machine's seam (sim/win32/seam/) on the
// include path in place of this folder, which declares the same names.
#ifndef OMBRIX_WIN32_SURFACE_H
#define OMBRIX_WIN32_SURFACE_H

#include <windows.h>
#include <commdlg.h>
#include <ntddscsi.h>

#endif
