// Stand-in for the part of the Win32 API that the portable sources call,
// for the Linux build. Types and constants carry the Windows names and
// values; the functions are implemented by the simulated machine
// (sim/win32/), which tests set up through sim_win32.h.
#ifndef OMBRIX_SIM_WIN32_SURFACE_H
#define OMBRIX_SIM_WIN32_SURFACE_H

#include <cstdint>

#define WINAPI
#define __cdecl

typedef int BOOL;
typedef unsigned char BYTE;
typedef unsigned char UCHAR;
typedef unsigned short WORD;
typedef unsigned short USHORT;
// Fixed at 32 bits, because unsigned long, which Windows uses here, is 64 bits wide on 64-bit
// Linux and would change structure layouts and wrap-around.
typedef uint32_t DWORD;
typedef uint32_t ULONG;
typedef int32_t LONG;
typedef LONG* PLONG;
typedef unsigned int UINT;
typedef void* PVOID;
typedef void* LPVOID;
typedef void* HANDLE;
typedef DWORD* LPDWORD;
typedef const char* LPCSTR;
typedef char* LPSTR;
// In C++ the empty list means no parameters, so a pointer from GetProcAddress must be cast to the
// function's real type before it is called.
typedef intptr_t(WINAPI* FARPROC)();

// A type of its own lets the compiler refuse a plain HANDLE where an HMODULE is expected.
struct HINSTANCE__ {
    int unused;
};
typedef HINSTANCE__* HINSTANCE;
typedef HINSTANCE HMODULE;

// Declared but not defined here: with this header alone, callers can pass a pointer or null but
// cannot build one.
struct SECURITY_ATTRIBUTES;
typedef SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;
struct OVERLAPPED;
typedef OVERLAPPED* LPOVERLAPPED;

#define TRUE 1
#define FALSE 0
// Not null: a failed CreateFileA has to be compared with this value, while a failed CreateEventA
// returns null.
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))
#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0u
#define WAIT_FAILED 0xFFFFFFFFu

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define OPEN_EXISTING 3u

#define DRIVE_UNKNOWN 0u
#define DRIVE_NO_ROOT_DIR 1u
#define DRIVE_REMOVABLE 2u
#define DRIVE_FIXED 3u
#define DRIVE_REMOTE 4u
#define DRIVE_CDROM 5u
#define DRIVE_RAMDISK 6u

#define IOCTL_SCSI_PASS_THROUGH_DIRECT 0x4D014u
#define SCSI_IOCTL_DATA_IN 1

// Field order and types fix the layout. On a 64-bit build the pointer falls at offset 24 and the
// whole takes 56 bytes, on a 32-bit one 20 and 44, so use sizeof and never a written number.
typedef struct _SCSI_PASS_THROUGH_DIRECT {
    USHORT Length;
    UCHAR ScsiStatus;
    UCHAR PathId;
    UCHAR TargetId;
    UCHAR Lun;
    UCHAR CdbLength;
    UCHAR SenseInfoLength;
    UCHAR DataIn;
    ULONG DataTransferLength;
    ULONG TimeOutValue;
    PVOID DataBuffer;
    // A distance in bytes from the start of this structure, not a pointer: the sense data lies in
    // the same buffer as the request, behind the fields.
    ULONG SenseInfoOffset;
    UCHAR Cdb[16];
} SCSI_PASS_THROUGH_DIRECT;

// KERNEL32: run-time loading
HMODULE WINAPI GetModuleHandleA(LPCSTR moduleName);
HMODULE WINAPI LoadLibraryA(LPCSTR fileName);
FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR procName);
BOOL WINAPI FreeLibrary(HMODULE module);

// KERNEL32: events and waiting
HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState,
                           LPCSTR name);
// Success is WAIT_OBJECT_0, which is 0, so the result must be compared and not used as a truth
// value.
DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds);
// Serves events, volume devices and files alike, as they share one handle type.
BOOL WINAPI CloseHandle(HANDLE handle);
void WINAPI Sleep(DWORD milliseconds);

// KERNEL32: drives and device files
DWORD WINAPI GetLogicalDriveStringsA(DWORD bufferLength, LPSTR buffer);
UINT WINAPI GetDriveTypeA(LPCSTR rootPath);
HANDLE WINAPI CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                          LPSECURITY_ATTRIBUTES attributes, DWORD creationDisposition,
                          DWORD flagsAndAttributes, HANDLE templateFile);
BOOL WINAPI DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize,
                            LPVOID outBuffer, DWORD outBufferSize, LPDWORD bytesReturned,
                            LPOVERLAPPED overlapped);

