// Verbs of a control's text: reading it, and measuring it as the dialog draws it.
#include <cstdio>
#include <cstdlib>

#include "resource.h"
#include "robot_common.h"
#include "verbs.h"

#define DIALOG_FONT_POINTS 9
#define DIALOG_FONT_FACE "MS Shell Dlg"

int CommandGetText(int argc, char** argv)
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

// The extent of a control's text in the dialog's font, and the control's
// client size. Under Wine WM_GETFONT does not cross processes (the send
// fails), so the robot makes the font that the template asks for, 9 points of
// "MS Shell Dlg" at the screen's DPI, as the dialog manager does.
int CommandTextExtent(int argc, char** argv)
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
