#include "dcps/DataWriterImpl.h"
#include "platform/Console.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "core/CacheChange.h"
#include "dcps/BuiltinTopicNames.h"
#include "dcps/CallbackScope.h"
#include "dcps/DataWriter.h"
#include "dcps/DataWriterListener.h"
#include "dcps/DomainParticipantImpl.h"
#include "dcps/PublisherImpl.h"
#include "dcps/TopicDescriptionImpl.h"
#include "discovery/Discovery.h"
#include "log/DDSLogManagementFactory.h"
#include "log/DDSLogType.h"
#include "log/LogFormat.h"
#include "platform/Utility.h"
#include "rtps/HistoryCache.h"
#include "rtps/StatefulWriter.h"
#include "rtps/Writer.h"

namespace corvane {

namespace {

// The change kind of a written sample.
constexpr int32_t CHANGE_KIND_ALIVE = 1;

int LowWord(const SequenceNumber_t& sn)
{
    return static_cast<int>(sn.low);
}

DomainParticipantImpl* ParticipantOf(PublisherImpl* publisher)
{
    return publisher != nullptr ? publisher->GetParticipant() : nullptr;
}

} // namespace

DataWriterImpl::DataWriterImpl(PublisherImpl* publisher, TopicDescriptionImpl* topic, const DataWriterQos& qos,
                               StatusMask, DataWriterListener* listener)
    : m_pDataWriter(nullptr),
      m_pPublisher(publisher),
      m_pTopic(topic),
      m_DataWriterQos(qos),
      m_pListener(listener),
      m_pWriter(nullptr),
      m_WriteCount(SEQUENCENUMBER_ZERO),
      m_TopicName(topic != nullptr ? topic->get_name() : std::string()),
      m_LogId(publisher != nullptr ? publisher->GetLogId() : 0)
{
    m_pDataWriter = new DataWriter(this);
    m_pHistoryCache = std::make_unique<HistoryCache>(HistoryDepth(qos));
    m_pHistoryCache->SetLogInfo(m_LogId, m_TopicName);
    m_Deadline.Start(qos.deadline.period, &DeadlineTimerCallback, this);
}

DataWriterImpl::~DataWriterImpl()
{
    m_Deadline.Stop();
    m_pHistoryCache.reset();
    delete m_pDataWriter;
}

int32_t DataWriterImpl::HistoryDepth(const DataWriterQos& qos)
{
    if (qos.history.kind == KEEP_LAST_HISTORY_QOS) {
        return qos.history.depth;
    }
    if (qos.history.kind != KEEP_ALL_HISTORY_QOS) {
        return 0;
    }
    // Keep-all has no depth of its own: the resource limits bound it.
    if (qos.history.depth <= 0) {
        return qos.history.depth;
    }
    if (qos.resource_limits.max_samples > 0) {
        return qos.resource_limits.max_samples;
    }
    if (qos.durability.kind == VOLATILE_DURABILITY_QOS) {
        return std::max(qos.history.depth, KEEP_ALL_WINDOW);
    }
    return qos.history.depth;
}

void DataWriterImpl::MatchKnownRemoteReaders()
{
    if (IsBuiltinTopicName(m_TopicName)) {
        return;
    }
    DomainParticipantImpl* participant = ParticipantOf(m_pPublisher);
    if (Discovery* discovery = participant != nullptr ? participant->GetDiscovery() : nullptr) {
        // Matching reports to the participant's listener, here on the
        // creating thread, while this writer is only half made.
        CallbackScope reporting(participant);
        discovery->MatchLocalWriterWithRemoteReaders(this);
    }
}

ReturnCode_t DataWriterImpl::NotifyDiscovery(int action)
{
    if (IsBuiltinTopicName(m_TopicName)) {
        return RETCODE_OK;
    }
    DomainParticipantImpl* participant = ParticipantOf(m_pPublisher);
    Discovery* discovery = participant != nullptr ? participant->GetDiscovery() : nullptr;
    if (discovery == nullptr) {
        return RETCODE_OK;
    }
    CallbackScope reporting(participant);
    return discovery->SendPublicationData(this, action);
}

ReturnCode_t DataWriterImpl::write(const char* data, unsigned int length, const InstanceHandle_t& handle,
                                   std::list<Parameter>& inlineQos)
{
    if (data == nullptr && length != 0) {
        ConsolePrint("ERROR: Invalid Argument\n");
        return RETCODE_ERROR;
    }
    // The deletion waits for this pass, so nothing below is freed meanwhile.
    const OperationGate::Pass pass(m_Gate);
    if (!pass.Admitted()) {
        return RETCODE_ERROR;
    }
    std::lock_guard<std::mutex> serial(m_WriteMutex);
    // A write that waited here for one that the deletion ended goes no
    // further either.
    if (m_Gate.IsClosed()) {
        return RETCODE_ERROR;
    }
    ++m_WriteCount;
    DDSLogManagementFactory* logs = DDSLogManagementFactory::GetInstance();
    if (logs != nullptr && logs->IsWriteALLTopic(m_LogId, m_TopicName)) {
        LogF(m_LogId, DDSLogType::Write, GUID_UNKNOWN, "TopicName = %s,SeqNum = %d [DataWriterImpl::write]",
             m_TopicName.c_str(), LowWord(m_WriteCount));
        if (data != nullptr) {
            DDSLogManagementFactory::WriteDDSLog(m_LogId, data, length, DDSLogType::Write + DDSLogType::HexDump,
                                                 GUID_UNKNOWN);
        }
    }
    if (logs != nullptr && logs->IsQueryTopic(m_LogId, m_TopicName)) {
        LogF(m_LogId, DDSLogType::Write, GUID_UNKNOWN, "[DataWriterImpl::write] [1] TopicName = %s,SeqNum = %d",
             m_TopicName.c_str(), LowWord(m_WriteCount));
    }
    m_Deadline.Met();

    Writer* writer = m_pWriter;
    if (writer == nullptr) {
        return RETCODE_PARTICIPANT_NOT_EXIST;
    }
    if (writer->getMatchedReaderCount() == 0 && m_DataWriterQos.durability.kind == VOLATILE_DURABILITY_QOS) {
        // Readers matched later see a gap where this sample would have been.
        writer->nextSequenceNumber();
        LogF(m_LogId, DDSLogType::Info, GUID_UNKNOWN, "[DataWriterImpl::write] READERPROXY_NOT_EXIST Error and TopicName = %s",
             m_TopicName.c_str());
        return READERPROXY_NOT_EXIST;
    }
    // A length beyond 31 bits comes out negative here, and the writer makes
    // no change of it.
    _CACHE_CHANGE* change = writer->NewChange(data, static_cast<int32_t>(length), CHANGE_KIND_ALIVE, handle);
    if (change == nullptr) {
        LogF(m_LogId, DDSLogType::Info, GUID_UNKNOWN, "[DataWriterImpl::write] pCacheChange = NULL Error and TopicName = %s",
             m_TopicName.c_str());
        return RETCODE_PARTICIPANT_NOT_EXIST;
    }
    change->inlineQos = inlineQos;
    const Writer::SettlesChange settles(*writer);

    if (m_DataWriterQos.reliability.kind == RELIABLE_RELIABILITY_QOS) {
        // Once in the history the change may be dropped by the dispatch
        // thread at any moment (every reader acknowledged it, the last reader
        // left), so from then on only its number is used.
        const SequenceNumber_t sn = change->sequenceNumber;
        const RoomWait wait = RoomWaitHere();
        if (m_DataWriterQos.history.kind == KEEP_ALL_HISTORY_QOS && m_pStatefulWriter != nullptr &&
            wait == RoomWait::AsLongAsItTakes && !m_pStatefulWriter->waitRoomInFlight(sn, length)) {
            return Abandon(change);
        }
        if (!MakeRoom(sn, wait)) {
            return Abandon(change);
        }
        // Room was made (only writes add, one at a time), or the history is
        // to hold more than its depth: no wait here.
        if (m_pHistoryCache->AddChangeWithoutWaiting(change) != 0) {
            delete change;
            LogF(m_LogId, DDSLogType::Info, GUID_UNKNOWN,
                 "[DataWriterImpl::write] pCacheChange = NULL Error and TopicName = %s", m_TopicName.c_str());
            return RETCODE_PARTICIPANT_NOT_EXIST;
        }
        if (writer->getMatchedReaderCount() == 0) {
            // Kept for the readers that match later.
            return RETCODE_OK;
        }
        // Every reliable writer is a stateful one.
        if (m_pStatefulWriter != nullptr) {
            m_pStatefulWriter->SendFromHistory(sn, static_cast<uint32_t>(length));
        }
        return RETCODE_OK;
    }
    // The best-effort writer takes the change over.
    writer->DataSend(change);
    return RETCODE_OK;
}

DataWriterImpl::RoomWait DataWriterImpl::RoomWaitHere() const
{
    // A callback of this writer's own participant runs on a thread that the
    // participant needs to free room: its dispatch thread, which alone takes
    // the readers' acknowledgements in, or a timer thread, where the lease
    // check reports with discovery's tables held, which the dispatch thread
    // takes too. Any wait there waits for nothing that can come.
    if (CallbackScope::InsideCallbackOf(ParticipantOf(m_pPublisher))) {
        return RoomWait::None;
    }
    // Another participant's callback may wait for this participant's
    // threads, not for ever: this participant may be waiting for it.
    return CallbackScope::InsideAny() ? RoomWait::UpToMaxBlockingTime : RoomWait::AsLongAsItTakes;
}

bool DataWriterImpl::MakeRoom(const SequenceNumber_t& newSequenceNumber, RoomWait wait)
{
    StatefulWriter* stateful = m_pStatefulWriter;
    const auto until = wait == RoomWait::UpToMaxBlockingTime ? BlockingDeadline()
                                                             : std::chrono::steady_clock::time_point::max();
    const StatefulWriter::Asking asking = wait == RoomWait::AsLongAsItTakes ? StatefulWriter::Asking::MayWaitToSend
                                                                            : StatefulWriter::Asking::WithoutWaiting;
    // A history that a callback filled beyond its depth is brought back
    // within it here, oldest change first, as the readers acknowledge.
    while (m_pHistoryCache->IsFull()) {
        const SequenceNumber_t oldest = m_pHistoryCache->GetSeqNumMin();
        if (m_DataWriterQos.history.kind == KEEP_LAST_HISTORY_QOS) {
            RemoveOldest(stateful, oldest);
            LogF(m_LogId, DDSLogType::Info, GUID_UNKNOWN,
                 "[DataWriterImpl::write]  TopicName = %s : HistoryCache is Full,delete old Sn %d and insert new Sn %d",
                 m_TopicName.c_str(), LowWord(oldest), LowWord(newSequenceNumber));
            continue;
        }
        if (stateful != nullptr) {
            if (wait == RoomWait::None) {
                if (!stateful->isAckedByAll(oldest)) {
                    // Kept beyond the depth until the readers acknowledge.
                    return true;
                }
            } else if (!stateful->waitAckedByAll(oldest, until, asking)) {
                return false;
            }
        }
        RemoveOldest(stateful, oldest);
    }
    return true;
}

std::chrono::steady_clock::time_point DataWriterImpl::BlockingDeadline() const
{
    const Time_t& limit = m_DataWriterQos.reliability.max_blocking_time;
    const auto now = std::chrono::steady_clock::now();
    if (limit.sec == DURATION_INFINITE.sec && limit.nanosec == DURATION_INFINITE.nanosec) {
        return std::chrono::steady_clock::time_point::max();
    }
    if (limit.sec < 0) {
        return now;
    }
    return now + std::chrono::seconds(limit.sec) + std::chrono::nanoseconds(limit.nanosec);
}

ReturnCode_t DataWriterImpl::Abandon(_CACHE_CHANGE* change)
{
    delete change;
    LogF(m_LogId, DDSLogType::Info, GUID_UNKNOWN, "[DataWriterImpl::write] %s, TopicName = %s",
         m_Gate.IsClosed() ? "the writer is being deleted" : "no room in the history within max_blocking_time",
         m_TopicName.c_str());
    return RETCODE_ERROR;
}

void DataWriterImpl::EndOperations()
{
    m_Gate.Close();
    if (m_pStatefulWriter != nullptr) {
        m_pStatefulWriter->endWaits();
    }
    m_Gate.WaitUntilIdle();
}

void DataWriterImpl::RemoveOldest(StatefulWriter* stateful, const SequenceNumber_t& oldest)
{
    if (stateful != nullptr) {
        // The dispatch thread may have taken it out already, on an
        // acknowledgement.
        stateful->removeChangesThrough(oldest);
        return;
    }
    m_pWriter->removeChange(oldest);
}

void DataWriterImpl::DeadlineTimerCallback(void* parameter)
{
    auto* self = static_cast<DataWriterImpl*>(parameter);
    DataWriterListener* listener = self->m_pListener;
    if (listener == nullptr) {
        return;
    }
    ++self->m_DeadlineStatus.total_count;
    const OfferedDeadlineMissedStatus status = self->m_DeadlineStatus;
    CallbackScope reporting(self, self->m_pPublisher, ParticipantOf(self->m_pPublisher));
    listener->on_offered_deadline_missed(self->m_pDataWriter, status);
}

void DataWriterImpl::StopDeadlineTimer()
{
    m_Deadline.Stop();
}

MatchedReaders& DataWriterImpl::Matched()
{
    return m_Matched;
}

Writer* DataWriterImpl::GetRTPSWriter()
{
    return m_pWriter;
}

DataWriter* DataWriterImpl::GetDataWriter()
{
    return m_pDataWriter;
}

PublisherImpl* DataWriterImpl::GetPublisher()
{
    return m_pPublisher;
}

TopicDescriptionImpl* DataWriterImpl::GetTopic()
{
    return m_pTopic;
}

DataWriterListener* DataWriterImpl::GetListener()
{
    return m_pListener;
}

OfferedDeadlineMissedStatus* DataWriterImpl::GetDeadlineStatus()
{
    return &m_DeadlineStatus;
}

bool DataWriterImpl::GetDeadlineFlag()
{
    return m_Deadline.GetFlag();
}

void DataWriterImpl::SetDeadlineFlag(bool flag)
{
    m_Deadline.SetFlag(flag);
}

HistoryCache* DataWriterImpl::GetHistoryCache()
{
    return m_pHistoryCache.get();
}

void DataWriterImpl::SetRTPSWriter(Writer* writer)
{
    m_pWriter = writer;
    m_pStatefulWriter = dynamic_cast<StatefulWriter*>(writer);
    if (writer != nullptr) {
        writer->setHistoryCache(m_pHistoryCache.get());
        DomainParticipantImpl* participant = ParticipantOf(m_pPublisher);
        m_Deadline.HoldEndpointDuringReports(participant != nullptr ? participant->GetRTPSParticipant() : nullptr,
                                             writer->getEntityId());
    }
}

void DataWriterImpl::SetDataWriter(DataWriter* wrapper)
{
    m_pDataWriter = wrapper;
}

ReturnCode_t DataWriterImpl::get_qos(DataWriterQos& qos)
{
    qos = m_DataWriterQos;
    return RETCODE_OK;
}

int32_t DataWriterImpl::GetDurabilityKind()
{
    return m_DataWriterQos.durability.kind;
}

std::string DataWriterImpl::GetTopicName()
{
    return m_TopicName;
}

int32_t DataWriterImpl::GetLogId()
{
    return m_LogId;
}

} // namespace corvane
