// Verbs that press a button or post a command, and wait until the program has handled it.
#include <cstdio>
#include <cstdlib>

#include "robot_common.h"
#include "verbs.h"

// The same time-out goes to both waits, for the window and for the handling, so a run can last
// about twice as long.
int CommandClick(int argc, char** argv)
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
    // Posted, not sent: the call returns at once, even if the click opens a modal box. So
    // clicked=1 comes before the program need have seen the message.
    PostMessageA(button, BM_CLICK, 0, 0);
    printf("clicked=1\n");
    if (!WaitPostedHandled(&marker, TimeoutArgument(argc, argv, 3))) {
        return Fail("the click was not handled before the time-out");
    }
    printf("handled=1\n");
    return 0;
}

int CommandCommand(int argc, char** argv)
{
    if (argc < 3) {
        return 1;
    }
    HWND window = WaitMainWindow(DEFAULT_TIMEOUT_MS, 0);
    if (window == nullptr) {
        return Fail("no main window");
    }
    WORD id = static_cast<WORD>(strtoul(argv[2], nullptr, 0));
    // Base 0 takes 0x10 as 16 and 010 as 8; the cast keeps the low 16 bits. Without argv[3] the
    // code is 0, as for a menu item or BN_CLICKED.
    WORD code = argc > 3 ? static_cast<WORD>(strtoul(argv[3], nullptr, 0)) : 0;
    PostedMarker marker;
    if (!PrepareMarker(window, &marker)) {
        return Fail("text box does not answer");
    }
    // The id goes in the low word and the code in the high one: id 5 with code 1 gives 0x10005.
    PostMessageA(window, WM_COMMAND, MAKEWPARAM(id, code), 0);
    printf("posted=1\n");
    if (!WaitPostedHandled(&marker, DEFAULT_TIMEOUT_MS)) {
        return Fail("the command was not handled before the time-out");
    }
    printf("handled=1\n");
    return 0;
}
