#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "core/Qos.h"
#include "core/RTPSTypes.h"
#include "messaging/MessageDispatch.h"
#include "platform/AdaptiveMutex.h"
#include "rtps/HandOverQueue.h"
#include "rtps/ReaderProxy.h"
#include "rtps/Request.h"
#include "rtps/Writer.h"
#include "rtps/WriterLog.h"

namespace corvane {

class HeartbeatMessageRequest;

// The writer of a reliable DCPS writer: one ReaderProxy per matched remote
// reader, every new change sent at once from the writing thread (through the
// writer's HandOverQueue, behind any change still queued), a periodic
// HEARTBEAT, and ACKNACK and NACK_FRAG handling (acknowledge, resend, repair)
// on the dispatch thread. Changes every reliable reader acknowledged leave
// the history unless the writer is transient-local.
//
// The matched-reader mutex guards the reader map only. It is never held
// while a request runs or is queued; it is taken before a proxy's mutex and
// a history cache's mutex (see EndpointCheckout.h for the whole order).
class StatefulWriter : public Writer, public WriterMessageSink {
public:
    using ReaderProxyMap = std::map<GUID_t, std::shared_ptr<ReaderProxy>>;

    // After a data send the one-shot heartbeat is due a millisecond and 5 us
    // later, which on the millisecond clock is the second tick: the writes of
    // one tick share one heartbeat, and the first write of the next tick
    // takes it along in its own datagram, so that a steady writer announces
    // once a tick without the send thread; the send thread sends it only
    // after the last write. A fragmented change announced at once takes its
    // heartbeat along in the datagram of its last fragment; when its
    // heartbeat may wait, it is due 5 us later, on the next tick. It is due at once after the write that fills half the history.
    // The periodic heartbeat is never put off by sends, so a writer that
    // writes steadily still announces on every tick.
    static constexpr uint32_t DATA_HEARTBEAT_DELAY_NS = 1005000;
    static constexpr uint32_t FRAGMENTED_HEARTBEAT_DELAY_NS = 5000;
    // A change or fragment sent again to a reader (resent whole, repaired,
    // or resent with its whole change) goes again to that reader at most
    // once per round trip to it (ReaderProxy::roundTrip, at least
    // ReaderProxy::ROUND_TRIP_FLOOR_MS), however often the reader asks
    // meanwhile (the nack suppression of RTPS): a request that comes within
    // a round trip of the resend was made before the resend could arrive,
    // and the resend answers it. Since only changes of the history are
    // resent, what is in flight for repairs within a round trip is at most
    // one history.
    // What a keep-all writer of large samples has unacknowledged at most.
    // The sender fills a loopback or LAN path far faster than a reader takes
    // 64 KiB fragments in, and a reader drops what its socket buffer and its
    // participant's receive ring (6.5 MiB) cannot hold: a whole window of
    // 1 MiB samples in flight lost most of them, and the repairs lost more.
    // This much fits into the ring with room for other traffic.
    static constexpr uint32_t FRAGMENTED_OCTETS_IN_FLIGHT = 4 * 1024 * 1024;
    // The same for samples that go whole, where the history is larger than
    // the depth (a volatile keep-all writer's, DataWriterImpl::KEEP_ALL_WINDOW):
    // at most this much, but never fewer samples than the depth.
    static constexpr uint32_t OCTETS_IN_FLIGHT = 1024 * 1024;

    // Makes the periodic heartbeat; it is registered with the periodic
    // scheduler once a reader has a change to acknowledge, and stays
    // registered for the rest of the writer's life.
    StatefulWriter(const GUID_t& guid, const DataWriterQos& qos, const RequestSchedulers& schedulers);
    // Stops the periodic heartbeat (waiting for a run in progress), so it must
    // not run under the send lock or with this writer checked out. Requests
    // already queued keep the readers' GUIDs and find the writer gone.
    ~StatefulWriter() override;

