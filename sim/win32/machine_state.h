// The simulated machine's state, shared by the sections of sim/win32/ and
// private to them: tests set the machine up through sim_win32.h.
#ifndef OMBRIX_SIM_MACHINE_STATE_H
#define OMBRIX_SIM_MACHINE_STATE_H

#include "sim_win32.h"

#include "interfaces/aspi.h"
#include "fixture_language.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace sim {

// A wait without a time-out that has not ended after this long is a hang of
// the code under test; the machine ends it and reports a problem.
const std::chrono::milliseconds kHangLimit(2000);
// Sleeps that add up to this long, with no command left to complete, are a
// poll that never ends: the code under test waits for a status that nobody
// will write. A real machine would hang there; the machine ends the process.
const uint64_t kIdlePollLimitMs = 60000;

struct EventObject {
    bool manualReset = true;
    bool signalled = false;
};

struct HandleObject {
    bool isEvent = false;
    std::shared_ptr<EventObject> event; // for events
    char driveLetter = 0;               // for volume devices
    std::string path;                   // for volume devices and files
    int fd = -1;                        // for files: the host's file
    DWORD access = 0;                   // for files: GENERIC_READ, GENERIC_WRITE
    DWORD share = 0;                    // for files: FILE_SHARE_READ, FILE_SHARE_WRITE
};

// A SC_EXEC_SCSI_CMD that SendASPI32Command left at SS_PENDING.
struct PendingCommand {
    aspi::ExecRequest* srb = nullptr;
    SimAnswer answer;      // its bytes in data: the drive's record may change before the command ends
    int aspiStatus = aspi::kStatusComplete;
    Bytes data;
    bool notify = false;   // SRB_EVENT_NOTIFY: complete after the delay, signal SRB_PostProc
    HANDLE event = nullptr;
    int delayMs = 0;
    // notify: when the delay has passed; polled: when the caller has left it
    // unpolled for kHangLimit.
    std::chrono::steady_clock::time_point due;
    int sleepsAtStart = 0; // polled: the caller's Sleeps, and the time they took, at the call
    uint64_t sleptAtStart = 0;
    bool abandoned = false;
    bool done = false;
};

// An empty fixture, on the heap for its size.
std::unique_ptr<SimFixture> NewFixture();

// The operating system's own faults.
struct Config {
    bool createEventFails = false;
    bool kernelExportsSetDllDirectory = true;
    DWORD tempFileFails = 0;
    bool tempFileNumberedDespiteFailure = false;
    DWORD moveFileExFails = 0;
    DWORD moveFileFails = 0;
    std::string deleteFileRefused;
    DWORD deleteFileFails = 0;
    bool readOnlyOpensForWriting = false;
    DWORD flushFails = 0;
    int64_t diskRoom = -1; // bytes the files may still grow by; -1 without limit
    std::set<std::string> heldOpen;
};

struct State {
    std::map<uintptr_t, HandleObject> handles;
    uintptr_t nextHandle = 0x1000;
    int loadCount = 0;
    int freeLibraryCalls = 0;
    int sleeps = 0;
    uint64_t sleptMs = 0; // the caller's time: what its Sleeps add up to
    uint64_t idleSleptMs = 0; // ... since the last command, while no polled command was open
    int completions = 0;
    std::vector<Call> calls;
    std::vector<std::string> problems;
    std::vector<std::shared_ptr<PendingCommand>> pending;
    bool cancel = false;
    unsigned tempNumber = 0; // the last number GetTempFileNameA took
    // The hidden and system attributes of the host's files, by device and inode:
    // they belong to the file, not to its name.
    std::map<std::pair<uint64_t, uint64_t>, DWORD> dosAttributes;
};

struct Machine {
    std::mutex mu;
    std::condition_variable cv;
    // The library, its devices and the drives; and the record that fixture
    // text is read into before it joins them. About 1.9 MB each, so made once
    // for the process and emptied by what they held (SimFixture_Clear).
    std::unique_ptr<SimFixture> fixture = NewFixture();
    std::unique_ptr<SimFixture> parsed = NewFixture();
    Config config;
    State state;
    // The thread that ends pending commands when they are due, made with the
    // first one and kept for the process (a thread per command cost a clone
    // and the sanitizers' thread set-up each); woken by completerCv.
    std::thread completer;
    std::condition_variable completerCv;
    bool stopCompleter = false;

    ~Machine()
    {
        {
            std::lock_guard<std::mutex> lock(mu);
            state.cancel = true;
            stopCompleter = true;
        }
        cv.notify_all();
        completerCv.notify_all();
        if (completer.joinable()) {
            completer.join();
        }
    }
};

// The one machine of the process.
Machine& TheMachine();

// CreateFileA on a name of the host's files (files.cpp).
HANDLE OpenHostFile(Call& call, DWORD access, DWORD share, DWORD disposition);

// The call record (call_record.cpp).
uint64_t AsNumber(const void* p);
size_t RecordCall(State& st, Call&& call);

// Handles and events (events_threads.cpp).
HANDLE NewHandle(State& st, const HandleObject& object);
HandleObject* FindHandle(State& st, HANDLE handle);
std::shared_ptr<EventObject> FindEvent(State& st, HANDLE handle);

// Drives by letter, under the machine's lock (drives_volumes.cpp).
SimPassThroughDrive* FindDriveLocked(SimFixture& fixture, char letter);
Bytes DriveList(const SimFixture& fixture);

// Pending ASPI commands (aspi_entry_points.cpp), under the machine's lock:
// whether a polled one is due; ending the polled ones due at a Sleep; and
// ending, for a caller that waits on an event until by, the commands due
// before that event's command if it is due by then.
bool PolledDue(const State& st, const PendingCommand& p);
void FinishPolledDue(Machine& m);
void FinishDueBeforeEvent(Machine& m, const void* event, std::chrono::steady_clock::time_point by);

} // namespace sim

// The Win32 functions are defined at global scope, where the code under test calls them.
using sim::Call;
using sim::TheMachine;

#endif
