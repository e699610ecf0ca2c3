// What a message box shows, and dismissing it: for the message box verbs and
// for the Save As dialog's complaints alike.
#include "message_box.h"

#include <dlgs.h>

#include <cstdio>
#include <cstring>

#include "probe_runner.h"
#include "robot_common.h"

// Wine's message box: the icon is the Static stc1.
#define MESSAGE_ICON_ID stc1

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
void PrintMessageBox(HWND box)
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
        name = OpenProbe(box, &probe) ? SystemIconName(&probe, static_cast<DWORD>(icon)) : "unknown";
        CloseProbe(&probe);
    }
    printf("icon=%s\n", name);
}

int DismissMessageBox(HWND box)
{
    PressButton(box, IDOK);
    if (!WaitGone(box, DEFAULT_TIMEOUT_MS)) {
        return Fail("message box did not close on OK");
    }
    printf("dismissed=1\n");
    return 0;
}