    int32_t getMatchedReaderCount() override;
    // Sends the change (in the history already) to every matched reader in
    // the calling thread, then queues a heartbeat. Only for a caller that
    // knows the change is still alive; see SendFromHistory. Returns 0.
    int32_t DataSend(_CACHE_CHANGE* change) override;
    // The same for the change numbered sn, which may have left the history
    // (and been freed) by now: the send works on the change checked out of
    // the history and skips it when it is gone. What a writing thread calls
    // once the history owns its change, with the change's length. Returns 0.
    int32_t SendFromHistory(const SequenceNumber_t& sn, uint32_t length);
    // A writing thread that may wait: appends the change numbered sn to the
    // writer's queue (HandOverQueue), in the data writer's write mutex, which
    // keeps the order of the numbers; then, with nothing held, SendQueued
    // sends the queue (its change among the rest, unless another writing
    // thread sent it first) as SendFromHistory would. Returns 0.
    void queueForSend(const SequenceNumber_t& sn) { m_HandOver.Append(PendingSend{sn, {}, 0}); }
    int32_t SendQueued(const SequenceNumber_t& sn, uint32_t length);
    // The changes whose send the dispatch thread handed over, oldest first,
    // each with what of it went already (HandOverQueue says who drains them
    // and how). Every later send of a change of this writer goes behind
    // them. Taken and put back only with the send lock held.
    bool hasHandedOver() const { return m_HandOver.HasPending(); }
    void takeHandedOver(PendingBatch& batch) { m_HandOver.TakeInto(batch); }
    void putBackHandedOver(PendingBatch& rest) { m_HandOver.PutBack(rest); }
    // The send thread's request starts to drain the queue.
    void handOverDrainStarts() { m_HandOver.DrainRequestRuns(); }
    size_t handedOverCount() const { return m_HandOver.Size(); }
    // Erases sn from every proxy, then from the history. Returns 0.
    int32_t removeChange(const SequenceNumber_t& sn) override;
    // Erases every change numbered up to last from every proxy and from the
    // history, in one go; numbers already gone are no fault. For changes
    // that two threads may both take out: the dispatch thread on an
    // acknowledgement, a writing thread making room.
    void removeChangesThrough(const SequenceNumber_t& last);

    // Dispatch thread, with this writer checked out. 1 when the reader is
    // not matched, else 0.
    int32_t AckNackMessageReceive(MessageReceiver* receiver, AckNackSubMessage* ackNack) override;
    int32_t NackFragMessageReceive(MessageReceiver* receiver, NackFragSubMessage* nackFrag) override;
    std::string GetSinkTopicName() override;

    // Adopts the proxy: its entries start from the history, and a heartbeat
    // of its own is queued. 0; 1 (proxy not taken) when null or its GUID is
    // matched already.
    int32_t matched_reader_add(const std::shared_ptr<ReaderProxy>& proxy);
    // Null, with a record, when the reader is not matched.
    std::shared_ptr<ReaderProxy> matched_reader_lookup(const GUID_t& remoteReader);
    // Drops the reader with the proxy's GUID, then the changes everyone left
    // acknowledged (unless transient-local). 0; 1 when null or not matched.
    int32_t matched_reader_remove(const std::shared_ptr<ReaderProxy>& proxy);

    // Copies, taken under the mutex.
    ReaderProxyMap getMatchedReaderList();
    // The proxies of those readers that are still matched, without records
    // for the others: what a request finds of the readers it names.
    ReaderProxyMap getMatchedReaders(const RemoteGuidSet& readers);
    // Calls visit(ReaderProxy&) for each of those readers still matched (none
    // named: every matched reader) with the mutex held: visit may take a
    // proxy's or the history's lock, nothing else. Spares the copy on a
    // path that runs on every write.
    template <class Visit>
    void ForEachMatchedReader(const RemoteGuidSet& readers, Visit visit)
    {
        std::lock_guard<AdaptiveMutex> guard(m_Mutex);
        if (readers.empty()) {
            for (const auto& entry : m_MatchedReaderList) {
                visit(*entry.second);
            }
            return;
        }
        for (const GUID_t& guid : readers) {
            auto it = m_MatchedReaderList.find(guid);
            if (it != m_MatchedReaderList.end()) {
                visit(*it->second);
            }
        }
    }
    std::shared_ptr<ReaderProxy> findMatchedReader(const GUID_t& remoteReader);

