// The simulated machine: every function of host_win32.h, run against one
// process-wide machine that the tests set up through sim_machine.h.
#include "sim_machine.h"

#include "interfaces/aspi.h"
#include "sim_aspi.h"
#include "sim_fixture.h"
#include "sim_surface.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sim {
namespace {

// A wait without a time-out that has not ended after this long is a hang of
// the code under test; the machine ends it and reports a problem.
const std::chrono::milliseconds kHangLimit(2000);
// Sleeps that add up to this long, with no command left to complete, are a
// poll that never ends: the code under test waits for a status that nobody
// will write. A real machine would hang there; the machine ends the process.
const uint64_t kIdlePollLimitMs = 60000;

// Held through shared_ptr because WaitForSingleObject keeps its own reference while it waits with
// the mutex released. A CloseHandle in that time erases the handle from the table, and the waiting
// thread still has a live object to look at.
struct EventObject {
    bool manualReset = true;
    bool signalled = false;
};

// One record serves three kinds of handle. An event has isEvent set, a host file has fd at 0 or
// above, and a volume device has neither, with its letter in driveLetter. The lookups tell the
// kinds apart by these fields, so a new kind needs values that none of FindEvent, FindFile and
// DeviceIoControl takes for its own.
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
    // The caller's own block, not a copy and not owned here. The final status goes into it when
    // the command ends, so CompletePending must leave it alone once the command is abandoned,
    // cancelled or has lost its event.
    aspi::ExecRequest* srb = nullptr;
    SimAnswer answer;      // its bytes in data: the drive's record may change before the command ends
    int aspiStatus = aspi::kStatusComplete;
    Bytes data;
    bool notify = false;   // SRB_EVENT_NOTIFY: complete after the delay, signal SRB_PostProc
    HANDLE event = nullptr;
    int delayMs = 0;
    int sleepsAtStart = 0; // polled: the caller's Sleeps, and the time they took, at the call
    uint64_t sleptAtStart = 0;
    // Set when the caller sends another SCSI command while this one is polled and still open. The
    // completing thread then ends without writing to srb.
    bool abandoned = false;
    // True as soon as the completing thread is through, whether it completed the command or gave
    // up on it. Sleep and SendASPI32Command use it to tell an open command from one that is over,
    // so each way out of CompletePending has to set it.
    bool done = false;
};

// GetDriveTypeA hands the fixture's driveType to the caller without converting it, which works
// only as long as both sets of constants have the same values.
static_assert(SIMFIXTURE_DRIVE_UNKNOWN == DRIVE_UNKNOWN && SIMFIXTURE_DRIVE_NO_ROOT_DIR == DRIVE_NO_ROOT_DIR &&
                  SIMFIXTURE_DRIVE_REMOVABLE == DRIVE_REMOVABLE && SIMFIXTURE_DRIVE_FIXED == DRIVE_FIXED &&
                  SIMFIXTURE_DRIVE_REMOTE == DRIVE_REMOTE && SIMFIXTURE_DRIVE_CDROM == DRIVE_CDROM &&
                  SIMFIXTURE_DRIVE_RAMDISK == DRIVE_RAMDISK,
              "drive_type names GetDriveTypeA's answers");

// An empty fixture, on the heap for its size.
std::unique_ptr<SimFixture> NewFixture()
{
    std::unique_ptr<SimFixture> fixture(new SimFixture);
    SimFixture_Reset(fixture.get());
    return fixture;
}

// What the tests configure, as opposed to State, which is what the code under test has done. For
// the DWORD fault fields 0 means no fault, and another value is the Win32 error that the call
// answers with. The default values here are the machine after Reset, because Reset assigns a fresh
// Config.
struct Config {
    std::unique_ptr<SimFixture> fixture = NewFixture(); // the library, its devices and the drives
    bool createEventFails = false;
    bool kernelExportsSetDllDirectory = true;
    DWORD tempFileFails = 0;
    bool tempFileNumberedDespiteFailure = false;
    DWORD moveFileExFails = 0;
    DWORD moveFileFails = 0;
    // DeleteFileA compares this with its argument as plain text, so another spelling of the same
    // path is not refused. It has no effect while deleteFileFails is 0.
    std::string deleteFileRefused;
    DWORD deleteFileFails = 0;
    bool readOnlyOpensForWriting = false;
    DWORD flushFails = 0;
    int64_t diskRoom = -1; // bytes the files may still grow by; -1 without limit
    std::set<std::string> heldOpen;
};

// What has happened on the machine since the last Reset, guarded by Machine::mu. The completing
// threads refer to it as well, which is why Reset joins them before it assigns a new State.
struct State {
    std::map<uintptr_t, HandleObject> handles;
    // Handle values rise by 4 and are not used again before the next Reset. A handle that was
    // closed therefore stays unknown, and using it later is recorded as a problem instead of
    // reaching some newer object.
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
    // Ends the waits early while the threads are being joined. It stays true until Reset puts a
    // new State in place.
    bool cancel = false;
    unsigned tempNumber = 0; // the last number GetTempFileNameA took
    // The hidden and system attributes of the host's files, by device and inode:
    // they belong to the file, not to its name.
    std::map<std::pair<uint64_t, uint64_t>, DWORD> dosAttributes;
};

// The mutex guards config and state, and one condition variable serves all waits: for an event, a
// delay, a Sleep or a cancel. Since the waiters wait for different things, changes are announced
// with notify_all and each waiter tests its own predicate. The mutex is not recursive, so a helper
// that runs under the lock must not call a function that takes it.
struct Machine {
    std::mutex mu;
    std::condition_variable cv;
    Config config;
    State state;
    std::vector<std::thread> threads;

    ~Machine() { JoinAll(); }

    void JoinAll()
    {
        {
            // The flag is set under the mutex so that a thread which has just tested its
            // predicate, and is about to wait, cannot miss the notification that follows. The
            // block ends before the joins, because the threads need the mutex to finish and
            // joining them with it held would deadlock.
            std::lock_guard<std::mutex> lock(mu);
            state.cancel = true;
        }
        cv.notify_all();
        for (std::thread& t : threads) {
            if (t.joinable()) {
                t.join();
            }
        }
        threads.clear();
    }
};

Machine& TheMachine()
{
    // Built on first use, so it does not depend on the order in which static objects are
    // initialised. Its destructor joins the remaining threads at the normal end of the process.
    static Machine machine;
    return machine;
}

// Its address alone serves as the module handle; nothing is read from the object.
HINSTANCE__ aspiModuleObject;

// CreateFileA on a name of the host's files (files section below).
HANDLE OpenHostFile(Call& call, DWORD access, DWORD share, DWORD disposition);

// A pointer or handle as the call record keeps it.
uint64_t AsNumber(const void* p)
{
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p));
}

HANDLE NewHandle(State& st, const HandleObject& object)
{
    // With the start at 0x1000 the handles go 0x1000, 0x1004, 0x1008 and so on, so the first ones
    // differ from both null and INVALID_HANDLE_VALUE, the two failure answers of the creating
    // functions.
    uintptr_t value = st.nextHandle;
    st.nextHandle += 4;
    st.handles[value] = object;
    return reinterpret_cast<HANDLE>(value);
}

HandleObject* FindHandle(State& st, HANDLE handle)
{
    // The pointer goes into the map. Adding other handles leaves it valid, as std::map does not
    // move its elements, but erasing this handle ends it, so it must not be kept after the lock is
    // released.
    auto it = st.handles.find(reinterpret_cast<uintptr_t>(handle));
    return it == st.handles.end() ? nullptr : &it->second;
}

std::shared_ptr<EventObject> FindEvent(State& st, HANDLE handle)
{
    HandleObject* object = FindHandle(st, handle);
    // Volume devices and files count as no event, so waiting on one is reported just like waiting
    // on an unknown handle.
    if (object == nullptr || !object->isEvent) {
        return nullptr;
    }
    return object->event;
}

char UpperLetter(char letter)
{
    return letter >= 'a' && letter <= 'z' ? static_cast<char>(letter - 'a' + 'A') : letter;
}

// Drive letters name the same drive in either case, as on Windows ("d:\", "\\.\d:").
SimPassThroughDrive* FindDriveLocked(SimFixture& fixture, char letter)
{
    for (int i = 0; i < fixture.driveCount; i++) {
        // Only the argument is folded to upper case. The letter in the fixture is compared as
        // stored, so it has to be upper case to be found. The caller holds the lock.
        if (fixture.drives[i].letter == UpperLetter(letter)) {
            return &fixture.drives[i];
        }
    }
    return nullptr;
}

// The drive list as Windows gives it: root strings by letter.
Bytes DriveList(const SimFixture& fixture)
{
    std::string letters;
    for (int i = 0; i < fixture.driveCount; i++) {
        letters.push_back(fixture.drives[i].letter);
    }
    std::sort(letters.begin(), letters.end());
    // Without drives the list is empty instead of a lone terminator. GetLogicalDriveStringsA
    // relies on this to answer 0.
    return letters.empty() ? Bytes() : DriveStrings(letters);
}

// A polled command is due once the caller has slept at least once since the
// call and its Sleeps add up to the command's delay.
bool PolledDue(const State& st, const PendingCommand& p)
{
    // With a delay of 50 ms and Sleeps of 20 ms, the sums are 20, 40 and 60, so the command is due
    // at the third Sleep. A delay of 0 still takes one Sleep, because the count must have risen
    // since the call. Time here is what the caller asked to sleep, not the clock, which keeps the
    // outcome independent of the host's speed.
    return st.sleeps > p.sleepsAtStart && st.sleptMs - p.sleptAtStart >= static_cast<uint64_t>(p.delayMs);
}

