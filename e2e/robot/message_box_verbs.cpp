// Verbs of the top-level dialogs: a message box read and dismissed, and the list of them all.
#include <cstdio>

#include "message_box.h"
#include "robot_common.h"
#include "verbs.h"

int CommandMessageBox(int argc, char** argv)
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

int CommandDialogs(int, char**)
{
    ListDialogs();
    printf("end=1\n");
    return 0;
}
