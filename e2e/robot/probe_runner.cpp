// Loading the probe into the program and running its functions there.
#include "probe_runner.h"

#include <cstring>

#include "probe.h"
#include "robot_common.h"

#define PROBE_MEMORY 1024
#define PROBE_REQUEST_OFFSET 512

static int RunRemote(HANDLE process, UINT_PTR start, LPVOID parameter, DWORD* result)
{
    HANDLE thread = CreateRemoteThread(process, nullptr, 0, reinterpret_cast<LPTHREAD_START_ROUTINE>(start),
                                       parameter, 0, nullptr);
    if (thread == nullptr) {
        return 0;
    }
    int done = WaitForSingleObject(thread, SEND_TIMEOUT_MS) == WAIT_OBJECT_0 && GetExitCodeThread(thread, result);
    CloseHandle(thread);
    return done;
}


// Loads probe.dll, which lies beside the robot, into the process of that
// window. It stays there: it holds nothing, and a later robot finds it loaded.
int OpenProbe(HWND window, Probe* probe)
{
    memset(probe, 0, sizeof(*probe));
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof(path));
    char* slash = length > 0 && length < sizeof(path) ? strrchr(path, '\\') : nullptr;
    if (slash == nullptr || static_cast<size_t>(slash - path) + sizeof("\\probe.dll") > sizeof(path)) {
        return 0;
    }
    strcpy(slash, "\\probe.dll");
    probe->local = LoadLibraryA(path);
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    probe->process = OpenProcess(PROCESS_CREATE_THREAD | PROCESS_QUERY_INFORMATION | PROCESS_VM_OPERATION |
                                     PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, processId);
    if (probe->local == nullptr || probe->process == nullptr) {
        return 0;
    }
    probe->memory = VirtualAllocEx(probe->process, nullptr, PROBE_MEMORY, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    // Kernel32 lies at the same address in every process, and so LoadLibraryA.
    UINT_PTR loadLibrary = reinterpret_cast<UINT_PTR>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "LoadLibraryA")));
    DWORD base = 0;
    if (probe->memory == nullptr ||
        !WriteProcessMemory(probe->process, probe->memory, path, strlen(path) + 1, nullptr) ||
        !RunRemote(probe->process, loadLibrary, probe->memory, &base)) {
        return 0;
    }
    probe->remote = base;
    return base != 0;
}

void CloseProbe(Probe* probe)
{
    if (probe->memory != nullptr) {
        VirtualFreeEx(probe->process, probe->memory, 0, MEM_RELEASE);
    }
    if (probe->process != nullptr) {
        CloseHandle(probe->process);
    }
    if (probe->local != nullptr) {
        FreeLibrary(probe->local);
    }
}

// Runs one of probe.cpp's functions in the program; its result is the thread's exit code.
int CallProbe(const Probe* probe, const char* function, LPVOID parameter, DWORD* result)
{
    UINT_PTR local = reinterpret_cast<UINT_PTR>(reinterpret_cast<void*>(GetProcAddress(probe->local, function)));
    if (local == 0) {
        return 0;
    }
    return RunRemote(probe->process, probe->remote + (local - reinterpret_cast<UINT_PTR>(probe->local)), parameter,
                     result);
}

int ProbeClassLong(const Probe* probe, HWND window, int index, DWORD* result)
{
    ProbeRequest request = {window, index};
    LPVOID remote = static_cast<char*>(probe->memory) + PROBE_REQUEST_OFFSET;
    return WriteProcessMemory(probe->process, remote, &request, sizeof(request), nullptr) &&
           CallProbe(probe, "ProbeClassLong", remote, result);
}

struct SystemImage {
    LPCSTR id;
    const char* name;
};

static const SystemImage SystemIcons[] = {
    {IDI_APPLICATION, "application"}, {IDI_HAND, "error"},           {IDI_QUESTION, "question"},
    {IDI_EXCLAMATION, "warning"},     {IDI_ASTERISK, "information"}, {IDI_WINLOGO, "winlogo"},
};

static const SystemImage SystemCursors[] = {
    {IDC_ARROW, "arrow"}, {IDC_IBEAM, "ibeam"}, {IDC_WAIT, "wait"}, {IDC_CROSS, "cross"},
    {IDC_APPSTARTING, "appstarting"}, {IDC_HAND, "hand"}, {IDC_NO, "no"},
};

// Which system icon or cursor a handle of the program is: "none" for 0,
// "other" for one of none of them (the program's own icon, say).
static const char* SystemImageName(const Probe* probe, DWORD handle, const char* function, const SystemImage* images,
                                   int count)
{
    if (handle == 0) {
        return "none";
    }
    for (int i = 0; i < count; i++) {
        DWORD loaded = 0;
        if (!CallProbe(probe, function, const_cast<LPSTR>(images[i].id), &loaded)) {
            return "unknown";
        }
        if (loaded == handle) {
            return images[i].name;
        }
    }
    return "other";
}

const char* SystemIconName(const Probe* probe, DWORD handle)
{
    return SystemImageName(probe, handle, "ProbeSystemIcon", SystemIcons, ARRAYSIZE(SystemIcons));
}

const char* SystemCursorName(const Probe* probe, DWORD handle)
{
    return SystemImageName(probe, handle, "ProbeSystemCursor", SystemCursors, ARRAYSIZE(SystemCursors));
}
