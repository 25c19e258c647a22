#include "rtps/StatefulWriter.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "core/CacheChange.h"
#include "log/DDSLogType.h"
#include "log/LogFormat.h"
#include "messaging/MessageProcessor.h"
#include "rtps/DataMessageRequest.h"
#include "rtps/DataMessageWithReaderProxy.h"
#include "rtps/DataFragment.h"
#include "rtps/DataWriterHook.h"
#include "rtps/FragRepairRequest.h"
#include "rtps/HeartbeatMessageRequest.h"
#include "rtps/HistoryCache.h"
#include "rtps/ImmeditRequestScheduler.h"
#include "rtps/PeriodRequestScheduler.h"
#include "rtps/RequestClock.h"
#include "rtps/RequestFactory.h"

namespace corvane {

namespace {

GUID_t RemoteReaderGuid(const MessageReceiver* receiver, const EntityId_t& readerId)
{
    return GUID_t(receiver->sourceGuidPrefix, readerId);
}

} // namespace

StatefulWriter::StatefulWriter(const GUID_t& guid, const DataWriterQos& qos, const RequestSchedulers& schedulers)
    : Writer(guid, qos, schedulers)
{
    m_ReliabilityKind = RELIABLE_RELIABILITY_QOS;
    // Registered with the first change a reader is to acknowledge.
    m_pHeartbeat.reset(RequestFactory::CreateHeartbeatMessageRequest(this, RemoteGuidSet(), schedulers.periodic));
    if (m_pHeartbeat) {
        m_pHeartbeat->handOverTo(schedulers.immediate);
    }
}

StatefulWriter::~StatefulWriter()
{
    if (m_pHeartbeat && m_Schedulers.periodic != nullptr) {
        m_Schedulers.periodic->RequestRemove(m_pHeartbeat.get());
    }
    m_pHeartbeat.reset();
    std::lock_guard<AdaptiveMutex> guard(m_Mutex);
    m_MatchedReaderList.clear();
    m_MatchedReaderCount.store(0);
}

int32_t StatefulWriter::getMatchedReaderCount()
{
    return m_MatchedReaderCount.load();
}

std::string StatefulWriter::GetSinkTopicName()
{
    return GetWriterLogInfo(*this).topicName;
}

int32_t StatefulWriter::DataSend(_CACHE_CHANGE* change)
{
    if (change == nullptr) {
        return 0;
    }
    return SendFromHistory(change->sequenceNumber, change->dataLength);
}

int32_t StatefulWriter::SendFromHistory(const SequenceNumber_t& sn, uint32_t length)
{
    return Send(sn, length, false);
}

int32_t StatefulWriter::SendQueued(const SequenceNumber_t& sn, uint32_t length)
{
    return Send(sn, length, true);
}

int32_t StatefulWriter::Send(const SequenceNumber_t& sn, uint32_t length, bool queued)
{
    const WriterLogInfo log = GetWriterLogInfo(*this);
    if (IsQueryTopic(log.logId, log.topicName)) {
        LogF(log.logId, DDSLogType::Write, GUID_UNKNOWN, "[StatefulWriter::DataSend] [2] TopicName = %s SeqNum = %d",
             log.topicName.c_str(), static_cast<int>(sn.low));
    }
    ImmeditRequestScheduler* scheduler = m_Schedulers.immediate;
    if (scheduler == nullptr) {
        return 0;
    }
    if (!queued && MessageProcessor::OnDispatchThread()) {
        SendWithoutWaiting(sn, length, log);
        return 0;
    }
    // No reader named: every reader matched at the send, and a reader matched
    // meanwhile has an entry for the change already. The request lives only
    // for this call, so it lives on the stack.
    const RemoteGuidSet everyReader;
    const Time_t zero{0, 0};
    const Time_t now = scheduler->Now();
    // A heartbeat queued by the writes of an earlier tick goes along with
    // this DATA instead of in a datagram of its own from the send thread.
    const bool carry = scheduler->WithdrawHeartbeat(getEntityId(), now);
    // Asked before the send, while the change counts in the history.
    const bool atOnce = AnnouncesAtOnce(length);
    bool carried = false;
    {
        DataMessageRequest send(getEntityId(), everyReader, sn, scheduler->GetProcessor(),
                                scheduler->GetTransmitter(), scheduler->GetEndpointRegistry(), zero, zero);
        send.setTopicInfo(log.logId, log.topicName);
        if (queued) {
            send.changeQueuedAlready();
        }
        if (carry || atOnce) {
            send.carryHeartbeat(CarriedHeartbeatFinal(carry, atOnce, length));
        }
        send.ExecuteFromWriter(*this);
        carried = send.heartbeatCarried();
        // Nothing went when the change had left the history.
        length = send.sentLength();
    }
    // Announced at once (along with the change, or from here where it could
    // not go along) when the readers' answer is worth the extra
    // datagram and a hand-over to the send thread: a writer half way
    // through its window keeps writing while the acknowledgements come,
    // instead of stopping at a full window to ask for them. So is a
    // fragmented sample's, which is repaired only after a heartbeat, unless
    // it is one of several in flight of a writer that keeps all and whose
    // window is its history: then nothing is overwritten before its repair,
    // the half-window heartbeat asks for room in time, and the samples of
    // one millisecond share one heartbeat (a 64 KiB blast sent one heartbeat
    // and got one ACKNACK per sample). A sample alone in flight is announced
    // at once, as a round trip wants. A withdrawn heartbeat that could not go
    // along goes now. One that went along is queued again: its datagram can
    // be lost, and in a round trip nothing is written after it until it
    // arrives, so without one the loss would wait for the periodic heartbeat.
    StartPeriodicHeartbeat();
    if (!carried && (carry || atOnce)) {
        SendHeartbeat(everyReader, log);
        return 0;
    }
    QueueHeartbeat(everyReader, now, now + Time_t{0, HeartbeatDelayNs(length, carried)}, log);
    return 0;
}

bool StatefulWriter::Fragmented(uint32_t length) const
{
    const ImmeditRequestScheduler* scheduler = m_Schedulers.immediate;
    return IsFragmented(length, FragmentSizeOf(scheduler != nullptr ? scheduler->GetProcessor() : nullptr));
}

uint32_t StatefulWriter::HeartbeatDelayNs(uint32_t length, bool carried) const
{
    // The heartbeats of fragmented samples in flight together are shared
    // within a few µs. One that went along is repeated a tick later, as a
    // guard against the loss of its datagram: a lost last fragment took the
    // heartbeat with it, and the repair would wait for the periodic one.
    return Fragmented(length) && !carried ? FRAGMENTED_HEARTBEAT_DELAY_NS : DATA_HEARTBEAT_DELAY_NS;
}

bool StatefulWriter::CarriedHeartbeatFinal(bool queuedBefore, bool atOnce, uint32_t length)
{
    // A keep-last writer never waits for acknowledgements to write: its
    // history drops the oldest change, and holds no more than its depth
    // whether the readers acknowledge or not. So a heartbeat that goes along
    // with its data asks for an answer only where a reader misses something,
    // the one queued in an earlier tick that a write takes along too: asking
    // once a tick cost a round trip two ACKNACKs a millisecond, each a send
    // and a wake-up of the other side's dispatch thread. That one still asks
    // while a reader has not acknowledged where its changes start, which it
    // hears ahead of every DATA until it does. The periodic heartbeat, the
    // one queued after the last write and those of a wait for
    // acknowledgements ask.
    if (m_WriterQos.history.kind == KEEP_LAST_HISTORY_QOS) {
        return !queuedBefore || !AnyStartUnconfirmed();
    }
    // A keep-all writer's room comes from the answers to the heartbeat that
    // announces half its window (atOnce), which goes along as well. The one
    // of every tick does not ask: in a blast of small samples that would be
    // an ACKNACK per millisecond, each a send for the reader and a wake-up
    // of the writer's dispatch thread, which then holds the writer's locks
    // against the writes, for room that is not short. A fragmented sample's
    // heartbeat asks: its repairs follow the answer.
    return !atOnce && !Fragmented(length);
}

bool StatefulWriter::AnyStartUnconfirmed()
{
    bool unconfirmed = false;
    ForEachMatchedReader(RemoteGuidSet(), [&](ReaderProxy& proxy) {
        SequenceNumber_t start;
        unconfirmed = unconfirmed || (proxy.isReliable() && proxy.startUnconfirmed(start));
    });
    return unconfirmed;
}

bool StatefulWriter::AnnouncesAtOnce(uint32_t length)
{
    const bool repairMayWait = m_WriterQos.history.kind == KEEP_ALL_HISTORY_QOS && !InFlightLimitBinds(length) &&
                               getHistoryCache() != nullptr && getHistoryCache()->GetChangeCount() > 1;
    return (Fragmented(length) && !repairMayWait) || HalfWindowReached(length);
}

// A listener's write runs on the dispatch thread, which never waits for the
// send lock or a full socket (MessageProcessor::Lock). The change is in the
// history already, so what cannot go at once is handed to the send thread
// by number, and everything the writer sends later goes behind it: a
// fragmented change of many datagrams always, as they would fill the socket.
// A heartbeat queued by the writes of an earlier tick goes along, as with an
// application's write: a listener that answers every sample (a round trip's
// echo) would otherwise cost the send thread a wake-up and the readers a
// datagram of its own every tick. When the DATA cannot go at once it is
// queued again, to go behind what was handed over.
void StatefulWriter::SendWithoutWaiting(const SequenceNumber_t& sn, uint32_t length, const WriterLogInfo& log)
{
    ImmeditRequestScheduler* scheduler = m_Schedulers.immediate;
    const RemoteGuidSet everyReader;
    const Time_t zero{0, 0};
    const Time_t now = scheduler->Now();
    const bool withdrawn = scheduler->WithdrawHeartbeat(getEntityId(), now);
    // Asked before the send, while the change counts in the history.
    const bool atOnce = AnnouncesAtOnce(length);
    DataMessageRequest send(getEntityId(), everyReader, sn, scheduler->GetProcessor(), scheduler->GetTransmitter(),
                            scheduler->GetEndpointRegistry(), zero, zero);
    send.setTopicInfo(log.logId, log.topicName);
    if (withdrawn || atOnce) {
        send.carryHeartbeat(CarriedHeartbeatFinal(withdrawn, atOnce, length));
    }
    if (!send.TryFromWriter(*this)) {
        HandOver(send.unsent(), log);
    }
    StartPeriodicHeartbeat();
    const bool carried = send.heartbeatCarried();
    if (!carried && atOnce) {
        TrySendHeartbeat(everyReader, log);
        return;
    }
    QueueHeartbeat(everyReader, now, now + Time_t{0, HeartbeatDelayNs(length, carried)}, log);
}

void StatefulWriter::HandOver(PendingSend send, const WriterLogInfo& log)
{
    // One request queued per writer: it drains whatever the queue holds when
    // it runs, and once it runs the next append queues another.
    if (!m_HandOver.AppendForSendThread(std::move(send))) {
        return;
    }
    ImmeditRequestScheduler* scheduler = m_Schedulers.immediate;
    DataMessageRequest* rest =
        RequestFactory::CreateDataMessageRequest(this, RemoteGuidSet(), SEQUENCENUMBER_UNKNOWN, scheduler);
    if (rest == nullptr) {
        // The next hand-over, or the next write from a thread that may wait,
        // sends what waits.
        m_HandOver.DrainRequestLost();
        return;
    }
    rest->setTopicInfo(log.logId, log.topicName);
    rest->sendHandedOver();
    scheduler->RequestAdd(rest);
}

int32_t StatefulWriter::removeChange(const SequenceNumber_t& sn)
{
    {
        std::lock_guard<AdaptiveMutex> guard(m_Mutex);
        for (const auto& entry : m_MatchedReaderList) {
            entry.second->removeChange(sn);
        }
    }
    HistoryCache* history = getHistoryCache();
    if (history != nullptr) {
        history->RemoveChange(sn);
    }
    AcknowledgementsChanged();
    return 0;
}

void StatefulWriter::removeChangesThrough(const SequenceNumber_t& last)
{
    HistoryCache* history = getHistoryCache();
    std::vector<std::unique_ptr<_CACHE_CHANGE>> removed;
    {
        // The history too, so that a reader matched meanwhile never gets
        // entries for changes that are leaving.
        std::lock_guard<AdaptiveMutex> guard(m_Mutex);
        for (const auto& entry : m_MatchedReaderList) {
            entry.second->removeChangesThrough(last);
        }
        if (history != nullptr) {
            removed = history->RemoveChangesThrough(last);
        }
    }
    m_HandOver.DropThrough(last);
    // Recycled without the lock every write takes, for the next writes.
    RecycleChanges(removed);
    AcknowledgementsChanged();
}

int32_t StatefulWriter::AckNackMessageReceive(MessageReceiver* receiver, AckNackSubMessage* ackNack)
{
    const WriterLogInfo log = GetWriterLogInfo(*this);
    const GUID_t readerGuid = RemoteReaderGuid(receiver, ackNack->readerId);
    std::shared_ptr<ReaderProxy> proxy = findMatchedReader(readerGuid);
    if (!proxy) {
        LogF(log.logId, DDSLogType::Info, readerGuid,
             "[StatefulWriter::AckNackMessageReceive] m_MatchedReaderList.count = 0,TopicName = %s",
             log.topicName.c_str());
        return 1;
    }
    const SequenceNumberSet& set = ackNack->readerSNState;
    if (UseDDSLog(log.logId)) {
        LogF(log.logId, DDSLogType::Recv | DDSLogType::AppendNewline,
             GUID_t(receiver->sourceGuidPrefix, ackNack->writerId),
             "[StatefulWriter::AckNackMessageReceive] RecvAck TopicName = %s Count = %d BitmapBase = %d numBit = %d",
             log.topicName.c_str(), static_cast<int>(ackNack->count), static_cast<int>(set.bitmapBase.low),
             static_cast<int>(set.numBits));
    }

    proxy->acked_changes_set(set.bitmapBase);
    const bool answer = proxy->ackNackReceived(set.bitmapBase, (ackNack->header.flags & SUBMESSAGE_FLAG_FINAL) != 0,
                                               set.numBits != 0,
                                               m_Schedulers.immediate != nullptr ? m_Schedulers.immediate->Now()
                                                                                 : Time_t{0, 0});
    // A request for what the writer no longer holds (or never wrote) is
    // answered by a heartbeat that says where its changes begin and end.
    bool asksBeyondHistory = false;
    proxy->requested_changes_set(set, &asksBeyondHistory);
    // The waiting keep-all write is woken once what was acknowledged has
    // left, so it finds its room.
    removeAckedChanges();
    AcknowledgementsChanged();
    if (m_Schedulers.immediate == nullptr) {
        return 0;
    }
    if (set.numBits == 0) {
        // A reader that asks what there is, or whose NACK_FRAGs ask for
        // fragments, gets a heartbeat: behind the repairs those queued just
        // before (one for all of them), so that its next answer says what
        // came of them.
        if (answer) {
            HeartbeatBehindRepairs(readerGuid, log);
        }
        return 0;
    }

    // Sent from here where that costs no wait, and the heartbeat that asks
    // whether they came behind them: a writer whose window is full waits for
    // exactly this, and a hand-over to the send thread would add its wake-up
    // to every repair. But this is the dispatch thread, which never waits
    // for the send lock or for room in a socket (MessageProcessor::Lock):
    // what cannot go at once is queued for the send thread, and so is the
    // heartbeat, behind it. A fragment repair that the reader's NACK_FRAG
    // queued just before is still to go, too, and the heartbeat is to
    // follow it.
    ImmeditRequestScheduler* scheduler = m_Schedulers.immediate;
    const Time_t zero{0, 0};
    DataMessageWithReaderProxy resend(getEntityId(), readerGuid, scheduler->GetProcessor(),
                                      scheduler->GetTransmitter(), scheduler->GetEndpointRegistry(), zero, zero);
    resend.setTopicInfo(log.logId, log.topicName);
    if (resend.TryFromWriter(*this)) {
        // Everything asked for went within the round trip: those resends
        // answer it, and a heartbeat now would only bring the same request
        // back before they arrive.
        if (resend.calledForHeartbeat() || asksBeyondHistory) {
            HeartbeatBehindRepairs(readerGuid, log);
        }
        return 0;
    }
    DataMessageWithReaderProxy* rest = RequestFactory::CreateDataMessageWithReaderProxy(this, readerGuid, scheduler);
    if (rest != nullptr) {
        rest->setTopicInfo(log.logId, log.topicName);
        rest->setResumeFrom(resend.resumeFrom());
        scheduler->RequestAdd(rest);
    }
    TrySendHeartbeat(RemoteGuidSet{readerGuid}, log);
    return 0;
}

int32_t StatefulWriter::NackFragMessageReceive(MessageReceiver* receiver, NackFragSubMessage* nackFrag)
{
    const WriterLogInfo log = GetWriterLogInfo(*this);
    const GUID_t readerGuid = RemoteReaderGuid(receiver, nackFrag->readerId);
    std::shared_ptr<ReaderProxy> proxy = findMatchedReader(readerGuid);
    if (!proxy) {
        LogF(log.logId, DDSLogType::Info, readerGuid,
             "[StatefulWriter::NackFragMessageReceive] m_MatchedReaderList.count = 0 TopicName = %s",
             log.topicName.c_str());
        return 1;
    }
    const FragmentNumberSet& set = nackFrag->fragmentNumberState;
    if (set.numBits == 0) {
        return 0;
    }
    if (UseDDSLog(log.logId)) {
        LogF(log.logId, DDSLogType::Recv, GUID_t(receiver->sourceGuidPrefix, nackFrag->writerId),
             "[MessageProcessor::NackFragMessageReceive] RecvNackFrag TopicName = %s Seq = %d Frag.BitmapBase = %d "
             "Frag.NumBit = %d",
             log.topicName.c_str(), static_cast<int>(nackFrag->writerSN.low), static_cast<int>(set.bitmapBase),
             static_cast<int>(set.numBits));
    }
    // A change overwritten or acknowledged since the reader asked has left
    // the proxy: a repair would find nothing, and under load a keep-last
    // writer gets thousands of such requests.
    if (!proxy->setChangeUnderway(nackFrag->writerSN) || m_Schedulers.immediate == nullptr) {
        return 0;
    }
    FragRepairRequest* repair =
        RequestFactory::CreateFragRepairRequest(this, readerGuid, nackFrag->writerSN, set, m_Schedulers.immediate);
    if (repair != nullptr) {
        repair->setTopicInfo(log.logId, log.topicName);
        m_Schedulers.immediate->RequestAdd(repair);
    }
    return 0;
}

int32_t StatefulWriter::matched_reader_add(const std::shared_ptr<ReaderProxy>& proxy)
{
    const WriterLogInfo log = GetWriterLogInfo(*this);
    if (!proxy) {
        return 1;
    }
    const GUID_t readerGuid = proxy->getGuid();
    bool added = false;
    {
        std::lock_guard<AdaptiveMutex> guard(m_Mutex);
        if (m_MatchedReaderList.count(readerGuid) == 0) {
            // A write stores its change in the history, then sends it only
            // if it sees a matched reader, without this lock. So the count
            // goes up before the history is read, and where the changes to
            // come start is read before the history: a change the proxy
            // does not find there either reaches it through its write's
            // send or left the history before the reader could need it.
            m_MatchedReaderList.emplace(readerGuid, proxy);
            m_MatchedReaderCount.store(static_cast<int32_t>(m_MatchedReaderList.size()));
            const SequenceNumber_t firstToCome = firstSequenceNumberToCome();
            proxy->initChangesFromHistory(getHistoryCache());
            if (proxy->getChangeCount() == 0) {
                proxy->announceStart(firstToCome);
            }
            added = true;
        }
    }
    if (!added) {
        LogF(log.logId, DDSLogType::Info, readerGuid,
             "[StatefulWriter::matched_reader_add] m_MatchedReaderList.count == 0 and TopicName = %s",
             log.topicName.c_str());
        return 1;
    }
    // At once, ahead of any DATA where it can: a late joiner learns of the
    // history without waiting for the periodic heartbeat, and a new reader
    // where the writer's changes for it start.
    TrySendHeartbeat(RemoteGuidSet{readerGuid}, log);
    if (proxy->getChangeCount() != 0) {
        StartPeriodicHeartbeat();
    }
    return 0;
}

std::shared_ptr<ReaderProxy> StatefulWriter::matched_reader_lookup(const GUID_t& remoteReader)
{
    std::shared_ptr<ReaderProxy> proxy = findMatchedReader(remoteReader);
    if (!proxy) {
        const WriterLogInfo log = GetWriterLogInfo(*this);
        LogF(log.logId, DDSLogType::Info, remoteReader,
             "[StatefulWriter::matched_reader_lookup] m_MatchedReaderList.count = 0,TopicName = %s",
             log.topicName.c_str());
    }
    return proxy;
}

int32_t StatefulWriter::matched_reader_remove(const std::shared_ptr<ReaderProxy>& proxy)
{
    const WriterLogInfo log = GetWriterLogInfo(*this);
    if (!proxy) {
        LogF(log.logId, DDSLogType::Info, GUID_UNKNOWN,
             "[StatefulWriter::matched_reader_remove] pReaderProxy = NULL  and TopicName = %s", log.topicName.c_str());
        return 1;
    }
    const GUID_t readerGuid = proxy->getGuid();
    size_t erased = 0;
    {
        std::lock_guard<AdaptiveMutex> guard(m_Mutex);
        erased = m_MatchedReaderList.erase(readerGuid);
        m_MatchedReaderCount.store(static_cast<int32_t>(m_MatchedReaderList.size()));
    }
    if (erased == 0) {
        LogF(log.logId, DDSLogType::Info, readerGuid,
             "[StatefulWriter::matched_reader_remove] m_MatchedReaderList.count = 0 and TopicName = %s",
             log.topicName.c_str());
        return 1;
    }
    LogF(log.logId, DDSLogType::Error, GUID_UNKNOWN, "[StatefulWriter::matched_reader_remove] [1] pReaderProxy = %d",
         static_cast<int>(static_cast<int32_t>(reinterpret_cast<uintptr_t>(proxy.get()))));
    AcknowledgementsChanged();
    if (m_WriterQos.durability.kind == TRANSIENT_LOCAL_DURABILITY_QOS) {
        return 0;
    }
    RemoveAckedFromOldest();
    return 0;
}

StatefulWriter::ReaderProxyMap StatefulWriter::getMatchedReaderList()
{
    std::lock_guard<AdaptiveMutex> guard(m_Mutex);
    return m_MatchedReaderList;
}

StatefulWriter::ReaderProxyMap StatefulWriter::getMatchedReaders(const RemoteGuidSet& readers)
{
    ReaderProxyMap found;
    std::lock_guard<AdaptiveMutex> guard(m_Mutex);
    for (const GUID_t& guid : readers) {
        auto it = m_MatchedReaderList.find(guid);
        if (it != m_MatchedReaderList.end()) {
            found.emplace_hint(found.end(), *it);
        }
    }
    return found;
}

std::shared_ptr<ReaderProxy> StatefulWriter::findMatchedReader(const GUID_t& remoteReader)
{
    std::lock_guard<AdaptiveMutex> guard(m_Mutex);
    auto it = m_MatchedReaderList.find(remoteReader);
    return it != m_MatchedReaderList.end() ? it->second : nullptr;
}

bool StatefulWriter::isAckedByAll(const SequenceNumber_t& sn)
{
    HistoryCache* history = getHistoryCache();
    if (history == nullptr) {
        return true;
    }
    const SequenceNumber_t oldest = history->GetSeqNumMin();
    // Only the oldest changes ever leave a writer's history, so a number below
    // the oldest one has left it.
    if (oldest == SEQUENCENUMBER_UNKNOWN || sn < oldest) {
        return true;
    }
    std::lock_guard<AdaptiveMutex> guard(m_Mutex);
    return AckedByAllLocked(sn);
}

bool StatefulWriter::AckedByAllLocked(const SequenceNumber_t& sn)
{
    for (const auto& entry : m_MatchedReaderList) {
        ReaderProxy& proxy = *entry.second;
        if (proxy.isReliable() && !proxy.isAcked(sn)) {
            return false;
        }
    }
    return true;
}

int32_t StatefulWriter::removeAckedChanges()
{
    DataWriterHook* impl = getDataWriterImpl();
    const int32_t durability = impl != nullptr ? impl->GetDurabilityKind() : m_WriterQos.durability.kind;
    if (durability == TRANSIENT_LOCAL_DURABILITY_QOS) {
        return 0;
    }
    RemoveAckedFromOldest();
    return 0;
}

void StatefulWriter::RemoveAckedFromOldest()
{
    HistoryCache* history = getHistoryCache();
    if (history == nullptr) {
        return;
    }
    // The acknowledged run from the oldest on leaves in one go: an ACKNACK
    // acknowledges many changes at once. Each reader's run is found in one
    // walk of its proxy: the writing thread waits for this mutex on every
    // write, and a look into the history and each proxy per number held it
    // for a whole window. A proxy has an entry for every number in the
    // history (and for numbers no change was written under, which end its
    // run early unless acknowledged).
    SequenceNumber_t last = SEQUENCENUMBER_UNKNOWN;
    {
        std::lock_guard<AdaptiveMutex> guard(m_Mutex);
        const SequenceNumber_t first = history->GetSeqNumMin();
        if (first == SEQUENCENUMBER_UNKNOWN) {
            return;
        }
        last = history->GetSeqNumMax();
        for (const auto& entry : m_MatchedReaderList) {
            ReaderProxy& proxy = *entry.second;
            if (!proxy.isReliable()) {
                continue;
            }
            const SequenceNumber_t acked = proxy.acknowledgedThrough(first, last);
            if (acked == SEQUENCENUMBER_UNKNOWN) {
                return;
            }
            last = std::min(last, acked);
        }
    }
    if (last != SEQUENCENUMBER_UNKNOWN) {
        removeChangesThrough(last);
    }
}

bool StatefulWriter::claimFragmentResend(ReaderProxy& proxy, const SequenceNumber_t& sn, uint32_t fragment,
                                         uint32_t fragmentCount)
{
    if (m_Schedulers.immediate == nullptr) {
        return true;
    }
    return proxy.claimFragmentResend(sn, fragment, fragmentCount, m_Schedulers.immediate->Now(), proxy.roundTrip());
}

void StatefulWriter::heartbeatWent(ReaderProxy& proxy, bool final, bool announcesChanges)
{
    ImmeditRequestScheduler* scheduler = m_Schedulers.immediate;
    if (scheduler == nullptr) {
        return;
    }
    const Time_t now = scheduler->Now();
    proxy.heartbeatSent(now, final, announcesChanges);
    Time_t delay;
    if (!announcesChanges || !proxy.followUpDelay(now, MillisecondsToTime(PeriodRequestScheduler::PERIOD_MS), delay)) {
        proxy.setFollowUpDue(false, now);
        return;
    }
    const Time_t due = now + delay;
    proxy.setFollowUpDue(true, due);
    queueFollowUp(proxy.getGuid(), due);
}

bool StatefulWriter::followUpDueNow(ReaderProxy& proxy)
{
    Time_t due;
    if (m_Schedulers.immediate == nullptr || !proxy.followUpDue(due)) {
        return false;
    }
    if (m_Schedulers.immediate->Now() < due) {
        queueFollowUp(proxy.getGuid(), due);
        return false;
    }
    return true;
}

void StatefulWriter::queueFollowUp(const GUID_t& reader, const Time_t& due)
{
    ImmeditRequestScheduler* scheduler = m_Schedulers.immediate;
    if (scheduler == nullptr || scheduler->CoversFollowUp(getEntityId(), reader, due)) {
        return;
    }
    HeartbeatMessageRequest* followUp = RequestFactory::CreateHeartbeatMessageRequest(this, RemoteGuidSet{reader},
                                                                                      scheduler);
    if (followUp == nullptr) {
        return;
    }
    const WriterLogInfo& log = GetWriterLogInfo(*this);
    followUp->markFollowUp();
    followUp->setStartTime(due);
    followUp->setEndTime(due);
    followUp->setTopicInfo(log.logId, log.topicName);
    scheduler->RequestAdd(followUp);
}

int32_t StatefulWriter::setHeartbeatTopicInfo(int32_t logId, const std::string& topicName)
{
    if (m_pHeartbeat) {
        m_pHeartbeat->setTopicInfo(logId, topicName);
    }
    return 0;
}

void StatefulWriter::StartPeriodicHeartbeat()
{
    if (m_bPeriodicStarted.load(std::memory_order_relaxed) || m_bPeriodicStarted.exchange(true)) {
        return;
    }
    if (m_pHeartbeat && m_Schedulers.periodic != nullptr) {
        m_Schedulers.periodic->RequestAdd(m_pHeartbeat.get());
    }
}

void StatefulWriter::QueueHeartbeat(const RemoteGuidSet& readers, const Time_t& startTime, const Time_t& endTime,
                                    const WriterLogInfo& log)
{
    // Steady writes find their heartbeat still queued: spare making one only
    // for the queue to merge it away.
    if (m_Schedulers.immediate->CoversHeartbeat(getEntityId(), readers, endTime)) {
        return;
    }
    HeartbeatMessageRequest* heartbeat =
        RequestFactory::CreateHeartbeatMessageRequest(this, readers, m_Schedulers.immediate);
    if (heartbeat == nullptr) {
        return;
    }
    heartbeat->setStartTime(startTime);
    heartbeat->setEndTime(endTime);
    heartbeat->setTopicInfo(log.logId, log.topicName);
    m_Schedulers.immediate->RequestAdd(heartbeat);
}

bool StatefulWriter::waitAckedByAll(const SequenceNumber_t& sn, std::chrono::steady_clock::time_point until,
                                    Asking asking)
{
    if (isAckedByAll(sn)) {
        return true;
    }
    // Nothing else wakes the readers now that the writer adds nothing: ask
    // them for their acknowledgements at once, unless a heartbeat that asked
    // went within the round trip and its answer is still on its way. A lost
    // heartbeat or answer is asked about again by the heartbeats that follow
    // (heartbeatWent), not from here: a writer that blocks again after every
    // acknowledgement would otherwise announce once per acknowledgement.
    if (!AnswersAwaited()) {
        AnnounceNow(asking);
    }
    for (;;) {
        uint64_t seen = 0;
        {
            std::lock_guard<std::mutex> guard(m_AckMutex);
            seen = m_AckGeneration;
        }
        if (isAckedByAll(sn)) {
            return true;
        }
        const auto now = std::chrono::steady_clock::now();
        if (m_WaitsEnded.load() || now >= until) {
            return false;
        }
        std::unique_lock<std::mutex> lock(m_AckMutex);
        m_AckChanged.wait_until(lock, until, [&] { return m_AckGeneration != seen || m_WaitsEnded.load(); });
    }
}

bool StatefulWriter::AnswersAwaited()
{
    if (m_Schedulers.immediate == nullptr) {
        return false;
    }
    const Time_t now = m_Schedulers.immediate->Now();
    std::lock_guard<AdaptiveMutex> guard(m_Mutex);
    for (const auto& entry : m_MatchedReaderList) {
        ReaderProxy& proxy = *entry.second;
        if (proxy.isReliable() && proxy.getUnacknowledgedMinSeq() != SEQUENCENUMBER_UNKNOWN &&
            !proxy.answerAwaited(now)) {
            return false;
        }
    }
    return true;
}

void StatefulWriter::endWaits()
{
    m_WaitsEnded.store(true);
    AcknowledgementsChanged();
}

uint32_t StatefulWriter::SamplesInFlight(uint32_t length)
{
    const int32_t depth = m_WriterQos.history.depth;
    const uint32_t octets = Fragmented(length) ? FRAGMENTED_OCTETS_IN_FLIGHT : OCTETS_IN_FLIGHT;
    const uint32_t byOctets = std::max<uint32_t>(1, octets / std::max<uint32_t>(length, 1));
    if (Fragmented(length)) {
        return depth > 0 ? std::min(byOctets, static_cast<uint32_t>(depth)) : byOctets;
    }
    HistoryCache* history = getHistoryCache();
    const int32_t room = history != nullptr ? history->GetDepth() : -1;
    if (room < 0) {
        return 0;
    }
    return std::min(static_cast<uint32_t>(room), std::max(byOctets, static_cast<uint32_t>(std::max(depth, 1))));
}

bool StatefulWriter::InFlightLimitBinds(uint32_t length)
{
    const int32_t depth = m_WriterQos.history.depth;
    return depth <= 0 || SamplesInFlight(length) < static_cast<uint32_t>(depth);
}

bool StatefulWriter::waitRoomInFlight(const SequenceNumber_t& sn, uint32_t length)
{
    const SequenceNumber_t awaited = inFlightAwaited(sn, length);
    return awaited == SEQUENCENUMBER_UNKNOWN || waitAckedByAll(awaited);
}

SequenceNumber_t StatefulWriter::inFlightAwaited(const SequenceNumber_t& sn, uint32_t length)
{
    const uint32_t inFlight = SamplesInFlight(length);
    if (inFlight == 0 || SequenceNumberToInt64(sn) <= static_cast<int64_t>(inFlight)) {
        return SEQUENCENUMBER_UNKNOWN;
    }
    return sn - inFlight;
}

bool StatefulWriter::hasReliableReaderIn(const GuidPrefix_t& prefix)
{
    std::lock_guard<AdaptiveMutex> guard(m_Mutex);
    for (const auto& entry : m_MatchedReaderList) {
        if (std::memcmp(entry.first.prefix.value, prefix.value, sizeof(prefix.value)) == 0 &&
            entry.second->isReliable()) {
            return true;
        }
    }
    return false;
}

bool StatefulWriter::HalfWindowReached(uint32_t length)
{
    HistoryCache* history = getHistoryCache();
    // A keep-last writer never waits for room: its history drops the oldest
    // change (CarriedHeartbeatFinal). Asking at half its depth cost a
    // heartbeat and an ACKNACK every depth / 2 writes, which in a round trip
    // the dispatch thread took in while the echo was due.
    if (history == nullptr || m_WriterQos.history.kind != KEEP_ALL_HISTORY_QOS) {
        return false;
    }
    const uint32_t inFlight = SamplesInFlight(length);
    const int64_t window = inFlight != 0 ? inFlight : history->GetDepth();
    return window >= 2 && history->GetChangeCount() == window / 2;
}

void StatefulWriter::AnnounceNow(Asking asking)
{
    if (m_Schedulers.immediate == nullptr) {
        return;
    }
    if (asking == Asking::WithoutWaiting) {
        TrySendHeartbeat(RemoteGuidSet(), GetWriterLogInfo(*this));
        return;
    }
    SendHeartbeat(RemoteGuidSet(), GetWriterLogInfo(*this));
}

void StatefulWriter::SendHeartbeat(const RemoteGuidSet& readers, const WriterLogInfo& log)
{
    ImmeditRequestScheduler* scheduler = m_Schedulers.immediate;
    const Time_t zero{0, 0};
    HeartbeatMessageRequest heartbeat(getEntityId(), readers, scheduler->GetProcessor(), scheduler->GetTransmitter(),
                                      scheduler->GetEndpointRegistry(), zero, zero);
    heartbeat.setTopicInfo(log.logId, log.topicName);
    heartbeat.ExecuteFromWriter(*this);
}

void StatefulWriter::HeartbeatBehindRepairs(const GUID_t& reader, const WriterLogInfo& log)
{
    if (!m_Schedulers.immediate->HeartbeatBehindLastRepair(getEntityId(), reader)) {
        TrySendHeartbeat(RemoteGuidSet{reader}, log);
    }
}

void StatefulWriter::TrySendHeartbeat(const RemoteGuidSet& readers, const WriterLogInfo& log)
{
    ImmeditRequestScheduler* scheduler = m_Schedulers.immediate;
    if (!scheduler->HoldsSendsOf(getEntityId())) {
        const Time_t zero{0, 0};
        HeartbeatMessageRequest heartbeat(getEntityId(), readers, scheduler->GetProcessor(),
                                          scheduler->GetTransmitter(), scheduler->GetEndpointRegistry(), zero, zero);
        heartbeat.setTopicInfo(log.logId, log.topicName);
        if (heartbeat.TryFromWriter(*this)) {
            return;
        }
    }
    const Time_t now = scheduler->Now();
    QueueHeartbeat(readers, now, now, log);
}

void StatefulWriter::AcknowledgementsChanged()
{
    {
        std::lock_guard<std::mutex> guard(m_AckMutex);
        ++m_AckGeneration;
    }
    m_AckChanged.notify_all();
}

} // namespace corvane
