// The simulated machine behind the seam win32_surface.h, for the host tests: the Win32
// side of it.
//
// Every Win32 function of seam/win32_surface.h is implemented in sim/win32/
// against one process-wide machine that a test describes with fixture text
// (LoadFixture): the ASPI library (WNASPI32.DLL with its two entry points),
// the ASPI devices behind it, the drive letters with their volume devices.
// sim/drives/ holds the drives and decides what the library and the drives
// answer; the machine adds handles, events, threads, Sleep time, the call
// record and the operating system's own faults (CreateEvent failing, kernel32
// without an export, the file faults of a save).
// Every call the code under test makes is recorded, with copies of the
// request blocks as they were at the time of the call. There is no real
// device and no real library.
//
// Not thread-safe for set-up: configure the machine from the test thread
// while no command is running. The machine itself is safe to call from the
// code under test and from its own completion thread.
#ifndef OMBRIX_SIM_WIN32_H
#define OMBRIX_SIM_WIN32_H

#include "drive_model.h"
#include "fixture_language.h"
#include "win32_surface.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace sim {

typedef std::vector<uint8_t> Bytes;

// One recorded call of the code under test.
struct Call {
    std::string function;      // e.g. "SendASPI32Command"
    std::string text;          // string argument: library, entry point, root path, device path, name, wsprintfA output
    std::vector<uint64_t> args; // the other arguments, in order (pointers and handles as integers)
    Bytes block;               // SendASPI32Command: the SRB as sent; DeviceIoControl: the input record as sent
    Bytes cdb;                 // the command block (SRB CDBByte or SPTD Cdb, first CDB-length bytes)
    std::string newName;       // MoveFileExA, MoveFileA: the second path
    uint64_t result = 0;       // what the call returned
};

// A fresh machine: no library, no devices, no drives, no calls, no handles.
// Drops every pending command still open, which then never completes.
void Reset();

// --- the machine's drives: fixture text (sim/fixtures.md) ------------------------
// Sets the machine up as a fixture describes it, the only way to describe
// one: when the fixture names the library (support, exports or a device),
// WNASPI32.DLL loads, with the fixture's support value, adapter count and
// entry points; its devices behind it; its drives as drive letters, with
// their types, volumes and drivers (their files play no part). A second
// fixture adds its devices and drives, and its library replaces the first's.
// 1 when the text has no error; each error is a problem (Problems()).
//
// The library answers as aspi_library.h says, the same for the test ASPI
// library. A command of a drive that completes pending gets SS_PENDING, and
// the machine ends it: the data, then the status, then (SRB_EVENT_NOTIFY)
// the event, completionDelayMs after the call, from a thread of its own; or,
// when the caller waits on that event with a time-out that reaches past the
// delay, at once in the wait, as nothing but the wait's length tells the two
// apart (the commands due before it end first, in their order). A pending
// block without SRB_EVENT_NOTIFY (the polled INQUIRY) runs on the caller's
// time instead: it ends during the first Sleep of the caller at which the
// Sleeps since the call add up to completionDelayMs (at least one Sleep), and
// that Sleep returns only once the data and then the status are written.
// Polled every 20 ms, a delay of 40 ms is exactly two polls.
//
// GetLogicalDriveStringsA lists the drives by letter, as Windows does,
// whatever the order of their lines (drive_strings replaces the list), and
// a letter names its drive in either case ("d:\", "\\.\d:"). A
// pass-through request blocks until it is answered, so the drive answers at
// once whatever its completion. DeviceIoControl returns TRUE for every
// request the drive answered, with its status in ScsiStatus, the bytes
// transferred in DataTransferLength and the sense data in the record's sense
// area (SenseInfoOffset, up to SenseInfoLength, which then says how many were
// written), as Windows does. The driver refusing a request (driver_refuses,
// as when the user may not send SCSI commands) makes it FALSE, with nothing
// written.
int LoadFixture(const std::string& text);
// A drive as fixture knob lines describe it (the lines below a device line),
// the other knobs at their defaults, to put in place of a drive between
// commands. Each error is a problem.
SimDrive FixtureDrive(const std::string& knobLines);
// Odd bytes as one of a drive's answers: its inquiry, toc or tocFailureData,
// with the length beside it. More than a drive's answer holds is a problem.
void PutAnswer(const Bytes& bytes, unsigned char (&answer)[SIMDRIVE_MAX_ANSWER], int* length);

// The device or drive as the machine holds it, to look at or change between
// commands; null when there is none. Valid until the next LoadFixture or Reset.
SimAspiDevice* FindAspiDevice(int hostAdapter, int target, int lun);
SimPassThroughDrive* FindDrive(char letter);

HMODULE AspiModule();      // the handle LoadLibraryA gives for WNASPI32.DLL
int LibraryLoadCount();    // loads not yet freed
int FreeLibraryCalls();

// The library's two entry points, as GetProcAddress hands them out.
DWORD GetASPI32SupportInfo(void);
DWORD SendASPI32Command(void* srb);

// --- kernel32's DLL search ----------------------------------------------
// GetModuleHandleA("kernel32.dll") gives Kernel32Module(); GetProcAddress on
// it hands out SetDllDirectoryA unless the export is switched off, as on a
// Windows that lacks it. The three are recorded as calls like the others;
// SetDllDirectoryA's text is its argument, and its first arg 1 when that
// argument was a null pointer.
HMODULE Kernel32Module();
void SetKernel32ExportsSetDllDirectory(bool present);
BOOL WINAPI SetDllDirectoryA(LPCSTR path);

