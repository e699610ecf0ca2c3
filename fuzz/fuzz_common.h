// What both fuzz targets share: a fresh machine and interface state for each
// input, and a check that stops the run when a property does not hold.
#ifndef OMBRIX_FUZZ_COMMON_H
#define OMBRIX_FUZZ_COMMON_H

#include "cdif_internal.h"
#include "fuzz_input.h"
#include "sim_machine.h"

#include <cstdio>
#include <cstdlib>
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

// Input bytes from offset on, cut to at most limit bytes.
inline sim::Bytes Tail(const uint8_t* data, size_t size, size_t offset, size_t limit)
{
    if (size <= offset) {
        return sim::Bytes();
    }
    size_t n = size - offset < limit ? size - offset : limit;
    return sim::Bytes(data + offset, data + offset + n);
}

// The machine empty and the interface as at process start.
inline void FreshMachine()
{
    sim::Reset();
    CdifResetState();
}

// The input's device on the machine: the ASPI device 0 0 0 behind one
// adapter, or the CD-ROM drive D:.
inline void InstallDevice(const FuzzDevice& device)
{
    if (device.passThrough) {
        sim::Drive drive;
        drive.opens = device.opens != 0;
        drive.ioctlResult = device.driverFails ? FALSE : TRUE;
        drive.drive = device.drive;
        sim::AddDrive(drive);
    } else {
        sim::InstallAspi(1);
        sim::AspiDevice aspi;
        aspi.drive = device.drive;
        sim::AddAspiDevice(aspi);
    }
}

// The failure data and the answer of an input (fuzz_input.h), after the
// header and targetBytes of the target's own; the answer cut to limit bytes.
inline void SplitAnswers(const uint8_t* data, size_t size, size_t targetBytes, size_t limit, sim::Bytes* failureData,
                         sim::Bytes* answer)
{
    size_t start = FUZZ_HEADER_SIZE + targetBytes;
    size_t failureLength = FuzzFailureDataLength(data, size, targetBytes);
    *failureData = Tail(data, size, start, failureLength);
    *answer = Tail(data, size, start + failureLength, limit);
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

} // namespace fuzzsupport

#endif
