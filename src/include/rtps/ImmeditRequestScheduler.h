#pragma once

#include <list>
#include <mutex>

#include "platform/Semaphore.h"
#include "rtps/RequestScheduler.h"

namespace corvane {

// One-shot requests, run on the participant's send thread once due.
//
// The queue is ordered by due time as RequestAdd builds it: a new request
// goes before the first queued one due at the same time or later, so among
// equal due times the newest runs first. A new "HeartBeat" request of a
// writer that already has one queued is merged into it: the queued one takes
// the new due time, the new one is deleted.
//
// A pass runs only after a RequestAdd signalled the thread, and runs what is
// due strictly before now; what is not yet due waits for a pass woken by a
// later RequestAdd (the periodic heartbeat covers a writer in the meantime).
class ImmeditRequestScheduler : public RequestScheduler {
public:
    ImmeditRequestScheduler(MessageProcessor* processor, MessageTransmitter* transmitter,
                            EndpointRegistry* registry = nullptr, RequestClock* clock = nullptr);
    // Deletes the requests still queued without running them.
    ~ImmeditRequestScheduler() override;

    // Called from any thread, also from a running request. Returns 0.
    int32_t RequestAdd(Request* request) override;
    // Deletes a queued request: 0, or DELETEREQUEST_NOT_EXIST when it is not
    // queued (then it is left alone).
    int32_t RequestRemove(Request* request) override;

    // One pass of the send thread: waits up to 1000 ms for a signal, then
    // runs and deletes every request due strictly before now, outside the
    // queue lock. Returns 0.
    int32_t ProcessRequests();
    // Ends the send thread's wait, so that it sees a cleared running flag at
    // once; the pass it makes runs only what is due.
    void Wake();

    // The send thread's procedure; argument the scheduler.
    static uint32_t SendThread(void* argument);

    // Number of requests queued.
    size_t GetQueueSize() const;

private:
    // A leaf lock: nothing else is taken while it is held.
    mutable std::mutex m_QueueLock;
    std::list<Request*> m_Queue;
    Semaphore m_WakeUp{1, 1};
};

} // namespace corvane
