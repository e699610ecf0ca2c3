// Interface state, start-up with the choice of transport, device selection
// and the hand-over of one command to the transport in use.
#include "cdif_internal.h"

#include <cstdint>

CdifState cdifState = CDIF_START_STATE;

static int LibraryIsLoaded(void)
{
    return cdifState.library != CDIF_NO_LIBRARY && cdifState.library != nullptr;
}

void CDIF_Shutdown(void)
{
    if (LibraryIsLoaded()) {
        FreeLibrary(cdifState.library);
        cdifState.library = CDIF_NO_LIBRARY;
    }
    cdifState.adapterCount = 0;
    cdifState.deviceCount = 0;
    cdifState.transport = CDIF_TRANSPORT_ASPI;
    for (int i = 0; i < CDIF_MAX_DEVICES; i++) {
        cdifState.driveLetters[i] = 0;
    }
}

// WNASPI32.DLL is looked for in the program's folder and the system's, never
// in the current folder. SetDllDirectoryA is looked up, not imported, so that
// a Windows without it still starts (with its own search order).
static void KeepCurrentFolderOutOfDllSearch(void)
{
    typedef BOOL(WINAPI * SetDllDirectoryProc)(LPCSTR);
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    if (kernel == nullptr) {
        return;
    }
    SetDllDirectoryProc setDllDirectory = reinterpret_cast<SetDllDirectoryProc>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "SetDllDirectoryA")));
    if (setDllDirectory != nullptr) {
        setDllDirectory("");
    }
}

int CDIF_Init(void)
{
    CDIF_Shutdown();

    KeepCurrentFolderOutOfDllSearch();
    cdifState.library = LoadLibraryA("WNASPI32.DLL");
    if (cdifState.library != nullptr) {
        cdifState.supportInfo = reinterpret_cast<CdifSupportInfoProc>(
            reinterpret_cast<void*>(GetProcAddress(cdifState.library, "GetASPI32SupportInfo")));
        if (cdifState.supportInfo != nullptr) {
            cdifState.sendCommand = reinterpret_cast<CdifSendCommandProc>(
                reinterpret_cast<void*>(GetProcAddress(cdifState.library, "SendASPI32Command")));
            if (cdifState.sendCommand != nullptr) {
                DWORD info = cdifState.supportInfo();
                // A library that is there but not ready ends the start: no fallback.
                if (ASPI_SUPPORT_STATUS(info) != SS_COMP) {
                    return 0;
                }
                cdifState.adapterCount = static_cast<int>(ASPI_SUPPORT_ADAPTERS(info));
                cdifState.deviceCount = CDIF_ScanAspiDevices();
                if (cdifState.deviceCount != 0) {
                    return 1;
                }
            }
        }
    }
    return CDIF_InitPassThrough();
}

int CDIF_GetDeviceCount(void)
{
    return cdifState.deviceCount;
}

int CDIF_SelectDevice(int index)
{
    if (index < 0 || index >= cdifState.deviceCount) {
        return 0;
    }
    cdifState.selectedIndex = index;
    return CDIF_ReadToc();
}

int CDIF_ExecCommand(void* buffer, DWORD transferLength, BYTE hostAdapter, BYTE target, BYTE lun,
                     const BYTE* cdb, DWORD cdbLength, DWORD* received)
{
    if (cdifState.transport != CDIF_TRANSPORT_ASPI) {
        return CDIF_ExecCommandPassThrough(buffer, transferLength, cdb, cdbLength, received);
    }
    return CDIF_ExecCommandAspi(buffer, transferLength, hostAdapter, target, lun, cdb, cdbLength, received);
}

BYTE* CdifAlignBuffer(BYTE* reserved)
{
    uintptr_t misalignment = reinterpret_cast<uintptr_t>(reserved) % CDIF_BUFFER_ALIGNMENT;
    return misalignment == 0 ? reserved : reserved + (CDIF_BUFFER_ALIGNMENT - misalignment);
}