// Body of the thread that finishes a pending SC_EXEC_SCSI_CMD: the data,
// then the status byte, then the event.
void CompletePending(std::shared_ptr<PendingCommand> p)
{
    Machine& m = TheMachine();
    std::unique_lock<std::mutex> lock(m.mu);
    State& st = m.state;
    // An event command waits for its delay in real time, and only a cancel cuts that short. A
    // polled one waits for the caller's Sleeps, and kHangLimit bounds it for a caller that has
    // stopped sleeping.
    if (p->notify) {
        m.cv.wait_for(lock, std::chrono::milliseconds(p->delayMs), [&] { return st.cancel; });
    } else {
        m.cv.wait_for(lock, kHangLimit, [&] { return st.cancel || p->abandoned || PolledDue(st, *p); });
    }
    // A cancel or an abandoned command ends quietly here: the cancel comes from the machine
    // itself, and SendASPI32Command has already recorded the problem for an abandoned command.
    bool complete = !st.cancel && !p->abandoned;
    if (complete && p->notify && FindEvent(st, p->event) == nullptr) {
        // The caller closed the event (and may have returned) before the command ended.
        st.problems.push_back("pending command abandoned: its event was closed before completion");
        complete = false;
    }
    // Reached when kHangLimit ran out before the Sleeps added up to the delay. The block is not
    // written in that case, so its status stays pending.
    if (complete && !p->notify && !PolledDue(st, *p)) {
        st.problems.push_back("polled command never completed: the caller did not poll with Sleep");
        complete = false;
    }
    if (complete) {
        // This writes into the caller's block and buffer, so it comes after all the checks for a
        // caller that has moved on. It also comes before the event is signalled: a caller that
        // wakes up must find the data and the final status in place.
        SimAspi_Finish(p->srb, &p->answer, p->aspiStatus);
        if (p->notify) {
            std::shared_ptr<EventObject> event = FindEvent(st, p->event);
            if (event) {
                event->signalled = true;
            }
        }
        st.completions++;
    }
    // Set on the failing paths too. Otherwise a Sleep would go on waiting for a command that no
    // thread will finish.
    p->done = true;
    lock.unlock();
    m.cv.notify_all();
}

size_t RecordCall(State& st, Call call)
{
    st.calls.push_back(std::move(call));
    // The index is returned because a later call may be recorded, and the vector reallocated,
    // before the result is known. WaitForSingleObject uses it to fill in its result after the
    // wait.
    return st.calls.size() - 1;
}

// A fixture's errors as problems; lineOffset is the count of lines put in
// front of the caller's text.
void RecordFixtureErrors(State& st, const SimFixture& fixture, int lineOffset)
{
    for (int i = 0; i < fixture.errorCount && i < SIMFIXTURE_MAX_ERRORS; i++) {
        const SimFixtureError& error = fixture.errors[i];
        st.problems.push_back("fixture line " + std::to_string(error.line - lineOffset) + ": " + error.what + " '" +
                              error.token + "'");
    }
    if (fixture.errorCount > SIMFIXTURE_MAX_ERRORS) {
        st.problems.push_back("fixture: " + std::to_string(fixture.errorCount - SIMFIXTURE_MAX_ERRORS) +
                              " more errors");
    }
}

std::unique_ptr<SimFixture> ParseFixture(const std::string& text)
{
    // Works on a fixture of its own and touches no machine state, so it needs no lock. Errors stay
    // in the result for the caller to record.
    std::unique_ptr<SimFixture> fixture = NewFixture();
    SimFixture_Parse(fixture.get(), text.data(), static_cast<unsigned long>(text.size()));
    return fixture;
}

// A later fixture's devices and drives added to the machine's; its library,
// when it names one, in place of the machine's.
void AddFixture(State& st, SimFixture& to, const SimFixture& from)
{
    // The two kinds of content merge differently. Library settings and the raw drive strings of
    // the later fixture replace the earlier ones, while a device or drive that clashes with an
    // existing one is left out and recorded as a problem, so there the earlier one wins.
    if (from.hasLibrary) {
        to.hasLibrary = 1;
        to.supportStatus = from.supportStatus;
        to.adapterCount = from.adapterCount;
        to.supportHighBits = from.supportHighBits;
        to.exportsSupportInfo = from.exportsSupportInfo;
        to.exportsSendCommand = from.exportsSendCommand;
    }
    if (from.driveStringsGiven) {
        to.driveStringsGiven = 1;
        std::memcpy(to.driveStrings, from.driveStrings, sizeof(to.driveStrings));
        to.driveStringsLength = from.driveStringsLength;
    }
    for (int i = 0; i < from.deviceCount; i++) {
        const SimAspiDevice& device = from.devices[i];
        // An address taken is tested along with a full table, so devices is not written past
        // SIMFIXTURE_MAX_DEVICES.
        if (SimFixture_DeviceAt(&to, device.hostAdapter, device.target, device.lun) != nullptr ||
            to.deviceCount >= SIMFIXTURE_MAX_DEVICES) {
            st.problems.push_back("a later fixture's device at an address taken, or one too many");
        } else {
            to.devices[to.deviceCount++] = device;
        }
    }
    for (int i = 0; i < from.driveCount; i++) {
        if (FindDriveLocked(to, from.drives[i].letter) != nullptr) {
            st.problems.push_back("a later fixture's drive letter taken");
        } else {
            to.drives[to.driveCount++] = from.drives[i];
        }
    }
}

} // namespace

// --- set-up ------------------------------------------------------------------

void Reset()
{
    Machine& m = TheMachine();
    // Must come before the lock, since the threads take the same mutex to finish. Once they are
    // joined, no thread still refers to the State that is replaced below, and no late completion
    // can write into a block of the previous test.
    m.JoinAll();
    std::lock_guard<std::mutex> lock(m.mu);
    // Files the code left open are closed on the host too.
    for (const auto& entry : m.state.handles) {
        if (entry.second.fd >= 0) {
            close(entry.second.fd);
        }
    }
    // Assigning a default Config also makes a new, empty fixture. Pointers handed out earlier by
    // FindAspiDevice and FindDrive are dead from here on.
    m.config = Config();
    m.state = State();
}

SimAspiDevice* FindAspiDevice(int hostAdapter, int target, int lun)
{
    std::lock_guard<std::mutex> lock(TheMachine().mu);
    // The pointer leads into the machine's own fixture, so a test can change a device's knobs
    // between calls. It lasts until the next Reset, and the lock covers only the search, not what
    // the caller does with the pointer afterwards.
    return SimFixture_DeviceAt(TheMachine().config.fixture.get(), hostAdapter, target, lun);
}

HMODULE AspiModule()
{
    return &aspiModuleObject;
}

int LibraryLoadCount()
{
    std::lock_guard<std::mutex> lock(TheMachine().mu);
    return TheMachine().state.loadCount;
}

int FreeLibraryCalls()
{
    std::lock_guard<std::mutex> lock(TheMachine().mu);
    return TheMachine().state.freeLibraryCalls;
}

SimPassThroughDrive* FindDrive(char letter)
{
    std::lock_guard<std::mutex> lock(TheMachine().mu);
    return FindDriveLocked(*TheMachine().config.fixture, letter);
}

Bytes DriveStrings(const std::string& letters)
{
    // Each letter gives four bytes, its root and a terminator, and one more zero ends the list.
    // For "DE" that is 4 + 4 + 1 = 9 bytes. The letters are taken in the order given; DriveList
    // sorts them first.
    Bytes bytes;
    for (char c : letters) {
        bytes.push_back(static_cast<uint8_t>(c));
        bytes.push_back(':');
        bytes.push_back('\\');
        bytes.push_back(0);
    }
    bytes.push_back(0);
    return bytes;
}

int LoadFixture(const std::string& text)
{
    std::unique_ptr<SimFixture> fixture = ParseFixture(text);
    std::lock_guard<std::mutex> lock(TheMachine().mu);
    // Whatever was parsed is added even when there were errors. The return value speaks of the
    // parse alone: a clash found while adding shows up in Problems, not here.
    RecordFixtureErrors(TheMachine().state, *fixture, 0);
    AddFixture(TheMachine().state, *TheMachine().config.fixture, *fixture);
    return fixture->errorCount == 0;
}

SimDrive FixtureDrive(const std::string& knobLines)
{
    // Knob lines need a device to belong to, so one is put in front of them. That added line is
    // the offset of 1 passed below, which brings the reported line numbers back to those of the
    // caller's text.
    std::unique_ptr<SimFixture> fixture = ParseFixture("device 0 0 0\n" + knobLines);
    std::lock_guard<std::mutex> lock(TheMachine().mu);
    RecordFixtureErrors(TheMachine().state, *fixture, 1);
    if (fixture->deviceCount != 1 || fixture->driveCount != 0) {
        TheMachine().state.problems.push_back("FixtureDrive takes the knob lines of one drive");
    }
    return fixture->devices[0].drive;
}

void PutAnswer(const Bytes& bytes, unsigned char (&answer)[SIMDRIVE_MAX_ANSWER], int* length)
{
    // Bytes that do not fit are cut off and recorded as a problem, and the length says what was
    // really stored. An empty answer stores the length 0 and leaves the array as it was. The lock
    // is taken just for the problem, so the function must not be called with it held.
    size_t fits = std::min(bytes.size(), sizeof(answer));
    if (fits < bytes.size()) {
        std::lock_guard<std::mutex> lock(TheMachine().mu);
        TheMachine().state.problems.push_back("an answer longer than a drive's record");
    }
    if (fits > 0) {
        std::memcpy(answer, bytes.data(), fits);
    }
    *length = static_cast<int>(fits);
}

