// What every verb of the robot uses: sending to the program's windows,
// finding its main window and the top-level dialogs, waiting, and printing.
#include "robot_common.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "resource.h"

#define MAIN_CLASS "OmbrixClass"

void PrintHex(const char* key, const char* bytes, int length)
{
    static const char digits[] = "0123456789abcdef";
    printf("%s=", key);
    for (int i = 0; i < length; i++) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        putchar(digits[c >> 4]);
        putchar(digits[c & 15]);
    }
    putchar('\n');
}

int Fail(const char* message)
{
    printf("error=%s\n", message);
    fflush(stdout);
    return 2;
}

DWORD TimeoutArgument(int argc, char** argv, int index)
{
    return index < argc ? static_cast<DWORD>(strtoul(argv[index], nullptr, 10)) : DEFAULT_TIMEOUT_MS;
}

int Send(HWND window, UINT message, WPARAM wParam, LPARAM lParam, DWORD_PTR* result)
{
    return SendMessageTimeoutA(window, message, wParam, lParam, SMTO_ABORTIFHUNG, SEND_TIMEOUT_MS, result) != 0;
}

int SendWide(HWND window, UINT message, WPARAM wParam, LPARAM lParam, DWORD_PTR* result)
{
    return SendMessageTimeoutW(window, message, wParam, lParam, SMTO_ABORTIFHUNG, SEND_TIMEOUT_MS, result) != 0;
}

// The text of a window as WM_GETTEXT hands it over; -1 when the window does not answer.
int WindowText(HWND window, char* text, int capacity)
{
    DWORD_PTR length = 0;
    text[0] = 0;
    if (!Send(window, WM_GETTEXT, static_cast<WPARAM>(capacity), reinterpret_cast<LPARAM>(text), &length)) {
        return -1;
    }
    if (static_cast<int>(length) >= capacity) {
        length = static_cast<DWORD_PTR>(capacity - 1);
    }
    text[length] = 0;
    return static_cast<int>(length);
}

int ClassIs(HWND window, const char* name)
{
    char className[64];
    if (GetClassNameA(window, className, sizeof(className)) == 0) {
        return 0;
    }
    return lstrcmpiA(className, name) == 0;
}

HWND FindMainWindow(void)
{
    return FindWindowA(MAIN_CLASS, nullptr);
}

HWND WaitMainWindow(DWORD timeoutMs, int mustBeVisible)
{
    DWORD start = GetTickCount();
    for (;;) {
        HWND window = FindMainWindow();
        if (window != nullptr && (!mustBeVisible || IsWindowVisible(window))) {
            return window;
        }
        if (GetTickCount() - start >= timeoutMs) {
            return nullptr;
        }
        Sleep(POLL_MS);
    }
}

// ---- top-level dialogs: message boxes and the Save As dialog ----

struct ChildSearch {
    int id;
    const char* className;
    HWND found;
};

static BOOL CALLBACK FindChildProc(HWND child, LPARAM parameter)
{
    ChildSearch* search = reinterpret_cast<ChildSearch*>(parameter);
    if ((GetDlgCtrlID(child) & 0xFFFF) == search->id && ClassIs(child, search->className)) {
        search->found = child;
        return FALSE;
    }
    return TRUE;
}

