#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/Semaphore.h"
#include "rtps/Request.h"
#include "rtps/RequestScheduler.h"

namespace corvane {

class FragRepairRequest;

// One-shot requests, run on the participant's send thread once due.
//
// The queue is ordered by due time: a new request goes behind every queued
// one due at the same time or earlier, so requests due at the same time run
// in the order added, and an add costs a look-up, however long the queue
// (std::multimap keeps equal keys in the order inserted). A new "HeartBeat"
// request of a writer that already has one queued is merged into it: the
// queued one announces to the readers of both and keeps the earlier due
// time, the new one is deleted. So is a new "FragRepair" request of a writer
// that has one queued for the same reader and change (its fragments join
// the queued one), and a new resend to a reader that has one queued. Merged
// requests are found through indexes, and one whose due time moves earlier
// moves in the queue, behind those due then already.
//
// The send thread makes a pass when the earliest queued request falls due,
// when a RequestAdd brings that moment sooner than the pass the thread has
// planned (and signals it), and at least once a second; a pass runs what is
// due strictly before now. After a pass that ran something, the thread
// plans its next pass at most a millisecond ahead for a few passes, so that
// the heartbeat each write queues for the next millisecond finds the pass
// planned already: steady traffic then costs the thread one wake-up per
// millisecond instead of a signal and two wake-ups per heartbeat.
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

    // The longest wait of the send thread between passes.
    static constexpr int MAX_WAIT_MS = 1000;
    // Passes after one that ran something, each at most a millisecond
    // after the one before; an idle thread then goes back to MAX_WAIT_MS.
    static constexpr int LINGER_PASSES = 4;

    // One pass of the send thread: waits for a signal, but no longer than
    // until the earliest queued request is due (and at most MAX_WAIT_MS),
    // then runs and deletes every request due strictly before now, outside
    // the queue lock. Returns 0.
    int32_t ProcessRequests();
    // Ends the send thread's wait, so that it sees a cleared running flag at
    // once; the pass it makes runs only what is due.
    void Wake();

    // The send thread's procedure; argument the scheduler.
    static uint32_t SendThread(void* argument);

    // Number of requests queued.
    size_t GetQueueSize() const;
    // Number of follow-up heartbeats queued (one per writer at most).
    size_t GetFollowUpCount() const;
    // The earliest due time of the queued requests; false when none is
    // queued.
    bool GetEarliestDueTime(Time_t& due) const;
    // Whether a heartbeat of writerId is queued that is due no later than
    // `due` and announces to every reader in `readers` (one naming no reader
    // announces to all): a new heartbeat with these would only be merged
    // into it and deleted, so a writer need not make one.
    bool CoversHeartbeat(const EntityId_t& writerId, const RemoteGuidSet& readers, const Time_t& due) const;
    // The same for the writer's follow-up heartbeats
    // (HeartbeatMessageRequest::markFollowUp), which are queued, merged and
    // found apart from its other heartbeats: one per writer, for the readers
    // of all, due at the earliest of them.
    bool CoversFollowUp(const EntityId_t& writerId, const GUID_t& reader, const Time_t& due) const;

    // Marks the last send queued of writerId, when it is a fragment repair
    // for reader, to send a heartbeat to the reader behind its fragments
    // (FragRepairRequest::setHeartbeatBehind): a heartbeat queued instead
    // might merge into one due sooner, ahead of the repair. False when the
    // writer's last queued send is no such repair.
    bool HeartbeatBehindLastRepair(const EntityId_t& writerId, const GUID_t& reader);
    // Whether a request of writerId other than a heartbeat is queued (a
    // repair, a resend): a heartbeat meant to follow it must be queued too.
    bool HoldsSendsOf(const EntityId_t& writerId) const;
    // Takes out and deletes the queued heartbeat of writerId that announces
    // to every reader, if it was queued in an earlier tick than now: the
    // writer sends that announcement itself. False when there is none.
    bool WithdrawHeartbeat(const EntityId_t& writerId, const Time_t& now);

private:
    struct DueOrder {
        bool operator()(const Time_t& a, const Time_t& b) const { return a < b; }
    };
    using Queue = std::multimap<Time_t, Request*, DueOrder>;
    // A writer's queued heartbeat of one kind, by the writer's entity.
    using HeartbeatIndex = std::map<EntityId_t, Queue::iterator>;

    bool EarliestDueTimeLocked(Time_t& due) const;
    // Whether request is a repair and one for its writer, reader and change
    // is queued already: then that one takes its fragments in.
    bool MergeRepairLocked(Request* request);
    // Whether request is a resend to a reader that has one queued already:
    // then that one sends for both.
    bool MergeResendLocked(Request* request);
    // Whether request is a heartbeat of a writer that has one of its kind
    // (with data, or a follow-up) queued: then that one announces for both.
    bool MergeHeartbeatLocked(Request* request);
    // The index of request's kind of heartbeat; null for other requests.
    HeartbeatIndex* HeartbeatIndexOf(const Request* request);
    // Moves a queued request whose due time became `due` to its place; the
    // indexes follow.
    Queue::iterator MoveLocked(Queue::iterator queued, const Time_t& due);
    // Enters a request just queued into the indexes.
    void IndexLocked(Queue::iterator queued);
    // Takes a request leaving the queue out of the indexes.
    void ForgetLocked(const Request* request);

    struct RepairKey {
        EntityId_t writer;
        GUID_t reader;
        SequenceNumber_t sn;
        bool operator<(const RepairKey& other) const
        {
            return std::tie(writer, reader, sn) < std::tie(other.writer, other.reader, other.sn);
        }
    };
    using ResendKey = std::pair<EntityId_t, GUID_t>;

    // A leaf lock: nothing else is taken while it is held.
    mutable std::mutex m_QueueLock;
    Queue m_Queue;
    // The queued heartbeats (one per writer), repairs and resends, found
    // without a walk of the queue.
    HeartbeatIndex m_QueuedHeartbeats;
    HeartbeatIndex m_QueuedFollowUps;
    std::map<RepairKey, Queue::iterator> m_QueuedRepairs;
    std::map<ResendKey, Queue::iterator> m_QueuedResends;
    // Requests other than heartbeats queued per writer (HoldsSendsOf).
    std::map<EntityId_t, size_t> m_QueuedSends;
    // On the request clock in milliseconds, under m_QueueLock: when the send
    // thread's next pass begins at the latest. PASS_UNDER_WAY while a pass
    // runs (it reads the queue again before it waits, so an add then needs
    // no signal).
    static constexpr int64_t PASS_UNDER_WAY = INT64_MIN;
    int64_t m_PlannedPassMs = PASS_UNDER_WAY;
    // Passes still planned at most a millisecond apart (LINGER_PASSES).
    int m_LingerPasses = 0;
    Semaphore m_WakeUp{1, 1};
    // The send thread's: what one pass runs, kept for the next pass.
    std::vector<Request*> m_Due;
};

} // namespace corvane