void SetCreateEventFails(bool fails)
{
    std::lock_guard<std::mutex> lock(TheMachine().mu);
    TheMachine().config.createEventFails = fails;
}

void SetTempFileFails(DWORD error)
{
    std::lock_guard<std::mutex> lock(TheMachine().mu);
    TheMachine().config.tempFileFails = error;
}

void SetTempFileNumberedDespiteFailure(bool numbered)
{
    std::lock_guard<std::mutex> lock(TheMachine().mu);
    TheMachine().config.tempFileNumberedDespiteFailure = numbered;
}

void SetMoveFileExFails(DWORD error)
{
    std::lock_guard<std::mutex> lock(TheMachine().mu);
    TheMachine().config.moveFileExFails = error;
}

void SetMoveFileFails(DWORD error)
{
    std::lock_guard<std::mutex> lock(TheMachine().mu);
    TheMachine().config.moveFileFails = error;
}

void SetDeleteFileFails(const std::string& fileName, DWORD error)
{
    std::lock_guard<std::mutex> lock(TheMachine().mu);
    TheMachine().config.deleteFileRefused = fileName;
    TheMachine().config.deleteFileFails = error;
}

int OpenHandleCount()
{
    std::lock_guard<std::mutex> lock(TheMachine().mu);
    return static_cast<int>(TheMachine().state.handles.size());
}

int CompletionsDone()
{
    std::lock_guard<std::mutex> lock(TheMachine().mu);
    return TheMachine().state.completions;
}

std::vector<std::string> Problems()
{
    std::lock_guard<std::mutex> lock(TheMachine().mu);
    return TheMachine().state.problems;
}

std::vector<Call> Calls()
{
    std::lock_guard<std::mutex> lock(TheMachine().mu);
    return TheMachine().state.calls;
}

std::vector<Call> CallsTo(const std::string& function)
{
    // Calls takes the lock and returns a copy, so the filtering runs on a snapshot without holding
    // up the machine.
    std::vector<Call> all = Calls();
    std::vector<Call> result;
    std::copy_if(all.begin(), all.end(), std::back_inserter(result),
                 [&](const Call& c) { return c.function == function; });
    return result;
}

int CountCalls(const std::string& function)
{
    return static_cast<int>(CallsTo(function).size());
}

std::vector<std::string> CallSequence()
{
    std::vector<std::string> names;
    for (const Call& c : Calls()) {
        // These four are left out because their number depends on formatting, polling and error
        // checks, which would drown the order of the calls that matter to a test.
        if (c.function != "wsprintfA" && c.function != "Sleep" && c.function != "GetLastError" &&
            c.function != "SetLastError") {
            names.push_back(c.function);
        }
    }
    return names;
}

// --- the ASPI library's entry points ----------------------------------------

DWORD GetASPI32SupportInfo(void)
{
    std::lock_guard<std::mutex> lock(TheMachine().mu);
    const SimFixture& fixture = *TheMachine().config.fixture;
    DWORD info = aspi::SupportInfo(static_cast<uint32_t>(fixture.supportHighBits), fixture.supportStatus,
                                   fixture.adapterCount);
    Call call;
    call.function = "GetASPI32SupportInfo";
    call.result = info;
    RecordCall(TheMachine().state, call);
    return info;
}

DWORD SendASPI32Command(void* block)
{
    Machine& m = TheMachine();
    std::unique_lock<std::mutex> lock(m.mu);
    State& st = m.state;
    Call call;
    call.function = "SendASPI32Command";
    BYTE* bytes = static_cast<BYTE*>(block);
    if (bytes != nullptr) {
        // The first byte is the command code, and it decides how much of the block is copied into
        // the record. An unknown code gets the size of the header alone, since nothing says that
        // the caller's block is longer.
        call.args.push_back(bytes[0]);
        size_t size = bytes[0] == aspi::kCmdGetDeviceType ? sizeof(aspi::DeviceTypeRequest)
                      : bytes[0] == aspi::kCmdExecScsi    ? sizeof(aspi::ExecRequest)
                                                          : sizeof(aspi::Header);
        call.block.assign(bytes, bytes + size);
    }
    if (bytes != nullptr && bytes[0] == aspi::kCmdExecScsi) {
        const aspi::ExecRequest* sent = static_cast<const aspi::ExecRequest*>(block);
        // The length comes from the caller's block, so it is capped at the size of the array it
        // describes before the bytes are copied.
        size_t cdbLength = std::min<size_t>(sent->cdbLength, sizeof(sent->cdb));
        call.cdb.assign(sent->cdb, sent->cdb + cdbLength);
        // A caller that sends a new block has given up on any polled one still open.
        for (const auto& p : st.pending) {
            // Commands with an event are left out: several of those may be open at once, as each
            // reports its own end. A polled one has nobody left to read its status once the caller
            // moves on. The notify_all below wakes its thread so that it can end.
            if (!p->done && !p->notify) {
                p->abandoned = true;
                st.problems.push_back("polled command abandoned: a new command was sent before it completed");
            }
        }
        m.cv.notify_all();
    }

    // Any command is a sign of progress, so the count of idle sleep that Sleep holds against its
    // limit starts anew.
    st.idleSleptMs = 0;
    SimAspiRequest request;
    SimAspi_Send(m.config.fixture.get(), block, &request);
    call.result = static_cast<uint64_t>(request.result);
    if (request.command == -1) {
        st.problems.push_back("SendASPI32Command with a null block");
    } else if (request.command != aspi::kCmdGetDeviceType && request.command != aspi::kCmdExecScsi) {
        st.problems.push_back("SendASPI32Command with an unknown SRB_Cmd");
    }
    // Requests that are not a SCSI execution carried through to a drive are complete at this
    // point. Beyond it the block can be treated as an ExecRequest.
    if (!request.exec) {
        RecordCall(st, call);
        return static_cast<DWORD>(request.result);
    }

    aspi::ExecRequest* srb = static_cast<aspi::ExecRequest*>(block);
    SimAnswer answer = request.answer;
    // With the length set to 0 nothing is copied to the null pointer. The command still ends with
    // its status, and the problem tells the test what was wrong.
    if (answer.length > 0 && srb->buffer == nullptr) {
        st.problems.push_back("SC_EXEC_SCSI_CMD with a null SRB_BufPointer");
        answer.length = 0;
    }
    bool notify = (srb->header.flags & aspi::kFlagEventNotify) != 0;
    // Without a valid event nothing could be signalled, so the command is carried on as a polled
    // one: its end then depends on the caller's Sleeps.
    if (notify && FindEvent(st, srb->post) == nullptr) {
        st.problems.push_back("SRB_EVENT_NOTIFY without an event in SRB_PostProc");
        notify = false;
    }

    if (!request.pending) {
        // The same order as in CompletePending: the block is final before the event is signalled.
        // The lock is held throughout, so a waiting thread sees both changes together.
        SimAspi_Finish(srb, &answer, request.status);
        if (notify) {
            FindEvent(st, srb->post)->signalled = true;
        }
        RecordCall(st, call);
        lock.unlock();
        m.cv.notify_all();
        return static_cast<DWORD>(request.result);
    }

    auto p = std::make_shared<PendingCommand>();
    p->srb = srb;
    if (answer.length > 0) {
        // The bytes are copied before the pointer is set to them. The command lives on the heap
        // behind a shared_ptr and its vector is not changed afterwards, so the pointer stays good
        // until the thread has used it.
        p->data.assign(answer.data, answer.data + answer.length);
    }
    p->answer = answer;
    p->answer.data = p->data.empty() ? nullptr : p->data.data();
    p->aspiStatus = request.status;
    p->notify = notify;
    p->event = srb->post;
    p->delayMs = request.delayMs;
    // The starting point for PolledDue. Sleeps made before the call must not count towards this
    // command's delay.
    p->sleepsAtStart = st.sleeps;
    p->sleptAtStart = st.sleptMs;
    st.pending.push_back(p);
    RecordCall(st, call);
    // The new thread first takes the mutex, which is held here until the return, so the command
    // cannot complete before the call is recorded. The thread shares ownership of the command, and
    // JoinAll collects the thread later.
    m.threads.emplace_back(CompletePending, p);
    return aspi::kStatusPending;
}

} // namespace sim

using sim::Call;
using sim::TheMachine;

// --- KERNEL32: run-time loading -----------------------------------------------

HMODULE WINAPI LoadLibraryA(LPCSTR fileName)
{
    std::lock_guard<std::mutex> lock(TheMachine().mu);
    Call call;
    call.function = "LoadLibraryA";
    call.text = fileName != nullptr ? fileName : "";
    HMODULE result = nullptr;
    // The name is compared exactly, case included. Each successful load raises the count, which
    // FreeLibrary has to bring down again; a failed one leaves it alone and answers null.
    if (TheMachine().config.fixture->hasLibrary && call.text == "WNASPI32.DLL") {
        result = sim::AspiModule();
        TheMachine().state.loadCount++;
    }
    call.result = sim::AsNumber(result);
    sim::RecordCall(TheMachine().state, call);
    return result;
}

// --- KERNEL32: the DLL search (SetDllDirectoryA) -------------------------------

namespace sim {
namespace {

HINSTANCE__ kernel32ModuleObject;

// Under the machine's lock: the export of kernel32 that GetProcAddress hands out.
FARPROC Kernel32Export(const std::string& name)
{
    if (name == "SetDllDirectoryA" && TheMachine().config.kernelExportsSetDllDirectory) {
        // The step through void (*)(void) is the usual way to convert between unrelated function
        // pointer types without a compiler warning. The caller must cast back to the real type
        // before calling.
        return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)(void)>(&SetDllDirectoryA));
    }
    return nullptr;
}

} // namespace

