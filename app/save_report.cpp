// The "Save TOC Info" command and the file dialog it asks with.
#include "app.h"

#include "toc_file.h"
#include "toc_report.h"

#include <cstring>

char LastSavePath[SAVE_PATH_SIZE];

static const char SaveFilter[] = "TOC files\0*.txt\0";

typedef BOOL(WINAPI* FileDialogProc)(LPOPENFILENAMEA);

// The file dialogs are loaded when first wanted, not imported: an import
// would load comdlg32 and the shell libraries behind it at every start.
// Once loaded, the library stays for the life of the process.
static FileDialogProc FindFileDialog(int save)
{
    static HMODULE library;
    if (library == nullptr) {
        library = LoadLibraryA("comdlg32.dll");
        if (library == nullptr) {
            return nullptr;
        }
    }
    return reinterpret_cast<FileDialogProc>(
        reinterpret_cast<void*>(GetProcAddress(library, save ? "GetSaveFileNameA" : "GetOpenFileNameA")));
}

int PromptFileName(HWND owner, const char* title, char* path, const char* filter, int save)
{
    OPENFILENAMEA dialog;
    char fileName[SAVE_PATH_SIZE];
    memset(&dialog, 0, sizeof(dialog));
    fileName[0] = 0;

    dialog.lStructSize = OPENFILENAME_SIZE_VERSION_400A;
    dialog.hwndOwner = owner;
    dialog.hInstance = AppInstance;
    dialog.lpstrFilter = filter;
    dialog.nFilterIndex = 0;
    dialog.lpstrFile = fileName;
    dialog.nMaxFile = sizeof(fileName) - 1;
    dialog.lpstrInitialDir = path;
    dialog.lpstrTitle = title;
    dialog.Flags = save ? (OFN_PATHMUSTEXIST | OFN_HIDEREADONLY) : (OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST);
    dialog.lpstrDefExt = "txt";

    FileDialogProc showDialog = FindFileDialog(save);
    if (showDialog == nullptr || showDialog(&dialog) != 1) {
        return 0;
    }
    lstrcpynA(path, fileName, SAVE_PATH_SIZE);
    return 1;
}

int OnSaveTocInfo(HWND window)
{
    if (TocDisplayText[0] == 0) {
        MessageBoxA(window, "There is no TOC data to save.", "Error", MB_OK);
        return 0;
    }
    if (!PromptFileName(window, "Save TOC data to text file", LastSavePath, SaveFilter, 1)) {
        return 0;
    }
    int count = 0;
    int opened = WriteTocFile(LastSavePath, &count);
    if (!opened || count <= 0) {
        MessageBoxA(window, "Failure to save TOC. No bytes written...", "Error", MB_OK);
        return opened;
    }
    char text[256];
    wsprintfA(text, "TOC saved! %d bytes written.", count);
    MessageBoxA(window, text, "Success", MB_OK);
    return 1;
}
