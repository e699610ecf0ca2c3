// Loaded into the program under test by the robot, which calls these
// functions there, each on a thread of its own (CreateRemoteThread). Wine
// answers GetClassLongA for a window of another process only for the style
// and the extra byte counts, and a system icon or cursor handle means
// something only in the process that loaded it: so both are looked at here.
#include "probe.h"

typedef FARPROC(WINAPI* GetProcAddressCall)(HMODULE, LPCSTR);
typedef BOOL(WINAPI* SaveDialogCall)(LPOPENFILENAMEA);
typedef HWND(WINAPI* NextTabItemCall)(HWND, HWND, BOOL);

static ProbeCallRecord CallRecord;
static GetProcAddressCall RealGetProcAddress;
static SaveDialogCall RealSaveDialog;
static NextTabItemCall RealNextTabItem;

static BOOL WINAPI WatchedSaveDialog(LPOPENFILENAMEA dialog)
{
    CallRecord.saveDialogs++;
    CallRecord.initialDirGiven = dialog->lpstrInitialDir != nullptr;
    lstrcpynA(CallRecord.initialDir, dialog->lpstrInitialDir != nullptr ? dialog->lpstrInitialDir : "",
              sizeof(CallRecord.initialDir));
    return RealSaveDialog(dialog);
}

// The program loads the file dialogs at run time and asks for the entry
// point at every save: that request is answered with the watcher.
static FARPROC WINAPI WatchedGetProcAddress(HMODULE module, LPCSTR name)
{
    FARPROC found = RealGetProcAddress(module, name);
    if (found != nullptr && !IS_INTRESOURCE(name) && lstrcmpA(name, "GetSaveFileNameA") == 0) {
        RealSaveDialog = reinterpret_cast<SaveDialogCall>(reinterpret_cast<void*>(found));
        return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(WatchedSaveDialog));
    }
    return found;
}

static HWND WINAPI WatchedNextTabItem(HWND dialog, HWND start, BOOL previous)
{
    HWND found = RealNextTabItem(dialog, start, previous);
    CallRecord.tabSearches++;
    CallRecord.tabDialog = dialog;
    CallRecord.tabStart = start;
    CallRecord.tabPrevious = previous;
    CallRecord.tabFound = found;
    return found;
}

// Points the program's import of the function at target to the watcher
// instead. Returns 0 when the program does not import it.
static int ReplaceImport(const void* target, const void* watcher)
{
    BYTE* base = reinterpret_cast<BYTE*>(GetModuleHandleA(nullptr));
    const IMAGE_NT_HEADERS* headers =
        reinterpret_cast<const IMAGE_NT_HEADERS*>(base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports = headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0) {
        return 0;
    }
    for (const IMAGE_IMPORT_DESCRIPTOR* library =
             reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         library->Name != 0; library++) {
        for (IMAGE_THUNK_DATA* slot = reinterpret_cast<IMAGE_THUNK_DATA*>(base + library->FirstThunk);
             slot->u1.Function != 0; slot++) {
            if (slot->u1.Function != reinterpret_cast<DWORD>(target)) {
                continue;
            }
            DWORD protection = 0;
            if (!VirtualProtect(&slot->u1.Function, sizeof(slot->u1.Function), PAGE_READWRITE, &protection)) {
                return 0;
            }
            slot->u1.Function = reinterpret_cast<DWORD>(watcher);
            VirtualProtect(&slot->u1.Function, sizeof(slot->u1.Function), protection, &protection);
            return 1;
        }
    }
    return 0;
}

extern "C" {

DWORD WINAPI ProbeClassLong(LPVOID parameter)
{
    const ProbeRequest* request = static_cast<const ProbeRequest*>(parameter);
    return GetClassLongA(request->window, request->index);
}

// System icons and cursors are shared within a process: this is the handle
// that any LoadIconA(NULL, id) of the program got or gets.
DWORD WINAPI ProbeSystemIcon(LPVOID parameter)
{
    return HandleToUlong(LoadIconA(nullptr, static_cast<LPCSTR>(parameter)));
}

DWORD WINAPI ProbeSystemCursor(LPVOID parameter)
{
    return HandleToUlong(LoadCursorA(nullptr, static_cast<LPCSTR>(parameter)));
}

// From the first call on, the program's calls of GetSaveFileNameA and
// GetNextDlgTabItem go through watchers that note their arguments. Returns
// the address of the record in the program, 0 when a watcher could not be set.
DWORD WINAPI ProbeWatchCalls(LPVOID parameter)
{
    (void)parameter;
    static int watching = -1;  // not tried yet
    if (watching < 0) {
        RealGetProcAddress = reinterpret_cast<GetProcAddressCall>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetProcAddress")));
        RealNextTabItem = reinterpret_cast<NextTabItemCall>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("user32.dll"), "GetNextDlgTabItem")));
        watching = ReplaceImport(reinterpret_cast<void*>(RealGetProcAddress),
                                 reinterpret_cast<void*>(WatchedGetProcAddress)) &&
                   ReplaceImport(reinterpret_cast<void*>(RealNextTabItem), reinterpret_cast<void*>(WatchedNextTabItem));
    }
    return watching ? static_cast<DWORD>(reinterpret_cast<UINT_PTR>(&CallRecord)) : 0;
}
}
