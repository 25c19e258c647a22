#include "rtps/StatefulReader.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "core/CacheChange.h"
#include "log/DDSLogManagementFactory.h"
#include "log/DDSLogType.h"
#include "log/LogFormat.h"
#include "rtps/AcknackMessageRequest.h"
#include "rtps/DataReaderHook.h"
#include "rtps/HistoryCache.h"
#include "rtps/ImmeditRequestScheduler.h"
#include "rtps/RequestFactory.h"
#include "rtps/WriterLog.h"

namespace corvane {

namespace {

int LowWord(const SequenceNumber_t& sn)
{
    return static_cast<int>(sn.low);
}

// A new change as the reader makes them; null when memory runs out. The
// payload buffer comes from the buffers the application handed back, so that
// a stream of samples reuses memory that is mapped already, and the record
// is one the application's takes emptied. The payload is not
// cleared: a DATA fills it whole, and a reassembly is
// delivered only once its fragments have covered every byte, while clearing
// a 1 MiB sample costs as much as receiving it.
_CACHE_CHANGE* NewChange(PayloadPool& payloads, SpareChanges& spares, const GUID_t& writer,
                         const SequenceNumber_t& writerSN, uint32_t length)
{
    _CACHE_CHANGE* change = spares.Take().release();
    if (change == nullptr) {
        change = new (std::nothrow) _CACHE_CHANGE;
    }
    if (change == nullptr) {
        return nullptr;
    }
    change->kind = 1;
    change->writerGuid = writer;
    change->instanceHandle = HANDLE_NIL;
    change->sequenceNumber = writerSN;
    if (length != 0) {
        change->pDatavalue = payloads.TakeExact(length);
        if (change->pDatavalue == nullptr) {
            delete change;
            return nullptr;
        }
    }
    change->dataLength = length;
    return change;
}

} // namespace

StatefulReader::StatefulReader(const GUID_t& guid, const DataReaderQos& qos, const RequestSchedulers& schedulers)
    : Reader(guid, qos, schedulers)
{
}

StatefulReader::~StatefulReader() = default;

bool StatefulReader::AcceptsOwner(const GUID_t& writer) const
{
    if (m_ReaderQos.ownership.kind != EXCLUSIVE_OWNERSHIP_QOS) {
        return true;
    }
    DataReaderHook* impl = getDataReaderImpl();
    return impl != nullptr && impl->GetOwnerGuid() == writer;
}

WriterProxy* StatefulReader::FindWriter(const GUID_t& writer) const
{
    auto it = m_MatchedWriter.find(writer);
    return it != m_MatchedWriter.end() ? it->second.get() : nullptr;
}

int32_t StatefulReader::DataMessageReceive(MessageReceiver* receiver, DataSubMessage* data,
                                           std::list<Parameter>* inlineQos, char* payload, uint32_t payloadLength)
{
    if (receiver == nullptr || data == nullptr) {
        return 1;
    }
    const GUID_t writer(receiver->sourceGuidPrefix, data->writerId);
    const SequenceNumber_t writerSN = data->writerSN;
    if (payload == nullptr) {
        payloadLength = 0;
    }
    const LogInfo& log = GetLogInfo();
    const DDSLogManagementFactory* factory = DDSLogManagementFactory::GetInstance();
    if (factory != nullptr && factory->IsReadALLTopic(log.logId, log.topicName)) {
        LogF(log.logId, DDSLogType::Recv, GUID_UNKNOWN, "TopicName = %s SeqNum = %d [StatefulReader::DataMessageReceive]",
             log.topicName.c_str(), LowWord(writerSN));
        DDSLogManagementFactory::WriteDDSLog(log.logId, payload, payloadLength,
                                             DDSLogType::Recv + DDSLogType::HexDump, GUID_UNKNOWN);
    }
    if (IsQueryTopic(log.logId, log.topicName)) {
        LogF(log.logId, DDSLogType::Recv, writer, "[StatefulReader::DataMessageReceive] [1] TopicName = %s SeqNum = %d",
             log.topicName.c_str(), LowWord(writerSN));
    }
    if (!AcceptsOwner(writer)) {
        return 0;
    }
    WriterProxy* proxy = FindWriter(writer);
    if (IsReliable()) {
        if (proxy == nullptr) {
            return 0;
        }
        const SequenceNumber_t max = proxy->available_changes_max();
        if (max >= writerSN) {
            LogF(log.logId, DDSLogType::Info, writer,
                 "[StatefulReader::DataMessageReceive] maxAvailableNum(%d) >= DataMessage.WriterSN(%d) and TopicName = %s",
                 LowWord(max), LowWord(writerSN), log.topicName.c_str());
            return 1;
        }
        if (m_Schedulers.immediate != nullptr) {
            proxy->noteDataArrived(writerSN, m_Schedulers.immediate->Now());
        }
    } else if (proxy != nullptr && proxy->wasDelivered(writerSN)) {
        // The network may hand us a datagram twice; the application gets the
        // sample once.
        return 1;
    }

    _CACHE_CHANGE* change = NewChange(*m_pPayloadPool, *m_pSpareChanges, writer, writerSN, payloadLength);
    if (change == nullptr) {
        LogF(log.logId, DDSLogType::Info, GUID_UNKNOWN,
             "[StatefulReader::DataMessageReceive] pCacheChange = NULL and TopicName = %s and SeqNum = %d",
             log.topicName.c_str(), LowWord(writerSN));
        return 1;
    }
    if (payloadLength != 0) {
        std::memcpy(change->pDatavalue, payload, payloadLength);
    }
    if (inlineQos != nullptr) {
        change->inlineQos = *inlineQos;
    }
    if (IsReliable()) {
        ReliableDataMessageReceive(change);
    } else {
        if (proxy != nullptr) {
            proxy->setDelivered(writerSN);
        }
        BestEffortDataMessageReceive(change);
    }
    return 0;
}

void StatefulReader::SetReceiveCount(const _CACHE_CHANGE& change) const
{
    DataReaderHook* impl = getDataReaderImpl();
    if (impl != nullptr) {
        impl->SetReceiveCount(change.sequenceNumber);
    }
}

int32_t StatefulReader::BestEffortDataMessageReceive(_CACHE_CHANGE* change)
{
    if (change == nullptr) {
        return 0;
    }
    SetReceiveCount(*change);
    Deliver(change, DeliveryPath::BestEffort, GetLogInfo());
    return 0;
}

int32_t StatefulReader::ReliableDataMessageReceive(_CACHE_CHANGE* change)
{
    if (change == nullptr) {
        return 0;
    }
    SetReceiveCount(*change);
    WriterProxy* proxy = FindWriter(change->writerGuid);
    if (proxy == nullptr) {
        delete change;
        return 0;
    }
    // The next change in the writer's order, the common case, goes straight
    // to the application, then the parked changes it was holding up. Any
    // other is parked first and leaves when nothing comes before it; either
    // way all leave in the writer's order.
    const LogInfo& log = GetLogInfo();
    if (proxy->takeNextInOrder(*change)) {
        Deliver(change, DeliveryPath::ReliableArrived, log);
        DeliverAvailable(*proxy, nullptr, log);
        return 0;
    }
    const bool kept = proxy->storeChange(change) == 0;
    DeliverAvailable(*proxy, kept ? change : nullptr, log);
    return 0;
}

void StatefulReader::DeliverAvailable(WriterProxy& proxy, const _CACHE_CHANGE* arrived, const LogInfo& log)
{
    const SequenceNumber_t max = proxy.available_changes_max();
    while (_CACHE_CHANGE* next = proxy.getAvailableChanges(max)) {
        Deliver(next, next == arrived ? DeliveryPath::ReliableArrived : DeliveryPath::ReliableParked, log);
    }
}

void StatefulReader::Deliver(_CACHE_CHANGE* change, DeliveryPath path, const LogInfo& log)
{
    ++m_LocalSequenceNumber;
    change->sequenceNumber = m_LocalSequenceNumber;
    HistoryCache* cache = getHistoryCache();
    if (cache == nullptr) {
        delete change;
        return;
    }
    // Once in the cache the change is the application's to take and delete,
    // so the DCPS reader gets a copy of what it needs.
    std::list<Parameter> inlineQos = change->inlineQos;
    const GUID_t writerGuid = change->writerGuid;
    SequenceNumber_t evicted = SEQUENCENUMBER_UNKNOWN;
    if (cache->AddChangeKeepLast(change, &evicted) != 0) {
        delete change;
        return;
    }
    if (evicted != SEQUENCENUMBER_UNKNOWN) {
        const char* caller = path == DeliveryPath::BestEffort ? "[StatefulReader::BestEffortDataMessageReceive] "
                             : path == DeliveryPath::ReliableArrived
                                 ? "[StatefulReader::ReliableDataMessageReceive] [1]"
                                 : "[StatefulReader::ReliableDataMessageReceive] [2]";
        LogF(log.logId, DDSLogType::Info, GUID_UNKNOWN,
             "%s TopicName = %s : HistoryCache is Full,delete old Sn %d and insert new Sn %d", caller,
             log.topicName.c_str(), LowWord(evicted), LowWord(m_LocalSequenceNumber));
    }
    DataReaderHook* impl = getDataReaderImpl();
    if (impl != nullptr) {
        impl->DataReceive(&inlineQos, writerGuid);
    }
}

bool StatefulReader::IsFragmentValid(const DataFragSubMessage& fragment, const char* payload,
                                     uint32_t payloadLength) const
{
    if (fragment.fragmentStartingNum == 0 || fragment.fragmentSize == 0 || fragment.sampleSize == 0 ||
        fragment.sampleSize > m_uiMaxFragmentedSampleSize || payload == nullptr || payloadLength == 0) {
        return false;
    }
    const uint64_t fragments = (uint64_t{fragment.sampleSize} - 1) / fragment.fragmentSize + 1;
    if (fragments > MAX_FRAGMENTS_PER_SAMPLE || fragment.fragmentStartingNum > fragments) {
        return false;
    }
    const uint64_t offset = (uint64_t{fragment.fragmentStartingNum} - 1) * fragment.fragmentSize;
    return offset + payloadLength <= fragment.sampleSize;
}

int32_t StatefulReader::DataFragMessageReceive(MessageReceiver* receiver, DataSubMessage* data,
                                               DataFragSubMessage* fragment, std::list<Parameter>* /*inlineQos*/,
                                               char* payload, uint32_t payloadLength)
{
    if (receiver == nullptr || data == nullptr || fragment == nullptr) {
        return 1;
    }
    const GUID_t writer(receiver->sourceGuidPrefix, data->writerId);
    const SequenceNumber_t writerSN = data->writerSN;
    const LogInfo& log = GetLogInfo();
    if (!AcceptsOwner(writer)) {
        LogF(log.logId, DDSLogType::Info, writer,
             "[StatefulReader::DataFragMessageReceive] OwnerShip error TopicName =%s  Seq = %d ",
             log.topicName.c_str(), LowWord(writerSN));
        return 0;
    }
    WriterProxy* proxy = FindWriter(writer);
    if (proxy == nullptr) {
        return 0;
    }
    if (!IsFragmentValid(*fragment, payload, payloadLength)) {
        LogF(log.logId, DDSLogType::Info, writer,
             "[StatefulReader::DataFragMessageReceive] Fragment Error TopicName = %s Seq = %d FragNum = %u "
             "FragSize = %u SampleSize = %u Length = %u",
             log.topicName.c_str(), LowWord(writerSN), fragment->fragmentStartingNum,
             static_cast<unsigned>(fragment->fragmentSize), fragment->sampleSize, payloadLength);
        return 1;
    }
    if (IsReliable()) {
        const SequenceNumber_t max = proxy->available_changes_max();
        if (max >= writerSN) {
            LogF(log.logId, DDSLogType::Info, GUID_UNKNOWN,
                 "[StatefulReader::DataFragMessageReceive] maxAvailableNum(%d) >= DataFragMessage.WriterSN(%d) "
                 "TopicName = %s",
                 LowWord(max), LowWord(writerSN), log.topicName.c_str());
            return 1;
        }
    } else if (proxy->wasDelivered(writerSN)) {
        return 1;
    }

    // The reliable reader's repair timing reads when each fragment came.
    const Time_t now =
        IsReliable() && m_Schedulers.immediate != nullptr ? m_Schedulers.immediate->Now() : Time_t{0, 0};
    char* sample = nullptr;
    const WriterProxy::FragmentResult result =
        proxy->addFragment(writerSN, *fragment, payload, payloadLength, *m_pPayloadPool,
                           WriterProxy::ReassemblyBound(m_uiMaxFragmentedSampleSize), now, sample);
    if (result == WriterProxy::FragmentResult::Refused) {
        // Over a bound or out of memory; the writer sends it again when asked.
        LogF(log.logId, DDSLogType::Info, writer,
             "[StatefulReader::DataFragMessageReceive] Fragment Refused TopicName = %s Seq = %d FragNum = %u",
             log.topicName.c_str(), LowWord(writerSN), fragment->fragmentStartingNum);
        return 1;
    }
    if (result == WriterProxy::FragmentResult::Completed) {
        _CACHE_CHANGE* change = NewChange(*m_pPayloadPool, *m_pSpareChanges, writer, writerSN, 0);
        if (change == nullptr) {
            delete[] sample;
            LogF(log.logId, DDSLogType::Info, GUID_UNKNOWN,
                 "[StatefulReader::DataFragMessageReceive] pFragDataCache = NULL and TopicName =%s  Seq = %d ",
                 log.topicName.c_str(), LowWord(writerSN));
            return 1;
        }
        change->pDatavalue = sample;
        change->dataLength = fragment->sampleSize;
        if (IsReliable()) {
            proxy->received_change_set(writerSN);
            ReliableDataMessageReceive(change);
            return 0;
        }
        proxy->detachChange(writerSN);
        proxy->setDelivered(writerSN);
        BestEffortDataMessageReceive(change);
    }
    if (!IsReliable()) {
        proxy->trimChanges(BEST_EFFORT_REASSEMBLIES);
    }
    return 0;
}

int32_t StatefulReader::HeartBeatMessageReceive(MessageReceiver* receiver, HeartBeatSubMessage* heartbeat)
{
    // Our writers announce only to reliable readers; a best-effort reader has
    // nothing to acknowledge and must not start tracking numbers.
    if (receiver == nullptr || heartbeat == nullptr || !IsReliable()) {
        return 0;
    }
    const GUID_t writer(receiver->sourceGuidPrefix, heartbeat->writerId);
    const LogInfo& log = GetLogInfo();
    WriterProxy* proxy = matched_writer_lookup(writer);
    if (proxy == nullptr) {
        LogF(log.logId, DDSLogType::Info, writer,
             "[StatefulReader::HeartBeatMessageReceive]  NULL == pWriterProxy TopicName =%s  Count = %d ",
             log.topicName.c_str(), static_cast<int>(heartbeat->count));
        return 0;
    }
    if (heartbeat->lastSN < heartbeat->firstSN) {
        return 0;
    }
    if (UseDDSLog(log.logId)) {
        LogF(log.logId, DDSLogType::Recv + DDSLogType::AppendNewline, writer,
             "[StatefulReader::HeartBeatMessageReceive] TopicName = %s  Count = %d First = %d Last = %d",
             log.topicName.c_str(), static_cast<int>(heartbeat->count), LowWord(heartbeat->firstSN),
             LowWord(heartbeat->lastSN));
    }
    ImmeditRequestScheduler* immediate = m_Schedulers.immediate;
    const Time_t now = immediate != nullptr ? immediate->Now() : Time_t{0, 0};
    proxy->forgetBeyond(heartbeat->lastSN, now);
    proxy->checkCacheChange(heartbeat->firstSN, heartbeat->lastSN);
    proxy->lost_changes_update(heartbeat->firstSN);
    proxy->missing_changes_update(heartbeat->lastSN);
    // Changes parked above numbers the writer no longer offers are next in
    // line now: a late joiner's first sample must not wait for a later one.
    DeliverAvailable(*proxy, nullptr, log);

    if (immediate == nullptr) {
        return 0;
    }
    proxy->noteHeartbeat(now, heartbeat->lastSN);
    SequenceNumberSet set;
    proxy->missing_changes(set);
    // What is missing is asked for once it may be: a response delay after
    // the heartbeat that announced it, again a round trip after it was
    // asked for.
    Time_t askAt;
    const bool missing = proxy->nextRequestAt(askAt);
    // A final heartbeat wants an answer only from a reader that misses
    // something.
    if ((heartbeat->header.flags & SUBMESSAGE_FLAG_FINAL) != 0 && !missing) {
        return 0;
    }
    Time_t due = now;
    if (missing && now < askAt) {
        due = askAt;
    }
    // An answer that asks the writer for something goes at most once per
    // response window: that is what brings resends, and their heartbeats
    // bring answers again. One that asks for nothing acknowledges what
    // came and reopens a waiting writer's window: it goes at once.
    Time_t windowDue;
    if (missing && !proxy->answerMayGo(now, windowDue) && due < windowDue) {
        due = windowDue;
    }
    // A heartbeat that comes while an answer is queued is answered by it,
    // with what the reader holds when it goes.
    if (proxy->answerQueued(now, due)) {
        return 0;
    }
    const auto makeAnswer = [&](uint32_t ticket) {
        std::unique_ptr<AcknackMessageRequest> answer(
            RequestFactory::CreateAcknackMessageRequest(this, proxy->getGuid(), set, immediate));
        if (answer != nullptr) {
            answer->setTopicInfo(log.logId, log.topicName);
            answer->answerFromState(ticket);
        }
        return answer;
    };
    if (!(now < due)) {
        // Answered at once from here: the writer's window reopens on this
        // answer, and a hand-over to the send thread would delay it. But
        // this is the dispatch thread, which never waits for the send lock
        // or for room in a socket (MessageProcessor::Lock): an answer that
        // cannot go at once is queued for the send thread.
        std::unique_ptr<AcknackMessageRequest> tried = makeAnswer(AcknackMessageRequest::ANSWER_AT_ONCE);
        if (tried == nullptr || tried->TryFromReader(*this)) {
            return 0;
        }
        due = now;
    }
    // A request of its own: one that was tried and held back by a full
    // socket would hold back everything it sends later as well.
    std::unique_ptr<AcknackMessageRequest> answer = makeAnswer(proxy->answerQueuedFor(due));
    if (answer == nullptr) {
        return 0;
    }
    answer->setStartTime(now);
    answer->setEndTime(due);
    immediate->RequestAdd(answer.release());
    return 0;
}

int32_t StatefulReader::matched_writer_add(WriterProxy* proxy)
{
    if (proxy == nullptr) {
        return 1;
    }
    const GUID_t guid = proxy->getGuid();
    if (m_MatchedWriter.count(guid) != 0) {
        const LogInfo& log = GetLogInfo();
        LogF(log.logId, DDSLogType::Info, guid, "[StatefulReader::matched_writer_add]  pWriterProxy Readd and TopicName = %s",
             log.topicName.c_str());
        return 1;
    }
    m_MatchedWriter.emplace(guid, std::unique_ptr<WriterProxy>(proxy));
    if (IsReliable()) {
        AskWriter(*proxy);
    }
    return 0;
}

void StatefulReader::AskWriter(WriterProxy& proxy)
{
    ImmeditRequestScheduler* immediate = m_Schedulers.immediate;
    if (immediate == nullptr) {
        return;
    }
    SequenceNumberSet nothing;
    nothing.bitmapBase = SequenceNumber_t(0, 1);
    nothing.numBits = 0;
    AcknackMessageRequest* ackNack =
        RequestFactory::CreateAcknackMessageRequest(this, proxy.getGuid(), nothing, immediate);
    if (ackNack == nullptr) {
        return;
    }
    ackNack->wantAnswer();
    const LogInfo& log = GetLogInfo();
    ackNack->setTopicInfo(log.logId, log.topicName);
    // Queued, never sent from here: discovery adds proxies on the dispatch
    // thread too, which must not wait for the send lock.
    immediate->RequestAdd(ackNack);
}

WriterProxy* StatefulReader::matched_writer_lookup(const GUID_t& remoteWriter)
{
    WriterProxy* proxy = FindWriter(remoteWriter);
    if (proxy == nullptr) {
        const LogInfo& log = GetLogInfo();
        LogF(log.logId, DDSLogType::Info, remoteWriter,
             "[StatefulReader::matched_writer_lookup] m_MatchedWriter.count == 0 and TopicName = %s",
             log.topicName.c_str());
    }
    return proxy;
}

int32_t StatefulReader::matched_writer_remove(WriterProxy* proxy)
{
    const LogInfo& log = GetLogInfo();
    if (proxy == nullptr) {
        LogF(log.logId, DDSLogType::Info, GUID_UNKNOWN,
             "[StatefulReader::matched_writer_remove] pWriterProxy = NULL and TopicName = %s", log.topicName.c_str());
        return 1;
    }
    const GUID_t guid = proxy->getGuid();
    auto it = m_MatchedWriter.find(guid);
    if (it == m_MatchedWriter.end()) {
        LogF(log.logId, DDSLogType::Info, guid, "[StatefulReader::matched_writer_remove] m_MatchedWriter.count and TopicName = %s",
             log.topicName.c_str());
        return 1;
    }
    m_MatchedWriter.erase(it);
    return 0;
}

} // namespace corvane
