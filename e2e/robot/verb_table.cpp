// Reads and drives Ombrix's main dialog from another process, through window
// messages, one action per run. Results go to standard output as key=value
// lines; texts are printed as base16 of their bytes so that CR, LF and TAB
// survive. Every wait has a time-out (milliseconds, the last argument where a
// command takes one). Exit code 0 on success, 1 on bad usage, 2 when the
// expected window did not come or an action failed.
//
// The verbs themselves live in the *_verbs.cpp files, by area.
#include <cstdio>
#include <cstring>

#include "verbs.h"

// Every command: its name, its arguments and what it does, for the dispatch
// and the usage text alike.
struct Verb {
    const char* name;
    const char* arguments;
    const char* summary;
    int (*run)(int argc, char** argv);
};

static const Verb Verbs[] = {
    {"wait-window", "[ms]", "wait until the main window is visible", CommandWaitWindow},
    {"watch-window", "[ms]", "print watching=1, then visible=1 as soon as it is", CommandWatchWindow},
    {"visible", "", "whether the main window exists and is visible", CommandVisible},
    {"list", "[ms]", "drive list: count, cursel, items, field", CommandList},
    {"set-edit", "TEXT [ms]", "type TEXT into the drive list's field", CommandSetEdit},
    {"select", "INDEX [ms]", "CB_SETCURSEL on the drive list", CommandSelect},
    {"get-text", "[ID] [ms]", "text of a control (default the TOC box)", CommandGetText},
    {"click", "ID [ms]", "post BM_CLICK to a button, wait until handled", CommandClick},
    {"command", "ID [CODE]", "post WM_COMMAND with that id and code, wait until handled", CommandCommand},
    {"msgbox", "[ms]", "wait for a message box, print it (buttons, owner, icon), press OK", CommandMessageBox},
    {"dialogs", "", "list the top-level dialogs", CommandDialogs},
    {"saveas", "NAME [ms]", "fill in and confirm the Save As dialog", CommandSaveAs},
    {"saveas-cancel", "[ms]", "cancel the Save As dialog", CommandCancelSaveAs},
    {"saveas-info", "[ms]", "the Save As dialog's file types and read-only box", CommandSaveAsInfo},
    {"saveas-refused", "NAME [ms]", "confirm a name the dialog must refuse, print its complaint", CommandSaveAsRefused},
    {"close", "wmclose|sysclose|altf4 [ID]", "ask the main window to close; with ID, that command ahead and behind",
     CommandClose},
    {"rect", "[ID]", "screen rectangle and client size of the main window or a control", CommandRect},
    {"text-extent", "ID", "a control's text, measured in the dialog's font, and its client size", CommandTextExtent},
    {"cursor", "[--stay] [ms]", "the cursor the program shows over its window (a handle to compare)", CommandCursor},
    {"focus", "[ID|main|none] [ms]", "the control with the focus; with an argument, wait for it", CommandFocus},
    {"class", "", "the main window's class, read in the program", CommandClass},
    {"calls", "", "the Save As dialog's initial folder and the tab searches, noted in the program", CommandCalls},
    {"hold", "PATH [seconds]", "keep a file open without sharing", CommandHold},
};

static void Usage(void)
{
    fprintf(stderr, "usage: robot COMMAND [ARGS]\n");
    for (const Verb& verb : Verbs) {
        char call[64];
        snprintf(call, sizeof(call), "%s %s", verb.name, verb.arguments);
        fprintf(stderr, "  %-26s %s\n", call, verb.summary);
    }
}

int main(int argc, char** argv)
{
    int result = 1;
    for (const Verb& verb : Verbs) {
        if (argc >= 2 && strcmp(argv[1], verb.name) == 0) {
            result = verb.run(argc, argv);
            break;
        }
    }
    if (result == 1) {
        Usage();
    }
    fflush(stdout);
    return result;
}
