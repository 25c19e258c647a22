#include "rtps/DataMessageRequest.h"

#include <array>
#include <list>
#include <utility>
#include <vector>

#include "core/CacheChange.h"
#include "log/DDSLogType.h"
#include "log/LogFormat.h"
#include "messaging/MessageProcessor.h"
#include "messaging/MessageTransmitter.h"
#include "platform/ProcessorCount.h"
#include "rtps/DataFragment.h"
#include "rtps/EndpointCheckout.h"
#include "rtps/HeldChange.h"
#include "rtps/HistoryCache.h"
#include "rtps/ReaderProxy.h"
#include "rtps/StatefulWriter.h"
#include "rtps/WriterLog.h"

namespace corvane {

namespace {

// The SEDP readers expect their own entity id in the DATA of their writers;
// every other DATA goes to ENTITYID_UNKNOWN.
bool SedpReaderOf(const EntityId_t& writerId, EntityId_t& readerId)
{
    if (writerId == ENTITYID_SEDP_BUILTIN_PUBLICATIONS_WRITER) {
        readerId = ENTITYID_SEDP_BUILTIN_PUBLICATIONS_READER;
        return true;
    }
    if (writerId == ENTITYID_SEDP_BUILTIN_SUBSCRIPTIONS_WRITER) {
        readerId = ENTITYID_SEDP_BUILTIN_SUBSCRIPTIONS_READER;
        return true;
    }
    return false;
}

// The readers' locators of one send, gathered under the matched-reader lock.
// A sample mostly goes to one or two readers with one locator each, so they
// stay on the stack: a list node per locator and sample bought nothing.
class Destinations {
public:
    void Add(const Locator_t& locator)
    {
        if (m_Count < INLINE) {
            m_Inline[m_Count] = locator;
        } else {
            m_More.push_back(locator);
        }
        ++m_Count;
    }

    template <typename Visit>
    void ForEach(Visit visit) const
    {
        for (size_t i = 0; i < m_Count && i < INLINE; ++i) {
            visit(m_Inline[i]);
        }
        for (const Locator_t& locator : m_More) {
            visit(locator);
        }
    }

