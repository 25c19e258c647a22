#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "core/EntityQos.h"
#include "core/InstanceHandle.h"
#include "core/RTPSTypes.h"
#include "dcps/DeadlineSupervision.h"
#include "dcps/Entity.h"
#include "dcps/MatchedRemotes.h"
#include "dcps/OperationGate.h"
#include "dcps/ReturnCode.h"
#include "dcps/Status.h"
#include "rtps/DataWriterHook.h"

namespace corvane {

struct _CACHE_CHANGE;
class DataWriter;
class DataWriterListener;
class HistoryCache;
class PublisherImpl;
class StatefulWriter;
class StatelessWriter;
class TopicDescriptionImpl;
class Writer;

// The implementation behind a DataWriter: the history of the samples written,
// the link to the RTPS writer that sends them, and deadline supervision.
class DataWriterImpl : public DomainEntity, public DataWriterHook {
public:
    // Creates the wrapper, the history (depth from the history QoS) and, for
    // a finite deadline period, the deadline timer. The mask is ignored.
    DataWriterImpl(PublisherImpl* publisher, TopicDescriptionImpl* topic, const DataWriterQos& qos, StatusMask mask,
                   DataWriterListener* listener);
    // Stops the deadline timer first; the RTPS writer must be gone already.
    ~DataWriterImpl() override;

    DataWriterImpl(const DataWriterImpl&) = delete;
    DataWriterImpl& operator=(const DataWriterImpl&) = delete;

    // What a volatile keep-all writer without a limit on its samples holds
    // at least. Its history is its window of unacknowledged samples, and a
    // window of a few dozen stopped a blast of small samples at every
    // acknowledgement round trip: 32 samples of 1 KiB ran at 60,000 to
    // 70,000 samples/s against 100,000 and more from 512 on. The octets in
    // flight are bounded apart (StatefulWriter::OCTETS_IN_FLIGHT).
    static constexpr int32_t KEEP_ALL_WINDOW = 512;

    // The depth of the history: for keep-last the history depth; for
    // keep-all the resource limits' max_samples when it is positive, else
    // the history depth, raised to KEEP_ALL_WINDOW for a volatile writer (a
    // transient-local writer's history is also what late joiners get); a
    // depth of 0 or below stays as it is. 0 for any other kind.
    static int32_t HistoryDepth(const DataWriterQos& qos);

    // Matches a new user writer with the remote readers discovery knows. The
    // creation calls it in the same hold of the participant's entity mutex
    // that makes the writer findable: discovery enters a remote reader under
    // that mutex too, so each pair is matched once, there or here.
    void MatchKnownRemoteReaders();
    // Announces (0) or disposes (1) a user writer through discovery; nothing
    // for the discovery topics, whose writers are not announced.
    virtual ReturnCode_t NotifyDiscovery(int action);

    // How long a write from another participant's callback waits for room
    // at most, whatever max_blocking_time says: as long as a deletion from a
    // callback waits.
    static constexpr int CALLBACK_WAIT_LIMIT_MS = 250;

    // A reliable keep-all write into a full history waits for the readers'
    // acknowledgements: on an application thread as long as it takes; from
    // a callback of another participant max_blocking_time at most, and
    // CALLBACK_WAIT_LIMIT_MS at most. From a callback of this writer's own
    // participant, or of a participant one of its reliable readers belongs
    // to (whose dispatch thread answers the heartbeats), it never waits: the
    // history keeps the sample beyond its depth, up to twice its depth
    // (HistoryCache::GetLimit), until the readers acknowledge.
    // RETCODE_ERROR for null data with a non-zero length, once the writer's
    // deletion began (a write waiting inside the writer then returns at
    // once, its sample not written), for a reliable keep-all write from a
    // callback that found the history full for longer than it may wait, and
    // for one that never waits and found the history at its limit (the
    // sample is not written, and uses up no sequence number);
    // READERPROXY_NOT_EXIST when a volatile writer has no matched reader (a
    // sequence number is used up); RETCODE_PARTICIPANT_NOT_EXIST when no
    // change could be made; else RETCODE_OK, whatever the sends did. Writes
    // on one writer from several threads store their samples one after the
    // other, and the samples leave in that order.
    ReturnCode_t write(const char* data, unsigned int length, const InstanceHandle_t& handle,
                       std::list<Parameter>& inlineQos);

    // The deletion's first step: refuses later writes, ends the waits of
    // those under way and returns once none runs any more.
    void EndOperations();

    // A deadline tick found no write since the previous one; parameter is
    // the writer. Timer thread.
    static void DeadlineTimerCallback(void* parameter);
    // Waits for a running deadline callback and ends the timer. The publisher
    // calls it before the RTPS writer goes, as a callback may write.
    void StopDeadlineTimer();

