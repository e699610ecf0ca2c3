// The simulated machine behind host_win32.h, for the host tests.
//
// Every Win32 function of host_win32.h is implemented in sim_machine.cpp
// against one process-wide machine that a test sets up through this header:
// the ASPI library (WNASPI32.DLL with its two entry points), the ASPI devices
// behind it, the logical drives with their volume devices, events and
// handles. Every call the code under test makes is recorded, with copies of
// the request blocks as they were at the time of the call. There is no real
// device and no real library.
//
// Not thread-safe for set-up: configure the machine from the test thread
// while no command is running. The machine itself is safe to call from the
// code under test and from its own completion threads.
#ifndef OMBRIX_SIM_MACHINE_H
#define OMBRIX_SIM_MACHINE_H

#include "aspi32.h"
#include "host_win32.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace sim {

typedef std::vector<uint8_t> Bytes;

// ASPI status values that the machine posts.
const BYTE kStatusError = SS_ERR;
const BYTE kStatusInvalidHa = SS_INVALID_HA;
const BYTE kStatusNoDevice = SS_NO_DEVICE;

// One device behind the ASPI library.
struct AspiDevice {
    int hostAdapter = 0;
    int target = 0;
    int lun = 0;
    BYTE deviceType = 0x05;        // answer to SC_GET_DEV_TYPE (DTYPE_CDROM)
    BYTE getDevTypeStatus = 0x01;  // SRB_Status posted for SC_GET_DEV_TYPE (SS_COMP)
    Bytes toc;                     // READ TOC (0x43) answer, written up to SRB_BufLen
    Bytes inquiry;                 // INQUIRY (0x12) answer, written up to SRB_BufLen
    int tocFailures = 0;           // READ TOC attempts that fail before one succeeds (< 0: all fail)
    Bytes tocFailureData;          // what a failing READ TOC attempt still writes
    BYTE failureStatus = 0x04;     // final SRB_Status of a failing READ TOC attempt (SS_ERR)
    BYTE finalStatus = 0x01;       // final SRB_Status of every other SC_EXEC_SCSI_CMD (SS_COMP)
    bool pending = false;          // SC_EXEC_SCSI_CMD returns SS_PENDING, a thread completes it
    // A pending block without SRB_EVENT_NOTIFY (the polled INQUIRY) is completed
    // by the thread during the caller's Sleep number pollsBeforeCompletion (at
    // least 1) after the call, and that Sleep returns only once the data and
    // then the status byte are written: the caller polls exactly this often.
    // A pending block with SRB_EVENT_NOTIFY is completed after the pending
    // delay (SetPendingDelayMs): data, then status, then its event is set.
    int pollsBeforeCompletion = 2;
};

// One logical drive, with its volume device \\.\X:.
struct Drive {
    char letter = 'D';
    UINT driveType = DRIVE_CDROM; // answer of GetDriveTypeA("X:\")
    bool opens = true;            // CreateFileA("\\.\X:") succeeds
    BOOL ioctlResult = TRUE;      // result of DeviceIoControl (FALSE: the request fails, nothing written)
    UCHAR scsiStatus = 0;         // ScsiStatus put into the record (0x02: CHECK CONDITION)
    Bytes toc;                    // READ TOC answer, written up to DataTransferLength
    Bytes inquiry;                // INQUIRY answer, written up to DataTransferLength
    int tocFailures = 0;          // READ TOC requests that fail before one succeeds (< 0: all fail)
    Bytes tocFailureData;         // what a failing READ TOC request still writes
};

// One recorded call of the code under test.
struct Call {
    std::string function;      // e.g. "SendASPI32Command"
    std::string text;          // string argument: library, entry point, root path, device path, name, wsprintfA output
    std::vector<uint64_t> args; // the other arguments, in order (pointers and handles as integers)
    Bytes block;               // SendASPI32Command: the SRB as sent; DeviceIoControl: the input record as sent
    Bytes cdb;                 // the command block (SRB CDBByte or SPTD Cdb, first CDB-length bytes)
    uint64_t result = 0;       // what the call returned
};

// A fresh machine: no library, no devices, no drives, no calls, no handles.
// Cancels and joins every completion thread still running.
void Reset();

// --- ASPI library -------------------------------------------------------
// WNASPI32.DLL loads, both entry points exist, GetASPI32SupportInfo reports
// SS_COMP and the given number of host adapters.
void InstallAspi(int hostAdapters);
void SetAspiLibraryPresent(bool present);
void SetAspiExports(bool supportInfo, bool sendCommand);
void SetSupportInfo(DWORD value);
void AddAspiDevice(const AspiDevice& device);
// The device as the machine holds it, to change between commands; the
// pointer is valid until the next AddAspiDevice or Reset.
AspiDevice* FindAspiDevice(int hostAdapter, int target, int lun);
// How long a pending SC_EXEC_SCSI_CMD with SRB_EVENT_NOTIFY runs (default 2 ms).
void SetPendingDelayMs(int milliseconds);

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

// --- drives and pass-through ---------------------------------------------
// Appends a drive to the machine and to the drive list, in order.
void AddDrive(const Drive& drive);
// Valid until the next AddDrive or Reset.
Drive* FindDrive(char letter);
// Replaces the bytes GetLogicalDriveStringsA delivers (the drives stay known
// to GetDriveTypeA and CreateFileA). The bytes are copied as given.
void SetRawDriveStrings(const Bytes& bytes);
// Root strings "X:\" + NUL for each letter, and the closing NUL.
Bytes DriveStrings(const std::string& letters);

// --- events and handles --------------------------------------------------
void SetCreateEventFails(bool fails);
int OpenHandleCount();     // events and files not yet closed
int SleepCalls();
int CompletionsDone();     // pending commands the machine's threads completed

// Things the code did that a real machine would not forgive: an unknown
// handle closed or waited on, a wait that never ended, a pending block
// abandoned before completion, a buffer pointer of null, ... Empty when all
// went well.
std::vector<std::string> Problems();

// --- call record ---------------------------------------------------------
std::vector<Call> Calls();
std::vector<Call> CallsTo(const std::string& function);
int CountCalls(const std::string& function);
// Names of the recorded calls, in order, without wsprintfA and Sleep.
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