HMODULE Kernel32Module()
{
    return &kernel32ModuleObject;
}

void SetKernel32ExportsSetDllDirectory(bool present)
{
    std::lock_guard<std::mutex> lock(TheMachine().mu);
    TheMachine().config.kernelExportsSetDllDirectory = present;
}

BOOL WINAPI SetDllDirectoryA(LPCSTR path)
{
    std::lock_guard<std::mutex> lock(TheMachine().mu);
    Call call;
    call.function = "SetDllDirectoryA";
    call.text = path != nullptr ? path : "";
    // The text is empty for a null path and for an empty one, which mean different things to
    // Windows: null restores the default search order, an empty string takes the current directory
    // out of it. The argument 1 marks the null.
    call.args.push_back(path == nullptr ? 1 : 0);
    call.result = TRUE;
    RecordCall(TheMachine().state, call);
    return TRUE;
}

} // namespace sim

HMODULE WINAPI GetModuleHandleA(LPCSTR moduleName)
{
    std::lock_guard<std::mutex> lock(TheMachine().mu);
    Call call;
    call.function = "GetModuleHandleA";
    call.text = moduleName != nullptr ? moduleName : "";
    std::string lower = call.text;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    // Finds kernel32 in any case, with or without its extension, and does not touch loadCount:
    // GetModuleHandleA takes no reference, so no FreeLibrary is due for it.
    HMODULE result = lower == "kernel32.dll" || lower == "kernel32" ? sim::Kernel32Module() : nullptr;
    call.result = sim::AsNumber(result);
    sim::RecordCall(TheMachine().state, call);
    return result;
}

FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR procName)
{
    std::lock_guard<std::mutex> lock(TheMachine().mu);
    Call call;
    call.function = "GetProcAddress";
    call.text = procName != nullptr ? procName : "";
    call.args.push_back(sim::AsNumber(module));
    FARPROC result = nullptr;
    // The module's address is a constant, so the load count is what tells a loaded library from
    // one that was freed or not yet loaded. In those cases the call falls through to the recorded
    // problem.
    if (module == sim::AspiModule() && TheMachine().state.loadCount > 0) {
        if (call.text == "GetASPI32SupportInfo" && TheMachine().config.fixture->exportsSupportInfo) {
            result = reinterpret_cast<FARPROC>(reinterpret_cast<void (*)(void)>(&sim::GetASPI32SupportInfo));
        } else if (call.text == "SendASPI32Command" && TheMachine().config.fixture->exportsSendCommand) {
            result = reinterpret_cast<FARPROC>(reinterpret_cast<void (*)(void)>(&sim::SendASPI32Command));
        }
    } else if (module == sim::Kernel32Module()) {
        result = sim::Kernel32Export(call.text);
    } else {
        TheMachine().state.problems.push_back("GetProcAddress on a module that is not loaded");
    }
    // Recorded as found or not found, since the address itself would tell a test nothing.
    call.result = result != nullptr ? 1 : 0;
    sim::RecordCall(TheMachine().state, call);
    return result;
}

BOOL WINAPI FreeLibrary(HMODULE module)
{
    std::lock_guard<std::mutex> lock(TheMachine().mu);
    Call call;
    call.function = "FreeLibrary";
    call.args.push_back(sim::AsNumber(module));
    TheMachine().state.freeLibraryCalls++;
    BOOL result = FALSE;
    // The count keeps loads and frees balanced: after two loads the library stays usable until the
    // second free, and a third free is recorded as a problem and answers FALSE.
    if (module == sim::AspiModule() && TheMachine().state.loadCount > 0) {
        TheMachine().state.loadCount--;
        result = TRUE;
    } else {
        TheMachine().state.problems.push_back("FreeLibrary on a module that is not loaded");
    }
    call.result = static_cast<uint64_t>(result);
    sim::RecordCall(TheMachine().state, call);
    return result;
}

// --- KERNEL32: events and waiting ---------------------------------------------

HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState,
                           LPCSTR name)
{
    std::lock_guard<std::mutex> lock(TheMachine().mu);
    Call call;
    call.function = "CreateEventA";
    call.args = {sim::AsNumber(attributes), static_cast<uint64_t>(manualReset), static_cast<uint64_t>(initialState),
                 sim::AsNumber(name)};
    call.text = name != nullptr ? name : "";
    HANDLE result = nullptr;
    if (!TheMachine().config.createEventFails) {
        sim::HandleObject object;
        object.isEvent = true;
        object.event = std::make_shared<sim::EventObject>();
        object.event->manualReset = manualReset != 0;
        object.event->signalled = initialState != 0;
        result = sim::NewHandle(TheMachine().state, object);
    }
    call.result = sim::AsNumber(result);
    sim::RecordCall(TheMachine().state, call);
    return result;
}

DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    sim::Machine& m = TheMachine();
    std::unique_lock<std::mutex> lock(m.mu);
    Call call;
    call.function = "WaitForSingleObject";
    call.args = {sim::AsNumber(handle), milliseconds};
    // Recorded before the wait, so that the record keeps the order in which the calls were made
    // even if other threads add theirs meanwhile. The result is filled in at the end.
    size_t index = sim::RecordCall(m.state, call);
    std::shared_ptr<sim::EventObject> event = sim::FindEvent(m.state, handle);
    DWORD result = WAIT_FAILED;
    if (!event) {
        m.state.problems.push_back("WaitForSingleObject on a handle that is not an open event");
    } else {
        auto limit = milliseconds == INFINITE ? sim::kHangLimit : std::chrono::milliseconds(milliseconds);
        // The wait also ends on a cancel, which is why signalled is tested once more: a cancelled
        // wait must not pass for a signalled one. INFINITE is cut to kHangLimit, so a hang in the
        // code under test becomes a time-out with a problem recorded.
        bool signalled = m.cv.wait_for(lock, limit, [&] { return event->signalled || m.state.cancel; }) &&
                         event->signalled;
        if (signalled) {
            // An automatic event lets one waiter through and resets itself. This happens under the
            // mutex, so a second waiter that wakes from the same signal finds it reset and goes on
            // waiting.
            if (!event->manualReset) {
                event->signalled = false;
            }
            result = WAIT_OBJECT_0;
        } else {
            result = 0x102; // WAIT_TIMEOUT
            if (milliseconds == INFINITE) {
                m.state.problems.push_back("WaitForSingleObject(INFINITE) never ended");
            }
        }
    }
    m.state.calls[index].result = result;
    return result;
}

BOOL WINAPI CloseHandle(HANDLE handle)
{
    BOOL result = FALSE;
    {
        std::lock_guard<std::mutex> lock(TheMachine().mu);
        Call call;
        call.function = "CloseHandle";
        call.args.push_back(sim::AsNumber(handle));
        // Events, volume devices and files are all closed here, and only files have a descriptor
        // of the host to close. An event's object may outlive the handle while a wait still refers
        // to it, but CompletePending looks up the handle and finds it gone.
        auto it = TheMachine().state.handles.find(reinterpret_cast<uintptr_t>(handle));
        if (it != TheMachine().state.handles.end()) {
            if (it->second.fd >= 0) {
                close(it->second.fd);
            }
            TheMachine().state.handles.erase(it);
            result = TRUE;
        } else {
            TheMachine().state.problems.push_back("CloseHandle on a handle that is not open");
        }
        call.result = static_cast<uint64_t>(result);
        sim::RecordCall(TheMachine().state, call);
    }
    TheMachine().cv.notify_all();
    return result;
}

void WINAPI Sleep(DWORD milliseconds)
{
    sim::Machine& m = TheMachine();
    std::unique_lock<std::mutex> lock(m.mu);
    Call call;
    call.function = "Sleep";
    call.args.push_back(milliseconds);
    sim::RecordCall(m.state, call);
    m.state.sleeps++;
    m.state.sleptMs += milliseconds;
    // Only polled commands still open count. Sleeping beside a command with an event is idle time
    // too, because no Sleep brings that command to its end.
    bool polling = std::any_of(m.state.pending.begin(), m.state.pending.end(),
                               [](const auto& p) { return !p->done && !p->notify && !p->abandoned; });
    // For example, a loop of Sleep(10) with nothing to wait for reaches the limit of 60000 ms
    // after 6000 rounds. These are requested times, so the host gets there much sooner than a
    // minute.
    m.state.idleSleptMs = polling ? 0 : m.state.idleSleptMs + milliseconds;
    if (m.state.idleSleptMs >= sim::kIdlePollLimitMs) {
        (void)std::fprintf(stderr, "simulated machine: the code polls with Sleep for %llu ms with no command open: "
                                   "it would hang here\n",
                           static_cast<unsigned long long>(m.state.idleSleptMs));
        // _Exit runs no destructors. A normal exit would destroy the machine, and its JoinAll
        // would wait for the mutex that this thread is holding.
        std::_Exit(1);
    }
    // The wake-up must follow the change of sleeps and sleptMs, since PolledDue is what the woken
    // threads test. The wait below gives up the mutex, and so lets them run.
    m.cv.notify_all();
    // A polled command due at this Sleep is completed before the Sleep returns,
    // so that the caller's next read of SRB_Status sees the final status.
    m.cv.wait_for(lock, sim::kHangLimit, [&] {
        return std::none_of(m.state.pending.begin(), m.state.pending.end(), [&](const auto& p) {
            return !p->done && !p->notify && !p->abandoned && sim::PolledDue(m.state, *p);
        });
    });
}

// --- KERNEL32: drives and device files ----------------------------------------