    // Whether every reliable reader acknowledged sn. A change that has left
    // the history (or an empty history) counts as acknowledged, and a
    // best-effort reader never acknowledges, so neither holds back the
    // history or a keep-all write.
    bool isAckedByAll(const SequenceNumber_t& sn);
    // Removes changes from the oldest on while isAckedByAll holds; nothing for
    // a transient-local writer. Returns 0.
    int32_t removeAckedChanges();
    // How a thread waiting for acknowledgements sends the heartbeats that ask
    // for them: a callback's thread, maybe a participant's dispatch or timer
    // thread, never waits for the send lock or a full socket; what cannot go
    // at once goes from the send thread.
    enum class Asking { MayWaitToSend, WithoutWaiting };
    // Returns true once isAckedByAll(sn) holds: woken by every
    // acknowledgement, removal or reader leaving. Meanwhile sends the readers
    // a heartbeat at once unless one that asked is awaiting its answer; the
    // heartbeats that follow it ask again while no answer comes (see
    // heartbeatWent). False at `until`,
    // or at once after endWaits. What a keep-all write into a full history
    // waits on; the caller holds no engine lock.
    bool waitAckedByAll(const SequenceNumber_t& sn,
                        std::chrono::steady_clock::time_point until = std::chrono::steady_clock::time_point::max(),
                        Asking asking = Asking::MayWaitToSend);
    // Ends every wait of waitAckedByAll, now and later: the writer is being
    // deleted, and the writes waiting in it return.
    void endWaits();

    // A HEARTBEAT went to the reader, alone or along with data (see
    // ReaderProxy::heartbeatSent): while it announced changes the reader has
    // not acknowledged, the next one is queued for when it is due (see
    // ReaderProxy::followUpDelay), so that a writer with nothing new to send
    // still brings its readers' repairs to an end within a few round trips,
    // not at the pace of the periodic heartbeat. A heartbeat that goes
    // sooner (with data, in answer) takes its place.
    void heartbeatWent(ReaderProxy& proxy, bool final, bool announcesChanges);
    // Queues the follow-up heartbeat to the reader for due, unless one
    // queued goes to it by then. Follow-ups of a writer share one request,
    // apart from the heartbeats that go with data (see
    // HeartbeatMessageRequest::markFollowUp).
    void queueFollowUp(const GUID_t& reader, const Time_t& due);
    // Whether the reader's follow-up is due now; when it is set for later (a
    // heartbeat went since it was queued), queues it for then.
    bool followUpDueNow(ReaderProxy& proxy);

    // Whether fragment `fragment` of sn is to go to the reader again now (see
    // ReaderProxy::claimFragmentResend): at most once per round trip to the
    // reader (ReaderProxy::roundTrip); a change that goes whole is its own
    // fragment 1 of 1.
    bool claimFragmentResend(ReaderProxy& proxy, const SequenceNumber_t& sn, uint32_t fragment,
                             uint32_t fragmentCount);

    // Before a keep-all write of a sample of `length` octets numbered sn:
    // waits, as waitAckedByAll does, until at most SamplesInFlight(length)
    // of the changes before it are unacknowledged. False when the wait was
    // ended (endWaits).
    bool waitRoomInFlight(const SequenceNumber_t& sn, uint32_t length);
    // The change that every reader must have acknowledged before that write
    // goes; SEQUENCENUMBER_UNKNOWN when none need be.
    SequenceNumber_t inFlightAwaited(const SequenceNumber_t& sn, uint32_t length);
    // Whether a reliable reader of the participant with this prefix is
    // matched: its acknowledgements come in through that participant's
    // dispatch thread.
    bool hasReliableReaderIn(const GuidPrefix_t& prefix);

    // Log id and topic of the periodic heartbeat. Returns 0.
    int32_t setHeartbeatTopicInfo(int32_t logId, const std::string& topicName);
    HeartbeatMessageRequest* getHeartbeatRequest() const { return m_pHeartbeat.get(); }

