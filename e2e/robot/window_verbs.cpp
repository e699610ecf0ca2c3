// Verbs of the main window: waiting for it, whether it shows, where it stands, closing it.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "robot_common.h"
#include "verbs.h"

int CommandWaitWindow(int argc, char** argv)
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
int CommandWatchWindow(int argc, char** argv)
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

int CommandVisible(int, char**)
{
    HWND window = FindMainWindow();
    printf("exists=%d\n", window != nullptr);
    printf("visible=%d\n", window != nullptr && IsWindowVisible(window));
    return 0;
}

// Without an id the main window's screen rectangle; with one, that control's,
// and the size of its client area.
int CommandRect(int argc, char** argv)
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

int CommandClose(int argc, char** argv)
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
