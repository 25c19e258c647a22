#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/EntityQos.h"
#include "core/RTPSTypes.h"
#include "core/RequestedDeadlineMissedStatus.h"
#include "core/UserData.h"
#include "core/sequence.h"
#include "dcps/DeadlineSupervision.h"
#include "dcps/Entity.h"
#include "dcps/MatchedRemotes.h"
#include "dcps/OperationGate.h"
#include "dcps/ReturnCode.h"
#include "dcps/Status.h"
#include "rtps/DataReaderHook.h"

namespace corvane {

struct BuiltinTopicEndpoints;
struct DiscoveredWriterData;
class DataReader;
class DataReaderListener;
class HistoryCache;
class PayloadPool;
class SpareChanges;
class StatefulReader;
class SubscriberImpl;
class TopicDescriptionImpl;

// The implementation behind a DataReader: the history of the samples the RTPS
// reader delivered, the application's read, take and take_next_sample on it,
// exclusive ownership and deadline supervision.
class DataReaderImpl : public DomainEntity, public DataReaderHook {
public:
    // Creates the wrapper, the history (keep-last: the history depth;
    // keep-all: max_samples, negative for no limit) and, for a finite
    // deadline period, the deadline timer. The mask is ignored.
    DataReaderImpl(SubscriberImpl* subscriber, TopicDescriptionImpl* topic, const DataReaderQos& qos,
                   StatusMask mask, DataReaderListener* listener);
    // Stops the deadline timer first; the RTPS reader must be gone already.
    ~DataReaderImpl() override;

    DataReaderImpl(const DataReaderImpl&) = delete;
    DataReaderImpl& operator=(const DataReaderImpl&) = delete;

    // The history depth the QoS asks for; below 1 (and not "no limit") it is
    // not usable.
    static int32_t HistoryDepth(const DataReaderQos& qos);

    // Matches a new user reader with the remote writers discovery knows. The
    // creation calls it in the same hold of the participant's entity mutex
    // that makes the reader findable: discovery enters a remote writer under
    // that mutex too, so each pair is matched once, there or here.
    void MatchKnownRemoteWriters();
    // Announces (0) or disposes (1) a user reader through discovery; nothing
    // for the discovery topics, whose readers are not announced. The
    // announcement first gives the reader the writer proxies its matches
    // noted.
    virtual ReturnCode_t NotifyDiscovery(int action);

    // DataReaderHook: the RTPS reader stored a change of writerGuid in this
    // reader's history. Dispatch thread. Returns 0.
    int32_t DataReceive(std::list<Parameter>* inlineQos, const GUID_t& writerGuid) override;
    GUID_t GetOwnerGuid() override;
    void SetReceiveCount(const SequenceNumber_t& writerSN) override;
    std::string GetTopicName() override;
    int32_t GetLogId() override;

    // RETCODE_NO_DATA with nothing cached, and then samples is empty. Each
    // entry of read holds a copy, each of take the sample's own bytes; both
    // are new char[] buffers for the caller to release (DataReader::
    // return_loan). The vector holds exactly the samples found.
    ReturnCode_t read(std::vector<UserData>& samples, sequence<SampleInfo> infos, int32_t max_samples,
                      uint32_t sample_states, uint32_t view_states, uint32_t instance_states);
    ReturnCode_t take(std::vector<UserData>& samples, sequence<SampleInfo> infos, int32_t max_samples,
                      uint32_t sample_states, uint32_t view_states, uint32_t instance_states);
    // Once the reader's deletion began, read and take give RETCODE_ERROR and
    // take_next_sample leaves the sample alone.
    // The newest sample, which stays cached. Its bytes are a copy this reader
    // keeps until the next take_next_sample or GetFirstSample or its
    // deletion; the caller releases nothing. RETCODE_NO_DATA leaves the
    // sample as it was.
    ReturnCode_t take_next_sample(UserData& sample, SampleInfo& info);
    // The oldest sample, on the same terms as take_next_sample. Returns 0.
    ReturnCode_t GetFirstSample(void*& data, int& length);