    // The count of the next HEARTBEAT this writer sends, to whichever
    // reader: one more than the last one's, from 1 on. Taken while the
    // datagram is built under the send lock, so each reader sees its counts
    // rise in the order they arrive.
    int32_t nextHeartbeatCount() { return m_HeartbeatCount.fetch_add(1, std::memory_order_relaxed) + 1; }

private:
    void RemoveAckedFromOldest();
    // isAckedByAll for a number in the history, with m_Mutex held.
    bool AckedByAllLocked(const SequenceNumber_t& sn);
    void QueueHeartbeat(const RemoteGuidSet& readers, const Time_t& startTime, const Time_t& endTime,
                        const WriterLogInfo& log);
    // Registers the periodic heartbeat, the first time only: its first tick
    // comes one period later.
    void StartPeriodicHeartbeat();
    // Wakes the threads in waitAckedByAll.
    void AcknowledgementsChanged();
    // Whether every reliable reader with changes to acknowledge has had a
    // heartbeat whose answer may still be on its way
    // (ReaderProxy::answerAwaited).
    bool AnswersAwaited();
    // Sends a heartbeat to every reader from the calling thread, or, asked
    // so, only without waiting (TrySendHeartbeat).
    void AnnounceNow(Asking asking);
    // Sends a heartbeat to those readers (empty: every reader) from the
    // calling thread: the writing thread, inside this writer's write, holding
    // no engine lock.
    void SendHeartbeat(const RemoteGuidSet& readers, const WriterLogInfo& log);
    // A heartbeat to one reader from the dispatch thread: sent at once when
    // nothing of this writer is queued before it and the send costs no wait,
    // else queued for the send thread, behind what is queued.
    void TrySendHeartbeat(const RemoteGuidSet& readers, const WriterLogInfo& log);
    // The heartbeat in answer to a reader's ACKNACK: behind the fragment
    // repairs its NACK_FRAGs queued just before (one for all of them), so
    // that the reader's next answer says what came of them; else as
    // TrySendHeartbeat.
    void HeartbeatBehindRepairs(const GUID_t& reader, const WriterLogInfo& log);
    // SendFromHistory, or SendQueued (queued) from a thread that may wait.
    int32_t Send(const SequenceNumber_t& sn, uint32_t length, bool queued);
    // SendFromHistory on the dispatch thread, or a timer thread marked so.
    void SendWithoutWaiting(const SequenceNumber_t& sn, uint32_t length, const WriterLogInfo& log);
    // Queues the change for the send thread behind those handed over before.
    void HandOver(PendingSend send, const WriterLogInfo& log);
    // Whether a heartbeat that goes along with data of `length` octets
    // carries the Final flag; queuedBefore: it stands for one queued in an
    // earlier tick; atOnce: the write announces itself at once
    // (AnnouncesAtOnce).
    bool CarriedHeartbeatFinal(bool queuedBefore, bool atOnce, uint32_t length);
    // Whether a reliable reader has not yet acknowledged where the changes
    // for it start (ReaderProxy::startUnconfirmed).
    bool AnyStartUnconfirmed();
    // How long after a write of `length` octets its queued heartbeat goes;
    // carried: one went along with it already.
    uint32_t HeartbeatDelayNs(uint32_t length, bool carried) const;
    // Whether a sample of `length` octets goes in DATA_FRAGs at the
    // participant's fragment size.
    bool Fragmented(uint32_t length) const;
    // Whether a write of `length` octets announces itself at once rather
    // than with a heartbeat queued for the next tick (SendFromHistory).
    bool AnnouncesAtOnce(uint32_t length);
    // How many samples of `length` octets a keep-all writer has
    // unacknowledged at most: of samples in fragments
    // FRAGMENTED_OCTETS_IN_FLIGHT / length (at least one) and no more than
    // the depth; of others the history's depth, or OCTETS_IN_FLIGHT / length
    // (at least the depth) when that is fewer. 0: no bound but the history's
    // (which has none).
    uint32_t SamplesInFlight(uint32_t length);
    // Whether the bound on fragmented samples is tighter than the depth.
    bool InFlightLimitBinds(uint32_t length);
    // Whether a keep-all writer's history holds half the window of samples
    // of `length` octets just now: half of SamplesInFlight, or of its depth.
    // Never for keep-last.
    bool HalfWindowReached(uint32_t length);

    ReaderProxyMap m_MatchedReaderList;
    // The size of m_MatchedReaderList, written under m_Mutex: every write
    // asks for it, and must not wait for the dispatch thread's removals.
    std::atomic<int32_t> m_MatchedReaderCount{0};
    std::unique_ptr<HeartbeatMessageRequest> m_pHeartbeat;
    std::atomic<int32_t> m_HeartbeatCount{0};
    std::atomic<bool> m_bPeriodicStarted{false};
    AdaptiveMutex m_Mutex;
    // A leaf lock: guards the count of acknowledgement changes only.
    std::mutex m_AckMutex;
    std::condition_variable m_AckChanged;
    uint64_t m_AckGeneration = 0;
    std::atomic<bool> m_WaitsEnded{false};
    HandOverQueue m_HandOver;
};

} // namespace corvane