// KERNEL32: files, for saving the report. Paths are the host's own: on the
// simulated machine "/" is the folder separator.
#define MAX_PATH 260
#define ERROR_SUCCESS 0u
#define ERROR_FILE_NOT_FOUND 2u
#define ERROR_PATH_NOT_FOUND 3u
#define ERROR_ACCESS_DENIED 5u
#define ERROR_NOT_SAME_DEVICE 17u
#define ERROR_WRITE_PROTECT 19u
#define ERROR_GEN_FAILURE 31u
#define ERROR_SHARING_VIOLATION 32u
#define ERROR_FILE_EXISTS 80u
#define ERROR_DISK_FULL 112u
#define ERROR_CALL_NOT_IMPLEMENTED 120u
#define ERROR_ALREADY_EXISTS 183u
#define ERROR_FILENAME_EXCED_RANGE 206u
#define ERROR_DIRECTORY 267u
#define MOVEFILE_REPLACE_EXISTING 0x1u
#define MOVEFILE_WRITE_THROUGH 0x8u

// The same value as ERROR_SUCCESS; code may use either name.
#define NO_ERROR 0u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_NEGATIVE_SEEK 131u
#define ERROR_BUFFER_OVERFLOW 111u
#define ERROR_INVALID_NAME 123u
#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_ALWAYS 4u
#define TRUNCATE_EXISTING 5u
#define FILE_BEGIN 0u
#define FILE_CURRENT 1u
#define FILE_END 2u
// Also a possible low half of a real position, such as 0x1FFFFFFFF, so a caller that gets it must
// ask GetLastError whether the move failed.
#define INVALID_SET_FILE_POINTER 0xFFFFFFFFu
// Every bit is set, so compare with this before testing a flag; otherwise a missing file would
// look like a directory.
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu
#define FILE_ATTRIBUTE_READONLY 0x1u
#define FILE_ATTRIBUTE_HIDDEN 0x2u
#define FILE_ATTRIBUTE_SYSTEM 0x4u
#define FILE_ATTRIBUTE_DIRECTORY 0x10u
#define FILE_ATTRIBUTE_ARCHIVE 0x20u
#define FILE_ATTRIBUTE_NORMAL 0x80u

// Two 32-bit halves of one 64-bit time. Widen the high half before shifting it by 32, since
// shifting a DWORD that far is undefined.
typedef struct _FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
} FILETIME;

typedef struct _BY_HANDLE_FILE_INFORMATION {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD dwVolumeSerialNumber;
    // The size is split: 5 GiB is 0x140000000, giving 1 here and 0x40000000 in the low half. The
    // low half alone is wrong from 4 GiB on.
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD nNumberOfLinks;
    // Both index halves together with the volume serial number identify a file, so two names for
    // one file can be recognised.
    DWORD nFileIndexHigh;
    DWORD nFileIndexLow;
} BY_HANDLE_FILE_INFORMATION, *LPBY_HANDLE_FILE_INFORMATION;

// Read it straight after the failing call, before another call can replace the value.
DWORD WINAPI GetLastError(void);
void WINAPI SetLastError(DWORD error);
// Returns a number, not a BOOL: 0 is failure. The output buffer needs room for MAX_PATH
// characters.
UINT WINAPI GetTempFileNameA(LPCSTR pathName, LPCSTR prefixString, UINT unique, LPSTR tempFileName);
BOOL WINAPI MoveFileExA(LPCSTR existingFileName, LPCSTR newFileName, DWORD flags);
BOOL WINAPI MoveFileA(LPCSTR existingFileName, LPCSTR newFileName);
BOOL WINAPI DeleteFileA(LPCSTR fileName);
// At the end of a file the call succeeds with a count of 0, so a read loop must check the count as
// well as the result.
BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED overlapped);
BOOL WINAPI WriteFile(HANDLE file, const void* buffer, DWORD toWrite, LPDWORD written, LPOVERLAPPED overlapped);
DWORD WINAPI SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD moveMethod);
BOOL WINAPI SetEndOfFile(HANDLE file);
BOOL WINAPI FlushFileBuffers(HANDLE file);
BOOL WINAPI GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION information);
DWORD WINAPI GetFileAttributesA(LPCSTR fileName);
BOOL WINAPI SetFileAttributesA(LPCSTR fileName, DWORD attributes);

// USER32: formatting (output limited to 1024 characters, as on Windows)
int __cdecl wsprintfA(LPSTR buffer, LPCSTR format, ...);

#endif
