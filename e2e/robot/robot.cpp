// Reads and drives Ombrix's main dialog from another process, through window
// messages, one action per run. Results go to standard output as key=value
// lines; texts are printed as base16 of their bytes so that CR, LF and TAB
// survive. Every wait has a time-out (milliseconds, the last argument where a
// command takes one). Exit code 0 on success, 1 on bad usage, 2 when the
// expected window did not come or an action failed.
#include <windows.h>
#include <dlgs.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "probe.h"
#include "resource.h"

#define MAIN_CLASS "OmbrixClass"
#define SAVE_TITLE "Save TOC data to text file"
// Wine's message box: the text is the Static 0xFFFF, the icon the Static stc1.
#define MESSAGE_TEXT_ID 0xFFFF
#define MESSAGE_ICON_ID stc1
// The Save As dialog: file name (cmb13), file types (cmb1), read-only box (chx1).
#define FILE_NAME_ID cmb13
#define FILE_TYPES_ID cmb1
#define READ_ONLY_ID chx1
#define DEFAULT_TIMEOUT_MS 20000
#define POLL_MS 50
#define SEND_TIMEOUT_MS 5000
#define TEXT_CAPACITY 70000
#define DIALOG_FONT_POINTS 9
#define DIALOG_FONT_FACE "MS Shell Dlg"

static void PrintHex(const char* key, const char* bytes, int length)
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

static int Fail(const char* message)
{
    printf("error=%s\n", message);
    fflush(stdout);
    return 2;
}

static DWORD TimeoutArgument(int argc, char** argv, int index)
{
    return index < argc ? static_cast<DWORD>(strtoul(argv[index], nullptr, 10)) : DEFAULT_TIMEOUT_MS;
}

static int Send(HWND window, UINT message, WPARAM wParam, LPARAM lParam, DWORD_PTR* result)
{
    return SendMessageTimeoutA(window, message, wParam, lParam, SMTO_ABORTIFHUNG, SEND_TIMEOUT_MS, result) != 0;
}

static int SendWide(HWND window, UINT message, WPARAM wParam, LPARAM lParam, DWORD_PTR* result)
{
    return SendMessageTimeoutW(window, message, wParam, lParam, SMTO_ABORTIFHUNG, SEND_TIMEOUT_MS, result) != 0;
}

// The text of a window as WM_GETTEXT hands it over; -1 when the window does not answer.
static int WindowText(HWND window, char* text, int capacity)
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

static int ClassIs(HWND window, const char* name)
{
    char className[64];
    if (GetClassNameA(window, className, sizeof(className)) == 0) {
        return 0;
    }
    return lstrcmpiA(className, name) == 0;
}

static HWND FindMainWindow(void)
{
    return FindWindowA(MAIN_CLASS, nullptr);
}

