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
#include "messaging/MessageProcessor.h"
#include "rtps/Participant.h"
#include "rtps/StatefulWriter.h"
#include "rtps/StatelessWriter.h"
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

// The write path's locks and waits. m_WriteMutex serialises what one write
// at a time must do: find room in the history, take the next sequence
// number, store the change and append it to the writer's send queue (or, on
// the dispatch thread, send it without waiting). No thread waits while it
// holds m_WriteMutex, for acknowledgements, room, the send lock or the
// socket: another write, a callback or the dispatch thread (the thread that
// takes the acknowledgements in) may need it next. A write that must wait
// for room lets go of it, waits, and takes it again to look afresh; a write
// that may wait for the send lock drains the writer's queue once it let go
// of it. So the order of a writer's samples is kept by its queue
// (HandOverQueue, BestEffortSendQueue), not by a mutex held across a wait.
// Every wait on a callback's thread is bounded (RoomWaitHere).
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
    const bool reliable = m_DataWriterQos.reliability.kind == RELIABLE_RELIABILITY_QOS;
    const RoomWait wait = reliable ? RoomWaitHere() : RoomWait::None;
    const auto until = WaitDeadline(wait);
    const StatefulWriter::Asking asking = wait == RoomWait::AsLongAsItTakes ? StatefulWriter::Asking::MayWaitToSend
                                                                            : StatefulWriter::Asking::WithoutWaiting;
    for (;;) {
        SequenceNumber_t awaited = SEQUENCENUMBER_UNKNOWN;
        Stored stored;
        {
            std::lock_guard<std::mutex> serial(m_WriteMutex);
            // A write that waited (for the mutex or for room) while the
            // deletion began goes no further.
            if (m_Gate.IsClosed()) {
                return RETCODE_ERROR;
            }
            const Room room = reliable ? FindRoom(length, wait, awaited) : Room::Free;
            if (room == Room::Refused) {
                LogF(m_LogId, DDSLogType::Info, GUID_UNKNOWN,
                     "[DataWriterImpl::write] TopicName = %s : the history holds %d samples, its depth twice over, "
                     "none acknowledged by every reader: the sample is not written",
                     m_TopicName.c_str(), static_cast<int>(m_pHistoryCache->GetLimit()));
                return RETCODE_ERROR;
            }
            if (room != Room::AfterWait) {
                stored = Store(data, length, handle, inlineQos);
                // Only a sample written meets the offered deadline: a write
                // refused, or ended while it waited for room, does not.
                if (stored.Written()) {
                    m_Deadline.Met();
                }
            }
        }
        if (awaited == SEQUENCENUMBER_UNKNOWN) {
            // With nothing held: the send may wait for the send lock and the
            // socket.
            if (stored.sendQueued && m_pStatefulWriter != nullptr) {
                m_pStatefulWriter->SendQueued(stored.sn, static_cast<uint32_t>(length));
            }
            if (stored.drainQueued && m_pStatelessWriter != nullptr) {
                m_pStatelessWriter->SendQueued();
            }
            return stored.result;
        }
        if (!m_pStatefulWriter->waitAckedByAll(awaited, until, asking)) {
            LogF(m_LogId, DDSLogType::Info, GUID_UNKNOWN, "[DataWriterImpl::write] %s, TopicName = %s",
                 m_Gate.IsClosed() ? "the writer is being deleted" : "no room in the history within its wait",
                 m_TopicName.c_str());
            return RETCODE_ERROR;
        }
    }
}

