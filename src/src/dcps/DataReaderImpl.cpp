#include "dcps/DataReaderImpl.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "core/CacheChange.h"
#include "dcps/BuiltinTopicData.h"
#include "dcps/BuiltinTopicNames.h"
#include "dcps/CallbackScope.h"
#include "dcps/DataReader.h"
#include "dcps/DataReaderListener.h"
#include "dcps/DomainParticipantImpl.h"
#include "dcps/SubscriberImpl.h"
#include "dcps/TopicDescriptionImpl.h"
#include "discovery/Discovery.h"
#include "discovery/DisposeInlineQos.h"
#include "discovery/ParameterId.h"
#include "log/DDSLogManagementFactory.h"
#include "log/DDSLogType.h"
#include "log/LogFormat.h"
#include "rtps/HistoryCache.h"
#include "rtps/PayloadPool.h"
#include "rtps/SpareChanges.h"
#include "rtps/StatefulReader.h"

namespace corvane {

namespace {

DomainParticipantImpl* ParticipantOf(SubscriberImpl* subscriber)
{
    return subscriber != nullptr ? subscriber->GetParticipant() : nullptr;
}

Discovery* DiscoveryOf(SubscriberImpl* subscriber)
{
    DomainParticipantImpl* participant = ParticipantOf(subscriber);
    return participant != nullptr ? participant->GetDiscovery() : nullptr;
}

int LowWord(const SequenceNumber_t& sn)
{
    return static_cast<int>(sn.low);
}

} // namespace

DataReaderImpl::DataReaderImpl(SubscriberImpl* subscriber, TopicDescriptionImpl* topic, const DataReaderQos& qos,
                               StatusMask, DataReaderListener* listener)
    : m_pDataReader(nullptr),
      m_pSubscriber(subscriber),
      m_pTopic(topic),
      m_DataReaderQos(qos),
      m_pListener(listener),
      m_pReader(nullptr),
      m_OwnerGuid(GUID_UNKNOWN),
      m_OwnerStrength(0),
      m_ReceiveCount(SEQUENCENUMBER_UNKNOWN),
      m_TopicName(topic != nullptr ? topic->get_name() : std::string()),
      m_pBuiltinTopic(FindBuiltinTopic(m_TopicName)),
      m_LogId(subscriber != nullptr ? subscriber->GetLogId() : 0)
{
    m_pDataReader = new DataReader(this);
    m_pHistoryCache = std::make_unique<HistoryCache>(HistoryDepth(qos));
    m_pHistoryCache->SetLogInfo(m_LogId, m_TopicName);
    m_Deadline.Start(qos.deadline.period, &DeadlineTimerCallback, this);
}

DataReaderImpl::~DataReaderImpl()
{
    m_Deadline.Stop();
    m_pHistoryCache.reset();
    delete m_pDataReader;
}

int32_t DataReaderImpl::HistoryDepth(const DataReaderQos& qos)
{
    if (qos.history.kind == KEEP_LAST_HISTORY_QOS) {
        return qos.history.depth;
    }
    if (qos.history.kind == KEEP_ALL_HISTORY_QOS) {
        return qos.resource_limits.max_samples;
    }
    return 0;
}

void DataReaderImpl::MatchKnownRemoteWriters()
{
    if (m_pBuiltinTopic != nullptr) {
        return;
    }
    if (Discovery* discovery = DiscoveryOf(m_pSubscriber)) {
        // Matching reports to the participant's listener, here on the
        // creating thread, while this reader is only half made.
        CallbackScope reporting(ParticipantOf(m_pSubscriber));
        discovery->MatchLocalReaderWithRemoteWriters(this);
    }
}

ReturnCode_t DataReaderImpl::NotifyDiscovery(int action)
{
    if (m_pBuiltinTopic != nullptr) {
        return RETCODE_OK;
    }
    Discovery* discovery = DiscoveryOf(m_pSubscriber);
    if (discovery == nullptr) {
        return RETCODE_OK;
    }
    CallbackScope reporting(ParticipantOf(m_pSubscriber));
    if (action == 0) {
        discovery->SettleNewReaderMatches();
    }
    return discovery->SendSubscriptionData(this, action);
}

int32_t DataReaderImpl::DataReceive(std::list<Parameter>* inlineQos, const GUID_t& writerGuid)
{
    // The RTPS reader is checked out on this thread until the delivery ends.
    CallbackScope delivering(this, m_pSubscriber, ParticipantOf(m_pSubscriber));
    m_Deadline.Met();
    PassToDiscovery(inlineQos, writerGuid);
    if (m_pListener != nullptr) {
        m_pListener->on_data_available(m_pDataReader);
    } else if (m_pBuiltinTopic == nullptr) {
        LogF(m_LogId, DDSLogType::Info, GUID_UNKNOWN, "[DataReaderImpl::DataReceive] pListen == NULL TopicName = %s",
             m_TopicName.c_str());
    }
    DDSLogManagementFactory* logs = DDSLogManagementFactory::GetInstance();
    if (logs != nullptr && logs->IsQueryTopic(m_LogId, m_TopicName)) {
        LogF(m_LogId, DDSLogType::Recv + DDSLogType::AppendNewline, GUID_UNKNOWN,
             "[DataReaderImpl::DataReceive] [2] TopicName = %s SeqNum = %d", m_TopicName.c_str(),
             LowWord(m_ReceiveCount));
    }
    return 0;
}

void DataReaderImpl::PassToDiscovery(std::list<Parameter>* inlineQos, const GUID_t& writerGuid)
{
    // Discovery reads the dispose and unregister marks of every topic's
    // inline QoS, believing them only from the disposed entity's own
    // participant, and takes the samples of its own topics from here. A
    // participant without discovery has nobody to hand them to.
    Discovery* discovery = DiscoveryOf(m_pSubscriber);
    if (discovery == nullptr) {
        return;
    }
    // Discovery calls the participant's listener with its tables held.
    CallbackScope discovering(ParticipantOf(m_pSubscriber));
    if (m_pBuiltinTopic == nullptr || inlineQos == nullptr || StatusInfoFlags(*inlineQos) == 0) {
        discovery->ProcessInlineQos(inlineQos, writerGuid);
    } else {
        // A goodbye, not an announcement: some peers name the entity only in
        // the serialized key of a key-only DATA, which would otherwise be
        // entered as an announcement of the entity it removes.
        const SequenceNumber_t sn = m_pHistoryCache->GetSeqNumMax();
        std::vector<char> key;
        if (NamesEntityInPayloadOnly(*inlineQos)) {
            m_pHistoryCache->CopyChangeData(sn, key);
        }
        const int16_t keyParameter =
            m_pBuiltinTopic->topicName == BUILTIN_TOPIC_PARTICIPANT ? PID_PARTICIPANT_GUID : PID_ENDPOINT_GUID;
        discovery->ProcessInlineQos(inlineQos, key.data(), static_cast<int32_t>(key.size()), keyParameter,
                                    writerGuid);
        m_pHistoryCache->RemoveChange(sn);
        return;
    }
    if (m_pBuiltinTopic == nullptr) {
        return;
    }
    if (m_pBuiltinTopic->topicName == BUILTIN_TOPIC_PARTICIPANT) {
        discovery->OnParticipantDataAvailable(writerGuid);
    } else if (m_pBuiltinTopic->topicName == BUILTIN_TOPIC_PUBLICATION) {
        discovery->OnPublicationsDataAvailable(writerGuid);
    } else if (m_pBuiltinTopic->topicName == BUILTIN_TOPIC_SUBSCRIPTION) {
        discovery->OnSubscriptionsDataAvailable(writerGuid);
    }
}

GUID_t DataReaderImpl::GetOwnerGuid()
{
    std::lock_guard<std::mutex> lock(m_OwnerMutex);
    return m_OwnerGuid;
}

void DataReaderImpl::SetReceiveCount(const SequenceNumber_t& writerSN)
{
    m_ReceiveCount = writerSN;
}

std::string DataReaderImpl::GetTopicName()
{
    return m_TopicName;
}

int32_t DataReaderImpl::GetLogId()
{
    return m_LogId;
}

ReturnCode_t DataReaderImpl::read(std::vector<UserData>& samples, sequence<SampleInfo>, int32_t, uint32_t, uint32_t,
                                  uint32_t)
{
    return Collect(samples, false);
}

ReturnCode_t DataReaderImpl::take(std::vector<UserData>& samples, sequence<SampleInfo>, int32_t, uint32_t, uint32_t,
                                  uint32_t)
{
    return Collect(samples, true);
}

ReturnCode_t DataReaderImpl::Collect(std::vector<UserData>& samples, bool take)
{
    // Whatever the vector held is not ours to free; stale entries would
    // invite a second release.
    samples.clear();
    const OperationGate::Pass pass(m_Gate);
    if (!pass.Admitted()) {
        return RETCODE_ERROR;
    }
    if (take) {
        return TakeAll(samples);
    }
    const int32_t count = m_pHistoryCache->GetChangeCount();
    if (count <= 0) {
        LogNoData("read");
        return RETCODE_NO_DATA;
    }
    const SequenceNumber_t first = m_pHistoryCache->GetAvailableSeqNumMin();
    const SequenceNumber_t last = m_pHistoryCache->GetAvailableSeqNumMax();
    if (first == SEQUENCENUMBER_UNKNOWN || last == SEQUENCENUMBER_UNKNOWN) {
        return RETCODE_OK;
    }
    // One view of the history: at most the samples counted, and those that
    // the dispatch thread drops meanwhile are left out.
    samples.reserve(static_cast<size_t>(count));
    std::vector<char> bytes;
    for (SequenceNumber_t sn = first; sn <= last && samples.size() < static_cast<size_t>(count); ++sn) {
        UserData sample;
        if (CopyOne(sn, bytes, sample)) {
            samples.push_back(sample);
        }
    }
    return RETCODE_OK;
}

bool DataReaderImpl::CopyOne(const SequenceNumber_t& sn, std::vector<char>& bytes, UserData& sample)
{
    // Copied under the history's lock: the dispatch thread may drop any
    // change at any time.
    if (!m_pHistoryCache->CopyChangeData(sn, bytes)) {
        return false;
    }
    sample.length = static_cast<int32_t>(bytes.size());
    if (!bytes.empty()) {
        sample.data = new char[bytes.size()];
        std::memcpy(sample.data, bytes.data(), bytes.size());
    }
    return true;
}

ReturnCode_t DataReaderImpl::TakeAll(std::vector<UserData>& samples)
{
    // The whole history in one take, entries and all: kept, every sample
    // ever taken would stay in a reader without a depth limit. The payload
    // goes to the application as it is, without a copy.
    std::vector<std::unique_ptr<_CACHE_CHANGE>> changes = m_pHistoryCache->TakeChanges(SIZE_MAX);
    if (changes.empty()) {
        LogNoData("take");
        return RETCODE_NO_DATA;
    }
    samples.reserve(changes.size());
    for (const std::unique_ptr<_CACHE_CHANGE>& change : changes) {
        UserData sample;
        sample.data = change->pDatavalue;
        sample.length = static_cast<int32_t>(change->dataLength);
        change->pDatavalue = nullptr;
        samples.push_back(sample);
    }
    // The emptied records go back for the next deliveries.
    if (m_pSpareChanges != nullptr) {
        m_pSpareChanges->Keep(changes);
    }
    return RETCODE_OK;
}

void DataReaderImpl::LogNoData(const char* operation)
{
    LogF(m_LogId, DDSLogType::Info, GUID_UNKNOWN, "{DataReaderImpl::%s] NO_DATA Error and TopicName = %s", operation,
         m_TopicName.c_str());
}

ReturnCode_t DataReaderImpl::take_next_sample(UserData& sample, SampleInfo&)
{
    const OperationGate::Pass pass(m_Gate);
    if (!pass.Admitted()) {
        return RETCODE_ERROR;
    }
    if (m_pHistoryCache->GetChangeCount() <= 0) {
        LogF(m_LogId, DDSLogType::Info, GUID_UNKNOWN,
             "{DataReaderImpl::take_next_sample] NO_DATA Error and TopicName = %s", m_TopicName.c_str());
        return RETCODE_NO_DATA;
    }
    if (!LendCopy(m_pHistoryCache->GetSeqNumMax(), sample)) {
        LogF(m_LogId, DDSLogType::Info, GUID_UNKNOWN,
             "{DataReaderImpl::take_next_sample] pCacheChange = NULL Error and TopicName = %s", m_TopicName.c_str());
        return RETCODE_NO_DATA;
    }
    return RETCODE_OK;
}

ReturnCode_t DataReaderImpl::GetFirstSample(void*& data, int& length)
{
    const OperationGate::Pass pass(m_Gate);
    if (!pass.Admitted()) {
        return RETCODE_OK;
    }
    UserData sample;
    if (LendCopy(m_pHistoryCache->GetAvailableSeqNumMin(), sample)) {
        data = sample.data;
        length = sample.length;
    }
    return RETCODE_OK;
}

bool DataReaderImpl::LendCopy(const SequenceNumber_t& sn, UserData& sample)
{
    std::lock_guard<std::mutex> lock(m_LentSampleMutex);
    if (!m_pHistoryCache->CopyChangeData(sn, m_LentSample)) {
        return false;
    }
    sample.data = m_LentSample.empty() ? nullptr : m_LentSample.data();
    sample.length = static_cast<int32_t>(m_LentSample.size());
    return true;
}

void DataReaderImpl::UpdateOwner(DiscoveredWriterData* writer)
{
    if (writer == nullptr) {
        return;
    }
    const int32_t strength = writer->ownership_strength.value;
    std::lock_guard<std::mutex> lock(m_OwnerMutex);
    if (m_OwnerGuid == GUID_UNKNOWN ||
        static_cast<uint32_t>(strength) > static_cast<uint32_t>(m_OwnerStrength)) {
        m_OwnerGuid = writer->remoteWriterGuid;
        m_OwnerStrength = strength;
    }
}

void DataReaderImpl::ResetOwner()
{
    std::lock_guard<std::mutex> lock(m_OwnerMutex);
    m_OwnerGuid = GUID_UNKNOWN;
    m_OwnerStrength = 0;
}

void DataReaderImpl::DeadlineTimerCallback(void* parameter)
{
    auto* self = static_cast<DataReaderImpl*>(parameter);
    DataReaderListener* listener = self->m_pListener;
    if (listener == nullptr) {
        return;
    }
    ++self->m_DeadlineStatus.total_count;
    const RequestedDeadlineMissedStatus status = self->m_DeadlineStatus;
    CallbackScope reporting(self, self->m_pSubscriber, ParticipantOf(self->m_pSubscriber));
    listener->on_requested_deadline_missed(self->m_pDataReader, status);
}

void DataReaderImpl::EndOperations()
{
    m_Gate.Close();
    m_Gate.WaitUntilIdle();
}

void DataReaderImpl::StopDeadlineTimer()
{
    m_Deadline.Stop();
}

MatchedWriters& DataReaderImpl::Matched()
{
    return m_Matched;
}

StatefulReader* DataReaderImpl::GetRTPSReader()
{
    return m_pReader;
}

DataReader* DataReaderImpl::GetDataReader()
{
    return m_pDataReader;
}

SubscriberImpl* DataReaderImpl::GetSubscriber()
{
    return m_pSubscriber;
}

TopicDescriptionImpl* DataReaderImpl::GetTopic()
{
    return m_pTopic;
}

DataReaderListener* DataReaderImpl::GetListener()
{
    return m_pListener;
}

RequestedDeadlineMissedStatus* DataReaderImpl::GetDeadlineStatus()
{
    return &m_DeadlineStatus;
}

bool DataReaderImpl::GetDeadlineFlag()
{
    return m_Deadline.GetFlag();
}

void DataReaderImpl::SetDeadlineFlag(bool flag)
{
    m_Deadline.SetFlag(flag);
}

HistoryCache* DataReaderImpl::GetHistoryCache()
{
    return m_pHistoryCache.get();
}

void DataReaderImpl::SetRTPSReader(StatefulReader* reader)
{
    m_pReader = reader;
    if (reader != nullptr) {
        reader->setHistoryCache(m_pHistoryCache.get());
        m_pPayloads = reader->GetPayloadPool();
        m_pSpareChanges = reader->GetSpareChanges();
        DomainParticipantImpl* participant = ParticipantOf(m_pSubscriber);
        m_Deadline.HoldEndpointDuringReports(participant != nullptr ? participant->GetRTPSParticipant() : nullptr,
                                             reader->getEntityId());
    }
}

void DataReaderImpl::ReturnLoan(std::vector<UserData>& samples)
{
    // Once the deletion began, nothing of this reader is used: it may be
    // freed at any moment, and the buffers go back to the system.
    const OperationGate::Pass pass(m_Gate);
    if (!pass.Admitted() || m_pPayloads == nullptr) {
        for (UserData& sample : samples) {
            delete[] sample.data;
        }
        samples.clear();
        return;
    }
    // In runs under one lock of the pool: the dispatch thread takes a
    // buffer from it for every sample it receives.
    constexpr size_t RUN = 64;
    PayloadPool::Given given[RUN];
    size_t count = 0;
    for (UserData& sample : samples) {
        if (sample.length <= 0) {
            delete[] sample.data;
            continue;
        }
        given[count++] = PayloadPool::Given{sample.data, static_cast<uint32_t>(sample.length)};
        if (count == RUN) {
            m_pPayloads->Give(given, count);
            count = 0;
        }
    }
    m_pPayloads->Give(given, count);
    samples.clear();
}

void DataReaderImpl::SetDataReader(DataReader* wrapper)
{
    m_pDataReader = wrapper;
}

ReturnCode_t DataReaderImpl::get_qos(DataReaderQos& qos)
{
    qos = m_DataReaderQos;
    return RETCODE_OK;
}

} // namespace corvane
