// The drive list, filled once at start-up, and the "Get TOC Info" command.
#include "app.h"

#include "cdif.h"
#include "drive_label.h"
#include "resource.h"
#include "toc_report.h"

#define NAME_BUFFER_SIZE 200

// Adds one label per device, in device order, and selects the first.
static void FillDriveList(HWND window, int count)
{
    char name[NAME_BUFFER_SIZE];
    char label[DRIVE_LABEL_SIZE];
    for (int i = 0; i < count; i++) {
        CDIF_SelectDevice(i);
        // A device that cannot be asked leaves the buffer alone: never show another's name.
        name[0] = 0;
        CDIF_GetDeviceName(name, sizeof(name));
        FormatDriveLabel(label, i + 1, name);
        SendDlgItemMessageA(window, IDC_DRIVE_LIST, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(label));
    }
    SendDlgItemMessageA(window, IDC_DRIVE_LIST, CB_SETCURSEL, 0, 0);
}

int OnInitMainDialog(HWND window)
{
    // Asking every drive may take seconds: the hourglass until the list is filled,
    // and back before any message box.
    HCURSOR previous = SetCursor(LoadCursorA(nullptr, IDC_WAIT));
    int started = CDIF_Init();
    int count = started ? CDIF_GetDeviceCount() : 0;
    if (count > 0) {
        FillDriveList(window, count);
    }
    // At start-up there is often no cursor before the hourglass; none would
    // hide the pointer until the mouse moves, so the arrow comes back then.
    SetCursor(previous != nullptr ? previous : LoadCursorA(nullptr, IDC_ARROW));
    if (!started) {
        MessageBoxA(window, "Failed initializing ASPI layer.", "Initialization Error", MB_OK);
        return 0;
    }
    if (count == 0) {
        MessageBoxA(window, "No CD-ROM devices detected.", "Error", MB_OK);
        return 0;
    }
    return 1;
}

void OnGetTocInfo(HWND window)
{
    // The list sorts its labels by their two-digit number, so a position is a device index;
    // CB_ERR (-1) is rejected by the selection like any index out of range.
    int position = static_cast<int>(SendDlgItemMessageA(window, IDC_DRIVE_LIST, CB_GETCURSEL, 0, 0));
    HCURSOR previous = SetCursor(LoadCursorA(nullptr, IDC_WAIT));
    if (CDIF_SelectDevice(position)) {
        BuildTocReport();
    } else {
        TocDisplayText[0] = 0;
    }
    SetCursor(previous);
    SetDlgItemTextA(window, IDC_TOC_TEXT, TocDisplayText);
}
