// The call record: every call the code under test makes, with copies of its
// request blocks, and the problems the machine saw.
#include "machine_state.h"

#include <algorithm>
#include <iterator>

namespace sim {

// A pointer or handle as the call record keeps it.
uint64_t AsNumber(const void* p)
{
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p));
}

// The caller must hold the machine's mutex, since nothing is locked here. The returned index stays
// good while the list grows, which a reference into the vector would not; WaitForSingleObject uses
// it to fill in its result after the wait.
size_t RecordCall(State& st, Call&& call)
{
    st.calls.push_back(std::move(call));
    return st.calls.size() - 1;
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

// The list is copied while the mutex is held, so the caller can walk its copy while other threads
// go on recording.
std::vector<Call> Calls()
{
    std::lock_guard<std::mutex> lock(TheMachine().mu);
    return TheMachine().state.calls;
}

std::vector<Call> CallsTo(const std::string& function)
{
    std::lock_guard<std::mutex> lock(TheMachine().mu);
    const std::vector<Call>& all = TheMachine().state.calls;
    std::vector<Call> result;
    std::copy_if(all.begin(), all.end(), std::back_inserter(result),
                 [&](const Call& c) { return c.function == function; });
    return result;
}

int CountCalls(const std::string& function)
{
    std::lock_guard<std::mutex> lock(TheMachine().mu);
    const std::vector<Call>& all = TheMachine().state.calls;
    return static_cast<int>(
        std::count_if(all.begin(), all.end(), [&](const Call& c) { return c.function == function; }));
}

// The functions that work on a handle record it as their first argument, so
// CountCalls("CloseHandle", h) counts the closes of one handle. A call recorded without arguments
// never matches.
int CountCalls(const std::string& function, uint64_t firstArg)
{
    std::lock_guard<std::mutex> lock(TheMachine().mu);
    const std::vector<Call>& all = TheMachine().state.calls;
    return static_cast<int>(std::count_if(all.begin(), all.end(), [&](const Call& c) {
        return c.function == function && !c.args.empty() && c.args[0] == firstArg;
    }));
}

// Goes through Calls(), which takes the mutex, so it must not be called with the mutex held. The
// four functions skipped here stay in the record, where CountCalls still finds them.
std::vector<std::string> CallSequence()
{
    std::vector<std::string> names;
    for (const Call& c : Calls()) {
        if (c.function != "wsprintfA" && c.function != "Sleep" && c.function != "GetLastError" &&
            c.function != "SetLastError") {
            names.push_back(c.function);
        }
    }
    return names;
}

} // namespace sim