// Root strings "X:\" + NUL for each letter, and the closing NUL.
Bytes DriveStrings(const std::string& letters);

// --- events and handles --------------------------------------------------
void SetCreateEventFails(bool fails);
int OpenHandleCount();     // events and files not yet closed
int CompletionsDone();     // pending commands the machine's threads completed

// Things the code did that a real machine would not forgive: an unknown
// handle closed or waited on, a wait that never ended, a pending block
// abandoned before completion, a buffer pointer of null, ... Empty when all
// went well.
std::vector<std::string> Problems();

// --- files ------------------------------------------------------------------
// GetTempFileNameA, MoveFileExA, MoveFileA and DeleteFileA work on the host's
// real files, with the answers and error codes of Windows (errno turned into
// the Win32 error, GetLastError per thread). Each is recorded: text is the
// (first) path, newName the second, args the other arguments.
//   GetTempFileNameA with unique 0 makes the empty file <folder>/<prefix,
//   at most 3 characters><number in hex>.tmp, taking the next number while a
//   name exists, and answers the number; a folder that is not one answers 0
//   with ERROR_DIRECTORY, a file that cannot be made 0 with the reason.
//   MoveFileExA without MOVEFILE_REPLACE_EXISTING, and MoveFileA, refuse an
//   existing new name (ERROR_ALREADY_EXISTS); with it, the new name is
//   replaced in one step.
// Faults, 0 for none; each fails the call as the real one would, nothing on
// disk changed:
// - the folder takes no new file: GetTempFileNameA fails with this error
//   (ERROR_ACCESS_DENIED for a folder that allows no new files,
//   ERROR_DISK_FULL for a full disk whose folder cannot grow);
// - Wine 8 answers a temporary name that it could not make with its number
//   all the same, the reason in GetLastError; switched on, the failure above
//   answers that way;
// - MoveFileExA fails with this error (ERROR_ACCESS_DENIED: the target is
//   held open without sharing, as Wine answers; ERROR_CALL_NOT_IMPLEMENTED:
//   the 9x family, where it is not implemented);
// - MoveFileA fails with this error;
// - DeleteFileA fails with this error for this one name (a file held open,
//   or read-only); other names are deleted.
void SetTempFileFails(DWORD error);
void SetTempFileNumberedDespiteFailure(bool numbered);
void SetMoveFileExFails(DWORD error);
void SetMoveFileFails(DWORD error);
void SetDeleteFileFails(const std::string& fileName, DWORD error);

// CreateFileA on any other name than a volume device ("\\.\X:") opens the
// host's file, through a symbolic link to the file it leads to, with the
// dispositions, errors and share modes of Windows: a missing name
// ERROR_FILE_NOT_FOUND (its folder missing ERROR_PATH_NOT_FOUND), CREATE_NEW
// on an existing one ERROR_FILE_EXISTS, a folder or a read-only file opened
// to write ERROR_ACCESS_DENIED, an open that another handle of the same file
// does not share ERROR_SHARING_VIOLATION. A new file takes the folder's
// defaults; a folder that takes no new file (SetTempFileFails) refuses it
// with the same error. ReadFile, WriteFile, SetFilePointer, SetEndOfFile,
// FlushFileBuffers (a real fsync) and GetFileInformationByHandle (size,
// attributes, the number of names, the file index) work on such a handle;
// each call is recorded with the handle first in args and the file's name
// as text. Attributes, as Wine keeps them: read-only is a mode without any
// write permission, hidden and system belong to the file (its inode), set
// with SetFileAttributesA; a regular file is also archive.
// GetTempFileNameA refuses a folder longer than MAX_PATH - 14 characters
// (0, ERROR_BUFFER_OVERFLOW); answering as Wine 8
// (SetTempFileNumberedDespiteFailure), it answers a number and
// ERROR_INVALID_NAME there and makes an empty file under another name, the
// answered one cut short and a stray byte. MoveFileExA refuses to replace a
// read-only file (ERROR_ACCESS_DENIED), as Windows does.
// Faults, 0 or off for none:
// - Wine run by root opens a read-only file to write all the same;
// - FlushFileBuffers fails with this error, nothing flushed;
// - the disk has room for this many more bytes (-1: no limit): a write that
//   grows the files beyond it writes what fits and fails with
//   ERROR_DISK_FULL, the count saying how many were written; SetEndOfFile
//   growing a file beyond it fails;
// - another program holds this file open without sharing: CreateFileA on the
//   name fails with ERROR_SHARING_VIOLATION.
void SetReadOnlyOpensForWriting(bool opens);
void SetFlushFails(DWORD error);
void SetDiskRoom(int64_t bytes);
void SetFileHeldOpen(const std::string& fileName);

// --- call record ---------------------------------------------------------
std::vector<Call> Calls();
std::vector<Call> CallsTo(const std::string& function);
int CountCalls(const std::string& function);
// ... of those whose first argument is firstArg (SendASPI32Command: the SRB_Cmd).
int CountCalls(const std::string& function, uint64_t firstArg);
// Names of the recorded calls, in order, without wsprintfA, Sleep,
// GetLastError and SetLastError.
std::vector<std::string> CallSequence();

// A recorded block read as the structure it was sent as.
template <class T>
T BlockAs(const Call& call)
{
    T value;
    std::memset(&value, 0, sizeof(value));
    std::memcpy(&value, call.block.data(), call.block.size() < sizeof(T) ? call.block.size() : sizeof(T));
    return value;
}

} // namespace sim

#endif
