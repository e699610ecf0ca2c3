// Verbs of the drive list: reading it, typing into its field, selecting.
#include <cstdio>
#include <cstdlib>

#include "resource.h"
#include "robot_common.h"
#include "verbs.h"

int CommandList(int argc, char** argv)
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
    // With nothing selected CB_GETCURSEL answers CB_ERR, which the cast to int prints as
    // cursel=-1.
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
        // The length leaves out the terminator, hence the one extra WCHAR. The ANSI copy has two
        // bytes per character for double-byte code pages: length 3 gives 4 WCHARs and 8 bytes.
        WCHAR* wide = static_cast<WCHAR*>(calloc(length + 1, sizeof(WCHAR)));
        char* text = static_cast<char*>(calloc(length * 2 + 2, 1));
        DWORD_PTR got = 0;
        int ok = SendWide(combo, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(wide), &got);
        int bytes = 0;
        if (ok && static_cast<LRESULT>(got) != CB_ERR) {
            // Converts just the characters got, without a terminator, so the byte count must go
            // along to PrintHex.
            bytes = WideCharToMultiByte(CP_ACP, 0, wide, static_cast<int>(got), text,
                                        static_cast<int>(length * 2 + 1), nullptr, nullptr);
        }
        // Printing and freeing come before the check of ok, so a failed read still prints an empty
        // item and leaks neither buffer.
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
int CommandSetEdit(int argc, char** argv)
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
    // The field is a child window of the combo box, of class Edit; a plain drop-down list has none
    // and ends here.
    HWND edit = combo != nullptr ? FindWindowExA(combo, nullptr, "Edit", nullptr) : nullptr;
    if (edit == nullptr) {
        return Fail("no edit field in the drive list");
    }
    DWORD_PTR result = 0;
    PostedMarker marker;
    // Selects the whole text, so that the first typed character replaces it. This must come before
    // the typing. An empty argv[2] types nothing and leaves the old text in place.
    if (!Send(edit, EM_SETSEL, 0, -1, &result) || !PrepareMarker(window, &marker)) {
        return Fail("edit field does not answer");
    }
    for (const char* c = argv[2]; *c != 0; c++) {
        // Without the cast a signed char such as 0xE9 would be sign-extended to 0xFFFFFFE9. The 1
        // is the repeat count.
        PostMessageA(edit, WM_CHAR, static_cast<unsigned char>(*c), 1);
    }
    // The characters are only queued so far; reading the field before they are handled could show
    // half the text.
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

int CommandSelect(int argc, char** argv)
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
    // CB_SETCURSEL sends the parent no CBN_SELCHANGE, so this moves the selection without the
    // notice a user's choice gives. An index past the end, such as 3 in a list of three, clears
    // the selection and prints cursel=-1.
    if (combo == nullptr || !Send(combo, CB_SETCURSEL, static_cast<WPARAM>(atoi(argv[2])), 0, &result)) {
        return Fail("drive list does not answer");
    }
    printf("cursel=%d\n", static_cast<int>(result));
    return 0;
}
