// What both fuzz targets share: a fresh machine and interface state for each
// input, and a check that stops the run when a property does not hold.
#ifndef OMBRIX_FUZZ_COMMON_H
#define OMBRIX_FUZZ_COMMON_H

#include "cdif.h"
#include "sim_machine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// abort() is what libFuzzer reports as a crash, with the input saved.
#define FUZZ_CHECK(condition, what)                                                        \
    do {                                                                                   \
        if (!(condition)) {                                                                \
            std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", what, __FILE__, __LINE__); \
            std::abort();                                                                  \
        }                                                                                  \
    } while (0)

namespace fuzzsupport {

// The machine empty and the interface as at process start.
inline void FreshMachine()
{
    sim::Reset();
    std::memset(&cdifState, 0, sizeof(cdifState));
    cdifState.transport = CDIF_TRANSPORT_ASPI;
    cdifState.library = CDIF_NO_LIBRARY;
    cdifState.firstTrack = 1;
    // A pending command completes as soon as its thread runs: no real waiting per input.
    sim::SetPendingDelayMs(0);
}

// After the run: nothing left open, nothing a real machine would not forgive.
inline void CheckMachineClean()
{
    FUZZ_CHECK(sim::OpenHandleCount() == 0, "handles left open");
    std::vector<std::string> problems = sim::Problems();
    for (const std::string& problem : problems) {
        std::fprintf(stderr, "simulated machine: %s\n", problem.c_str());
    }
    FUZZ_CHECK(problems.empty(), "the simulated machine reported a problem");
}

// Input bytes from offset on, cut to at most limit bytes.
inline sim::Bytes Tail(const uint8_t* data, size_t size, size_t offset, size_t limit)
{
    if (size <= offset) {
        return sim::Bytes();
    }
    size_t n = size - offset < limit ? size - offset : limit;
    return sim::Bytes(data + offset, data + offset + n);
}

inline uint8_t ByteAt(const uint8_t* data, size_t size, size_t offset)
{
    return offset < size ? data[offset] : 0;
}

} // namespace fuzzsupport

#endif