DWORD WINAPI GetLogicalDriveStringsA(DWORD bufferLength, LPSTR buffer)
{
    std::lock_guard<std::mutex> lock(TheMachine().mu);
    sim::Config& cfg = TheMachine().config;
    Call call;
    call.function = "GetLogicalDriveStringsA";
    call.args = {bufferLength, sim::AsNumber(buffer)};
    DWORD result = 0;
    const SimFixture& fixture = *cfg.fixture;
    if (fixture.driveStringsGiven) {
        // Raw bytes are delivered as far as they fit, as given.
        size_t size = static_cast<size_t>(fixture.driveStringsLength);
        size_t n = std::min<size_t>(bufferLength, size);
        if (buffer != nullptr && n > 0) {
            std::memcpy(buffer, fixture.driveStrings, n);
        }
        // The count leaves out the final terminator, as Windows does, and it is that of the whole
        // list even if less was copied. The case of 0 is kept apart because 0 - 1 would wrap round
        // to a huge count.
        result = size == 0 ? 0 : static_cast<DWORD>(size - 1);
    } else {
        sim::Bytes list = sim::DriveList(fixture);
        if (list.empty()) {
            // For drives D and E the list has 9 bytes. A buffer of 8 gets the answer 9, the size
            // to allocate, and a buffer of 9 is filled with the answer 8, without the last
            // terminator. A caller tells the two apart by comparing the answer with its buffer
            // size.
            result = 0;
        } else if (list.size() > bufferLength || buffer == nullptr) {
            result = static_cast<DWORD>(list.size()); // too small: the size needed, nothing written
        } else {
            std::memcpy(buffer, list.data(), list.size());
            result = static_cast<DWORD>(list.size() - 1);
        }
    }
    call.result = result;
    sim::RecordCall(TheMachine().state, call);
    return result;
}

UINT WINAPI GetDriveTypeA(LPCSTR rootPath)
{
    std::lock_guard<std::mutex> lock(TheMachine().mu);
    Call call;
    call.function = "GetDriveTypeA";
    call.text = rootPath != nullptr ? rootPath : "";
    UINT result = DRIVE_NO_ROOT_DIR;
    // "X:\", or "X:" without the backslash, which Windows takes for the root too.
    const std::string& root = call.text;
    // Any other form, a null name included, keeps the answer DRIVE_NO_ROOT_DIR, and so does a
    // letter that the fixture does not have.
    if ((root.size() == 3 && root[1] == ':' && root[2] == '\\') || (root.size() == 2 && root[1] == ':')) {
        if (const SimPassThroughDrive* d = sim::FindDriveLocked(*TheMachine().config.fixture, root[0])) {
            result = d->driveType;
        }
    }
    call.result = result;
    sim::RecordCall(TheMachine().state, call);
    return result;
}

HANDLE WINAPI CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                          LPSECURITY_ATTRIBUTES attributes, DWORD creationDisposition,
                          DWORD flagsAndAttributes, HANDLE templateFile)
{
    std::lock_guard<std::mutex> lock(TheMachine().mu);
    Call call;
    call.function = "CreateFileA";
    call.text = fileName != nullptr ? fileName : "";
    call.args = {desiredAccess, shareMode, sim::AsNumber(attributes), creationDisposition, flagsAndAttributes,
                 sim::AsNumber(templateFile)};
    HANDLE result = INVALID_HANDLE_VALUE;
    const std::string& path = call.text;
    // Names without the device prefix are files of the host. OpenHostFile records the call itself,
    // so this branch must return at once or the call would be recorded twice.
    if (path.compare(0, 4, "\\\\.\\") != 0) {
        return sim::OpenHostFile(call, desiredAccess, shareMode, creationDisposition);
    }
    if (path.size() == 6 && path.compare(0, 4, "\\\\.\\") == 0 && path[5] == ':' &&
        creationDisposition == OPEN_EXISTING) {
        SimPassThroughDrive* d = sim::FindDriveLocked(*TheMachine().config.fixture, path[4]);
        // With volumeFailures at 2, the first two opens count 1 and 2 and fail, and the third
        // counts 3 and succeeds. A volume that always fails is decided before the counter is
        // touched, and an unknown letter before the drive is looked at.
        bool opens = d != nullptr && !(d->volumeFailures == SIMDRIVE_ALWAYS || ++d->volumeOpens <= d->volumeFailures);
        if (opens) {
            sim::HandleObject object;
            object.driveLetter = d->letter;
            object.path = path;
            result = sim::NewHandle(TheMachine().state, object);
        }
    }
    call.result = sim::AsNumber(result);
    sim::RecordCall(TheMachine().state, call);
    return result;
}

BOOL WINAPI DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize,
                            LPVOID outBuffer, DWORD outBufferSize, LPDWORD bytesReturned,
                            LPOVERLAPPED overlapped)
{
    std::lock_guard<std::mutex> lock(TheMachine().mu);
    sim::State& st = TheMachine().state;
    Call call;
    call.function = "DeviceIoControl";
    call.args = {sim::AsNumber(device),   ioControlCode,    sim::AsNumber(inBuffer),      inBufferSize,
                 sim::AsNumber(outBuffer), outBufferSize, sim::AsNumber(bytesReturned), sim::AsNumber(overlapped)};
    if (inBuffer != nullptr) {
        const uint8_t* in = static_cast<const uint8_t*>(inBuffer);
        call.block.assign(in, in + inBufferSize);
    }
    BOOL result = FALSE;
    sim::HandleObject* object = sim::FindHandle(st, device);
    // An unknown handle or an event is recorded as a problem and the call goes on with no drive,
    // so it ends in FALSE through the common exit below, with its record complete.
    if (object == nullptr || object->isEvent) {
        st.problems.push_back("DeviceIoControl on a handle that is not an open device");
    } else {
        call.text = object->path;
    }
    SCSI_PASS_THROUGH_DIRECT* sptd = nullptr;
    if (inBuffer != nullptr && inBufferSize >= sizeof(SCSI_PASS_THROUGH_DIRECT)) {
        const SCSI_PASS_THROUGH_DIRECT* sent = static_cast<const SCSI_PASS_THROUGH_DIRECT*>(inBuffer);
        // The record of the call is taken from the input before the drive answers. Input and
        // output are the same buffer in a good request, so afterwards the fields would hold
        // results.
        size_t cdbLength = std::min<size_t>(sent->CdbLength, sizeof(sent->Cdb));
        call.cdb.assign(sent->Cdb, sent->Cdb + cdbLength);
    }
    if (outBuffer != nullptr && outBufferSize >= sizeof(SCSI_PASS_THROUGH_DIRECT)) {
        sptd = static_cast<SCSI_PASS_THROUGH_DIRECT*>(outBuffer);
    }
    SimPassThroughDrive* d = object != nullptr && !object->isEvent
                                 ? sim::FindDriveLocked(*TheMachine().config.fixture, object->driveLetter)
                                 : nullptr;
    // The drive is asked whether it refuses last, when the request is known to be well formed. A
    // request that fails an earlier test does not reach the drive at all. A host file gets no
    // drive either, as its driveLetter is 0.
    if (d != nullptr && ioControlCode == IOCTL_SCSI_PASS_THROUGH_DIRECT && sptd != nullptr &&
        inBuffer == outBuffer && !SimPassThrough_Refuses(&d->drive)) {
        // The sense area lies in the caller's record, where SenseInfoOffset says.
        unsigned char* senseArea = nullptr;
        int senseRoom = sptd->SenseInfoLength;
        if (senseRoom > 0) {
            // Added in 64 bits, so that a large offset cannot wrap round to a small sum:
            // 0xFFFFFFF0 + 32 stays above the buffer size instead of becoming 16. A sense area
            // that does not fit is dropped, and the command is still carried out.
            if (static_cast<uint64_t>(sptd->SenseInfoOffset) + static_cast<uint64_t>(senseRoom) > outBufferSize) {
                st.problems.push_back("pass-through sense area outside the request record");
                senseRoom = 0;
            } else {
                senseArea = static_cast<unsigned char*>(outBuffer) + sptd->SenseInfoOffset;
            }
        }
        SimAnswer answer;
        SimDrive_Answer(&d->drive, sptd->Cdb, std::min<int>(sptd->CdbLength, sizeof(sptd->Cdb)),
                        sptd->DataTransferLength, &answer);
        // As in SendASPI32Command, the data is dropped and the rest of the answer goes through, so
        // the caller still gets a status to judge.
        if (answer.length > 0 && sptd->DataBuffer == nullptr) {
            st.problems.push_back("pass-through request with a null DataBuffer");
            answer.length = 0;
        }
        SimPassThroughResult done;
        SimPassThrough_Complete(&answer, static_cast<unsigned char*>(sptd->DataBuffer), senseArea, senseRoom, &done);
        // Carried out, whatever the drive's status: TRUE, and the status for the caller to judge.
        sptd->ScsiStatus = static_cast<UCHAR>(done.scsiStatus);
        sptd->DataTransferLength = static_cast<ULONG>(done.dataTransferLength);
        sptd->SenseInfoLength = static_cast<UCHAR>(done.senseInfoLength);
        if (bytesReturned != nullptr) {
            *bytesReturned = sizeof(SCSI_PASS_THROUGH_DIRECT);
        }
        result = TRUE;
    }
    call.result = static_cast<uint64_t>(result);
    sim::RecordCall(st, call);
    return result;
}

// --- KERNEL32: files -----------------------------------------------------------

