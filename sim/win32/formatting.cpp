// USER32's formatting, recorded like every other call.
#include "machine_state.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

// --- USER32: formatting -------------------------------------------------------

int __cdecl wsprintfA(LPSTR buffer, LPCSTR format, ...)
{
    // Windows writes at most 1024 bytes, the terminator included.
    char text[1025];
    va_list args;
    va_start(args, format);
    // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized): va_start just above initialises it
    int n = std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    if (n < 0) {
        n = 0;
    }
    if (n > 1023) {
        n = 1023;
    }
    std::memcpy(buffer, text, static_cast<size_t>(n));
    buffer[n] = 0;
    std::lock_guard<std::mutex> lock(TheMachine().mu);
    Call call;
    call.function = "wsprintfA";
    call.text.assign(text, static_cast<size_t>(n));
    call.result = static_cast<uint64_t>(n);
    sim::RecordCall(TheMachine().state, std::move(call));
    return n;
}
