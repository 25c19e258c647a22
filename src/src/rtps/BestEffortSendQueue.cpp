#include "rtps/BestEffortSendQueue.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "log/DDSLogType.h"
#include "log/LogFormat.h"
#include "messaging/MessageProcessor.h"
#include "messaging/MessageTransmitter.h"
#include "rtps/DataFragment.h"
#include "rtps/DataMessageRequest_L.h"
#include "rtps/EndpointCheckout.h"
#include "rtps/RequestScheduler.h"
#include "rtps/StatelessWriter.h"
#include "rtps/WriterLog.h"

namespace corvane {

namespace {

bool SameLocator(const Locator_t& a, const Locator_t& b)
{
    return std::memcmp(&a, &b, sizeof(Locator_t)) == 0;
}

} // namespace

BestEffortSendQueue::BestEffortSendQueue(StatelessWriter& writer, RequestScheduler* scheduler)
    : m_Writer(writer), m_pScheduler(scheduler)
{
}

BestEffortSendQueue::~BestEffortSendQueue() = default;

size_t BestEffortSendQueue::WaitingCount() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Waiting.size();
}

uint64_t BestEffortSendQueue::PayloadOf(const Waiting& waiting) const
{
    return waiting.change ? waiting.change->dataLength : 0;
}

void BestEffortSendQueue::Send(_CACHE_CHANGE* change)
{
    if (Append(change)) {
        DrainAsWriter();
    }
}

bool BestEffortSendQueue::Append(_CACHE_CHANGE* change)
{
    std::unique_ptr<_CACHE_CHANGE> owned(change);
    if (!owned || m_pScheduler == nullptr) {
        return false;
    }
    std::lock_guard<std::mutex> lock(m_Mutex);
    const uint64_t payload = owned->dataLength;
    try {
        m_Waiting.push_back(Waiting{std::move(owned), m_LastTicket + 1, {}});
    } catch (const std::bad_alloc&) {
        // The change is dropped, as a best-effort sample may be.
        ++m_DroppedUnrecorded;
        ++m_DroppedTotal;
        return false;
    }
    ++m_LastTicket;
    m_WaitingOctets += payload;
    DropOldestLocked();
    if (m_Draining) {
        return false;
    }
    m_Draining = true;
    return true;
}

void BestEffortSendQueue::DrainAsWriter()
{
    Drain(MessageProcessor::OnDispatchThread() ? Waits::Never : Waits::AsLongAsItTakes);
}

void BestEffortSendQueue::DrainFromSendThread()
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_DrainRequested = false;
        if (m_Draining) {
            return;
        }
        m_Draining = true;
    }
    Drain(Waits::AsLongAsItTakes);
}

void BestEffortSendQueue::DropOldestLocked()
{
    while (m_Waiting.size() > MAX_QUEUED_CHANGES || m_WaitingOctets > MAX_QUEUED_OCTETS) {
        // The newest stays, however large; a change that went part of its
        // way goes on to the rest.
        const auto newest = std::prev(m_Waiting.end());
        const auto oldest = std::find_if(m_Waiting.begin(), newest,
                                         [](const Waiting& waiting) { return waiting.sentAlong.empty(); });
        if (oldest == newest) {
            return;
        }
        m_WaitingOctets -= PayloadOf(*oldest);
        m_Waiting.erase(oldest);
        ++m_DroppedUnrecorded;
        ++m_DroppedTotal;
    }
}

