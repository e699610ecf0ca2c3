// The CD interface as the program calls it: finds the CD-ROM devices,
// names the selected one, and reads and keeps its table of contents. How
// the commands travel (ASPI or the Windows SCSI pass-through) and the
// state behind these calls are the interface's own (cdif_internal.h).
#ifndef OMBRIX_CDIF_H
#define OMBRIX_CDIF_H

#include "win32_surface.h"

// Minutes in bits 24-31, seconds 16-23, frames 8-15, flags 0-7 (4 = data).
typedef DWORD PackedMsf;

// Lifecycle and device selection.
int CDIF_Init(void);
void CDIF_Shutdown(void);
int CDIF_GetDeviceCount(void);
int CDIF_SelectDevice(int index);

// The track table of the last successful READ TOC.
int CDIF_GetFirstTrack(void);
int CDIF_GetLastTrack(void);
int CDIF_GetTrackLba(int index);
PackedMsf CDIF_GetTrackMsf(int index);

// Device identification: the INQUIRY label of the selected device, cut to
// fit labelSize bytes with its terminator.
void CDIF_GetDeviceName(char* label, int labelSize);

#endif
