// The USER32 beliefs behind the main window's keys, on a dialog made as the
// main window is: from a template that names a private class, whose window
// procedure hands everything to DefWindowProcA, with the main dialog's
// controls in its tab order (three buttons, a label that starts a second
// group, the report's box, the drop-down drive list), and the keys that the
// message loop passes through IsDialogMessageA.
#include "win32_beliefs.h"

#define FIRST_BUTTON_ID 101
#define BUTTONS 3
#define LABEL_ID 104
#define REPORT_ID 105
#define DRIVE_LIST_ID 106
#define NO_MESSAGE_YET 0xFFFFFFFFu

// The last WM_NEXTDLGCTL that reached the window.
static DWORD nextControlCount;
static WPARAM nextControlWParam;
static LPARAM nextControlLParam;

static LRESULT CALLBACK BeliefWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NEXTDLGCTL) {
        nextControlCount++;
        nextControlWParam = wParam;
        nextControlLParam = lParam;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// A dialog template in memory, built as the resource compiler lays one out:
// words, DWORDs low word first, strings as UTF-16 with their zero, every
// control on a 4-byte boundary.
#define TEMPLATE_WORDS 512
#define CONTROL_CLASS_BUTTON 0x0080
#define CONTROL_CLASS_EDIT 0x0081
#define CONTROL_CLASS_STATIC 0x0082
#define CONTROL_CLASS_COMBOBOX 0x0085

static WORD dialogTemplate[TEMPLATE_WORDS] __attribute__((aligned(4)));
static int templateWords;

static void PutWord(WORD value)
{
    dialogTemplate[templateWords++] = value;
}

static void PutDword(DWORD value)
{
    PutWord(LOWORD(value));
    PutWord(HIWORD(value));
}

static void PutText(const char* text)
{
    for (; *text != 0; text++) {
        PutWord(static_cast<WORD>(static_cast<unsigned char>(*text)));
    }
    PutWord(0);
}

static void PutControl(DWORD style, int y, WORD id, WORD classAtom)
{
    if (templateWords % 2 != 0) {
        PutWord(0);
    }
    PutDword(WS_CHILD | WS_VISIBLE | style);
    PutDword(0);
    PutWord(7);
    PutWord(static_cast<WORD>(y));
    PutWord(140);
    PutWord(14);
    PutWord(id);
    PutWord(0xFFFF);
    PutWord(classAtom);
    PutText("");
    PutWord(0);
}

// The main dialog's controls in its order, under the given class.
static void BuildTemplate(const char* className)
{
    templateWords = 0;
    PutDword(WS_POPUP | WS_CAPTION | WS_SYSMENU);
    PutDword(0);
    PutWord(BUTTONS + 3);
    PutWord(0);
    PutWord(0);
    PutWord(160);
    PutWord(150);
    PutWord(0);
    PutText(className);
    PutText("Win32 beliefs");
    for (int i = 0; i < BUTTONS; i++) {
        PutControl(WS_TABSTOP | BS_PUSHBUTTON, 5 + 16 * i, static_cast<WORD>(FIRST_BUTTON_ID + i),
                   CONTROL_CLASS_BUTTON);
    }
    PutControl(WS_GROUP | SS_LEFT, 55, LABEL_ID, CONTROL_CLASS_STATIC);
    PutControl(WS_BORDER | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_WANTRETURN, 70, REPORT_ID,
               CONTROL_CLASS_EDIT);
    PutControl(WS_VSCROLL | WS_TABSTOP | CBS_DROPDOWN | CBS_SORT, 90, DRIVE_LIST_ID, CONTROL_CLASS_COMBOBOX);
}

// A key press as the message loop gets it, handed to IsDialogMessageA with
// Shift up or down.
static BOOL PressKey(HWND dialog, UINT key, int shift)
{
    BYTE keys[256];
    GetKeyboardState(keys);
    keys[VK_SHIFT] = static_cast<BYTE>(shift ? 0x80 : 0);
    SetKeyboardState(keys);
    MSG msg = {};
    msg.hwnd = GetFocus();
    msg.message = WM_KEYDOWN;
    msg.wParam = key;
    msg.lParam = 1;
    nextControlCount = 0;
    nextControlWParam = NO_MESSAGE_YET;
    nextControlLParam = static_cast<LPARAM>(NO_MESSAGE_YET);
    BOOL taken = IsDialogMessageA(dialog, &msg);
    keys[VK_SHIFT] = 0;
    SetKeyboardState(keys);
    return taken;
}

void Beliefs_DialogKeys(HINSTANCE instance)
{
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = BeliefWindowProc;
    windowClass.cbWndExtra = DLGWINDOWEXTRA;
    windowClass.hInstance = instance;
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = "Win32BeliefsDialog";
    Belief(RegisterClassA(&windowClass) != 0, "RegisterClassA registers the private class");
    BuildTemplate(windowClass.lpszClassName);
    // As WinMain makes the main window: the class's procedure gets every
    // message, and is never called as the dialog procedure.
    HWND dialog = CreateDialogIndirectParamA(
        instance, reinterpret_cast<LPCDLGTEMPLATEA>(dialogTemplate), nullptr,
        reinterpret_cast<DLGPROC>(reinterpret_cast<void (*)(void)>(BeliefWindowProc)), 0);
    Belief(dialog != nullptr, "CreateDialogIndirectParamA makes the dialog of the private class");
    if (dialog == nullptr) {
        UnregisterClassA(windowClass.lpszClassName, instance);
        return;
    }
    HWND buttons[BUTTONS];
    for (int i = 0; i < BUTTONS; i++) {
        buttons[i] = GetDlgItem(dialog, FIRST_BUTTON_ID + i);
    }
    HWND driveList = GetDlgItem(dialog, DRIVE_LIST_ID);
    ShowWindow(dialog, SW_SHOW);
    SetForegroundWindow(dialog);

    HWND inner = FindWindowExA(driveList, nullptr, "Edit", nullptr);
    Belief(inner != nullptr, "a drop-down combo box holds an edit control");
    SetFocus(inner);
    Belief(inner != nullptr && GetFocus() == inner, "SetFocus gives the combo box's edit the focus");

    Belief(GetNextDlgTabItem(dialog, inner, FALSE) == buttons[0],
           "GetNextDlgTabItem from the combo box's edit, forward, wraps to the first button");
    Belief(GetNextDlgTabItem(dialog, inner, TRUE) == buttons[BUTTONS - 1],
           "GetNextDlgTabItem from the combo box's edit, backward, gives the last button");
    Belief(GetNextDlgTabItem(dialog, buttons[BUTTONS - 1], FALSE) == driveList,
           "GetNextDlgTabItem from the last button, forward, gives the combo box, past the controls without a tab stop");

    BOOL taken = PressKey(dialog, VK_TAB, 0);
    Belief(taken && nextControlCount == 1 && nextControlWParam == 0 && nextControlLParam == 0,
           "IsDialogMessageA takes Tab in the combo box's edit and sends the window WM_NEXTDLGCTL (0, 0)");
    Belief(GetFocus() == inner, "DefWindowProcA leaves the focus where it was on WM_NEXTDLGCTL");

    taken = PressKey(dialog, VK_TAB, 1);
    // Wine sends the Shift key's state bit, 0x8000.
    Belief(taken && nextControlCount == 1 && nextControlWParam != 0 && nextControlLParam == 0,
           "IsDialogMessageA takes Shift+Tab and sends WM_NEXTDLGCTL (nonzero, 0)");

    SetFocus(buttons[0]);
    taken = PressKey(dialog, VK_DOWN, 0);
    Belief(taken && nextControlCount == 1 && nextControlWParam == reinterpret_cast<WPARAM>(buttons[1]) &&
               nextControlLParam == 1,
           "IsDialogMessageA takes Down on the first button and sends WM_NEXTDLGCTL (the second button, 1)");

    DestroyWindow(dialog);
    UnregisterClassA(windowClass.lpszClassName, instance);
}