void BestEffortSendQueue::RecordDrops()
{
    uint64_t dropped = 0;
    uint64_t total = 0;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // A burst lasts while the queue is at its bound: its record waits
        // until a drain finds room again, so that a long burst costs one.
        const bool bursting =
            m_Waiting.size() >= MAX_QUEUED_CHANGES || m_WaitingOctets >= MAX_QUEUED_OCTETS;
        if (m_DroppedUnrecorded == 0 || bursting) {
            return;
        }
        dropped = m_DroppedUnrecorded;
        total = m_DroppedTotal;
        m_DroppedUnrecorded = 0;
    }
    const WriterLogInfo& log = GetWriterLogInfo(m_Writer);
    LogF(log.logId, DDSLogType::Info, GUID_UNKNOWN,
         "[BestEffortSendQueue] TopicName = %s : %llu samples dropped unsent, the send queue was full (%llu in all)",
         log.topicName.c_str(), static_cast<unsigned long long>(dropped), static_cast<unsigned long long>(total));
}

void BestEffortSendQueue::Drain(Waits waits)
{
    MessageProcessor* processor = m_pScheduler->GetProcessor();
    bool request = false;
    {
        const SendLockTry tried(waits == Waits::Never ? processor : nullptr);
        const SendLockHold held(waits == Waits::AsLongAsItTakes ? processor : nullptr);
        bool locked = waits == Waits::AsLongAsItTakes || static_cast<bool>(tried);
        // What queued while this thread waited for the send lock goes with
        // it (the first take marks where that ends); what comes later, to
        // the send thread.
        uint64_t until = 0;
        for (bool first = true;; first = false) {
            {
                std::lock_guard<std::mutex> lock(m_Mutex);
                if (first) {
                    until = m_LastTicket;
                }
                if (!locked || !TakeBatchLocked(until, waits)) {
                    request = HandOverLocked();
                    break;
                }
            }
            if (!SendBatch(waits)) {
                locked = false;
            }
        }
    }
    RecordDrops();
    if (!request) {
        return;
    }
    const Time_t zero{0, 0};
    auto* drain = new (std::nothrow) DataMessageRequest_L(m_Writer.getEntityId(), processor,
                                                          m_pScheduler->GetTransmitter(),
                                                          m_pScheduler->GetEndpointRegistry(), zero, zero);
    if (drain == nullptr) {
        // The next write drains what waits.
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_DrainRequested = false;
        return;
    }
    const WriterLogInfo& log = GetWriterLogInfo(m_Writer);
    drain->setTopicInfo(log.logId, log.topicName);
    m_pScheduler->RequestAdd(drain);
}

bool BestEffortSendQueue::HandOverLocked()
{
    for (auto it = m_Batch.rbegin(); it != m_Batch.rend(); ++it) {
        m_WaitingOctets += PayloadOf(*it);
        m_Waiting.push_front(std::move(*it));
    }
    m_Batch.clear();
    m_Draining = false;
    if (m_Waiting.empty() || m_DrainRequested) {
        return false;
    }
    m_DrainRequested = true;
    return true;
}

bool BestEffortSendQueue::TakeBatchLocked(uint64_t until, Waits waits)
{
    if (m_Waiting.empty() || m_Waiting.front().ticket > until) {
        return false;
    }
    const MessageProcessor* processor = m_pScheduler->GetProcessor();
    const uint32_t fragmentSize = FragmentSizeOf(processor);
    const auto take = [&] {
        m_WaitingOctets -= PayloadOf(m_Waiting.front());
        m_Batch.push_back(std::move(m_Waiting.front()));
        m_Waiting.pop_front();
    };
    if (IsFragmented(m_Waiting.front().change->dataLength, fragmentSize)) {
        if (waits == Waits::Never) {
            return false;
        }
        take();
        return true;
    }
    const uint64_t limit = PackedMessageLimitOf(processor);
    uint64_t length = MessageProcessor::MESSAGE_HEADER_LENGTH;
    while (!m_Waiting.empty() && m_Waiting.front().ticket <= until) {
        const Waiting& next = m_Waiting.front();
        if (IsFragmented(next.change->dataLength, fragmentSize)) {
            break;
        }
        const uint64_t data = MessageProcessor::DataSubmessageLength(next.change->dataLength, next.change->inlineQos);
        if (!m_Batch.empty()) {
            const std::vector<Route>& along = m_Batch.front().sentAlong;
            const bool sameRoutes =
                along.size() == next.sentAlong.size() &&
                std::equal(along.begin(), along.end(), next.sentAlong.begin(), [](const Route& a, const Route& b) {
                    return SameLocator(a.source, b.source) && SameLocator(a.destination, b.destination);
                });
            if (length + MessageProcessor::INFO_TS_LENGTH + data > limit || !sameRoutes) {
                break;
            }
        }
        length += MessageProcessor::INFO_TS_LENGTH + data;
        take();
        if (MessageProcessor::EndsOffBoundary(data)) {
            break;
        }
    }
    return true;
}

