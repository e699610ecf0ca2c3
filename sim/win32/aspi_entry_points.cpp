// The ASPI library's two entry points as the simulated machine runs them:
// sim/drives/ decides the answer; here is the thread that ends a pending
// command, and the caller's Sleep time that a polled one waits for.
#include "machine_state.h"

#include "aspi_library.h"

#include <algorithm>

namespace sim {

// A polled command is due once the caller has slept at least once since the
// call and its Sleeps add up to the command's delay.
bool PolledDue(const State& st, const PendingCommand& p)
{
    return st.sleeps > p.sleepsAtStart && st.sleptMs - p.sleptAtStart >= static_cast<uint64_t>(p.delayMs);
}

namespace {

// Ends a pending SC_EXEC_SCSI_CMD: the data, then the status byte, then the
// event; or, when the caller has given it up, nothing.
void FinishPending(State& st, PendingCommand& p)
{
    bool complete = true;
    if (p.notify && FindEvent(st, p.event) == nullptr) {
        // The caller closed the event (and may have returned) before the command ended.
        st.problems.push_back("pending command abandoned: its event was closed before completion");
        complete = false;
    }
    if (!p.notify && !PolledDue(st, p)) {
        st.problems.push_back("polled command never completed: the caller did not poll with Sleep");
        complete = false;
    }
    if (complete) {
        SimAspi_CompleteBlock(p.srb, &p.answer, p.aspiStatus);
        if (p.notify) {
            FindEvent(st, p.event)->signalled = true;
        }
        st.completions++;
    }
    p.done = true;
}

// Ends each open command once it is due, in real time: the notified ones
// after their delay, the polled ones (which the caller's Sleeps end) only to
// report that nobody polled them.
void CompletionLoop()
{
    Machine& m = TheMachine();
    std::unique_lock<std::mutex> lock(m.mu);
    while (!m.stopCompleter) {
        const auto now = std::chrono::steady_clock::now();
        bool finished = false;
        bool waiting = false;
        std::chrono::steady_clock::time_point next;
        for (const auto& p : m.state.pending) {
            if (p->done) {
                continue;
            }
            if (p->due <= now) {
                FinishPending(m.state, *p);
                finished = true;
            } else if (!waiting || p->due < next) {
                next = p->due;
                waiting = true;
            }
        }
        if (finished) {
            m.cv.notify_all();
        }
        if (waiting) {
            m.completerCv.wait_until(lock, next);
        } else {
            m.completerCv.wait(lock);
        }
    }
}

// The open notified command due first of those that match, or none.
template <typename Match>
PendingCommand* FirstDue(const State& st, Match match)
{
    const auto open = [&](const std::shared_ptr<PendingCommand>& p) { return !p->done && p->notify && match(*p); };
    auto it = std::min_element(st.pending.begin(), st.pending.end(), [&](const auto& a, const auto& b) {
        return open(a) && (!open(b) || a->due < b->due);
    });
    return it != st.pending.end() && open(*it) ? it->get() : nullptr;
}

} // namespace

void FinishPolledDue(Machine& m)
{
    for (const auto& p : m.state.pending) {
        if (!p->done && !p->notify && !p->abandoned && PolledDue(m.state, *p)) {
            FinishPending(m.state, *p);
        }
    }
}

// A caller blocked on the event until by sees nothing of the time between
// now and the command's due time, when that comes before by: the wait ends
// at the command's completion however long it takes. So the commands due by
// then end now, in the order they are due, and the caller's wait does not
// take the delay in real time. A command due after by is left to the
// completion thread, and the wait times out as it would.
void FinishDueBeforeEvent(Machine& m, const void* event, std::chrono::steady_clock::time_point by)
{
    const PendingCommand* target =
        FirstDue(m.state, [&](const PendingCommand& p) { return p.event == event && p.due <= by; });
    if (target == nullptr) {
        return;
    }
    const auto until = target->due;
    const auto dueByThen = [&](const PendingCommand& p) { return p.due <= until; };
    for (PendingCommand* p = FirstDue(m.state, dueByThen); p != nullptr; p = FirstDue(m.state, dueByThen)) {
        FinishPending(m.state, *p);
    }
    m.cv.notify_all();
}

// --- the ASPI library's entry points ----------------------------------------

DWORD GetASPI32SupportInfo(void)
{
    std::lock_guard<std::mutex> lock(TheMachine().mu);
    const SimFixture& fixture = *TheMachine().fixture;
    DWORD info = aspi::SupportInfo(static_cast<uint32_t>(fixture.supportHighBits), fixture.supportStatus,
                                   fixture.adapterCount);
    Call call;
    call.function = "GetASPI32SupportInfo";
    call.result = info;
    RecordCall(TheMachine().state, std::move(call));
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
        call.args.push_back(bytes[0]);
        size_t size = bytes[0] == aspi::kCmdGetDeviceType ? sizeof(aspi::DeviceTypeRequest)
                      : bytes[0] == aspi::kCmdExecScsi    ? sizeof(aspi::ExecRequest)
                                                          : sizeof(aspi::Header);
        call.block.assign(bytes, bytes + size);
    }
    if (bytes != nullptr && bytes[0] == aspi::kCmdExecScsi) {
        const aspi::ExecRequest* sent = static_cast<const aspi::ExecRequest*>(block);
        size_t cdbLength = std::min<size_t>(sent->cdbLength, sizeof(sent->cdb));
        call.cdb.assign(sent->cdb, sent->cdb + cdbLength);
        // A caller that sends a new block has given up on any polled one still open.
        for (const auto& p : st.pending) {
            if (!p->done && !p->notify) {
                p->abandoned = true;
                p->done = true;
                st.problems.push_back("polled command abandoned: a new command was sent before it completed");
            }
        }
    }