static HWND WaitMainWindow(DWORD timeoutMs, int mustBeVisible)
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
static HWND FindDescendant(HWND parent, int id, const char* className)
{
    ChildSearch search = {id, className, nullptr};
    EnumChildWindows(parent, FindChildProc, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

static int IsMessageBox(HWND window)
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

static void ListDialogs(void)
{
    EnumWindows(ListDialogProc, 0);
}

static HWND WaitDialog(int wantMessageBox, const char* title, DWORD timeoutMs)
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

static int WaitGone(HWND window, DWORD timeoutMs)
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
static void PressButton(HWND dialog, int id)
{
    HWND button = GetDlgItem(dialog, id);
    if (button != nullptr) {
        PostMessageA(button, BM_CLICK, 0, 0);
    } else {
        PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0);
    }
}

// Posted messages of one thread are handled in order, so a marker posted
// after an action has been handled once the action has: the marker is a
// change of the text box's input limit, which nothing else touches and which
// the program's own SetDlgItemTextA ignores. Taken before the action is
// posted, since the action may end the program.
struct PostedMarker {
    HWND edit;
    DWORD_PTR value;
};

static int PrepareMarker(HWND window, PostedMarker* marker)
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
static int WaitPostedHandled(const PostedMarker* marker, DWORD timeoutMs)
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

// ---- the probe: code of ours run inside the program ----

struct Probe {
    HANDLE process;
    HMODULE local;      // the robot's own copy, for the offsets of the functions
    UINT_PTR remote;    // where it was loaded in the program
    LPVOID memory;      // a block in the program: the DLL's path, then a ProbeRequest
};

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
static int OpenProbe(HWND window, Probe* probe)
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

static void CloseProbe(Probe* probe)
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
static int CallProbe(const Probe* probe, const char* function, LPVOID parameter, DWORD* result)
{
    UINT_PTR local = reinterpret_cast<UINT_PTR>(reinterpret_cast<void*>(GetProcAddress(probe->local, function)));
    if (local == 0) {
        return 0;
    }
    return RunRemote(probe->process, probe->remote + (local - reinterpret_cast<UINT_PTR>(probe->local)), parameter,
                     result);
}

static int ProbeClassLong(const Probe* probe, HWND window, int index, DWORD* result)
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

// A window of the program by its place in the main window: "none" for no
// window, "main" for the window itself, a control's id for one of its
// controls, "inside ID" for a window within that control, "other" for one
// outside the main window.
static void WindowName(HWND window, HWND named, char* name, size_t size)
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

// ---- commands ----

static int CommandWaitWindow(int argc, char** argv)
{
    HWND window = WaitMainWindow(TimeoutArgument(argc, argv, 2), 1);
    if (window == nullptr) {
        HWND hidden = FindMainWindow();
        printf("exists=%d\n", hidden != nullptr);
        ListDialogs();
        return Fail("main window not visible before the time-out");
    }
    char caption[256];
    int length = GetWindowTextA(window, caption, sizeof(caption));
    printf("window=%p\n", static_cast<void*>(window));
    PrintHex("caption", caption, length);
    printf("visible=1\n");
    return 0;
}

// For timing start-ups: says that it is watching, then polls every 2 ms and
// says at once (flushed) when the main window has become visible.
static int CommandWatchWindow(int argc, char** argv)
{
    DWORD timeoutMs = TimeoutArgument(argc, argv, 2);
    if (FindMainWindow() != nullptr) {
        return Fail("a main window is there already");
    }
    printf("watching=1\n");
    fflush(stdout);
    DWORD start = GetTickCount();
    for (;;) {
        HWND window = FindMainWindow();
        if (window != nullptr && IsWindowVisible(window)) {
            printf("visible=1\n");
            fflush(stdout);
            return 0;
        }
        if (GetTickCount() - start >= timeoutMs) {
            return Fail("main window not visible before the time-out");
        }
        Sleep(2);
    }
}

static int CommandVisible(int, char**)
{
    HWND window = FindMainWindow();
    printf("exists=%d\n", window != nullptr);
    printf("visible=%d\n", window != nullptr && IsWindowVisible(window));
    return 0;
}

static int CommandList(int argc, char** argv)
{
    HWND window = WaitMainWindow(TimeoutArgument(argc, argv, 2), 0);
    if (window == nullptr) {
        return Fail("no main window");
    }
    HWND combo = GetDlgItem(window, IDC_DRIVE_LIST);
    if (combo == nullptr) {
        return Fail("no drive list");
    }
    DWORD_PTR count = 0;
    DWORD_PTR selection = 0;
    if (!Send(combo, CB_GETCOUNT, 0, 0, &count) || !Send(combo, CB_GETCURSEL, 0, 0, &selection)) {
        return Fail("drive list does not answer");
    }
    printf("count=%d\n", static_cast<int>(count));
    printf("cursel=%d\n", static_cast<int>(selection));
    for (int i = 0; i < static_cast<int>(count); i++) {
        DWORD_PTR length = 0;
        if (!SendWide(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0, &length) ||
            static_cast<LRESULT>(length) == CB_ERR) {
            return Fail("CB_GETLBTEXTLEN failed");
        }
        WCHAR* wide = static_cast<WCHAR*>(calloc(length + 1, sizeof(WCHAR)));
        char* text = static_cast<char*>(calloc(length * 2 + 2, 1));
        DWORD_PTR got = 0;
        int ok = SendWide(combo, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(wide), &got);
        int bytes = 0;
        if (ok && static_cast<LRESULT>(got) != CB_ERR) {
            bytes = WideCharToMultiByte(CP_ACP, 0, wide, static_cast<int>(got), text,
                                        static_cast<int>(length * 2 + 1), nullptr, nullptr);
        }
        PrintHex("item", text, bytes);
        free(wide);
        free(text);
        if (!ok) {
            return Fail("CB_GETLBTEXT failed");
        }
    }
    static char field[TEXT_CAPACITY];
    int fieldLength = WindowText(combo, field, sizeof(field));
    PrintHex("field", field, fieldLength > 0 ? fieldLength : 0);
    return 0;
}

// Types the text into the drive list's field, replacing what stands there.
// WM_SETTEXT alone would not do: a combo box's edit sends no EN_CHANGE for
// it, so the combo box would keep its selection. Typed characters do.
static int CommandSetEdit(int argc, char** argv)
{
    if (argc < 3) {
        return 1;
    }
    DWORD timeoutMs = TimeoutArgument(argc, argv, 3);
    HWND window = WaitMainWindow(timeoutMs, 0);
    if (window == nullptr) {
        return Fail("no main window");
    }
    HWND combo = GetDlgItem(window, IDC_DRIVE_LIST);
    HWND edit = combo != nullptr ? FindWindowExA(combo, nullptr, "Edit", nullptr) : nullptr;
    if (edit == nullptr) {
        return Fail("no edit field in the drive list");
    }
    DWORD_PTR result = 0;
    PostedMarker marker;
    if (!Send(edit, EM_SETSEL, 0, -1, &result) || !PrepareMarker(window, &marker)) {
        return Fail("edit field does not answer");
    }
    for (const char* c = argv[2]; *c != 0; c++) {
        PostMessageA(edit, WM_CHAR, static_cast<unsigned char>(*c), 1);
    }
    if (!WaitPostedHandled(&marker, timeoutMs)) {
        return Fail("the typing was not handled before the time-out");
    }
    static char field[TEXT_CAPACITY];
    int length = WindowText(combo, field, sizeof(field));
    PrintHex("field", field, length > 0 ? length : 0);
    DWORD_PTR selection = 0;
    Send(combo, CB_GETCURSEL, 0, 0, &selection);
    printf("cursel=%d\n", static_cast<int>(selection));
    return 0;
}

static int CommandSelect(int argc, char** argv)
{
    if (argc < 3) {
        return 1;
    }
    HWND window = WaitMainWindow(TimeoutArgument(argc, argv, 3), 0);
    if (window == nullptr) {
        return Fail("no main window");
    }
    HWND combo = GetDlgItem(window, IDC_DRIVE_LIST);
    DWORD_PTR result = 0;
    if (combo == nullptr || !Send(combo, CB_SETCURSEL, static_cast<WPARAM>(atoi(argv[2])), 0, &result)) {
        return Fail("drive list does not answer");
    }
    printf("cursel=%d\n", static_cast<int>(result));
    return 0;
}

static int CommandGetText(int argc, char** argv)
{
    int id = argc > 2 ? atoi(argv[2]) : IDC_TOC_TEXT;
    HWND window = WaitMainWindow(TimeoutArgument(argc, argv, 3), 0);
    if (window == nullptr) {
        return Fail("no main window");
    }
    HWND control = GetDlgItem(window, id);
    if (control == nullptr) {
        return Fail("no such control");
    }
    static char text[TEXT_CAPACITY];
    int length = WindowText(control, text, sizeof(text));
    if (length < 0) {
        return Fail("control does not answer");
    }
    PrintHex("text", text, length);
    return 0;
}

static int CommandClick(int argc, char** argv)
{
    if (argc < 3) {
        return 1;
    }
    HWND window = WaitMainWindow(TimeoutArgument(argc, argv, 3), 0);
    if (window == nullptr) {
        return Fail("no main window");
    }
    HWND button = GetDlgItem(window, atoi(argv[2]));
    if (button == nullptr) {
        return Fail("no such button");
    }
    PostedMarker marker;
    if (!PrepareMarker(window, &marker)) {
        return Fail("text box does not answer");
    }
    PostMessageA(button, BM_CLICK, 0, 0);
    printf("clicked=1\n");
    if (!WaitPostedHandled(&marker, TimeoutArgument(argc, argv, 3))) {
        return Fail("the click was not handled before the time-out");
    }
    printf("handled=1\n");
    return 0;
}

static int CommandCommand(int argc, char** argv)
{
    if (argc < 3) {
        return 1;
    }
    HWND window = WaitMainWindow(DEFAULT_TIMEOUT_MS, 0);
    if (window == nullptr) {
        return Fail("no main window");
    }
    WORD id = static_cast<WORD>(strtoul(argv[2], nullptr, 0));
    WORD code = argc > 3 ? static_cast<WORD>(strtoul(argv[3], nullptr, 0)) : 0;
    PostedMarker marker;
    if (!PrepareMarker(window, &marker)) {
        return Fail("text box does not answer");
    }
    PostMessageA(window, WM_COMMAND, MAKEWPARAM(id, code), 0);
    printf("posted=1\n");
    if (!WaitPostedHandled(&marker, DEFAULT_TIMEOUT_MS)) {
        return Fail("the command was not handled before the time-out");
    }
    printf("handled=1\n");
    return 0;
}

struct ButtonList {
    char ids[128];
    size_t length;
};

static BOOL CALLBACK ListButtonProc(HWND child, LPARAM parameter)
{
    ButtonList* list = reinterpret_cast<ButtonList*>(parameter);
    if (ClassIs(child, "Button") && list->length + 8 < sizeof(list->ids)) {
        list->length += static_cast<size_t>(snprintf(list->ids + list->length, sizeof(list->ids) - list->length,
                                                     "%s%d", list->length > 0 ? "," : "", GetDlgCtrlID(child)));
    }
    return TRUE;
}

// Caption, text, the ids of its buttons, its owner (as WindowName names it,
// hidden main window included) and the system icon it shows (Wine gives a
// box without an icon an empty icon control).
static void PrintMessageBox(HWND box)
{
    char caption[256];
    int captionLength = GetWindowTextA(box, caption, sizeof(caption));
    PrintHex("caption", caption, captionLength);
    static char text[TEXT_CAPACITY];
    HWND label = FindDescendant(box, MESSAGE_TEXT_ID, "Static");
    int length = label != nullptr ? WindowText(label, text, sizeof(text)) : -1;
    PrintHex("text", text, length > 0 ? length : 0);
    ButtonList buttons;
    memset(&buttons, 0, sizeof(buttons));
    EnumChildWindows(box, ListButtonProc, reinterpret_cast<LPARAM>(&buttons));
    printf("buttons=%s\n", buttons.ids);
    char owner[32];
    WindowName(FindMainWindow(), GetWindow(box, GW_OWNER), owner, sizeof(owner));
    printf("owner=%s\n", owner);
    HWND iconControl = FindDescendant(box, MESSAGE_ICON_ID, "Static");
    DWORD_PTR icon = 0;
    if (iconControl == nullptr || !Send(iconControl, STM_GETICON, 0, 0, &icon)) {
        printf("icon=unknown\n");
        return;
    }
    Probe probe;
    const char* name = "none";
    if (icon != 0) {
        name = OpenProbe(box, &probe) ? SystemImageName(&probe, static_cast<DWORD>(icon), "ProbeSystemIcon",
                                                        SystemIcons, ARRAYSIZE(SystemIcons))
                                      : "unknown";
        CloseProbe(&probe);
    }
    printf("icon=%s\n", name);
}

static int DismissMessageBox(HWND box)
{
    PressButton(box, IDOK);
    if (!WaitGone(box, DEFAULT_TIMEOUT_MS)) {
        return Fail("message box did not close on OK");
    }
    printf("dismissed=1\n");
    return 0;
}

static int CommandMessageBox(int argc, char** argv)
{
    HWND box = WaitDialog(1, nullptr, TimeoutArgument(argc, argv, 2));
    if (box == nullptr) {
        ListDialogs();
        return Fail("no message box before the time-out");
    }
    HWND main = FindMainWindow();
    printf("main_visible=%d\n", main != nullptr && IsWindowVisible(main));
    PrintMessageBox(box);
    return DismissMessageBox(box);
}

static int CommandDialogs(int, char**)
{
    ListDialogs();
    printf("end=1\n");
    return 0;
}

static int CommandSaveAs(int argc, char** argv)
{
    if (argc < 3) {
        return 1;
    }
    HWND dialog = WaitDialog(0, SAVE_TITLE, TimeoutArgument(argc, argv, 3));
    if (dialog == nullptr) {
        ListDialogs();
        return Fail("no Save As dialog before the time-out");
    }
    HWND edit = FindDescendant(dialog, FILE_NAME_ID, "Edit");
    if (edit == nullptr) {
        return Fail("no file name field in the Save As dialog");
    }
    DWORD_PTR result = 0;
    if (!Send(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(argv[2]), &result)) {
        return Fail("file name field does not answer");
    }
    PressButton(dialog, IDOK);
    if (!WaitGone(dialog, DEFAULT_TIMEOUT_MS)) {
        ListDialogs();
        return Fail("Save As dialog did not close on OK");
    }
    printf("confirmed=1\n");
    return 0;
}

static int CommandCancelSaveAs(int argc, char** argv)
{
    HWND dialog = WaitDialog(0, SAVE_TITLE, TimeoutArgument(argc, argv, 2));
    if (dialog == nullptr) {
        ListDialogs();
        return Fail("no Save As dialog before the time-out");
    }
    PressButton(dialog, IDCANCEL);
    if (!WaitGone(dialog, DEFAULT_TIMEOUT_MS)) {
        return Fail("Save As dialog did not close on Cancel");
    }
    printf("cancelled=1\n");
    return 0;
}

// The entries of the file-type list: the names it shows and, read from the
// program's memory, the pattern that Wine keeps as each entry's data.
static int CommandSaveAsInfo(int argc, char** argv)
{
    HWND dialog = WaitDialog(0, SAVE_TITLE, TimeoutArgument(argc, argv, 2));
    if (dialog == nullptr) {
        ListDialogs();
        return Fail("no Save As dialog before the time-out");
    }
    HWND types = FindDescendant(dialog, FILE_TYPES_ID, "ComboBox");
    DWORD processId = 0;
    GetWindowThreadProcessId(dialog, &processId);
    HANDLE process = OpenProcess(PROCESS_VM_READ, FALSE, processId);
    DWORD_PTR count = 0;
    if (types == nullptr || process == nullptr || !Send(types, CB_GETCOUNT, 0, 0, &count)) {
        if (process != nullptr) {
            CloseHandle(process);
        }
        return Fail("no file-type list in the Save As dialog");
    }
    printf("type_count=%d\n", static_cast<int>(count));
    for (int i = 0; i < static_cast<int>(count); i++) {
        WCHAR wide[256];
        char text[512];
        DWORD_PTR length = 0;
        DWORD_PTR data = 0;
        if (!SendWide(types, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0, &length) ||
            length >= ARRAYSIZE(wide) ||
            !SendWide(types, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(wide), &length) ||
            !Send(types, CB_GETITEMDATA, static_cast<WPARAM>(i), 0, &data)) {
            CloseHandle(process);
            return Fail("file-type list does not answer");
        }
        int bytes = WideCharToMultiByte(CP_ACP, 0, wide, static_cast<int>(length), text, sizeof(text), nullptr,
                                        nullptr);
        PrintHex("type", text, bytes);
        // The pattern: a NUL-terminated UTF-16 text, read a character at a time up to its end.
        int patternLength = 0;
        WCHAR character = 0;
        while (patternLength < static_cast<int>(ARRAYSIZE(wide)) - 1 &&
               ReadProcessMemory(process, reinterpret_cast<LPCVOID>(data + patternLength * sizeof(WCHAR)),
                                 &character, sizeof(character), nullptr) &&
               character != 0) {
            wide[patternLength++] = character;
        }
        bytes = WideCharToMultiByte(CP_ACP, 0, wide, patternLength, text, sizeof(text), nullptr, nullptr);
        PrintHex("pattern", text, bytes);
    }
    CloseHandle(process);
    HWND readOnly = FindDescendant(dialog, READ_ONLY_ID, "Button");
    printf("read_only_visible=%d\n", readOnly != nullptr && IsWindowVisible(readOnly));
    return 0;
}

struct OwnedSearch {
    HWND owner;
    HWND found;
};

static BOOL CALLBACK FindOwnedMessageBoxProc(HWND window, LPARAM parameter)
{
    OwnedSearch* search = reinterpret_cast<OwnedSearch*>(parameter);
    if (GetWindow(window, GW_OWNER) == search->owner && IsWindowVisible(window) && IsMessageBox(window)) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

// Types a name that the Save As dialog must refuse, confirms it, and expects
// the dialog's own complaint: a message box owned by the dialog, which is
// printed and dismissed, after which the dialog must still be open.
static int CommandSaveAsRefused(int argc, char** argv)
{
    if (argc < 3) {
        return 1;
    }
    DWORD timeoutMs = TimeoutArgument(argc, argv, 3);
    HWND dialog = WaitDialog(0, SAVE_TITLE, timeoutMs);
    HWND edit = dialog != nullptr ? FindDescendant(dialog, FILE_NAME_ID, "Edit") : nullptr;
    DWORD_PTR result = 0;
    if (edit == nullptr || !Send(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(argv[2]), &result)) {
        ListDialogs();
        return Fail("no Save As dialog with a file name field before the time-out");
    }
    PressButton(dialog, IDOK);
    OwnedSearch search = {dialog, nullptr};
    DWORD start = GetTickCount();
    while (search.found == nullptr) {
        if (!IsWindow(dialog)) {
            return Fail("the Save As dialog took the name");
        }
        if (GetTickCount() - start >= timeoutMs) {
            ListDialogs();
            return Fail("no complaint of the Save As dialog before the time-out");
        }
        Sleep(POLL_MS);
        EnumWindows(FindOwnedMessageBoxProc, reinterpret_cast<LPARAM>(&search));
    }
    PrintMessageBox(search.found);
    int dismissed = DismissMessageBox(search.found);
    if (dismissed != 0) {
        return dismissed;
    }
    printf("still_open=%d\n", IsWindow(dialog) && IsWindowVisible(dialog));
    return 0;
}

static int CommandClose(int argc, char** argv)
{
    if (argc < 3) {
        return 1;
    }
    HWND window = WaitMainWindow(DEFAULT_TIMEOUT_MS, 0);
    if (window == nullptr) {
        return Fail("no main window");
    }
    const char* how = argv[2];
    // With a command, it is posted both ahead of the request and right behind
    // it: while the program carries out the one ahead, the request and the one
    // behind wait in its queue together. Key presses come through the input
    // queue instead, which waits for the posted messages: not with those.
    int around = argc > 3 ? atoi(argv[3]) : 0;
    if (around != 0) {
        PostMessageA(window, WM_COMMAND, MAKEWPARAM(around, BN_CLICKED), 0);
    }
    if (strcmp(how, "wmclose") == 0) {
        PostMessageA(window, WM_CLOSE, 0, 0);
    } else if (strcmp(how, "sysclose") == 0) {
        PostMessageA(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    } else if (strcmp(how, "altf4") == 0 && around == 0) {
        // Keyboard input goes to the foreground window, so bring it there first.
        SetForegroundWindow(window);
        DWORD start = GetTickCount();
        while (GetForegroundWindow() != window && GetTickCount() - start < SEND_TIMEOUT_MS) {
            Sleep(POLL_MS);
            SetForegroundWindow(window);
        }
        if (GetForegroundWindow() != window) {
            return Fail("main window did not come to the foreground");
        }
        keybd_event(VK_MENU, static_cast<BYTE>(MapVirtualKeyA(VK_MENU, 0)), 0, 0);
        keybd_event(VK_F4, static_cast<BYTE>(MapVirtualKeyA(VK_F4, 0)), 0, 0);
        keybd_event(VK_F4, static_cast<BYTE>(MapVirtualKeyA(VK_F4, 0)), KEYEVENTF_KEYUP, 0);
        keybd_event(VK_MENU, static_cast<BYTE>(MapVirtualKeyA(VK_MENU, 0)), KEYEVENTF_KEYUP, 0);
    } else {
        return 1;
    }
    if (around != 0) {
        PostMessageA(window, WM_COMMAND, MAKEWPARAM(around, BN_CLICKED), 0);
        printf("posted_around=%d\n", around);
    }
    printf("closing=%s\n", how);
    return 0;
}

// Without an id the main window's screen rectangle; with one, that control's,
// and the size of its client area.
static int CommandRect(int argc, char** argv)
{
    HWND window = WaitMainWindow(DEFAULT_TIMEOUT_MS, 0);
    if (window == nullptr) {
        return Fail("no main window");
    }
    HWND target = window;
    if (argc > 2) {
        target = GetDlgItem(window, atoi(argv[2]));
        if (target == nullptr) {
            return Fail("no such control");
        }
    }
    RECT rect;
    GetWindowRect(target, &rect);
    printf("rect=%ld,%ld,%ld,%ld\n", rect.left, rect.top, rect.right, rect.bottom);
    RECT client;
    GetClientRect(target, &client);
    printf("client=%ld,%ld\n", client.right - client.left, client.bottom - client.top);
    return 0;
}

// The extent of a control's text in the dialog's font, and the control's
// client size. Under Wine WM_GETFONT does not cross processes (the send
// fails), so the robot makes the font that the template asks for, 9 points of
// "MS Shell Dlg" at the screen's DPI, as the dialog manager does.
static int CommandTextExtent(int argc, char** argv)
{
    if (argc < 3) {
        return 1;
    }
    HWND window = WaitMainWindow(DEFAULT_TIMEOUT_MS, 0);
    if (window == nullptr) {
        return Fail("no main window");
    }
    HWND control = GetDlgItem(window, atoi(argv[2]));
    if (control == nullptr) {
        return Fail("no such control");
    }
    static char text[TEXT_CAPACITY];
    int length = WindowText(control, text, sizeof(text));
    if (length < 0) {
        return Fail("control gives no text");
    }
    HDC dc = GetDC(nullptr);
    int height = -MulDiv(DIALOG_FONT_POINTS, GetDeviceCaps(dc, LOGPIXELSY), 72);
    HFONT font = CreateFontA(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                             CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, DIALOG_FONT_FACE);
    HGDIOBJ old = SelectObject(dc, font);
    SIZE extent = {0, 0};
    GetTextExtentPoint32A(dc, text, length, &extent);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    DeleteObject(font);
    RECT client;
    GetClientRect(control, &client);
    PrintHex("text", text, length);
    printf("font_height=%d\n", height);
    printf("extent=%ld,%ld\n", extent.cx, extent.cy);
    printf("client=%ld,%ld\n", client.right - client.left, client.bottom - client.top);
    return 0;
}

// The cursor that the program's thread shows, read by sharing its input state
// (AttachThreadInput). Unless --stay is given, the pointer is put over the
// main window first; with it, the pointer stays where it is, so that nothing
// makes the window set its class's cursor again. Wine hands another process's
// cursor out as a handle of that process, so the handle is only good for
// comparing with other readings of the same run. Waits (up to the time-out)
// until there is a cursor at all.
static int CommandCursor(int argc, char** argv)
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
static int CommandFocus(int argc, char** argv)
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

// The main window's class as the program registered it, read in the program.
static int CommandClass(int, char**)
{
    HWND window = WaitMainWindow(DEFAULT_TIMEOUT_MS, 0);
    if (window == nullptr) {
        return Fail("no main window");
    }
    Probe probe;
    DWORD style = 0, classExtra = 0, windowExtra = 0, background = 0, menu = 0, icon = 0, cursor = 0;
    int ok = OpenProbe(window, &probe) && ProbeClassLong(&probe, window, GCL_STYLE, &style) &&
             ProbeClassLong(&probe, window, GCL_CBCLSEXTRA, &classExtra) &&
             ProbeClassLong(&probe, window, GCL_CBWNDEXTRA, &windowExtra) &&
             ProbeClassLong(&probe, window, GCL_HBRBACKGROUND, &background) &&
             ProbeClassLong(&probe, window, GCL_MENUNAME, &menu) && ProbeClassLong(&probe, window, GCL_HICON, &icon) &&
             ProbeClassLong(&probe, window, GCL_HCURSOR, &cursor);
    if (ok) {
        printf("style=%lu\n", style);
        printf("cls_extra=%lu\n", classExtra);
        printf("wnd_extra=%lu\n", windowExtra);
        printf("background=%lu\n", background);
        printf("menu=%lu\n", menu);
        printf("icon=%s\n", SystemImageName(&probe, icon, "ProbeSystemIcon", SystemIcons, ARRAYSIZE(SystemIcons)));
        printf("cursor=%s\n",
               SystemImageName(&probe, cursor, "ProbeSystemCursor", SystemCursors, ARRAYSIZE(SystemCursors)));
    }
    CloseProbe(&probe);
    return ok ? 0 : Fail("the probe could not be run in the program");
}

// What the program handed to GetSaveFileNameA and GetNextDlgTabItem, as the
// probe's watchers noted it in the program; the first run sets them up, so
// only the calls after it count.
static int CommandCalls(int, char**)
{
    HWND window = WaitMainWindow(DEFAULT_TIMEOUT_MS, 0);
    if (window == nullptr) {
        return Fail("no main window");
    }
    Probe probe;
    DWORD address = 0;
    ProbeCallRecord record;
    memset(&record, 0, sizeof(record));
    int ok = OpenProbe(window, &probe) && CallProbe(&probe, "ProbeWatchCalls", nullptr, &address) && address != 0 &&
             ReadProcessMemory(probe.process, reinterpret_cast<LPCVOID>(static_cast<UINT_PTR>(address)), &record,
                               sizeof(record), nullptr);
    CloseProbe(&probe);
    if (!ok) {
        return Fail("the probe could not watch the program's calls");
    }
    record.initialDir[sizeof(record.initialDir) - 1] = 0;
    printf("save_dialogs=%ld\n", record.saveDialogs);
    printf("initial_dir_given=%ld\n", record.initialDirGiven);
    PrintHex("initial_dir", record.initialDir, static_cast<int>(strlen(record.initialDir)));
    printf("tab_searches=%ld\n", record.tabSearches);
    char name[32];
    WindowName(window, record.tabDialog, name, sizeof(name));
    printf("tab_dialog=%s\n", name);
    WindowName(window, record.tabStart, name, sizeof(name));
    printf("tab_start=%s\n", name);
    printf("tab_previous=%ld\n", record.tabPrevious);
    WindowName(window, record.tabFound, name, sizeof(name));
    printf("tab_found=%s\n", name);
    return 0;
}

static int CommandHold(int argc, char** argv)
{
    if (argc < 3) {
        return 1;
    }
    DWORD seconds = argc > 3 ? static_cast<DWORD>(strtoul(argv[3], nullptr, 10)) : 60;
    HANDLE file = CreateFileA(argv[2], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        printf("error_code=%lu\n", GetLastError());
        return Fail("cannot open the file");
    }
    printf("held=1\n");
    fflush(stdout);
    Sleep(seconds * 1000);
    CloseHandle(file);
    printf("released=1\n");
    return 0;
}

// Every command: its name, its arguments and what it does, for the dispatch
// and the usage text alike.
struct Verb {
    const char* name;
    const char* arguments;
    const char* summary;
    int (*run)(int argc, char** argv);
};

static const Verb Verbs[] = {
    {"wait-window", "[ms]", "wait until the main window is visible", CommandWaitWindow},
    {"watch-window", "[ms]", "print watching=1, then visible=1 as soon as it is", CommandWatchWindow},
    {"visible", "", "whether the main window exists and is visible", CommandVisible},
    {"list", "[ms]", "drive list: count, cursel, items, field", CommandList},
    {"set-edit", "TEXT [ms]", "type TEXT into the drive list's field", CommandSetEdit},
    {"select", "INDEX [ms]", "CB_SETCURSEL on the drive list", CommandSelect},
    {"get-text", "[ID] [ms]", "text of a control (default the TOC box)", CommandGetText},
    {"click", "ID [ms]", "post BM_CLICK to a button, wait until handled", CommandClick},
    {"command", "ID [CODE]", "post WM_COMMAND with that id and code, wait until handled", CommandCommand},
    {"msgbox", "[ms]", "wait for a message box, print it (buttons, owner, icon), press OK", CommandMessageBox},
    {"dialogs", "", "list the top-level dialogs", CommandDialogs},
    {"saveas", "NAME [ms]", "fill in and confirm the Save As dialog", CommandSaveAs},
    {"saveas-cancel", "[ms]", "cancel the Save As dialog", CommandCancelSaveAs},
    {"saveas-info", "[ms]", "the Save As dialog's file types and read-only box", CommandSaveAsInfo},
    {"saveas-refused", "NAME [ms]", "confirm a name the dialog must refuse, print its complaint", CommandSaveAsRefused},
    {"close", "wmclose|sysclose|altf4 [ID]", "ask the main window to close; with ID, that command ahead and behind",
     CommandClose},
    {"rect", "[ID]", "screen rectangle and client size of the main window or a control", CommandRect},
    {"text-extent", "ID", "a control's text, measured in the dialog's font, and its client size", CommandTextExtent},
    {"cursor", "[--stay] [ms]", "the cursor the program shows over its window (a handle to compare)", CommandCursor},
    {"focus", "[ID|main|none] [ms]", "the control with the focus; with an argument, wait for it", CommandFocus},
    {"class", "", "the main window's class, read in the program", CommandClass},
    {"calls", "", "the Save As dialog's initial folder and the tab searches, noted in the program", CommandCalls},
    {"hold", "PATH [seconds]", "keep a file open without sharing", CommandHold},
};

static void Usage(void)
{
    fprintf(stderr, "usage: robot COMMAND [ARGS]\n");
    for (const Verb& verb : Verbs) {
        char call[64];
        snprintf(call, sizeof(call), "%s %s", verb.name, verb.arguments);
        fprintf(stderr, "  %-26s %s\n", call, verb.summary);
    }
}

int main(int argc, char** argv)
{
    int result = 1;
    for (const Verb& verb : Verbs) {
        if (argc >= 2 && strcmp(argv[1], verb.name) == 0) {
            result = verb.run(argc, argv);
            break;
        }
    }
    if (result == 1) {
        Usage();
    }
    fflush(stdout);
    return result;
}
