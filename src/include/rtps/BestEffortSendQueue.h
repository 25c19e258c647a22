#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "core/CacheChange.h"
#include "core/RTPSTypes.h"

namespace corvane {

class RequestScheduler;
class StatelessWriter;

// The one way a best-effort writer's samples leave: a first-in first-out
// queue of the changes the writer has yet to send, which every thread that
// writes appends to and one thread at a time drains.
//
// A write appends its change (the queue owns it from then on). If no other
// thread is draining, the writing thread becomes the drainer:
// - an application (or send) thread takes the send lock, waiting for it, and
//   sends what is queued, waiting for room in the socket as a send always
//   did;
// - the dispatch thread, which never waits (MessageProcessor::Lock), drains
//   only while the send lock is free (TryLock) and the socket has room (the
//   transmitter's send without waiting). When it has to stop, it puts back
//   what it did not finish and hands the queue to the send thread: one
//   DataMessageRequest_L for this writer, never two queued at once, which
//   checks the writer out and drains with waiting.
// A thread that appends while another drains leaves its change to the
// drainer. The drainer gives up the role under the queue's mutex in the same
// step in which it finds nothing left, so no change is ever left behind
// without a drainer or a request on its way. A drainer sends what was queued
// when it began; what came later it leaves to the send thread, so that no
// writing thread is kept sending for others without end.
//
// What a drain sends: a sample that found the queue empty leaves alone, at
// once, as header, INFO_TS and DATA. Samples that queued up behind a send in
// progress share datagrams: one message, the same for every destination,
// holds the header and then INFO_TS + DATA per change, each submessage as it
// would go alone, up to the participant's packed-message limit (one IP
// packet of its smallest link, PackedMessageLimitOf). A DATA whose length is
// not a multiple of four ends its message, as the submessage after it would
// not be aligned. A sample above the fragment size goes alone, in DATA_FRAGs
// of a datagram each, from a thread that may wait. Nothing is held back for
// more to come: no timer, no delay.
//
// Progress: a send without waiting can stop between two destinations. The
// changes of that message remember the routes (source and destination
// locators) they went along, and whoever resumes sends them only along the
// others, so each destination gets each change once even when readers came
// or went in between.
//
// The bound: at most MAX_QUEUED_CHANGES changes and MAX_QUEUED_OCTETS of
// payload wait per writer (a larger sample alone may exceed the octets).
// Best effort may lose samples: an append beyond the bound drops the oldest
// waiting changes, never one that went part of its way already. Drops are
// counted, and each burst of them leaves one trace-log Info record with the
// count, written by the drainer once the burst ends (a drain that finds the
// queue within its bound again), so that a user can tell them from network
// loss: a drop never writes a record of its own.
//
// Locks: the queue's mutex is a leaf, held only to append, take and put
// back; sending happens outside it, under the send lock.
class BestEffortSendQueue {
public:
    static constexpr size_t MAX_QUEUED_CHANGES = 256;
    static constexpr uint64_t MAX_QUEUED_OCTETS = 8u * 1024u * 1024u;

    // scheduler: the participant's immediate scheduler (its processor,
    // transmitter and registry are the queue's).
    BestEffortSendQueue(StatelessWriter& writer, RequestScheduler* scheduler);
    // Frees the changes still waiting.
    ~BestEffortSendQueue();

    BestEffortSendQueue(const BestEffortSendQueue&) = delete;
    BestEffortSendQueue& operator=(const BestEffortSendQueue&) = delete;

    // Takes change over, appends it and, unless another thread drains,
    // drains as the calling thread may (see above).
    void Send(_CACHE_CHANGE* change);
    // Send in two steps, for a data writer that appends while it holds its
    // write mutex (which keeps the appends in the order of the numbers) and
    // drains once it let go of it: Append takes change over and returns
    // whether the calling thread became the drainer; if so it must call
    // DrainAsWriter.
    bool Append(_CACHE_CHANGE* change);
    void DrainAsWriter();
    // The send thread's turn, from DataMessageRequest_L with the writer
    // checked out.
    void DrainFromSendThread();

    // Changes waiting (not counting those a drainer is sending).
    size_t WaitingCount() const;

private:
    struct Route {
        Locator_t source;
        Locator_t destination;
    };
    struct Waiting {
        std::unique_ptr<_CACHE_CHANGE> change;
        uint64_t ticket = 0;
        // The routes this change went along when a send stopped part-way.
        std::vector<Route> sentAlong;
    };
    enum class Waits { Never, AsLongAsItTakes };

    // The drainer's loop; the caller holds the drainer role.
    void Drain(Waits waits);
    // Under m_Mutex: moves what goes in one message (or one fragmented
    // change) from the front into m_Batch. False when nothing up to `until`
    // is waiting, or when a thread that never waits finds a fragmented
    // change at the front.
    bool TakeBatchLocked(uint64_t until, Waits waits);
    // Sends m_Batch with the send lock held and empties it. False when a
    // send without waiting found no room: the batch then holds what is left,
    // with the routes it went along.
    bool SendBatch(Waits waits);
    bool SendPacked(Waits waits);
    void SendFragmented();
    // Under m_Mutex, as a drain ends: what is left of the batch back at the
    // front and the drainer role given up. True when changes still wait and
    // no request for the send thread is queued yet: the caller then queues
    // one (outside the mutex).
    bool HandOverLocked();
    void DropOldestLocked();
    // The record of the drops counted since the last one, if any; without
    // m_Mutex.
    void RecordDrops();
    uint64_t PayloadOf(const Waiting& waiting) const;

    StatelessWriter& m_Writer;
    RequestScheduler* const m_pScheduler;

    mutable std::mutex m_Mutex;
    std::deque<Waiting> m_Waiting;
    uint64_t m_WaitingOctets = 0;
    uint64_t m_LastTicket = 0;
    bool m_Draining = false;
    bool m_DrainRequested = false;
    // Changes dropped since the last record, and in all.
    uint64_t m_DroppedUnrecorded = 0;
    uint64_t m_DroppedTotal = 0;

    // The drainer's own: what it is sending now.
    std::vector<Waiting> m_Batch;
};

} // namespace corvane