    st.idleSleptMs = 0;
    SimAspiRequest request;
    SimAspi_Send(m.fixture.get(), block, &request);
    call.result = static_cast<uint64_t>(request.result);
    if (request.command == -1) {
        st.problems.push_back("SendASPI32Command with a null block");
    } else if (request.command != aspi::kCmdGetDeviceType && request.command != aspi::kCmdExecScsi) {
        st.problems.push_back("SendASPI32Command with an unknown SRB_Cmd");
    }
    if (!request.exec) {
        RecordCall(st, std::move(call));
        return static_cast<DWORD>(request.result);
    }

    aspi::ExecRequest* srb = static_cast<aspi::ExecRequest*>(block);
    SimAnswer answer = request.answer;
    if (answer.length > 0 && srb->buffer == nullptr) {
        st.problems.push_back("SC_EXEC_SCSI_CMD with a null SRB_BufPointer");
        answer.length = 0;
    }
    bool notify = (srb->header.flags & aspi::kFlagEventNotify) != 0;
    if (notify && FindEvent(st, srb->post) == nullptr) {
        st.problems.push_back("SRB_EVENT_NOTIFY without an event in SRB_PostProc");
        notify = false;
    }

    if (!request.pending) {
        SimAspi_CompleteBlock(srb, &answer, request.status);
        if (notify) {
            FindEvent(st, srb->post)->signalled = true;
        }
        RecordCall(st, std::move(call));
        lock.unlock();
        m.cv.notify_all();
        return static_cast<DWORD>(request.result);
    }

    auto p = std::make_shared<PendingCommand>();
    p->srb = srb;
    if (answer.length > 0) {
        p->data.assign(answer.data, answer.data + answer.length);
    }
    p->answer = answer;
    p->answer.data = p->data.empty() ? nullptr : p->data.data();
    p->aspiStatus = request.status;
    p->notify = notify;
    p->event = srb->post;
    p->delayMs = request.delayMs;
    p->due = std::chrono::steady_clock::now() +
             (notify ? std::chrono::milliseconds(request.delayMs) : std::chrono::milliseconds(kHangLimit));
    p->sleepsAtStart = st.sleeps;
    p->sleptAtStart = st.sleptMs;
    st.pending.push_back(p);
    RecordCall(st, std::move(call));
    if (!m.completer.joinable()) {
        m.completer = std::thread(CompletionLoop);
    }
    lock.unlock();
    m.completerCv.notify_all();
    return aspi::kStatusPending;
}

} // namespace sim