    // The remote readers matched with this one, and the status its matches report.
    MatchedReaders& Matched();
    Writer* GetRTPSWriter();
    DataWriter* GetDataWriter();
    PublisherImpl* GetPublisher();
    TopicDescriptionImpl* GetTopic();
    DataWriterListener* GetListener();
    OfferedDeadlineMissedStatus* GetDeadlineStatus();
    bool GetDeadlineFlag();
    void SetDeadlineFlag(bool flag);
    HistoryCache* GetHistoryCache();

    // Links the RTPS writer and hands it this writer's history; deadline
    // reports hold it from then on.
    void SetRTPSWriter(Writer* writer);
    void SetDataWriter(DataWriter* wrapper);
    ReturnCode_t get_qos(DataWriterQos& qos);

    // DataWriterHook.
    int32_t GetDurabilityKind() override;
    std::string GetTopicName() override;
    int32_t GetLogId() override;

private:
    // How long a reliable keep-all write on the calling thread may wait for
    // its readers' acknowledgements.
    enum class RoomWait { AsLongAsItTakes, UpToBound, None };
    RoomWait RoomWaitHere() const;
    // What FindRoom found for the next change.
    enum class Room { Free, BeyondDepth, AfterWait, Refused };
    // Room in a reliable writer's history for the next change, without
    // waiting, m_WriteMutex held: keep-last drops the oldest; keep-all drops
    // what every reader acknowledged, and then, while the oldest change is
    // unacknowledged, sets awaited to the change to wait for (AfterWait),
    // or with RoomWait::None leaves the rest beyond the depth (BeyondDepth)
    // up to the history's limit (Refused). An application thread's keep-all
    // write also waits while too many of its changes are in flight.
    Room FindRoom(unsigned int length, RoomWait wait, SequenceNumber_t& awaited);
    // What Store did, for the part of the write after m_WriteMutex.
    struct Stored {
        ReturnCode_t result = RETCODE_OK;
        SequenceNumber_t sn = SEQUENCENUMBER_UNKNOWN;
        // The change is in the stateful writer's queue, to be sent
        // (StatefulWriter::SendQueued).
        bool sendQueued = false;
        // The best-effort queue is to be drained (StatelessWriter::SendQueued).
        bool drainQueued = false;
        // Whether the write gave the sample its number: stored, or (no
        // reader matched) left as a gap for the readers matched later.
        bool Written() const { return result == RETCODE_OK || result == READERPROXY_NOT_EXIST; }
    };
    // Counts and logs the write, makes the change and stores it in the
    // history and the writer's queue (or, on the dispatch thread, sends it
    // without waiting), m_WriteMutex held and room found.
    Stored Store(const char* data, unsigned int length, const InstanceHandle_t& handle,
                 std::list<Parameter>& inlineQos);
    // Now plus the reliability's max_blocking_time (infinite: no end).
    std::chrono::steady_clock::time_point BlockingDeadline() const;
    // When a wait for room ends: with RoomWait::UpToBound the earlier of
    // BlockingDeadline and CALLBACK_WAIT_LIMIT_MS from now; else no end.
    std::chrono::steady_clock::time_point WaitDeadline(RoomWait wait) const;
    // Takes the oldest change out of the writer and its history.
    void RemoveOldest(StatefulWriter* stateful, const SequenceNumber_t& oldest);

    DataWriter* m_pDataWriter;
    PublisherImpl* const m_pPublisher;
    TopicDescriptionImpl* const m_pTopic;
    const DataWriterQos m_DataWriterQos;
    DataWriterListener* const m_pListener;
    Writer* m_pWriter;
    // m_pWriter when it is a stateful writer (every reliable one is), cast
    // once when linked rather than on every write.
    StatefulWriter* m_pStatefulWriter = nullptr;
    // m_pWriter when it is a stateless writer (a best-effort one).
    StatelessWriter* m_pStatelessWriter = nullptr;
    std::unique_ptr<HistoryCache> m_pHistoryCache;
    // Changed by the deadline timer only.
    OfferedDeadlineMissedStatus m_DeadlineStatus;
    MatchedReaders m_Matched;
    // Counts every write, for the trace records.
    SequenceNumber_t m_WriteCount;
    const std::string m_TopicName;
    const int32_t m_LogId;
    // Serialises the part of a write that must happen one at a time: room,
    // numbering, storing, appending to the send queue (see write, in the
    // source, for the rule on waits).
    std::mutex m_WriteMutex;
    OperationGate m_Gate;
    // Last, so destroyed first: the timer stops before anything its
    // callback uses goes. Started at the end of the constructor.
    DeadlineSupervision m_Deadline;
};

} // namespace corvane
