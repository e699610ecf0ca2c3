// The main window: process entry, the main dialog and its commands.
#ifndef OMBRIX_APP_H
#define OMBRIX_APP_H

#include "win32_surface.h"

#define SAVE_PATH_SIZE 260

extern HINSTANCE AppInstance;
extern HWND MainDialogWindow;
extern char LastSavePath[SAVE_PATH_SIZE];

LRESULT CALLBACK MainWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

int OnInitMainDialog(HWND window);
void OnGetTocInfo(HWND window);
int OnSaveTocInfo(HWND window);
int PromptFileName(HWND owner, const char* title, char* path, const char* filter, int save);

#endif
