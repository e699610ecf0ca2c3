// Every verb of the robot: each takes main's arguments (argv[1] is the verb)
// and returns the exit code: 0 done, 1 bad usage, 2 failed (Fail).
#ifndef OMBRIX_ROBOT_VERBS_H
#define OMBRIX_ROBOT_VERBS_H

// window_verbs.cpp
int CommandWaitWindow(int argc, char** argv);
int CommandWatchWindow(int argc, char** argv);
int CommandVisible(int argc, char** argv);
int CommandRect(int argc, char** argv);
int CommandClose(int argc, char** argv);

// drive_list_verbs.cpp
int CommandList(int argc, char** argv);
int CommandSetEdit(int argc, char** argv);
int CommandSelect(int argc, char** argv);

// text_verbs.cpp
int CommandGetText(int argc, char** argv);
int CommandTextExtent(int argc, char** argv);

// button_verbs.cpp
int CommandClick(int argc, char** argv);
int CommandCommand(int argc, char** argv);

// message_box_verbs.cpp
int CommandMessageBox(int argc, char** argv);
int CommandDialogs(int argc, char** argv);

// save_as_verbs.cpp
int CommandSaveAs(int argc, char** argv);
int CommandCancelSaveAs(int argc, char** argv);
int CommandSaveAsInfo(int argc, char** argv);
int CommandSaveAsRefused(int argc, char** argv);

// cursor_focus_verbs.cpp
int CommandCursor(int argc, char** argv);
int CommandFocus(int argc, char** argv);

// probe_verbs.cpp
int CommandClass(int argc, char** argv);
int CommandCalls(int argc, char** argv);

// file_verbs.cpp
int CommandHold(int argc, char** argv);

#endif
