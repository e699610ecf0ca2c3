// What every verb of the robot uses: sending to the program's windows,
// finding its main window and the top-level dialogs, waiting, and printing.
#ifndef OMBRIX_ROBOT_COMMON_H
#define OMBRIX_ROBOT_COMMON_H

#include <windows.h>

#include <cstddef>

// Wine's message box: the text is the Static 0xFFFF.
#define MESSAGE_TEXT_ID 0xFFFF
#define DEFAULT_TIMEOUT_MS 20000
#define POLL_MS 50
#define SEND_TIMEOUT_MS 5000
#define TEXT_CAPACITY 70000

void PrintHex(const char* key, const char* bytes, int length);
int Fail(const char* message);
DWORD TimeoutArgument(int argc, char** argv, int index);

int Send(HWND window, UINT message, WPARAM wParam, LPARAM lParam, DWORD_PTR* result);
int SendWide(HWND window, UINT message, WPARAM wParam, LPARAM lParam, DWORD_PTR* result);
int WindowText(HWND window, char* text, int capacity);
int ClassIs(HWND window, const char* name);

HWND FindMainWindow(void);
HWND WaitMainWindow(DWORD timeoutMs, int mustBeVisible);

HWND FindDescendant(HWND parent, int id, const char* className);
int IsMessageBox(HWND window);
void ListDialogs(void);
HWND WaitDialog(int wantMessageBox, const char* title, DWORD timeoutMs);
int WaitGone(HWND window, DWORD timeoutMs);
void PressButton(HWND dialog, int id);

// Posted messages of one thread are handled in order, so a marker posted
// after an action has been handled once the action has: the marker is a
// change of the text box's input limit, which nothing else touches and which
// the program's own SetDlgItemTextA ignores. Taken before the action is
// posted, since the action may end the program.
struct PostedMarker {
    HWND edit;
    DWORD_PTR value;
};

int PrepareMarker(HWND window, PostedMarker* marker);
int WaitPostedHandled(const PostedMarker* marker, DWORD timeoutMs);

void WindowName(HWND window, HWND named, char* name, size_t size);

#endif