DataWriterImpl::Stored DataWriterImpl::Store(const char* data, unsigned int length, const InstanceHandle_t& handle,
                                             std::list<Parameter>& inlineQos)
{
    Stored stored;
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

    Writer* writer = m_pWriter;
    if (writer == nullptr) {
        stored.result = RETCODE_PARTICIPANT_NOT_EXIST;
        return stored;
    }
    if (writer->getMatchedReaderCount() == 0 && m_DataWriterQos.durability.kind == VOLATILE_DURABILITY_QOS) {
        // Readers matched later see a gap where this sample would have been.
        writer->nextSequenceNumber();
        LogF(m_LogId, DDSLogType::Info, GUID_UNKNOWN, "[DataWriterImpl::write] READERPROXY_NOT_EXIST Error and TopicName = %s",
             m_TopicName.c_str());
        stored.result = READERPROXY_NOT_EXIST;
        return stored;
    }
    // A length beyond 31 bits comes out negative here, and the writer makes
    // no change of it.
    _CACHE_CHANGE* change = writer->NewChange(data, static_cast<int32_t>(length), CHANGE_KIND_ALIVE, handle);
    if (change == nullptr) {
        LogF(m_LogId, DDSLogType::Info, GUID_UNKNOWN, "[DataWriterImpl::write] pCacheChange = NULL Error and TopicName = %s",
             m_TopicName.c_str());
        stored.result = RETCODE_PARTICIPANT_NOT_EXIST;
        return stored;
    }
    change->inlineQos = inlineQos;
    const Writer::SettlesChange settles(*writer);
    const bool withoutWaiting = MessageProcessor::OnDispatchThread();

    if (m_DataWriterQos.reliability.kind != RELIABLE_RELIABILITY_QOS) {
        // The best-effort writer takes the change over.
        if (withoutWaiting || m_pStatelessWriter == nullptr) {
            writer->DataSend(change);
        } else {
            stored.drainQueued = m_pStatelessWriter->QueueForSend(change);
        }
        return stored;
    }
    // Once in the history the change may be dropped by the dispatch thread
    // at any moment (every reader acknowledged it, the last reader left), so
    // from then on only its number is used.
    stored.sn = change->sequenceNumber;
    // FindRoom made room (only writes add, one at a time), or the history is
    // to hold more than its depth, up to its limit: no wait here.
    if (m_pHistoryCache->AddChangeWithoutWaiting(change) != 0) {
        delete change;
        LogF(m_LogId, DDSLogType::Info, GUID_UNKNOWN,
             "[DataWriterImpl::write] pCacheChange = NULL Error and TopicName = %s", m_TopicName.c_str());
        stored.result = RETCODE_PARTICIPANT_NOT_EXIST;
        return stored;
    }
    // Every reliable writer is a stateful one. With no reader matched the
    // change is kept for the readers that match later.
    if (m_pStatefulWriter == nullptr || writer->getMatchedReaderCount() == 0) {
        return stored;
    }
    if (withoutWaiting) {
        m_pStatefulWriter->SendFromHistory(stored.sn, static_cast<uint32_t>(length));
    } else {
        m_pStatefulWriter->queueForSend(stored.sn);
        stored.sendQueued = true;
    }
    return stored;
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
    if (!CallbackScope::InsideAny()) {
        return RoomWait::AsLongAsItTakes;
    }
    // So does a callback of the participant of one of the readers: that
    // participant's dispatch thread answers this writer's heartbeats.
    StatefulWriter* const writer = m_pStatefulWriter;
    const auto readsHere = [writer](DomainParticipantImpl* participant) {
        Participant* rtps = participant->GetRTPSParticipant();
        return rtps != nullptr && writer->hasReliableReaderIn(rtps->GetLocalGuidPrefix());
    };
    if (writer != nullptr && CallbackScope::AnyParticipant(readsHere)) {
        return RoomWait::None;
    }
    // Another participant's callback may wait for this participant's
    // threads, not for ever: this participant may be waiting for it.
    return RoomWait::UpToBound;
}

DataWriterImpl::Room DataWriterImpl::FindRoom(unsigned int length, RoomWait wait, SequenceNumber_t& awaited)
{
    StatefulWriter* stateful = m_pStatefulWriter;
    const bool keepAll = m_DataWriterQos.history.kind == KEEP_ALL_HISTORY_QOS;
    if (keepAll && stateful != nullptr && wait == RoomWait::AsLongAsItTakes) {
        const SequenceNumber_t awaitedInFlight =
            stateful->inFlightAwaited(m_pWriter->firstSequenceNumberToCome(), static_cast<uint32_t>(length));
        if (awaitedInFlight != SEQUENCENUMBER_UNKNOWN && !stateful->isAckedByAll(awaitedInFlight)) {
            awaited = awaitedInFlight;
            return Room::AfterWait;
        }
    }
    // A history that a callback filled beyond its depth is brought back
    // within it here, oldest change first, as the readers acknowledge.
    while (m_pHistoryCache->IsFull()) {
        const SequenceNumber_t oldest = m_pHistoryCache->GetSeqNumMin();
        if (!keepAll) {
            RemoveOldest(stateful, oldest);
            LogF(m_LogId, DDSLogType::Info, GUID_UNKNOWN,
                 "[DataWriterImpl::write]  TopicName = %s : HistoryCache is Full,delete old Sn %d and insert new Sn %d",
                 m_TopicName.c_str(), LowWord(oldest), LowWord(m_pWriter->firstSequenceNumberToCome()));
            continue;
        }
        if (stateful != nullptr && !stateful->isAckedByAll(oldest)) {
            if (wait != RoomWait::None) {
                awaited = oldest;
                return Room::AfterWait;
            }
            // Kept beyond the depth until the readers acknowledge, up to the
            // history's limit.
            return m_pHistoryCache->IsAtLimit() ? Room::Refused : Room::BeyondDepth;
        }
        RemoveOldest(stateful, oldest);
    }
    return Room::Free;
}

std::chrono::steady_clock::time_point DataWriterImpl::WaitDeadline(RoomWait wait) const
{
    if (wait != RoomWait::UpToBound) {
        return std::chrono::steady_clock::time_point::max();
    }
    return std::min(BlockingDeadline(),
                    std::chrono::steady_clock::now() + std::chrono::milliseconds(CALLBACK_WAIT_LIMIT_MS));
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
    m_pStatelessWriter = dynamic_cast<StatelessWriter*>(writer);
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
