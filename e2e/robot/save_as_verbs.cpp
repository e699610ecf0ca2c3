// Verbs of the Save As dialog: filling it in, cancelling it, reading it, and its complaints.
#include <windows.h>
#include <dlgs.h>

#include <cstdio>

#include "message_box.h"
#include "robot_common.h"
#include "verbs.h"

// The verbs here share one path: wait for a visible dialog with this title, reach its controls by
// id and class, then fill in, press or read them. The title is compared with strcmp, so a
// difference in case or spacing makes the wait run to its time-out.
#define SAVE_TITLE "Save TOC data to text file"
// The Save As dialog: file name (cmb13), file types (cmb1), read-only box (chx1).
#define FILE_NAME_ID cmb13
#define FILE_TYPES_ID cmb1
#define READ_ONLY_ID chx1

// Returns 1 for a missing file name, 2 through Fail and 0 once the dialog is gone; it does not
// check that a file was written.
int CommandSaveAs(int argc, char** argv)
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
    // Sent rather than posted, so the name is in the field before the click on OK is posted.
    if (!Send(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(argv[2]), &result)) {
        return Fail("file name field does not answer");
    }
    PressButton(dialog, IDOK);
    // This wait has its own 20000 ms, apart from the time-out argument. Anything that keeps the
    // dialog open, such as a question box, ends here, and the listing shows it.
    if (!WaitGone(dialog, DEFAULT_TIMEOUT_MS)) {
        ListDialogs();
        return Fail("Save As dialog did not close on OK");
    }
    printf("confirmed=1\n");
    return 0;
}

int CommandCancelSaveAs(int argc, char** argv)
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
int CommandSaveAsInfo(int argc, char** argv)
{
    HWND dialog = WaitDialog(0, SAVE_TITLE, TimeoutArgument(argc, argv, 2));
    if (dialog == nullptr) {
        ListDialogs();
        return Fail("no Save As dialog before the time-out");
    }
    HWND types = FindDescendant(dialog, FILE_TYPES_ID, "ComboBox");
    DWORD processId = 0;
    GetWindowThreadProcessId(dialog, &processId);
    // Reading the patterns needs this handle; each return below has to close it.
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
        // CB_GETLBTEXT takes no buffer size, so the length is checked first: 255 characters fit
        // with their NUL, 256 are refused. CB_ERR, seen as an unsigned number, is refused too.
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
        // Single reads never go past the NUL into memory that may not be readable; the third
        // character comes from data + 4. A failed read ends the pattern like a NUL, and 255
        // characters are the limit.
        while (patternLength < static_cast<int>(ARRAYSIZE(wide)) - 1 &&
               ReadProcessMemory(process, reinterpret_cast<LPCVOID>(data + patternLength * sizeof(WCHAR)),
                                 &character, sizeof(character), nullptr) &&
               character != 0) {
            wide[patternLength++] = character;
        }
        // For "*.txt" patternLength is 5 and the line is pattern=2a2e747874; with length 0 the
        // conversion returns 0 and the value stays empty.
        bytes = WideCharToMultiByte(CP_ACP, 0, wide, patternLength, text, sizeof(text), nullptr, nullptr);
        PrintHex("pattern", text, bytes);
    }
    CloseHandle(process);
    HWND readOnly = FindDescendant(dialog, READ_ONLY_ID, "Button");
    // A missing box and a hidden one both print 0.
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
    // The owner test passes over message boxes that belong to other windows, the main window
    // included.
    if (GetWindow(window, GW_OWNER) == search->owner && IsWindowVisible(window) && IsMessageBox(window)) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

// Types a name that the Save As dialog must refuse, confirms it, and expects
// the dialog's own complaint: a message box owned by the dialog, which is
// printed and dismissed, after which the dialog must still be open.
int CommandSaveAsRefused(int argc, char** argv)
{
    if (argc < 3) {
        return 1;
    }
    // Used twice in full: for the dialog to appear, then afresh for its complaint.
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
        // Tested before the time-out, so an accepted name is reported at once as its own failure.
        if (!IsWindow(dialog)) {
            return Fail("the Save As dialog took the name");
        }
        if (GetTickCount() - start >= timeoutMs) {
            ListDialogs();
            return Fail("no complaint of the Save As dialog before the time-out");
        }
        Sleep(POLL_MS);
        // A box found in the last round still counts, since the loop condition is tested before
        // the time-out.
        EnumWindows(FindOwnedMessageBoxProc, reinterpret_cast<LPARAM>(&search));
    }
    // Printed first, while the box still exists to be read.
    PrintMessageBox(search.found);
    int dismissed = DismissMessageBox(search.found);
    if (dismissed != 0) {
        return dismissed;
    }
    // A closed dialog prints 0 but the verb still returns 0, so the caller has to read this value.
    printf("still_open=%d\n", IsWindow(dialog) && IsWindowVisible(dialog));
    return 0;
}