// Searches all descendants, since GetDlgItem sees direct children only.
HWND FindDescendant(HWND parent, int id, const char* className)
{
    ChildSearch search = {id, className, nullptr};
    EnumChildWindows(parent, FindChildProc, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

int IsMessageBox(HWND window)
{
    if (!ClassIs(window, "#32770")) {
        return 0;
    }
    // Direct child 0xFFFF of class Static: the Save As dialog has a -1 ScrollBar.
    for (HWND child = GetWindow(window, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
        if ((GetDlgCtrlID(child) & 0xFFFF) == MESSAGE_TEXT_ID && ClassIs(child, "Static")) {
            return 1;
        }
    }
    return 0;
}

struct DialogSearch {
    int wantMessageBox;
    const char* title;
    HWND found;
};

static BOOL CALLBACK FindDialogProc(HWND window, LPARAM parameter)
{
    DialogSearch* search = reinterpret_cast<DialogSearch*>(parameter);
    if (!ClassIs(window, "#32770") || !IsWindowVisible(window)) {
        return TRUE;
    }
    if (search->wantMessageBox) {
        if (IsMessageBox(window)) {
            search->found = window;
            return FALSE;
        }
        return TRUE;
    }
    char title[256];
    GetWindowTextA(window, title, sizeof(title));
    if (!IsMessageBox(window) && strcmp(title, search->title) == 0) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

static HWND FindDialog(int wantMessageBox, const char* title)
{
    DialogSearch search = {wantMessageBox, title, nullptr};
    EnumWindows(FindDialogProc, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

static BOOL CALLBACK ListDialogProc(HWND window, LPARAM parameter)
{
    (void)parameter;
    if (!ClassIs(window, "#32770")) {
        return TRUE;
    }
    char title[256];
    int length = GetWindowTextA(window, title, sizeof(title));
    printf("dialog=%s visible=%d ", IsMessageBox(window) ? "msgbox" : "other", IsWindowVisible(window) ? 1 : 0);
    PrintHex("title", title, length);
    return TRUE;
}

void ListDialogs(void)
{
    EnumWindows(ListDialogProc, 0);
}

HWND WaitDialog(int wantMessageBox, const char* title, DWORD timeoutMs)
{
    DWORD start = GetTickCount();
    for (;;) {
        HWND window = FindDialog(wantMessageBox, title);
        if (window != nullptr) {
            return window;
        }
        if (GetTickCount() - start >= timeoutMs) {
            return nullptr;
        }
        Sleep(POLL_MS);
    }
}

int WaitGone(HWND window, DWORD timeoutMs)
{
    DWORD start = GetTickCount();
    while (IsWindow(window)) {
        if (GetTickCount() - start >= timeoutMs) {
            return 0;
        }
        Sleep(POLL_MS);
    }
    return 1;
}

// Posts a click of the dialog's button with that id, or the command itself when there is no such button.
void PressButton(HWND dialog, int id)
{
    HWND button = GetDlgItem(dialog, id);
    if (button != nullptr) {
        PostMessageA(button, BM_CLICK, 0, 0);
    } else {
        PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0);
    }
}

// ---- knowing that a posted action has been handled ----

int PrepareMarker(HWND window, PostedMarker* marker)
{
    marker->edit = GetDlgItem(window, IDC_TOC_TEXT);
    DWORD_PTR before = 0;
    if (marker->edit == nullptr || !Send(marker->edit, EM_GETLIMITTEXT, 0, 0, &before)) {
        return 0;
    }
    marker->value = before == 20000 ? 20001 : 20000;
    return 1;
}

// Returns 0 on time-out.
int WaitPostedHandled(const PostedMarker* marker, DWORD timeoutMs)
{
    PostMessageA(marker->edit, EM_SETLIMITTEXT, marker->value, 0);
    DWORD start = GetTickCount();
    for (;;) {
        DWORD_PTR now = 0;
        if (!IsWindow(marker->edit)) {
            return 1;  // the action ended the program
        }
        if (Send(marker->edit, EM_GETLIMITTEXT, 0, 0, &now) && now == marker->value) {
            return 1;
        }
        if (GetTickCount() - start >= timeoutMs) {
            return 0;
        }
        Sleep(POLL_MS);
    }
}

// ---- naming windows ----

// A window of the program by its place in the main window: "none" for no
// window, "main" for the window itself, a control's id for one of its
// controls, "inside ID" for a window within that control, "other" for one
// outside the main window.
void WindowName(HWND window, HWND named, char* name, size_t size)
{
    if (named == nullptr) {
        snprintf(name, size, "none");
    } else if (named == window) {
        snprintf(name, size, "main");
    } else if (GetParent(named) == window) {
        snprintf(name, size, "%d", GetDlgCtrlID(named));
    } else if (IsChild(window, named)) {
        HWND control = named;
        while (GetParent(control) != window) {
            control = GetParent(control);
        }
        snprintf(name, size, "inside %d", GetDlgCtrlID(control));
    } else {
        snprintf(name, size, "other");
    }
}