    std::list<Locator_t> ToList() const
    {
        std::list<Locator_t> list;
        ForEach([&](const Locator_t& locator) { list.push_back(locator); });
        return list;
    }

private:
    static constexpr size_t INLINE = 4;
    std::array<Locator_t, INLINE> m_Inline{};
    std::vector<Locator_t> m_More;
    size_t m_Count = 0;
};

} // namespace

DataMessageRequest::DataMessageRequest(const EntityId_t& writerId, const RemoteGuidSet& readers,
                                       const SequenceNumber_t& sn, MessageProcessor* processor,
                                       MessageTransmitter* transmitter, EndpointRegistry* registry,
                                       const Time_t& startTime, const Time_t& endTime)
    : Request(writerId, processor, transmitter, registry, startTime, endTime, KIND_NAME),
      m_Readers(readers),
      m_SequenceNumber(sn)
{
}

// Runs on the writing thread right after the change entered the history. The
// send works on the change checked out of the history, so that a concurrent
// removal cannot free it under the encoder.
int32_t DataMessageRequest::Execute()
{
    if (m_bHandedOver) {
        // One change per checkout: the send returns the writer as soon as a
        // datagram is built, and the writer may go between two changes.
        for (;;) {
            EndpointCheckout checkout(m_pProcessor, m_pRegistry, m_EntityId);
            auto* writer = dynamic_cast<StatefulWriter*>(checkout.get());
            if (writer == nullptr || !writer->hasHandedOver()) {
                return 0;
            }
            SendHandedOver(*writer, &checkout);
        }
    }
    LogQueryStart();
    EndpointCheckout checkout(m_pProcessor, m_pRegistry, m_EntityId);
    auto* writer = dynamic_cast<StatefulWriter*>(checkout.get());
    if (writer == nullptr) {
        LogWriterMissing();
        return 0;
    }
    return Send(*writer, &checkout);
}

int32_t DataMessageRequest::ExecuteFromWriter(StatefulWriter& writer)
{
    LogQueryStart();
    if (m_pProcessor == nullptr) {
        LogWriterMissing();
        return 0;
    }
    SendLockHold sendLock(m_pProcessor);
    while (writer.hasHandedOver()) {
        SendHandedOver(writer, nullptr);
    }
    return Send(writer, nullptr);
}

bool DataMessageRequest::TryFromWriter(StatefulWriter& writer)
{
    LogQueryStart();
    if (m_pProcessor == nullptr) {
        LogWriterMissing();
        return true;
    }
    const bool sent = TryWithoutWaiting([&] {
        // Behind what was handed over before, in the order written.
        m_bStoppedShort = writer.hasHandedOver();
        if (!m_bStoppedShort) {
            Send(writer, nullptr);
        }
    });
    return sent && !m_bStoppedShort;
}

// The oldest change handed over, as the dispatch thread left it.
void DataMessageRequest::SendHandedOver(StatefulWriter& writer, EndpointCheckout* checkout)
{
    SequenceNumber_t sn;
    uint32_t sent = 0;
    if (!writer.takeHandedOver(sn, sent)) {
        return;
    }
    const Time_t zero{0, 0};
    DataMessageRequest rest(m_EntityId, m_Readers, sn, m_pProcessor, m_pTransmitter, m_pRegistry, zero, zero);
    rest.setTopicInfo(m_LogId, m_TopicName);
    rest.m_SkipDatagrams = sent;
    rest.Send(writer, checkout);
}

bool DataMessageRequest::Skip()
{
    if (m_SkipDatagrams == 0) {
        return false;
    }
    --m_SkipDatagrams;
    return true;
}

bool DataMessageRequest::Put(const std::list<Locator_t>& sources, const std::list<Locator_t>& destinations,
                             char* data, uint32_t length)
{
    if (Skip()) {
        return true;
    }
    if (!Transmit(sources, destinations, data, length)) {
        return false;
    }
    ++m_DatagramsSent;
    return true;
}

bool DataMessageRequest::Put(Locator_t source, Locator_t destination, char* data, uint32_t length)
{
    if (sendsWithoutWaiting()) {
        return Put(std::list<Locator_t>{source}, std::list<Locator_t>{destination}, data, length);
    }
    if (!Skip()) {
        m_pTransmitter->MessageSend(&source, &destination, data, length);
        ++m_DatagramsSent;
    }
    return true;
}

struct DataMessageRequest::Addressee {
    GUID_t guid;
    std::list<Locator_t> unicast;
    SequenceNumber_t firstSN;
    SequenceNumber_t lastSN;
    int32_t count;
    bool final;
};

char* DataMessageRequest::AppendHeartbeat(uint32_t dataEnd, uint32_t& end, const Addressee& reader, bool& encoded)
{
    end = dataEnd;
    encoded = true;
    char* datagram = m_pProcessor->EncapsulateINFODSTMessage(end, reader.guid.prefix);
    if (datagram != nullptr) {
        datagram = m_pProcessor->EncapsulateHeartBeatMessage(end, m_EntityId, reader.firstSN, reader.lastSN, reader.count,
                                                             reader.final);
    }
    if (datagram != nullptr) {
        datagram = m_pProcessor->modifyHeartBeatReaderId(reader.guid.entityId);
    }
    if (datagram == nullptr) {
        encoded = false;
        end = dataEnd;
        datagram = m_pProcessor->GetEncapsulateMessage();
    }
    return datagram;
}

// The DATA encoded up to dataEnd, then INFO_DST and the reader's HEARTBEAT
// behind it, to the reader's locators. A reader with nothing to acknowledge
// gets the DATA alone. False when the heartbeat could not be encoded; the
// DATA goes all the same.
bool DataMessageRequest::SendWithHeartbeat(uint32_t dataEnd, const Addressee& reader,
                                           const std::list<Locator_t>& sources)
{
    uint32_t end = dataEnd;
    char* datagram = m_pProcessor->GetEncapsulateMessage();
    bool encoded = true;
    if (reader.firstSN != SEQUENCENUMBER_UNKNOWN && reader.lastSN != SEQUENCENUMBER_UNKNOWN) {
        datagram = AppendHeartbeat(dataEnd, end, reader, encoded);
    }
    Put(sources, reader.unicast, datagram, end);
    return encoded;
}

// A fragment counts as sent once every reader has it: a run resumed by the
// send thread sends a last fragment that went to some readers only again to
// every reader, without the heartbeats.
bool DataMessageRequest::SendFragments(uint32_t pos, const _CACHE_CHANGE& change, const std::list<Locator_t>& sources,
                                       const std::list<Locator_t>& everyone, const std::list<Locator_t>& unannounced,
                                       const std::vector<Addressee>& announced)
{
    const uint32_t count = FragmentCount(change.dataLength, FragmentSizeOf(m_pProcessor));
    for (uint32_t fragment = 1; fragment <= count; ++fragment) {
        if (Skip()) {
            continue;
        }
        uint32_t fragmentPos = pos;
        FragmentPayload payload;
        char* message = EncapsulateChangeFragment(m_pProcessor, fragmentPos, change, fragment, m_EntityId, payload);
        if (message == nullptr) {
            LogF(m_LogId, DDSLogType::Info, GUID_UNKNOWN,
                 "[DataMessageRequest::sendDataFragMessage] returnEndpoint Error and TopicName = %s",
                 m_TopicName.c_str());
            m_HeartbeatCarried = false;
            return true;
        }
        bool went = true;
        if (fragment < count || announced.empty()) {
            went = Transmit(sources, everyone, FragmentDatagram(message, fragmentPos, payload, fragmentPos));
        } else {
            went = unannounced.empty() ||
                   Transmit(sources, unannounced, FragmentDatagram(message, fragmentPos, payload, fragmentPos));
            for (auto reader = announced.begin(); went && reader != announced.end(); ++reader) {
                uint32_t end = fragmentPos;
                bool encoded = true;
                char* datagram = AppendHeartbeat(fragmentPos, end, *reader, encoded);
                m_HeartbeatCarried = m_HeartbeatCarried && encoded;
                went = Transmit(sources, reader->unicast, FragmentDatagram(datagram, fragmentPos, payload, end));
            }
        }
        if (!went) {
            m_HeartbeatCarried = false;
            return false;
        }
        ++m_DatagramsSent;
        if (IsQueryTopic(m_LogId, m_TopicName)) {
            // The fragment number has no conversion in this text.
            LogF(m_LogId, DDSLogType::Write, GUID_UNKNOWN,
                 "[MessageTransmitterUDP::MessageSend] DataFrag [5] TopicName = %s SeqNum = %d FragNum",
                 m_TopicName.c_str(), static_cast<int>(change.sequenceNumber.low));
        }
    }
    return true;
}

// A datagram of its own, ahead of the DATA: a reader that lost the DATA it
// rides with would otherwise meet the next DATA before any start.
void DataMessageRequest::SendStartHeartbeat(const Addressee& reader, const std::list<Locator_t>& sources)
{
    uint32_t header = 0;
    if (m_pProcessor->EncapsulateMessageHeader(header) == nullptr) {
        return;
    }
    uint32_t end = header;
    bool encoded = false;
    char* datagram = AppendHeartbeat(header, end, reader, encoded);
    if (encoded) {
        Put(sources, reader.unicast, datagram, end);
    }
}

void DataMessageRequest::LogQueryStart() const
{
    if (IsQueryTopic(m_LogId, m_TopicName)) {
        LogF(m_LogId, DDSLogType::Write, GUID_UNKNOWN, "[DataMessageRequest::Execute] [3] TopicName = %s SeqNum = %d",
             m_TopicName.c_str(), static_cast<int>(m_SequenceNumber.low));
    }
}

void DataMessageRequest::LogWriterMissing() const
{
    LogF(m_LogId, DDSLogType::Info, GUID_UNKNOWN,
         "[DataMessageRequest::sendDataMessage] isEndpointExist Error and TopicName = %s", m_TopicName.c_str());
}

int32_t DataMessageRequest::Send(StatefulWriter& writer, EndpointCheckout* checkout)
{
    const SequenceNumber_t sn = m_SequenceNumber;
    const int seq = static_cast<int>(sn.low);
    const char* topic = m_TopicName.c_str();
    const bool query = IsQueryTopic(m_LogId, m_TopicName);
    HeldChange held(writer.getHistoryCache(), sn);
    _CACHE_CHANGE* change = held.get();
    if (change == nullptr) {
        // Left the history before it could be sent: nobody is to get it.
        return 0;
    }

    const uint32_t fragmentSize = FragmentSizeOf(m_pProcessor);
    const bool fragmented = IsFragmented(change->dataLength, fragmentSize);
    m_SentLength = change->dataLength;
    if (fragmented && sendsWithoutWaiting() &&
        (FragmentCount(change->dataLength, fragmentSize) > FRAGMENTS_WITHOUT_WAITING || UsableProcessors() < 2)) {
        // Its many datagrams would fill the socket and hold the dispatch
        // thread up: it goes from the send thread whole. So does every
        // fragmented change on a single processor, where the dispatch thread
        // sending it is preempted by each receiver it wakes, and the
        // datagrams that come meanwhile wake the receive thread as well.
        m_bStoppedShort = true;
        return 0;
    }
    if (query) {
        LogF(m_LogId, DDSLogType::Write, GUID_UNKNOWN,
             fragmented ? "[DataMessageRequest::sendDataFragMessage] [4] TopicName = %s SeqNum = %d"
                        : "[DataMessageRequest::sendDataMessage] [4] TopicName = %s SeqNum = %d",
             topic, seq);
    }
    // Every reader holds the change as sent before anything is encoded, so a
    // failed encoding still leaves it to be requested again. A locator that
    // two readers share is sent to twice.
    const std::list<Locator_t>& sources = writer.unicastLocators();
    Destinations destinations;
    // The readers that get a heartbeat along, with their ranges as marked
    // now; their locators are not in destinations.
    std::vector<Addressee> announced;
    // A fragmented change's earlier fragments go to every reader,
    // unannounced the last one to the readers that get no heartbeat.
    Destinations unannounced;
    const bool carry = m_CarryHeartbeat;
    std::vector<Addressee> starting;
    writer.ForEachMatchedReader(m_Readers, [&](ReaderProxy& proxy) {
        proxy.setChangeUnacknowledged(sn);
        SequenceNumber_t start;
        if (proxy.isReliable() && proxy.startUnconfirmed(start)) {
            starting.push_back(Addressee{proxy.getGuid(), proxy.unicastLocators(), start, start - 1u,
                                         writer.nextHeartbeatCount(), true});
        }
        const bool announce = carry && proxy.isReliable();
        if (announce) {
            // Counted now: the writer may be returned before it goes.
            announced.push_back(Addressee{proxy.getGuid(), proxy.unicastLocators(), proxy.getUnacknowledgedMinSeq(),
                                          proxy.getMaxSeq(), writer.nextHeartbeatCount(), m_FinalHeartbeat});
            proxy.heartbeatSent();
            if (!fragmented) {
                return;
            }
        }
        for (const Locator_t& locator : proxy.unicastLocators()) {
            destinations.Add(locator);
            if (!announce) {
                unannounced.Add(locator);
            }
        }
    });

    // A resumed send of a fragmented change skips the fragments that went;
    // the start heartbeats ahead of them are small and go again.
    const uint32_t fragmentsSent = fragmented ? std::exchange(m_SkipDatagrams, 0u) : 0u;
    for (const Addressee& reader : starting) {
        SendStartHeartbeat(reader, sources);
    }
    if (fragmented) {
        m_SkipDatagrams = fragmentsSent;
        m_DatagramsSent = 0;
    }
    uint32_t pos = 0;
    if (m_pProcessor->EncapsulateMessageHeader(pos) == nullptr) {
        LogF(m_LogId, DDSLogType::Info, GUID_UNKNOWN,
             "[DataMessageRequest::Execute] EncapsulateMessageHeader Error and TopicName = %s SeqNum = %d", topic, seq);
        return 1;
    }
    if (m_pProcessor->EncapsulateINFOTSMessage(pos) == nullptr) {
        LogF(m_LogId, DDSLogType::Info, GUID_UNKNOWN,
             "[DataMessageRequest::Execute] EncapsulateINFOTSMessage Error and TopicName = %s,SeqNum = %d", topic, seq);
        return 1;
    }

    if (!fragmented) {
        char* message = m_pProcessor->EncapsulateDATAMessage(pos, change->pDatavalue, change->dataLength, sn,
                                                             change->inlineQos, m_EntityId);
        EntityId_t sedpReader;
        if (message != nullptr && SedpReaderOf(m_EntityId, sedpReader)) {
            message = m_pProcessor->modifyDataReaderId(sedpReader);
        }
        held.Return();
        if (checkout != nullptr) {
            checkout->ReturnEndpoint();
        }
        if (message == nullptr) {
            LogF(m_LogId, DDSLogType::Info, GUID_UNKNOWN,
                 "[DataMessageRequest::sendDataMessage] returnEndpoint Error and TopicName = %s", topic);
            return 0;
        }
        // After a datagram held back, Put sends nothing more: the rest goes
        // from the send thread, in order.
        for (const Locator_t& source : sources) {
            destinations.ForEach([&](const Locator_t& destination) { Put(source, destination, message, pos); });
        }
        m_HeartbeatCarried = carry;
        for (const Addressee& reader : announced) {
            m_HeartbeatCarried = SendWithHeartbeat(pos, reader, sources) && m_HeartbeatCarried;
        }
        if (query) {
            LogF(m_LogId, DDSLogType::Write | DDSLogType::AppendNewline, GUID_UNKNOWN,
                 "[MessageTransmitterUDP::MessageSend] Data [5] TopicName = %s SeqNum = %d", topic, seq);
        }
        return 0;
    }

    // Without waiting (the dispatch thread), a fragment that finds the
    // socket full is held back with every one after it, and the send thread
    // sends the rest, skipping those that went.
    m_HeartbeatCarried = carry;
    if (!SendFragments(pos, *change, sources, destinations.ToList(), unannounced.ToList(), announced)) {
        return 0;
    }
    if (query) {
        LogF(m_LogId, DDSLogType::Write | DDSLogType::AppendNewline, GUID_UNKNOWN,
             "[DataMessageRequest::sendDataFragMessage] [6] TopicName = %s SeqNum = %d", topic, seq);
    }
    return 0;
}

} // namespace corvane