namespace sim {
namespace {

// Per thread, as on Windows.
thread_local DWORD lastError = ERROR_SUCCESS;

// The Win32 error that Windows (and Wine, which maps the same way) gives for
// what the host's file system answered.
DWORD ErrorOf(int error)
{
    switch (error) {
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR: // a folder in the way: Wine answers a move onto one with 5
        return ERROR_ACCESS_DENIED;
    case EEXIST:
        return ERROR_FILE_EXISTS;
    case ENOSPC:
    case EDQUOT:
        return ERROR_DISK_FULL;
    case EROFS:
        return ERROR_WRITE_PROTECT;
    case EXDEV:
        return ERROR_NOT_SAME_DEVICE;
    default:
        // A host error without an entry above becomes a general failure instead of passing for
        // success.
        return ERROR_GEN_FAILURE;
    }
}

// Records the call with its result and the error it leaves, and answers it.
template <class T>
T Answer(Call& call, T result, DWORD error)
{
    // Callers that want the last error to stay as it was pass lastError itself. The caller must
    // hold the lock, because the call is recorded here.
    lastError = error;
    call.result = static_cast<uint64_t>(result);
    RecordCall(TheMachine().state, call);
    return result;
}

// "<number in hex>.tmp", the end of a temporary name.
std::string HexName(unsigned number)
{
    // 31 gives "1F.tmp". The longest unsigned value needs 8 digits, 4 characters of extension and
    // the terminator, 13 in all, so 16 is enough.
    char text[16];
    int length = std::snprintf(text, sizeof(text), "%X.tmp", number);
    return std::string(text, static_cast<size_t>(length));
}

// rename(2), also when it must not replace.
int Rename(const char* from, const char* to, bool replace)
{
    // RENAME_NOREPLACE makes the test for an existing target part of the rename itself. Looking
    // first and renaming afterwards would leave a gap in which another process could create the
    // target, which would then be lost.
    return replace ? rename(from, to) : renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

bool IsReadOnly(const struct stat& file)
{
    // One write bit for anybody is enough for a file to count as writable. A folder is not
    // read-only here whatever its mode.
    return !S_ISDIR(file.st_mode) && (file.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

BOOL Move(Call& call, DWORD fault, bool replace)
{
    // A configured fault is answered before the disk is touched, so both names are then as they
    // were, just as after a real failure.
    if (fault != 0) {
        return Answer(call, FALSE, fault);
    }
    // Windows refuses to replace a read-only file (Wine 8 replaces it).
    struct stat target;
    if (replace && stat(call.newName.c_str(), &target) == 0 && IsReadOnly(target)) {
        return Answer(call, FALSE, ERROR_ACCESS_DENIED);
    }
    if (Rename(call.text.c_str(), call.newName.c_str(), replace) != 0) {
        // A move onto an existing name has its own error, ERROR_ALREADY_EXISTS. ErrorOf would give
        // ERROR_FILE_EXISTS, which is right for creating files but not for moving them.
        return Answer(call, FALSE, errno == EEXIST ? ERROR_ALREADY_EXISTS : ErrorOf(errno));
    }
    return Answer(call, TRUE, ERROR_SUCCESS);
}

} // namespace
} // namespace sim

DWORD WINAPI GetLastError(void)
{
    std::lock_guard<std::mutex> lock(TheMachine().mu);
    Call call;
    call.function = "GetLastError";
    call.result = sim::lastError;
    sim::RecordCall(TheMachine().state, call);
    return sim::lastError;
}

void WINAPI SetLastError(DWORD error)
{
    std::lock_guard<std::mutex> lock(TheMachine().mu);
    Call call;
    call.function = "SetLastError";
    call.args = {error};
    sim::RecordCall(TheMachine().state, call);
    sim::lastError = error;
}

UINT WINAPI GetTempFileNameA(LPCSTR pathName, LPCSTR prefixString, UINT unique, LPSTR tempFileName)
{
    std::lock_guard<std::mutex> lock(TheMachine().mu);
    const sim::Config& cfg = TheMachine().config;
    sim::State& st = TheMachine().state;
    Call call;
    call.function = "GetTempFileNameA";
    call.text = pathName != nullptr ? pathName : "";
    call.args = {sim::AsNumber(prefixString), unique, sim::AsNumber(tempFileName)};
    struct stat folder;
    if (pathName == nullptr || tempFileName == nullptr || stat(pathName, &folder) != 0 || !S_ISDIR(folder.st_mode)) {
        return sim::Answer(call, 0u, ERROR_DIRECTORY);
    }
    std::string stem = call.text;
    if (stem.empty() || stem.back() != '/') {
        stem += '/';
    }
    // At most three characters of the prefix are used, as on Windows: "report" gives names that
    // begin with "rep".
    stem += std::string(prefixString != nullptr ? prefixString : "").substr(0, 3);
    if (call.text.size() > MAX_PATH - 14) {
        if (!cfg.tempFileNumberedDespiteFailure) {
            return sim::Answer(call, 0u, ERROR_BUFFER_OVERFLOW);
        }
        // Wine 8 goes on: it makes an empty file under the name cut short and
        // a stray byte, and answers a name that is not that file's.
        st.tempNumber = st.tempNumber % 0xFFFFu + 1;
        std::string name = stem + sim::HexName(st.tempNumber);
        std::string answered = name.substr(0, MAX_PATH - 1);
        std::memcpy(tempFileName, answered.c_str(), answered.size() + 1);
        // The last two characters of the extension give way to the stray byte, so a name ending in
        // "1F.tmp" is created with the end "1F.t" and that byte. The caller, holding the other
        // name, does not learn of this file.
        std::string made = name.substr(0, name.size() - 2) + "\xE0";
        int fd = open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (fd >= 0) {
            close(fd);
        }
        return sim::Answer(call, st.tempNumber, ERROR_INVALID_NAME);
    }
    // With a number given by the caller, the name is just composed: no file is created and nothing
    // checks whether one exists. Only the low 16 bits count, so 0x12345 gives "2345.tmp".
    if (unique != 0) {
        std::string name = stem + sim::HexName(unique & 0xFFFFu);
        if (name.size() >= MAX_PATH) {
            return sim::Answer(call, 0u, ERROR_FILENAME_EXCED_RANGE);
        }
        std::memcpy(tempFileName, name.c_str(), name.size() + 1);
        return sim::Answer(call, unique & 0xFFFFu, sim::lastError);
    }
    for (unsigned tries = 0; tries < 0xFFFFu; tries++) {
        st.tempNumber = st.tempNumber % 0xFFFFu + 1;
        std::string name = stem + sim::HexName(st.tempNumber);
        if (name.size() >= MAX_PATH) {
            return sim::Answer(call, 0u, ERROR_FILENAME_EXCED_RANGE);
        }
        std::memcpy(tempFileName, name.c_str(), name.size() + 1);
        DWORD error = cfg.tempFileFails;
        if (error == 0) {
            // O_EXCL makes the creation fail when the name is taken, so the number is reserved by
            // the empty file itself and two callers cannot get the same name.
            int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
            if (fd >= 0) {
                close(fd);
                // Windows promises nothing about the last error on success; it stays as it was.
                return sim::Answer(call, st.tempNumber, sim::lastError);
            }
            error = sim::ErrorOf(errno);
        }
        // Only a name already taken is worth another number. Any other error would meet the next
        // name as well, so it is answered at once, and the name tried last is already in the
        // caller's buffer by then.
        if (error != ERROR_FILE_EXISTS) {
            return sim::Answer(call, cfg.tempFileNumberedDespiteFailure ? st.tempNumber : 0u, error);
        }
    }
    return sim::Answer(call, 0u, ERROR_FILE_EXISTS);
}

BOOL WINAPI MoveFileExA(LPCSTR existingFileName, LPCSTR newFileName, DWORD flags)
{
    std::lock_guard<std::mutex> lock(TheMachine().mu);
    Call call;
    call.function = "MoveFileExA";
    call.text = existingFileName != nullptr ? existingFileName : "";
    call.newName = newFileName != nullptr ? newFileName : "";
    call.args = {flags};
    return sim::Move(call, TheMachine().config.moveFileExFails, (flags & MOVEFILE_REPLACE_EXISTING) != 0);
}

BOOL WINAPI MoveFileA(LPCSTR existingFileName, LPCSTR newFileName)
{
    std::lock_guard<std::mutex> lock(TheMachine().mu);
    Call call;
    call.function = "MoveFileA";
    call.text = existingFileName != nullptr ? existingFileName : "";
    call.newName = newFileName != nullptr ? newFileName : "";
    return sim::Move(call, TheMachine().config.moveFileFails, false);
}

BOOL WINAPI DeleteFileA(LPCSTR fileName)
{
    std::lock_guard<std::mutex> lock(TheMachine().mu);
    Call call;
    call.function = "DeleteFileA";
    call.text = fileName != nullptr ? fileName : "";
    // The fault applies to this one name, so a test can let the code delete its other files while
    // one of them resists.
    if (TheMachine().config.deleteFileFails != 0 && call.text == TheMachine().config.deleteFileRefused) {
        return sim::Answer(call, FALSE, TheMachine().config.deleteFileFails);
    }
    if (unlink(call.text.c_str()) != 0) {
        return sim::Answer(call, FALSE, sim::ErrorOf(errno));
    }
    return sim::Answer(call, TRUE, ERROR_SUCCESS);
}

// --- KERNEL32: files by handle ------------------------------------------------

namespace sim {
namespace {

std::pair<uint64_t, uint64_t> FileId(const struct stat& file)
{
    // Device and inode together identify a file whatever it is called. Two hard links, or a link
    // and its target, compare equal, and the attributes kept under this key survive a rename.
    return std::make_pair(static_cast<uint64_t>(file.st_dev), static_cast<uint64_t>(file.st_ino));
}

// As Wine maps them: a file without any write permission is read-only; the
// hidden and system attributes are the file's own.
DWORD AttributesOf(const State& st, const struct stat& file)
{
    DWORD attributes = S_ISDIR(file.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
    if (IsReadOnly(file)) {
        attributes |= FILE_ATTRIBUTE_READONLY;
    }
    auto it = st.dosAttributes.find(FileId(file));
    return it == st.dosAttributes.end() ? attributes : attributes | it->second;
}

// The error for a name that is not there: its folder missing, or the name.
DWORD MissingError(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    // The folder of "a.txt" is ".", that of "/a.txt" is "/" and that of "/tmp/a.txt" is "/tmp".
    // Without the case for slash at 0, the folder would be an empty name, for which stat fails.
    std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    struct stat parent;
    return stat(folder.c_str(), &parent) == 0 && S_ISDIR(parent.st_mode) ? ERROR_FILE_NOT_FOUND
                                                                          : ERROR_PATH_NOT_FOUND;
}

// Another handle of the same file refuses to share what this open asks, or
// this open refuses to share what the other one has.
bool SharingViolated(const State& st, const struct stat& file, DWORD access, DWORD share)
{
    for (const auto& entry : st.handles) {
        const HandleObject& other = entry.second;
        struct stat otherFile;
        // Events and volume devices have no descriptor and are passed over. Files are compared by
        // identity, so opening one under a second name does not get round the sharing rules.
        if (other.fd < 0 || fstat(other.fd, &otherFile) != 0 || FileId(otherFile) != FileId(file)) {
            continue;
        }
        // Sharing has to agree both ways. If the first handle writes and shares nothing, a later
        // open for reading fails because the first does not share reading. If the first shares
        // everything but writes, a later open that does not share writing fails as well.
        if (((access & GENERIC_READ) != 0 && (other.share & FILE_SHARE_READ) == 0) ||
            ((access & GENERIC_WRITE) != 0 && (other.share & FILE_SHARE_WRITE) == 0) ||
            ((other.access & GENERIC_READ) != 0 && (share & FILE_SHARE_READ) == 0) ||
            ((other.access & GENERIC_WRITE) != 0 && (share & FILE_SHARE_WRITE) == 0)) {
            return true;
        }
    }
    return false;
}

HANDLE AnswerHandle(Call& call, HANDLE result, DWORD error)
{
    lastError = error;
    call.result = AsNumber(result);
    RecordCall(TheMachine().state, call);
    return result;
}

// The open file behind a handle, or null (the call answers ERROR_INVALID_HANDLE).
HandleObject* FindFile(HANDLE handle, Call& call)
{
    // The handle goes in front of the arguments that the caller has already put there, so the
    // record has them in the order of the Win32 signature.
    call.args.insert(call.args.begin(), AsNumber(handle));
    HandleObject* object = FindHandle(TheMachine().state, handle);
    if (object == nullptr || object->fd < 0) {
        TheMachine().state.problems.push_back(call.function + " on a handle that is no open file");
        return nullptr;
    }
    call.text = object->path;
    return object;
}

// Room on the disk for a file of this size to become newSize; taken when it
// fits, given back when the file shrinks.
bool TakeRoom(int64_t size, int64_t newSize)
{
    int64_t& room = TheMachine().config.diskRoom;
    if (room < 0) {
        return true;
    }
    // Shrinking makes the difference negative, so it always fits and adds to the room: from 100 to
    // 40 bytes with room 10 leaves 10 + 60 = 70. Growing from 100 to 130 with room 10 is refused
    // and changes nothing.
    if (newSize - size > room) {
        return false;
    }
    room -= newSize - size;
    return true;
}

HANDLE OpenHostFile(Call& call, DWORD access, DWORD share, DWORD disposition)
{
    const Config& cfg = TheMachine().config;
    const std::string& path = call.text;
    if (cfg.heldOpen.count(path) != 0) {
        return AnswerHandle(call, INVALID_HANDLE_VALUE, ERROR_SHARING_VIOLATION);
    }
    // Through a symbolic link to the file it leads to, as Windows and Wine open.
    struct stat file;
    bool exists = stat(path.c_str(), &file) == 0;
    if (!exists) {
        DWORD missing = MissingError(path);
        // A missing folder fails for any disposition, while a missing name fails just for the two
        // that need an existing file. The others go on to create it.
        if (missing == ERROR_PATH_NOT_FOUND || disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING) {
            return AnswerHandle(call, INVALID_HANDLE_VALUE, missing);
        }
        if (cfg.tempFileFails != 0) { // the folder takes no new file
            return AnswerHandle(call, INVALID_HANDLE_VALUE, cfg.tempFileFails);
        }
    } else {
        bool writes = (access & GENERIC_WRITE) != 0 || disposition == TRUNCATE_EXISTING || disposition == CREATE_ALWAYS;
        if (disposition == CREATE_NEW) {
            return AnswerHandle(call, INVALID_HANDLE_VALUE, ERROR_FILE_EXISTS);
        }
        // The test looks at the mode bits itself and does not leave it to open, because a process
        // running as root may write to a file without write permission, and the tests should see
        // the same answer there.
        if (S_ISDIR(file.st_mode) || (writes && IsReadOnly(file) && !cfg.readOnlyOpensForWriting)) {
            return AnswerHandle(call, INVALID_HANDLE_VALUE, ERROR_ACCESS_DENIED);
        }
        // All refusals come before the open below. With O_TRUNC in its flags, that open would
        // already have emptied a file that the caller is not allowed to have.
        if (SharingViolated(TheMachine().state, file, access, share)) {
            return AnswerHandle(call, INVALID_HANDLE_VALUE, ERROR_SHARING_VIOLATION);
        }
    }
    // Access without either right still needs a descriptor and gets a read-only one. The rights
    // asked for are kept in the handle, and ReadFile and WriteFile go by those, not by the
    // descriptor.
    int flags = (access & GENERIC_WRITE) == 0 ? O_RDONLY : ((access & GENERIC_READ) != 0 ? O_RDWR : O_WRONLY);
    switch (disposition) {
    case CREATE_NEW:
        flags |= O_CREAT | O_EXCL;
        break;
    case CREATE_ALWAYS:
        flags |= O_CREAT | O_TRUNC;
        break;
    case OPEN_ALWAYS:
        flags |= O_CREAT;
        break;
    case TRUNCATE_EXISTING:
        flags |= O_TRUNC;
        break;
    case OPEN_EXISTING:
        break;
    default:
        TheMachine().state.problems.push_back("CreateFileA with an unknown disposition");
        return AnswerHandle(call, INVALID_HANDLE_VALUE, ERROR_GEN_FAILURE);
    }
    int fd = open(path.c_str(), flags, 0666);
    if (fd < 0) {
        return AnswerHandle(call, INVALID_HANDLE_VALUE, ErrorOf(errno));
    }
    HandleObject object;
    object.path = path;
    object.fd = fd;
    object.access = access;
    object.share = share;
    HANDLE result = NewHandle(TheMachine().state, object);
    // Windows reports ERROR_ALREADY_EXISTS along with a valid handle for these two dispositions,
    // which is how a caller learns that the file was there before. The handle, not the error,
    // tells success.
    bool opensOld = exists && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS);
    return AnswerHandle(call, result, opensOld ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
}

} // namespace

void SetReadOnlyOpensForWriting(bool opens)
{
    std::lock_guard<std::mutex> lock(TheMachine().mu);
    TheMachine().config.readOnlyOpensForWriting = opens;
}

void SetFlushFails(DWORD error)
{
    std::lock_guard<std::mutex> lock(TheMachine().mu);
    TheMachine().config.flushFails = error;
}

void SetDiskRoom(int64_t bytes)
{
    std::lock_guard<std::mutex> lock(TheMachine().mu);
    TheMachine().config.diskRoom = bytes;
}

void SetFileHeldOpen(const std::string& fileName)
{
    std::lock_guard<std::mutex> lock(TheMachine().mu);
    TheMachine().config.heldOpen.insert(fileName);
}

} // namespace sim

BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED overlapped)
{
    std::lock_guard<std::mutex> lock(TheMachine().mu);
    Call call;
    call.function = "ReadFile";
    call.args = {toRead, sim::AsNumber(overlapped)};
    if (read != nullptr) {
        *read = 0;
    }
    sim::HandleObject* object = sim::FindFile(file, call);
    if (object == nullptr) {
        return sim::Answer(call, FALSE, ERROR_INVALID_HANDLE);
    }
    // Checked here because a handle opened without GENERIC_READ may still have a descriptor that
    // can be read.
    if ((object->access & GENERIC_READ) == 0) {
        return sim::Answer(call, FALSE, ERROR_ACCESS_DENIED);
    }
    ssize_t n = ::read(object->fd, buffer, toRead);
    if (n < 0) {
        return sim::Answer(call, FALSE, sim::ErrorOf(errno));
    }
    *read = static_cast<DWORD>(n);
    return sim::Answer(call, TRUE, ERROR_SUCCESS);
}

BOOL WINAPI WriteFile(HANDLE file, const void* buffer, DWORD toWrite, LPDWORD written, LPOVERLAPPED overlapped)
{
    std::lock_guard<std::mutex> lock(TheMachine().mu);
    Call call;
    call.function = "WriteFile";
    call.args = {toWrite, sim::AsNumber(overlapped)};
    if (written != nullptr) {
        *written = 0;
    }
    sim::HandleObject* object = sim::FindFile(file, call);
    if (object == nullptr) {
        return sim::Answer(call, FALSE, ERROR_INVALID_HANDLE);
    }
    if ((object->access & GENERIC_WRITE) == 0) {
        return sim::Answer(call, FALSE, ERROR_ACCESS_DENIED);
    }
    struct stat now;
    fstat(object->fd, &now);
    int64_t position = lseek(object->fd, 0, SEEK_CUR);
    int64_t size = now.st_size;
    int64_t end = position + toWrite;
    // A disk that fills part-way: the bytes that fit are written, then the call fails.
    DWORD fits = toWrite;
    bool full = false;
    int64_t& room = TheMachine().config.diskRoom;
    // Only growth takes room, so overwriting existing bytes works on a full disk. With size and
    // position 100, 50 bytes to write and room 20, the end is 150, the cut is 150 - 100 - 20 = 30
    // and 20 bytes fit. If the position lies so far behind the end that the gap alone uses up the
    // room, the cut exceeds the request and nothing is written.
    if (room >= 0 && end > size && end - size > room) {
        int64_t cut = end - size - room;
        fits = cut >= toWrite ? 0 : static_cast<DWORD>(toWrite - cut);
        full = true;
    }
    ssize_t n = fits == 0 ? 0 : ::write(object->fd, buffer, fits);
    if (n < 0) {
        return sim::Answer(call, FALSE, sim::ErrorOf(errno));
    }
    // Charged by what was really written, which may be less than asked. The larger of the two
    // sizes is taken so that a write inside the file neither costs room nor gives any back.
    sim::TakeRoom(size, std::max(size, position + n));
    *written = static_cast<DWORD>(n);
    // The call fails although bytes were written, and the count tells the caller how many. The
    // file keeps them.
    return full ? sim::Answer(call, FALSE, ERROR_DISK_FULL) : sim::Answer(call, TRUE, ERROR_SUCCESS);
}

DWORD WINAPI SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD moveMethod)
{
    std::lock_guard<std::mutex> lock(TheMachine().mu);
    Call call;
    call.function = "SetFilePointer";
    call.args = {static_cast<uint64_t>(static_cast<int64_t>(distance)),
                 distanceHigh != nullptr ? static_cast<uint64_t>(static_cast<int64_t>(*distanceHigh)) : 0u,
                 moveMethod};
    sim::HandleObject* object = sim::FindFile(file, call);
    if (object == nullptr) {
        return sim::Answer(call, INVALID_SET_FILE_POINTER, ERROR_INVALID_HANDLE);
    }
    // Without the high part, the distance is a signed 32-bit number.
    int64_t offset = distanceHigh != nullptr
                         ? static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*distanceHigh)) << 32) |
                                                static_cast<uint32_t>(distance))
                         : distance;
    // Any method other than FILE_BEGIN and FILE_CURRENT counts as the end of the file.
    int whence = moveMethod == FILE_BEGIN ? SEEK_SET : (moveMethod == FILE_CURRENT ? SEEK_CUR : SEEK_END);
    int64_t base = whence == SEEK_SET ? 0 : lseek(object->fd, 0, whence);
    if (base + offset < 0) {
        return sim::Answer(call, INVALID_SET_FILE_POINTER, ERROR_NEGATIVE_SEEK);
    }
    int64_t at = lseek(object->fd, base + offset, SEEK_SET);
    if (distanceHigh != nullptr) {
        *distanceHigh = static_cast<LONG>(at >> 32);
    }
    // For a position of 4 GiB or more this is the low half alone, and the high half goes back
    // through distanceHigh when the caller gave one.
    DWORD low = static_cast<DWORD>(at);
    // Where the low part looks like the failure, the last error tells success.
    return sim::Answer(call, low, low == INVALID_SET_FILE_POINTER ? NO_ERROR : sim::lastError);
}

