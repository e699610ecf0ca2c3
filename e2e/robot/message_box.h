// What a message box shows, and dismissing it.
#ifndef OMBRIX_ROBOT_MESSAGE_BOX_H
#define OMBRIX_ROBOT_MESSAGE_BOX_H

#include <windows.h>

// Prints caption, text, the ids of its buttons, its owner and its icon.
void PrintMessageBox(HWND box);
// Presses OK and waits until the box is gone: 0, or Fail's exit code.
int DismissMessageBox(HWND box);

#endif
