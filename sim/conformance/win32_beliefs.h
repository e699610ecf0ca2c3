// What the program and its simulated machine take Win32 to do, written once
// as checks. win32_beliefs.exe runs them on Windows (or Wine); the host test
// win32_beliefs_test runs the same ones on the simulated machine, so that the
// two cannot drift apart. Each check makes one line, "ok N - text" or
// "not ok N - text: got G, expected E".
//
// The checks take the machine as they find it: they read its drive list
// and pick a letter that has no drive, so they need no drive and no set-up.
#ifndef OMBRIX_WIN32_BELIEFS_H
#define OMBRIX_WIN32_BELIEFS_H

// On Windows the real headers; on the host the simulated machine's own
// declarations of the same names.
#ifdef _WIN32
#include <windows.h>
#include <ntddscsi.h>
#else
#include "win32_surface.h"
#endif

// Where each line goes; holds is 1 when the check held.
typedef void (*BeliefSink)(int holds, const char* line);
// The caller's clock in milliseconds: GetTickCount on Windows; on the
// simulated machine the time that the caller's Sleeps add up to.
typedef DWORD (*BeliefClock)(void);

// Starts a run: the count and the failures from zero.
void Beliefs_Start(BeliefSink sink, BeliefClock clock);
int Beliefs_Failures(void);
int Beliefs_Count(void);

// One check: holds or not, and one of the same that compares a value.
void Belief(int holds, const char* text);
void BeliefEqual(const char* text, DWORD got, DWORD expected);

// KERNEL32, in groups; every group ends with its handles closed.
void Beliefs_DriveList(void);    // GetLogicalDriveStringsA
void Beliefs_DriveType(void);    // GetDriveTypeA
void Beliefs_VolumeDevice(void); // CreateFileA and DeviceIoControl on what is no device
void Beliefs_Events(void);       // CreateEventA, WaitForSingleObject, CloseHandle
void Beliefs_Sleep(void);
// WNASPI32.DLL, when one loads: GetASPI32SupportInfo with no SCSI adapter,
// and what SendASPI32Command answers for requests it cannot place.
void Beliefs_Aspi(void);
// CreateFileA, ReadFile, WriteFile, SetFilePointer, SetEndOfFile,
// FlushFileBuffers, attributes, GetTempFileNameA, MoveFileA, DeleteFileA on
// files of their own in the current folder.
void Beliefs_Files(void);

#ifdef _WIN32
// USER32, Windows only (the simulated machine has no windows): the dialog
// keys of the main window, on a window built like it.
void Beliefs_DialogKeys(HINSTANCE instance);
#endif

#endif