    // Exclusive ownership: the writer becomes the owner when there is none or
    // when it is stronger (a tie keeps the owner).
    void UpdateOwner(DiscoveredWriterData* writer);
    void ResetOwner();

    // The deletion's first step: refuses later read, take, take_next_sample
    // and ReturnLoan calls and returns once none runs any more.
    void EndOperations();

    // A deadline tick found no sample since the previous one; parameter is
    // the reader. Timer thread.
    static void DeadlineTimerCallback(void* parameter);
    // Waits for a running deadline callback and ends the timer. The
    // subscriber calls it before the RTPS reader goes.
    void StopDeadlineTimer();

    // The remote writers matched with this one, and the status its matches report.
    MatchedWriters& Matched();
    StatefulReader* GetRTPSReader();
    DataReader* GetDataReader();
    SubscriberImpl* GetSubscriber();
    TopicDescriptionImpl* GetTopic();
    DataReaderListener* GetListener();
    RequestedDeadlineMissedStatus* GetDeadlineStatus();
    bool GetDeadlineFlag();
    void SetDeadlineFlag(bool flag);
    HistoryCache* GetHistoryCache();

    // Links the RTPS reader, hands it this reader's history and shares its
    // payload buffers; deadline reports hold it from then on.
    void SetRTPSReader(StatefulReader* reader);
    // Takes back the bytes read and take handed over (each new[] of its
    // sample's length), keeping some for the samples the RTPS reader
    // receives next; an operation of the reader, which its deletion waits
    // for. Once the deletion began, the bytes are freed.
    void ReturnLoan(std::vector<UserData>& samples);
    void SetDataReader(DataReader* wrapper);
    ReturnCode_t get_qos(DataReaderQos& qos);

private:
    // Hands the inline QoS (with the writer that sent it) and the samples of
    // the discovery topics to discovery.
    void PassToDiscovery(std::list<Parameter>* inlineQos, const GUID_t& writerGuid);
    // read (a copy of each sample) and take (each sample's own bytes).
    ReturnCode_t Collect(std::vector<UserData>& samples, bool take);
    bool CopyOne(const SequenceNumber_t& sn, std::vector<char>& bytes, UserData& sample);
    // Takes every sample present; RETCODE_NO_DATA (logged) when none is.
    ReturnCode_t TakeAll(std::vector<UserData>& samples);
    void LogNoData(const char* operation);
    // Copies the payload under sn into m_LentSample and points sample at it.
    bool LendCopy(const SequenceNumber_t& sn, UserData& sample);

    DataReader* m_pDataReader;
    SubscriberImpl* const m_pSubscriber;
    TopicDescriptionImpl* const m_pTopic;
    const DataReaderQos m_DataReaderQos;
    DataReaderListener* const m_pListener;
    StatefulReader* m_pReader;
    std::shared_ptr<PayloadPool> m_pPayloads;
    std::shared_ptr<SpareChanges> m_pSpareChanges;
    std::unique_ptr<HistoryCache> m_pHistoryCache;
    // The owner and its strength; a leaf lock, as discovery changes them
    // while the dispatch thread asks.
    std::mutex m_OwnerMutex;
    GUID_t m_OwnerGuid;
    int32_t m_OwnerStrength;
    // Changed by the deadline timer only.
    RequestedDeadlineMissedStatus m_DeadlineStatus;
    MatchedWriters m_Matched;
    // The writer's number of the change being delivered; dispatch thread.
    SequenceNumber_t m_ReceiveCount;
    const std::string m_TopicName;
    // The discovery topic this reader serves, null for a user topic: found
    // once, not by comparing names for every sample.
    const BuiltinTopicEndpoints* const m_pBuiltinTopic;
    const int32_t m_LogId;
    // The bytes take_next_sample and GetFirstSample lend out: never the
    // cache's own, which the dispatch thread may drop at any time.
    std::mutex m_LentSampleMutex;
    std::vector<char> m_LentSample;
    OperationGate m_Gate;
    // Last, so destroyed first: the timer stops before anything its
    // callback uses goes. Started at the end of the constructor.
    DeadlineSupervision m_Deadline;
};

} // namespace corvane