BOOL WINAPI SetEndOfFile(HANDLE file)
{
    std::lock_guard<std::mutex> lock(TheMachine().mu);
    Call call;
    call.function = "SetEndOfFile";
    sim::HandleObject* object = sim::FindFile(file, call);
    if (object == nullptr) {
        return sim::Answer(call, FALSE, ERROR_INVALID_HANDLE);
    }
    if ((object->access & GENERIC_WRITE) == 0) {
        return sim::Answer(call, FALSE, ERROR_ACCESS_DENIED);
    }
    struct stat now;
    fstat(object->fd, &now);
    int64_t position = lseek(object->fd, 0, SEEK_CUR);
    // Windows gives a file its space when it grows.
    if (!sim::TakeRoom(now.st_size, position)) {
        return sim::Answer(call, FALSE, ERROR_DISK_FULL);
    }
    call.args.push_back(static_cast<uint64_t>(position));
    if (ftruncate(object->fd, position) != 0) {
        return sim::Answer(call, FALSE, sim::ErrorOf(errno));
    }
    return sim::Answer(call, TRUE, ERROR_SUCCESS);
}

BOOL WINAPI FlushFileBuffers(HANDLE file)
{
    std::lock_guard<std::mutex> lock(TheMachine().mu);
    Call call;
    call.function = "FlushFileBuffers";
    sim::HandleObject* object = sim::FindFile(file, call);
    if (object == nullptr) {
        return sim::Answer(call, FALSE, ERROR_INVALID_HANDLE);
    }
    if ((object->access & GENERIC_WRITE) == 0) {
        return sim::Answer(call, FALSE, ERROR_ACCESS_DENIED);
    }
    // Comes after the checks of the handle and its rights, so a bad handle is still reported as
    // one while the fault is set.
    if (TheMachine().config.flushFails != 0) {
        return sim::Answer(call, FALSE, TheMachine().config.flushFails);
    }
    if (fsync(object->fd) != 0) {
        return sim::Answer(call, FALSE, sim::ErrorOf(errno));
    }
    return sim::Answer(call, TRUE, ERROR_SUCCESS);
}