bool BestEffortSendQueue::SendBatch(Waits waits)
{
    const bool fragmented = m_Batch.size() == 1 &&
                            IsFragmented(m_Batch.front().change->dataLength, FragmentSizeOf(m_pScheduler->GetProcessor()));
    if (fragmented) {
        SendFragmented();
        m_Batch.clear();
        return true;
    }
    return SendPacked(waits);
}

bool BestEffortSendQueue::SendPacked(Waits waits)
{
    MessageProcessor* processor = m_pScheduler->GetProcessor();
    MessageTransmitter* transmitter = m_pScheduler->GetTransmitter();
    const WriterLogInfo& log = GetWriterLogInfo(m_Writer);
    const char* topic = log.topicName.c_str();
    const bool query = IsQueryTopic(log.logId, log.topicName);
    const EntityId_t writerId = m_Writer.getEntityId();

    uint32_t pos = 0;
    if (processor->EncapsulateMessageHeader(pos) == nullptr) {
        LogF(log.logId, DDSLogType::Info, GUID_UNKNOWN,
             "[DataMessageRequest_L::Execute] EncapsulateMessageHeader Error and TopicName = %s ", topic);
        m_Batch.clear();
        return true;
    }
    for (Waiting& waiting : m_Batch) {
        const _CACHE_CHANGE& change = *waiting.change;
        const int seq = static_cast<int>(change.sequenceNumber.low);
        if (query) {
            LogF(log.logId, DDSLogType::Write, GUID_UNKNOWN,
                 "[DataMessageRequest_L::Execute] [3] TopicName = %s SeqNum = %d", topic, seq);
        }
        // A change that cannot be encoded is left out of the message.
        const uint32_t start = pos;
        if (processor->EncapsulateINFOTSMessage(pos) == nullptr) {
            LogF(log.logId, DDSLogType::Info, GUID_UNKNOWN,
                 "[DataMessageRequest_L::Execute] EncapsulateINFOTSMessage Error and TopicName = %s", topic);
            pos = start;
            waiting.change.reset();
            continue;
        }
        if (query) {
            LogF(log.logId, DDSLogType::Write, GUID_UNKNOWN,
                 "[DataMessageRequest_L::sendDataMessage] [4] TopicName = %s SeqNum = %d", topic, seq);
        }
        if (processor->EncapsulateDATAMessage(pos, change.pDatavalue, change.dataLength, change.sequenceNumber,
                                              change.inlineQos, writerId) == nullptr) {
            LogF(log.logId, DDSLogType::Info, GUID_UNKNOWN,
                 "[DataMessageRequest_L::sendDataMessage] returnEndpoint Error and TopicName = %s", topic);
            pos = start;
            waiting.change.reset();
        }
    }
    m_Batch.erase(std::remove_if(m_Batch.begin(), m_Batch.end(), [](const Waiting& waiting) { return !waiting.change; }),
                  m_Batch.end());
    if (m_Batch.empty()) {
        return true;
    }

    const DatagramPieces whole = DatagramPieces::Whole(processor->GetEncapsulateMessage(), pos);
    const std::shared_ptr<const StatelessWriter::SendLocators> locators = m_Writer.sendLocators();
    const std::vector<Route>& sentAlong = m_Batch.front().sentAlong;
    if (waits == Waits::AsLongAsItTakes && sentAlong.empty()) {
        transmitter->MessageSendPieces(locators->sources, locators->destinations, whole, false);
    } else {
        std::vector<Route> along = sentAlong;
        for (const StatelessWriter::SendRoute& route : locators->routes) {
            const Locator_t& source = route.source.front();
            const Locator_t& destination = route.destination.front();
            const bool gone = std::any_of(along.begin(), along.end(), [&](const Route& done) {
                return SameLocator(done.source, source) && SameLocator(done.destination, destination);
            });
            if (gone) {
                continue;
            }
            const int32_t sent =
                transmitter->MessageSendPieces(route.source, route.destination, whole, waits == Waits::Never);
            if (sent == MessageTransmitter::SEND_WOULD_BLOCK) {
                for (Waiting& waiting : m_Batch) {
                    waiting.sentAlong = along;
                }
                return false;
            }
            along.push_back(Route{source, destination});
        }
    }
    if (query) {
        for (const Waiting& waiting : m_Batch) {
            LogF(log.logId, DDSLogType::Write | DDSLogType::AppendNewline, GUID_UNKNOWN,
                 "[MessageTransmitterUDP::MessageSend] Data_L [5] TopicName = %s SeqNum = %d", topic,
                 static_cast<int>(waiting.change->sequenceNumber.low));
        }
    }
    m_Batch.clear();
    return true;
}

