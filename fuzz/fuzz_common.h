// What both fuzz targets share: a fresh machine and interface state for each
// input, and a check that stops the run when a property does not hold.
#ifndef OMBRIX_FUZZ_COMMON_H
#define OMBRIX_FUZZ_COMMON_H

#include "cdif_internal.h"
#include "fuzz_input.h"
#include "front_answers.h"
#include "interfaces/scsi.h"
#include "sim_win32.h"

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

// Input bytes from offset on, cut to at most limit bytes.
inline sim::Bytes Tail(const uint8_t* data, size_t size, size_t offset, size_t limit)
{
    if (size <= offset) {
        return sim::Bytes();
    }
    size_t n = size - offset < limit ? size - offset : limit;
    return sim::Bytes(data + offset, data + offset + n);
}

// The machine empty and the interface as at process start: before an
// input, and after it, so that what an input allocates it also frees (more
// allocations than frees make libFuzzer run the input again to look for a leak).
inline void FreshMachine()
{
    sim::Reset();
    CdifResetState();
}

// The input's device on the machine, described as fixture text: the ASPI
// device 0 0 0 behind one adapter, or the CD-ROM drive D:; then the drive
// that the input decodes to in its place.
inline void InstallDevice(const FuzzDevice& device)
{
    if (device.passThrough) {
        sim::LoadFixture(device.volumeFails ? "drive d d.dev\nvolume_fails always\n" : "drive d d.dev\n");
        sim::FindDrive('D')->drive = device.drive;
    } else {
        sim::LoadFixture("device 0 0 0\n");
        sim::FindAspiDevice(0, 0, 0)->drive = device.drive;
    }
}

// What one request of the program meets, on a copy of the input's device
// that keeps count as the machine's does: the front's fault, or the
// drive's answer (front_answers.h, drive_model.h). True when the answer reached
// the program as GOOD; the bytes the drive transferred in *data either way.
// The rules of the drive stand in for the drive here; what is checked is
// the program's reading of its answers.
inline bool PredictRequest(FuzzDevice* model, const unsigned char* cdb, int cdbLength, unsigned long bufferLength,
                           sim::Bytes* data, bool* faulted = nullptr)
{
    data->clear();
    SimDrive* drive = &model->drive;
    const bool fault = model->passThrough ? SimPassThrough_Refuses(drive) != 0 : SimAspi_Fault(drive) != 0;
    if (faulted != nullptr) {
        *faulted = fault;
    }
    if (fault) {
        return false;
    }
    SimAnswer answer;
    SimDrive_Answer(drive, cdb, cdbLength, bufferLength, &answer);
    if (answer.length > 0) {
        data->assign(answer.data, answer.data + answer.length);
    }
    return answer.status == scsi::kStatusGood;
}

// The READ TOC command block of the program, and its attempts at one
// selection on the model: how many were sent, whether one was read, and
// the bytes of the one that was.
const unsigned char kFuzzReadToc[12] = {0x43, 0, 0, 0, 0, 0, 0, 0x04, 0, 0, 0, 0};

// Whether a READ TOC answer that transferred data is whole to the program:
// its data length counts the tracks' and the lead-out's descriptors, and
// they lie within the bytes counted as come in: what arrived on the
// pass-through, the whole cleared buffer on ASPI, which reports no count.
inline bool PredictWholeToc(const sim::Bytes& data, bool passThrough)
{
    unsigned char buffer[1024] = {};
    size_t arrived = data.size() < sizeof(buffer) ? data.size() : sizeof(buffer);
    if (arrived > 0) {
        std::memcpy(buffer, data.data(), arrived);
    }
    size_t counted = passThrough ? arrived : sizeof(buffer);
    int last = buffer[3];
    int first = buffer[2] >= 1 && buffer[2] <= last ? buffer[2] : 1;
    size_t whole = 4 + 8 * static_cast<size_t>(last - first + 2);
    size_t announced = (static_cast<size_t>(buffer[0]) << 8 | buffer[1]) + 2;
    return counted >= 4 && last + 1 <= 255 && announced >= whole && counted >= whole;
}

inline int PredictSelection(FuzzDevice* model, bool* read, sim::Bytes* good)
{
    *read = false;
    good->clear();
    if (model->passThrough && model->volumeFails) {
        return 0;
    }
    for (int attempt = 1; attempt <= 3; attempt++) {
        if (PredictRequest(model, kFuzzReadToc, 12, 1024, good) && PredictWholeToc(*good, model->passThrough)) {
            *read = true;
            return attempt;
        }
    }
    good->clear();
    return 3;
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