BOOL WINAPI GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION information)
{
    std::lock_guard<std::mutex> lock(TheMachine().mu);
    Call call;
    call.function = "GetFileInformationByHandle";
    sim::HandleObject* object = sim::FindFile(file, call);
    struct stat now;
    // FindFile has recorded the problem when the handle is not an open file. Testing it first also
    // keeps fstat from following a null pointer.
    if (object == nullptr || fstat(object->fd, &now) != 0) {
        return sim::Answer(call, FALSE, ERROR_INVALID_HANDLE);
    }
    // Clears the fields that are not filled in below, the file times among them, so that the
    // caller reads zeros instead of what was in its memory.
    std::memset(information, 0, sizeof(*information));
    information->dwFileAttributes = sim::AttributesOf(TheMachine().state, now);
    information->dwVolumeSerialNumber = static_cast<DWORD>(now.st_dev);
    information->nFileSizeHigh = static_cast<DWORD>(static_cast<uint64_t>(now.st_size) >> 32);
    information->nFileSizeLow = static_cast<DWORD>(now.st_size);
    information->nNumberOfLinks = static_cast<DWORD>(now.st_nlink);
    // The 64-bit inode is split into the two halves of the file index. Together with the volume
    // number it lets a caller find out whether two handles lead to the same file.
    information->nFileIndexHigh = static_cast<DWORD>(static_cast<uint64_t>(now.st_ino) >> 32);
    information->nFileIndexLow = static_cast<DWORD>(now.st_ino);
    return sim::Answer(call, TRUE, sim::lastError);
}

DWORD WINAPI GetFileAttributesA(LPCSTR fileName)
{
    std::lock_guard<std::mutex> lock(TheMachine().mu);
    Call call;
    call.function = "GetFileAttributesA";
    call.text = fileName != nullptr ? fileName : "";
    struct stat file;
    if (stat(call.text.c_str(), &file) != 0) {
        // Tells a missing folder from a missing name, as callers may treat the two differently. On
        // success the last error is left as it was.
        return sim::Answer(call, INVALID_FILE_ATTRIBUTES, sim::MissingError(call.text));
    }
    return sim::Answer(call, sim::AttributesOf(TheMachine().state, file), sim::lastError);
}

BOOL WINAPI SetFileAttributesA(LPCSTR fileName, DWORD attributes)
{
    std::lock_guard<std::mutex> lock(TheMachine().mu);
    Call call;
    call.function = "SetFileAttributesA";
    call.text = fileName != nullptr ? fileName : "";
    call.args = {attributes};
    struct stat file;
    if (stat(call.text.c_str(), &file) != 0) {
        return sim::Answer(call, FALSE, sim::MissingError(call.text));
    }
    // As Wine keeps them: read-only in the mode, the others beside the file.
    mode_t mode = (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? (file.st_mode & ~(S_IWUSR | S_IWGRP | S_IWOTH))
                                                               : (file.st_mode | S_IWUSR);
    // A mode of 0644 becomes 0444 when read-only is set, and 0444 becomes 0644 when it is cleared,
    // because only the owner's write bit is put back. Folders keep their mode.
    if (!S_ISDIR(file.st_mode) && chmod(call.text.c_str(), mode & 07777) != 0) {
        return sim::Answer(call, FALSE, sim::ErrorOf(errno));
    }
    // Replaces the earlier value instead of adding to it, so a call without the hidden flag makes
    // a hidden file visible again. Attributes other than these two and read-only are not kept.
    TheMachine().state.dosAttributes[sim::FileId(file)] = attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    return sim::Answer(call, TRUE, sim::lastError);
}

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
    // A negative count means that the format failed, and the caller then gets an empty string.
    if (n < 0) {
        n = 0;
    }
    // vsnprintf returns the length that the whole text would have had, say 1500, which must not be
    // used to copy from the shorter array. Cut to 1023, the text and its terminator make up the
    // 1024 bytes of the limit.
    if (n > 1023) {
        n = 1023;
    }
    std::memcpy(buffer, text, static_cast<size_t>(n));
    buffer[n] = 0;
    // The formatting above needs no machine state, so the lock is taken just to record the call.
    std::lock_guard<std::mutex> lock(TheMachine().mu);
    Call call;
    call.function = "wsprintfA";
    call.text.assign(text, static_cast<size_t>(n));
    call.result = static_cast<uint64_t>(n);
    sim::RecordCall(TheMachine().state, call);
    return n;
}