void BestEffortSendQueue::SendFragmented()
{
    MessageProcessor* processor = m_pScheduler->GetProcessor();
    const WriterLogInfo& log = GetWriterLogInfo(m_Writer);
    const char* topic = log.topicName.c_str();
    const bool query = IsQueryTopic(log.logId, log.topicName);
    const _CACHE_CHANGE& change = *m_Batch.front().change;
    const int seq = static_cast<int>(change.sequenceNumber.low);
    if (query) {
        LogF(log.logId, DDSLogType::Write, GUID_UNKNOWN, "[DataMessageRequest_L::Execute] [3] TopicName = %s SeqNum = %d",
             topic, seq);
    }
    uint32_t pos = 0;
    if (processor->EncapsulateMessageHeader(pos) == nullptr) {
        LogF(log.logId, DDSLogType::Info, GUID_UNKNOWN,
             "[DataMessageRequest_L::Execute] EncapsulateMessageHeader Error and TopicName = %s ", topic);
        return;
    }
    if (processor->EncapsulateINFOTSMessage(pos) == nullptr) {
        LogF(log.logId, DDSLogType::Info, GUID_UNKNOWN,
             "[DataMessageRequest_L::Execute] EncapsulateINFOTSMessage Error and TopicName = %s", topic);
        return;
    }
    const std::shared_ptr<const StatelessWriter::SendLocators> locators = m_Writer.sendLocators();
    const bool sent = SendChangeFragments(processor, m_pScheduler->GetTransmitter(), pos, change, m_Writer.getEntityId(),
                                          locators->sources, locators->destinations, [&](uint32_t fragment) {
                                              if (query) {
                                                  LogF(log.logId, DDSLogType::Write, GUID_UNKNOWN,
                                                       "[MessageTransmitterUDP::MessageSend] DataFrag_L [5] "
                                                       "TopicName = %s SeqNum = %d FragNum = %d",
                                                       topic, seq, static_cast<int>(fragment));
                                              }
                                          });
    if (!sent) {
        LogF(log.logId, DDSLogType::Info, GUID_UNKNOWN,
             "[DataMessageRequest_L::sendDataFragMessage] returnEndpoint Error and TopicName = %s", topic);
    } else if (query) {
        LogF(log.logId, DDSLogType::Write | DDSLogType::AppendNewline, GUID_UNKNOWN,
             "[DataMessageRequest_L::sendDataFragMessage] [6] TopicName = %s SeqNum = %d", topic, seq);
    }
}

} // namespace corvane
