// Handles, events, waiting and Sleep: the caller's time, which polled ASPI
// commands wait for.
#include "machine_state.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

namespace sim {

// Values go up by 4 and are not given out again after a close, so a stale handle is not mistaken
// for a newer object. From 0x100, the next two handles are 0x100 and 0x104. The caller holds the
// mutex.
HANDLE NewHandle(State& st, const HandleObject& object)
{
    uintptr_t value = st.nextHandle;
    st.nextHandle += 4;
    st.handles[value] = object;
    return reinterpret_cast<HANDLE>(value);
}

// The pointer leads into the handle table and is good only until the entry is erased, so it must
// not be used after the mutex is released.
HandleObject* FindHandle(State& st, HANDLE handle)
{
    auto it = st.handles.find(reinterpret_cast<uintptr_t>(handle));
    return it == st.handles.end() ? nullptr : &it->second;
}

// The shared pointer keeps the event alive for a waiting thread even when another thread closes
// the handle during the wait.
std::shared_ptr<EventObject> FindEvent(State& st, HANDLE handle)
{
    HandleObject* object = FindHandle(st, handle);
    if (object == nullptr || !object->isEvent) {
        return nullptr;
    }
    return object->event;
}

} // namespace sim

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
    // A failed create answers null, not INVALID_HANDLE_VALUE. The name is only recorded: two calls
    // with the same name make two separate events.
    if (!TheMachine().config.createEventFails) {
        sim::HandleObject object;
        object.isEvent = true;
        object.event = std::make_shared<sim::EventObject>();
        object.event->manualReset = manualReset != 0;
        object.event->signalled = initialState != 0;
        result = sim::NewHandle(TheMachine().state, object);
    }
    call.result = sim::AsNumber(result);
    sim::RecordCall(TheMachine().state, std::move(call));
    return result;
}

DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    sim::Machine& m = TheMachine();
    std::unique_lock<std::mutex> lock(m.mu);
    Call call;
    call.function = "WaitForSingleObject";
    call.args = {sim::AsNumber(handle), milliseconds};
    // Recorded before the wait, so calls that other threads make meanwhile come after it in the
    // record. The result is filled in at the end.
    size_t index = sim::RecordCall(m.state, std::move(call));
    std::shared_ptr<sim::EventObject> event = sim::FindEvent(m.state, handle);
    DWORD result = WAIT_FAILED;
    if (!event) {
        m.state.problems.push_back("WaitForSingleObject on a handle that is not an open event");
    } else {
        // An endless wait is cut off at kHangLimit, so a signal that never comes ends as a
        // reported problem and not as a hung test.
        auto limit = milliseconds == INFINITE ? sim::kHangLimit : std::chrono::milliseconds(milliseconds);
        sim::FinishDueBeforeEvent(m, handle, std::chrono::steady_clock::now() + limit);
        // The wait also ends on cancel. The second look at signalled makes a cancelled wait count
        // as a timeout unless the event was set as well.
        bool signalled = m.cv.wait_for(lock, limit, [&] { return event->signalled || m.state.cancel; }) &&
                         event->signalled;
        if (signalled) {
            // An auto-reset event is cleared while the mutex is held, so one signal releases one
            // waiter.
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
    // Looked up again by index, because the wait releases the mutex and calls recorded meanwhile
    // may have moved the vector's elements.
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
        auto it = TheMachine().state.handles.find(reinterpret_cast<uintptr_t>(handle));
        if (it != TheMachine().state.handles.end()) {
            // Only host files have a descriptor to close; for other handles fd is negative.
            if (it->second.fd >= 0) {
                close(it->second.fd);
            }
            TheMachine().state.handles.erase(it);
            result = TRUE;
        } else {
            TheMachine().state.problems.push_back("CloseHandle on a handle that is not open");
        }
        call.result = static_cast<uint64_t>(result);
        sim::RecordCall(TheMachine().state, std::move(call));
    }
    // Sent after the inner block has released the mutex, so that woken threads can take it at
    // once.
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
    sim::RecordCall(m.state, std::move(call));
    m.state.sleeps++;
    m.state.sleptMs += milliseconds;
    // A polled command is one still open, not given up, and without a notification, so its caller
    // can only look again after sleeping. While there is one, the idle time starts over at 0;
    // otherwise each Sleep adds to it, so Sleep(10) brings the limit 10 ms nearer.
    bool polling = std::any_of(m.state.pending.begin(), m.state.pending.end(),
                               [](const auto& p) { return !p->done && !p->notify && !p->abandoned; });
    m.state.idleSleptMs = polling ? 0 : m.state.idleSleptMs + milliseconds;
    if (m.state.idleSleptMs >= sim::kIdlePollLimitMs) {
        (void)std::fprintf(stderr, "simulated machine: the code polls with Sleep for %llu ms with no command open: "
                                   "it would hang here\n",
                           static_cast<unsigned long long>(m.state.idleSleptMs));
        // _Exit runs no exit handlers or static destructors, which would otherwise run while this
        // thread holds the mutex and other threads may still be working.
        std::_Exit(1);
    }
    // A polled command due at this Sleep is completed before the Sleep returns,
    // so that the caller's next read of SRB_Status sees the final status.
    sim::FinishPolledDue(m);
}
