// Verbs of the program's input state: the cursor it shows and the control with the focus.
#include <cstdio>
#include <cstring>

#include "robot_common.h"
#include "verbs.h"

// The main window's control that holds the focus of the program's thread
// (a child of a control counts for the control): its id, or "main" for the
// window itself, "none" for no window, "other" for another window.
static void FocusName(HWND window, char* name, size_t size)
{
    GUITHREADINFO info;
    memset(&info, 0, sizeof(info));
    info.cbSize = sizeof(info);
    HWND focus = GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info) ? info.hwndFocus : nullptr;
    if (focus == nullptr) {
        snprintf(name, size, "none");
        return;
    }
    if (focus == window) {
        snprintf(name, size, "main");
        return;
    }
    while (focus != nullptr && GetParent(focus) != window) {
        focus = GetParent(focus);
    }
    if (focus == nullptr) {
        snprintf(name, size, "other");
    } else {
        snprintf(name, size, "%d", GetDlgCtrlID(focus));
    }
}

// The cursor that the program's thread shows, read by sharing its input state
// (AttachThreadInput). Unless --stay is given, the pointer is put over the
// main window first; with it, the pointer stays where it is, so that nothing
// makes the window set its class's cursor again. Wine hands another process's
// cursor out as a handle of that process, so the handle is only good for
// comparing with other readings of the same run. Waits (up to the time-out)
// until there is a cursor at all.
int CommandCursor(int argc, char** argv)
{
    int stay = argc > 2 && strcmp(argv[2], "--stay") == 0;
    DWORD timeoutMs = TimeoutArgument(argc, argv, stay ? 3 : 2);
    HWND window = WaitMainWindow(timeoutMs, 0);
    if (window == nullptr) {
        return Fail("no main window");
    }
    MSG message;
    PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE); // the robot's thread needs an input queue
    DWORD thread = GetWindowThreadProcessId(window, nullptr);
    if (!AttachThreadInput(GetCurrentThreadId(), thread, TRUE)) {
        return Fail("cannot share the program's input state");
    }
    if (!stay) {
        RECT rect;
        GetWindowRect(window, &rect);
        SetCursorPos((rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2);
    }
    DWORD start = GetTickCount();
    HCURSOR shown = GetCursor();
    while (shown == nullptr && GetTickCount() - start < timeoutMs) {
        Sleep(POLL_MS);
        shown = GetCursor();
    }
    AttachThreadInput(GetCurrentThreadId(), thread, FALSE);
    if (shown == nullptr) {
        return Fail("the program shows no cursor");
    }
    printf("visible=%d\n", IsWindowVisible(window) ? 1 : 0);
    printf("cursor=%p\n", static_cast<void*>(shown));
    return 0;
}

// Prints which control has the focus; with an id, first waits until that one has it.
int CommandFocus(int argc, char** argv)
{
    HWND window = WaitMainWindow(DEFAULT_TIMEOUT_MS, 0);
    if (window == nullptr) {
        return Fail("no main window");
    }
    const char* wanted = argc > 2 ? argv[2] : nullptr;
    DWORD timeoutMs = TimeoutArgument(argc, argv, 3);
    DWORD start = GetTickCount();
    char name[32];
    FocusName(window, name, sizeof(name));
    while (wanted != nullptr && strcmp(name, wanted) != 0 && GetTickCount() - start < timeoutMs) {
        Sleep(POLL_MS);
        FocusName(window, name, sizeof(name));
    }
    printf("focus=%s\n", name);
    printf("foreground=%d\n", GetForegroundWindow() == window);
    if (wanted != nullptr && strcmp(name, wanted) != 0) {
        return Fail("the focus did not come to that control before the time-out");
    }
    return 0;
}
