// Process entry and the main dialog's window procedure.
#include "app.h"

#include "cdif.h"
#include "resource.h"

HINSTANCE AppInstance;
HWND MainDialogWindow;

static void ShutdownCdInterface(void)
{
    CDIF_Shutdown();
}

// The dialog's own control that holds the focus, or none. A drop-down combo
// box holds it in its edit, a window within the control.
static HWND FocusedControl(HWND window)
{
    HWND focus = GetFocus();
    if (!IsChild(window, focus)) {
        return nullptr;
    }
    while (GetParent(focus) != window) {
        focus = GetParent(focus);
    }
    return focus;
}

// Tab, Shift+Tab and the arrow keys reach the dialog as WM_NEXTDLGCTL from
// IsDialogMessageA; only the dialog manager's default processing, which this
// window never gets, would move the focus. No button becomes the default one.
// The next tab stop is searched from a control of the dialog, never from a
// window within one.
static void OnNextDialogControl(HWND window, WPARAM wParam, LPARAM lParam)
{
    HWND next = LOWORD(lParam) != 0 ? reinterpret_cast<HWND>(wParam)
                                    : GetNextDlgTabItem(window, FocusedControl(window), wParam != 0);
    if (next != nullptr) {
        SetFocus(next);
    }
}

LRESULT CALLBACK MainWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        OnInitMainDialog(window);
        return 0;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDC_GET_TOC:
            OnGetTocInfo(window);
            return 0;
        case IDC_SAVE_TOC:
            OnSaveTocInfo(window);
            return 0;
        case IDC_EXIT:
            DestroyWindow(window);
            return 0;
        default:
            break;
        }
        break;
    case WM_NEXTDLGCTL:
        OnNextDialogControl(window, wParam, lParam);
        return 0;
    case WM_CLOSE:
        // Posted, so that what is already queued is handled before the window goes.
        PostMessageA(window, WM_COMMAND, IDC_EXIT, 0);
        return 0;
    case WM_DESTROY:
        ShutdownCdInterface();
        PostQuitMessage(0);
        return 0;
    default:
        break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// NOLINTNEXTLINE(readability-non-const-parameter): the signature of the entry point is the platform's
int WINAPI WinMain(HINSTANCE instance, HINSTANCE previousInstance, LPSTR commandLine, int showCommand)
{
    (void)previousInstance;
    (void)commandLine;
    AppInstance = instance;

    WNDCLASSA windowClass = {};
    windowClass.style = 0;
    windowClass.lpfnWndProc = MainWndProc;
    windowClass.cbClsExtra = 0;
    windowClass.cbWndExtra = DLGWINDOWEXTRA;
    windowClass.hInstance = AppInstance;
    windowClass.hIcon = LoadIconA(nullptr, IDI_APPLICATION);
    windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszMenuName = nullptr;
    windowClass.lpszClassName = "OmbrixClass";
    if (RegisterClassA(&windowClass) == 0) {
        MessageBoxA(nullptr, "Failed registering window class.", "Ombrix", MB_ICONERROR);
        return 0;
    }

    // The class's window procedure receives every message; it never hands one
    // to DefDlgProcA, so it is never called in its role as dialog procedure.
    MainDialogWindow = CreateDialogParamA(AppInstance, MAKEINTRESOURCEA(IDD_MAIN), nullptr,
                                          reinterpret_cast<DLGPROC>(reinterpret_cast<void (*)(void)>(MainWndProc)), 0);
    if (MainDialogWindow == nullptr) {
        MessageBoxA(nullptr, "Failed creating main window.", "Ombrix", MB_ICONERROR);
        return 0;
    }
    ShowWindow(MainDialogWindow, showCommand);
    UpdateWindow(MainDialogWindow);

    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0)) {
        if (!IsDialogMessageA(MainDialogWindow, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
    return static_cast<int>(msg.wParam);
}
