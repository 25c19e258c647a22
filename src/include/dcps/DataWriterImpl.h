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

    // A reliable keep-all write into a full history waits for the readers'
    // acknowledgements: on an application thread as long as it takes, from
    // a callback of another participant max_blocking_time at most. From a
    // callback of this writer's own participant it never waits: the history
    // keeps the sample beyond its depth (and beyond max_samples) until the
    // readers acknowledge.
    // RETCODE_ERROR for null data with a non-zero length, once the writer's
    // deletion began (a write waiting inside the writer then returns at
    // once, its sample not written), and for a reliable keep-all write from
    // another participant's callback that found the history full for longer
    // than the reliability's max_blocking_time (the sample is not written);
    // READERPROXY_NOT_EXIST when a volatile writer has no matched reader (a
    // sequence number is used up); RETCODE_PARTICIPANT_NOT_EXIST when no
    // change could be made; else RETCODE_OK, whatever the sends did. Writes
    // on one writer from several threads run one after the other.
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
    enum class RoomWait { AsLongAsItTakes, UpToMaxBlockingTime, None };
    RoomWait RoomWaitHere() const;
    // Room in a reliable writer's history for the next change: keep-last
    // drops the oldest; keep-all waits for every reader to acknowledge the
    // oldest, as long as `wait` allows, and with RoomWait::None drops only
    // what they acknowledged already and leaves the rest beyond the depth.
    // False when the wait was ended or max_blocking_time passed first.
    bool MakeRoom(const SequenceNumber_t& newSequenceNumber, RoomWait wait);
    // Now plus the reliability's max_blocking_time (infinite: no end).
    std::chrono::steady_clock::time_point BlockingDeadline() const;
    // A change that will not be written: freed, and the write's result.
    ReturnCode_t Abandon(_CACHE_CHANGE* change);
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
    std::unique_ptr<HistoryCache> m_pHistoryCache;
    // Changed by the deadline timer only.
    OfferedDeadlineMissedStatus m_DeadlineStatus;
    MatchedReaders m_Matched;
    // Counts every write, for the trace records.
    SequenceNumber_t m_WriteCount;
    const std::string m_TopicName;
    const int32_t m_LogId;
    // Serialises writes: the history checks and adds, the send and the write
    // counter assume one write at a time.
    std::mutex m_WriteMutex;
    OperationGate m_Gate;
    // Last, so destroyed first: the timer stops before anything its
    // callback uses goes. Started at the end of the constructor.
    DeadlineSupervision m_Deadline;
};

} // namespace corvane
