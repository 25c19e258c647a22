#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "core/RTPSTypes.h"
#include "rtps/Request.h"

namespace corvane {

// A new change of a reliable writer on its way to the readers, with what of
// it went already: a send that a full socket stopped part way remembers which
// readers have the change (by GUID, so that a reader matched or removed
// meanwhile changes nothing for the others) and, of a fragmented change, how
// many fragments went to every reader.
struct PendingSend {
    SequenceNumber_t sn;
    RemoteGuidSet reached;
    uint32_t fragmentsSent = 0;
};

// What one drain took from the queue, oldest first, sent from the front.
class PendingBatch {
public:
    bool empty() const { return m_Front == m_Sends.size(); }
    size_t size() const { return m_Sends.size() - m_Front; }
    PendingSend& front() { return m_Sends[m_Front]; }
    const PendingSend& front() const { return m_Sends[m_Front]; }
    void pop_front() { ++m_Front; }
    void push_front(PendingSend send);
    void push_back(PendingSend send) { m_Sends.push_back(std::move(send)); }
    void clear();
    // visit(const PendingSend&) for each, from the front.
    template <class Visit>
    void ForEach(Visit visit) const
    {
        for (size_t i = m_Front; i < m_Sends.size(); ++i) {
            visit(m_Sends[i]);
        }
    }

private:
    friend class HandOverQueue;
    std::vector<PendingSend> m_Sends;
    size_t m_Front = 0;
};

// The one way a reliable writer's new changes leave: first in, first out,
// whichever thread wrote them.
//
// A thread with the send lock drains the queue, oldest first, and sends what
// it finds for each reader in as few RTPS messages as the link carries
// (DataMessageRequest). An application thread's write appends its change
// while it holds the data writer's write mutex, which keeps the appends in
// the order of the sequence numbers, and drains once it has let go of that
// mutex, waiting for the send lock with nothing held: whichever writing
// thread gets the send lock first sends the others' changes too, in order.
// The dispatch thread never waits for the send lock or a full socket
// (MessageProcessor::Lock): it sends its change at once only when the queue
// is empty and the lock free, and otherwise appends it, or what a full
// socket stopped of it, for the send thread. So no change overtakes an
// earlier one, and changes share a message only when they queued up behind a
// send in progress: nothing waits for company.
//
// Bounds that hold whoever appends: the queue holds no change the writer's
// history dropped (DropThrough, called as changes leave the history), so no
// more entries than the history holds; and at most one request for the send
// thread is queued per writer (AppendForSendThread says when one is due),
// however often the dispatch thread appends while the send lock is busy.
//
// The queue's own mutex is a leaf; Take and PutBack run with the send lock
// held, so that one drain at a time owns the front.
class HandOverQueue {
public:
    // A writing thread that drains the queue itself, right after.
    void Append(PendingSend send);
    // For the send thread: true when no request to drain the queue is queued
    // yet; the caller then queues one (and calls DrainRequestLost should it
    // fail to).
    bool AppendForSendThread(PendingSend send);
    // The queued request starts to drain: a later AppendForSendThread queues
    // another.
    void DrainRequestRuns();
    void DrainRequestLost();
    // The changes numbered up to last left the history: their entries go,
    // and no entry for them comes back (PutBack, Append).
    void DropThrough(const SequenceNumber_t& last);
    bool HasPending() const { return m_HasPending.load(std::memory_order_acquire); }
    size_t Size() const;
    // Moves everything queued, oldest first, behind what batch holds.
    void TakeInto(PendingBatch& batch);
    // What a drain took and did not send goes back ahead of what was
    // appended meanwhile; batch is empty afterwards.
    void PutBack(PendingBatch& batch);

private:
    bool DroppedLocked(const SequenceNumber_t& sn) const;

    mutable std::mutex m_Mutex;
    std::deque<PendingSend> m_Queue;
    std::atomic<bool> m_HasPending{false};
    bool m_DrainRequested = false;
    // The highest number DropThrough was given; SEQUENCENUMBER_UNKNOWN
    // before the first.
    SequenceNumber_t m_DroppedThrough = SEQUENCENUMBER_UNKNOWN;
};

} // namespace corvane
