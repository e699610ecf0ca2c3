// Loaded into the program under test by the robot, which calls these
// functions there, each on a thread of its own (CreateRemoteThread). Wine
// answers GetClassLongA for a window of another process only for the style
// and the extra byte counts, and a system icon or cursor handle means
// something only in the process that loaded it: so both are looked at here.
#include "probe.h"

extern "C" {

DWORD WINAPI ProbeClassLong(LPVOID parameter)
{
    const ProbeRequest* request = static_cast<const ProbeRequest*>(parameter);
    return GetClassLongA(request->window, request->index);
}

// System icons and cursors are shared within a process: this is the handle
// that any LoadIconA(NULL, id) of the program got or gets.
DWORD WINAPI ProbeSystemIcon(LPVOID parameter)
{
    return HandleToUlong(LoadIconA(nullptr, static_cast<LPCSTR>(parameter)));
}

DWORD WINAPI ProbeSystemCursor(LPVOID parameter)
{
    return HandleToUlong(LoadCursorA(nullptr, static_cast<LPCSTR>(parameter)));
}
}
