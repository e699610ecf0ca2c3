// The simulated machine's set-up: the one machine of the process, its reset,
// the fixtures a test loads and the operating system's own faults it sets.
#include "machine_state.h"

#include <algorithm>
#include <cstring>

#include <unistd.h>

namespace sim {

// An empty fixture, on the heap for its size.
std::unique_ptr<SimFixture> NewFixture()
{
    std::unique_ptr<SimFixture> fixture(new SimFixture);
    // The record must be reset before its first use, since the parser and the lookups work on its
    // counts.
    SimFixture_Reset(fixture.get());
    return fixture;
}

Machine& TheMachine()
{
    // Built on the first call, which C++ makes safe between threads, and destroyed at process
    // exit, where the destructor stops and joins the completer thread.
    static Machine machine;
    return machine;
}

namespace {

HINSTANCE__ aspiModuleObject;

// A fixture's errors as problems; lineOffset is the count of lines put in
// front of the caller's text.
void RecordFixtureErrors(State& st, const SimFixture& fixture, int lineOffset)
{
    // errorCount may run past the stored errors, so both bounds are needed. With three errors more
    // than the array holds, the loop reports the stored ones and the line after it says "3 more
    // errors".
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

// Under the machine's lock: the text in the machine's record for parsed
// fixtures, which the caller empties (SimFixture_Clear) when done with it.
SimFixture& ParseFixture(const std::string& text)
{
    // There is one record for parsed text, so the reference holds good only until the next parse;
    // the lock must be held until the caller has cleared it.
    SimFixture& parsed = *TheMachine().parsed;
    SimFixture_Parse(&parsed, text.data(), static_cast<unsigned long>(text.size()));
    return parsed;
}

// A later fixture's devices and drives added to the machine's; its library,
// when it names one, in place of the machine's.
void AddFixture(State& st, SimFixture& to, const SimFixture& from)
{
    // The library's fields travel together, so a later fixture replaces the whole library and
    // never mixes two. A fixture without one leaves the machine's as it was.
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
        // The search runs over the devices already added, so an address repeated within the later
        // fixture is caught as well. The first device at an address stays, and the newcomer is
        // dropped with a problem.
        if (SimFixture_DeviceAt(&to, device.hostAdapter, device.target, device.lun) != nullptr ||
            to.deviceCount >= SIMFIXTURE_MAX_DEVICES) {
            st.problems.push_back("a later fixture's device at an address taken, or one too many");
        } else {
            to.devices[to.deviceCount++] = device;
        }
    }
    for (int i = 0; i < from.driveCount; i++) {
        // As with devices, the first drive to hold a letter keeps it.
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
    std::lock_guard<std::mutex> lock(m.mu);
    // Files the code left open are closed on the host too.
    for (const auto& entry : m.state.handles) {
        // Events and volume devices keep fd at -1, so only host files are closed. This has to come
        // before the state is replaced, which drops the handle table and with it the descriptors.
        if (entry.second.fd >= 0) {
            close(entry.second.fd);
        }
    }
    // Puts every simulated fault back to its default: no failures set, SetDllDirectoryA exported,
    // no limit on disk room.
    m.config = Config();
    SimFixture_Clear(m.fixture.get());
    // The call record keeps its room, which the next run fills again.
    std::vector<Call> calls;
    // The vector is swapped out, cleared and swapped back around the new State, because clear()
    // keeps the capacity while assigning a fresh State would lose it.
    calls.swap(m.state.calls);
    calls.clear();
    m.state = State();
    m.state.calls.swap(calls);
}

SimAspiDevice* FindAspiDevice(int hostAdapter, int target, int lun)
{
    std::lock_guard<std::mutex> lock(TheMachine().mu);
    // The pointer leads into the machine's own fixture, so changes made through it alter the
    // simulated device. It is of no use after Reset, which empties that fixture.
    return SimFixture_DeviceAt(TheMachine().fixture.get(), hostAdapter, target, lun);
}

HMODULE AspiModule()
{
    // Needs no lock, as the address is fixed; GetProcAddress and FreeLibrary call this with the
    // lock held.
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
    return FindDriveLocked(*TheMachine().fixture, letter);
}

Bytes DriveStrings(const std::string& letters)
{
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
    std::lock_guard<std::mutex> lock(TheMachine().mu);
    SimFixture& fixture = ParseFixture(text);
    RecordFixtureErrors(TheMachine().state, fixture, 0);
    // Runs even when the text had errors, so whatever was parsed still joins the machine; the
    // return value and the problems tell the test.
    AddFixture(TheMachine().state, *TheMachine().fixture, fixture);
    // Taken before the record is cleared, which empties what this reads.
    const int ok = fixture.errorCount == 0;
    SimFixture_Clear(&fixture);
    return ok;
}

SimDrive FixtureDrive(const std::string& knobLines)
{
    std::lock_guard<std::mutex> lock(TheMachine().mu);
    SimFixture& fixture = ParseFixture("device 0 0 0\n" + knobLines);
    RecordFixtureErrors(TheMachine().state, fixture, 1);
    if (fixture.deviceCount != 1 || fixture.driveCount != 0) {
        TheMachine().state.problems.push_back("FixtureDrive takes the knob lines of one drive");
    }
    // A copy, since clearing the record wipes the drive it came from.
    const SimDrive drive = fixture.devices[0].drive;
    SimFixture_Clear(&fixture);
    return drive;
}

void PutAnswer(const Bytes& bytes, unsigned char (&answer)[SIMDRIVE_MAX_ANSWER], int* length)
{
    // The parameter is a reference to an array, so sizeof gives the full size of the record and
    // not that of a pointer.
    size_t fits = std::min(bytes.size(), sizeof(answer));
    if (fits < bytes.size()) {
        // The lock is taken only to report a cut answer; callers must not hold it already.
        std::lock_guard<std::mutex> lock(TheMachine().mu);
        TheMachine().state.problems.push_back("an answer longer than a drive's record");
    }
    // An empty vector may have a null data(), which memcpy must not be given even for zero bytes.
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
    // Set apart from the error itself, so a test can combine a failure with a number still being
    // taken.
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
    // One name and one error are kept: a second call replaces the first.
    TheMachine().config.deleteFileRefused = fileName;
    TheMachine().config.deleteFileFails = error;
}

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
    // A negative value, -1 by default, means no limit; 0 lets the files grow no further.
    TheMachine().config.diskRoom = bytes;
}

void SetFileHeldOpen(const std::string& fileName)
{
    std::lock_guard<std::mutex> lock(TheMachine().mu);
    // Names add up over several calls, and a repeated name changes nothing. Reset empties the set.
    TheMachine().config.heldOpen.insert(fileName);
}

} // namespace sim
