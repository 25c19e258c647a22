#include "rtps/DataMessageRequest.h"

#include <array>
#include <cstring>
#include <list>
#include <utility>
#include <vector>

#include "core/CacheChange.h"
#include "log/DDSLogType.h"
#include "log/LogFormat.h"
#include "messaging/DatagramBatch.h"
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
        // One message's worth per checkout: the send returns the writer as
        // soon as its messages are built, and the writer may go meanwhile.
        for (bool first = true;; first = false) {
            EndpointCheckout checkout(m_pProcessor, m_pRegistry, m_EntityId);
            auto* writer = dynamic_cast<StatefulWriter*>(checkout.get());
            if (writer != nullptr && first) {
                // What is appended from now on may find this run past.
                writer->handOverDrainStarts();
            }
            if (writer == nullptr || !writer->hasHandedOver()) {
                return 0;
            }
            writer->takeHandedOver(m_Batch);
            SendFront(*writer, &checkout);
            ReleaseWriter(*writer, &checkout);
        }
    }
    LogQueryStart();
    EndpointCheckout checkout(m_pProcessor, m_pRegistry, m_EntityId);
    auto* writer = dynamic_cast<StatefulWriter*>(checkout.get());
    if (writer == nullptr) {
        LogWriterMissing();
        return 0;
    }
    m_Batch.push_back(PendingSend{m_SequenceNumber, {}, 0});
    SendFront(*writer, &checkout);
    return 0;
}

int32_t DataMessageRequest::ExecuteFromWriter(StatefulWriter& writer)
{
    LogQueryStart();
    if (m_pProcessor == nullptr) {
        LogWriterMissing();
        return 0;
    }
    SendLockHold sendLock(m_pProcessor);
    if (writer.hasHandedOver()) {
        writer.takeHandedOver(m_Batch);
    }
    if (!m_bQueuedAlready) {
        m_Batch.push_back(PendingSend{m_SequenceNumber, {}, 0});
    }
    while (!m_Batch.empty() && !wasHeldBack()) {
        SendFront(writer, nullptr);
    }
    return 0;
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
            m_Batch.push_back(PendingSend{m_SequenceNumber, {}, 0});
            SendFront(writer, nullptr);
        }
    });
    return sent && !m_bStoppedShort;
}

PendingSend DataMessageRequest::unsent() const
{
    return m_Batch.empty() ? PendingSend{m_SequenceNumber, {}, 0} : m_Batch.front();
}

void DataMessageRequest::ReleaseWriter(StatefulWriter& writer, EndpointCheckout* checkout)
{
    // Once returned, the writer may be gone.
    if (checkout == nullptr || !*checkout) {
        return;
    }
    writer.putBackHandedOver(m_Batch);
    checkout->ReturnEndpoint();
}

bool DataMessageRequest::Put(Locator_t source, Locator_t destination, const char* data, uint32_t length)
{
    if (sendsWithoutWaiting()) {
        return Transmit(std::list<Locator_t>{source}, std::list<Locator_t>{destination}, const_cast<char*>(data),
                        length);
    }
    m_pTransmitter->MessageSend(&source, &destination, const_cast<char*>(data), length);
    return true;
}

bool DataMessageRequest::Put(Locator_t source, Locator_t destination, const DatagramPieces& pieces)
{
    const std::list<Locator_t> sources{source};
    const std::list<Locator_t> destinations{destination};
    if (sendsWithoutWaiting()) {
        return Transmit(sources, destinations, pieces);
    }
    m_pTransmitter->MessageSendPieces(sources, destinations, pieces, false);
    return true;
}

namespace {

// The heartbeat encoded at [begin, end) of buffer behind the message header
// of message, in a datagram of its own.
DatagramPieces HeartbeatAlone(const char* message, const char* buffer, uint32_t begin, uint32_t end)
{
    DatagramPieces alone;
    alone.head = message;
    alone.headLength = MessageProcessor::MESSAGE_HEADER_LENGTH;
    alone.tail = buffer + begin;
    alone.tailLength = end - begin;
    return alone;
}

} // namespace

struct DataMessageRequest::Addressee {
    GUID_t guid;
    std::list<Locator_t> unicast;
    SequenceNumber_t firstSN;
    SequenceNumber_t lastSN;
    int32_t count = 0;
    bool final = false;
};

// One reader of a packed send: its locators, the packed changes it lacks
// (none listed: all of them) and, when it gets one, its heartbeat.
struct DataMessageRequest::Recipient {
    Destinations locators;
    std::vector<size_t> lacks;
    bool announced = false;
    Addressee heartbeat;
};

// Unfragmented changes encoded one behind the other in the send buffer,
// behind the message header.
struct DataMessageRequest::Packed {
    struct Span {
        uint32_t begin;
        uint32_t end;
    };
    std::vector<PendingSend> changes;
    // Per change, where its INFO_TS and DATA lie; empty when they could not
    // be encoded (the readers hold it as sent, and ask for it again).
    std::vector<Span> spans;
    uint32_t end = 0;
};

// What one packed send owns once its writer is returned (see Request): the
// packed changes, each reader with its locators and heartbeat, the start
// heartbeats and the writer's own addresses, all copied while the writer is
// checked out. Kept per thread: a write sends from its own thread, and
// storage made anew for every sample cost more than the rest of the
// bookkeeping. A drain never runs inside another on the same thread.
struct DataMessageRequest::DrainScratch {
    Packed packed;
    std::vector<std::pair<GUID_t, Recipient>> recipients;
    std::vector<Addressee> starting;
    std::list<Locator_t> sources;
    // The readers the packed changes went to, noted in the changes only
    // when a send is held back: a set per change per send was the one
    // allocation left in a write.
    std::vector<GUID_t> reached;
    bool carry = false;
};

DataMessageRequest::DrainScratch& DataMessageRequest::Scratch()
{
    thread_local DrainScratch scratch;
    return scratch;
}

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

// A fragment counts as sent once every reader has it: a run resumed by the
// send thread sends a last fragment that went to some readers only again to
// every reader, without the heartbeats.
bool DataMessageRequest::SendFragments(uint32_t pos, const _CACHE_CHANGE& change, const std::list<Locator_t>& sources,
                                       const std::list<Locator_t>& everyone, const std::list<Locator_t>& unannounced,
                                       const std::vector<Addressee>& announced)
{
    const uint32_t count = FragmentCount(change.dataLength, FragmentSizeOf(m_pProcessor));
    const auto counted = [&](uint32_t fragments) {
        m_FragmentsSent += fragments;
        for (uint32_t i = 0; i < fragments && IsQueryTopic(m_LogId, m_TopicName); ++i) {
            // The fragment number has no conversion in this text.
            LogF(m_LogId, DDSLogType::Write, GUID_UNKNOWN,
                 "[MessageTransmitterUDP::MessageSend] DataFrag [5] TopicName = %s SeqNum = %d FragNum",
                 m_TopicName.c_str(), static_cast<int>(change.sequenceNumber.low));
        }
    };
    // The fragments that go to every reader alike leave together, in as few
    // system calls as the transport manages (the last one, with its
    // heartbeats, goes alone to each announced reader).
    const uint32_t alike = announced.empty() ? count : count - 1;
    DatagramBatch batch;
    for (uint32_t fragment = m_SkipFragments + 1; fragment <= count; ++fragment) {
        uint32_t fragmentPos = pos;
        FragmentPayload payload;
        char* message = EncapsulateChangeFragment(m_pProcessor, fragmentPos, change, fragment, m_EntityId, payload);
        if (message == nullptr) {
            LogF(m_LogId, DDSLogType::Info, GUID_UNKNOWN,
                 "[DataMessageRequest::sendDataFragMessage] returnEndpoint Error and TopicName = %s",
                 m_TopicName.c_str());
            m_HeartbeatCarried = false;
            // What was encoded before still goes.
            uint32_t sent = 0;
            const bool went = batch.Empty() || Transmit(sources, everyone, batch, sent);
            counted(sent);
            return went;
        }
        if (fragment <= alike) {
            batch.Add(FragmentDatagram(message, fragmentPos, payload, fragmentPos));
            if (!batch.Full() && fragment < alike) {
                continue;
            }
            uint32_t sent = 0;
            const bool went = Transmit(sources, everyone, batch, sent);
            batch.Clear();
            counted(sent);
            if (!went) {
                m_HeartbeatCarried = false;
                return false;
            }
            continue;
        }
        bool went = unannounced.empty() ||
                    Transmit(sources, unannounced, FragmentDatagram(message, fragmentPos, payload, fragmentPos));
        for (auto reader = announced.begin(); went && reader != announced.end(); ++reader) {
            uint32_t end = fragmentPos;
            bool encoded = true;
            char* datagram = AppendHeartbeat(fragmentPos, end, *reader, encoded);
            m_HeartbeatCarried = m_HeartbeatCarried && encoded;
            if (MessageProcessor::EndsOffBoundary(fragmentPos + payload.length)) {
                went = Transmit(sources, reader->unicast, FragmentDatagram(datagram, fragmentPos, payload, fragmentPos)) &&
                       (end == fragmentPos ||
                        Transmit(sources, reader->unicast, HeartbeatAlone(datagram, datagram, fragmentPos, end)));
            } else {
                went = Transmit(sources, reader->unicast, FragmentDatagram(datagram, fragmentPos, payload, end));
            }
        }
        if (!went) {
            m_HeartbeatCarried = false;
            return false;
        }
        counted(1);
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
        Transmit(sources, reader.unicast, datagram, end);
    }
}

void DataMessageRequest::NoteStart(StatefulWriter& writer, ReaderProxy& proxy, std::vector<Addressee>& starting)
{
    SequenceNumber_t start;
    if (proxy.isReliable() && proxy.startUnconfirmed(start)) {
        starting.push_back(
            Addressee{proxy.getGuid(), proxy.unicastLocators(), start, start - 1u, writer.nextHeartbeatCount(), true});
    }
}

DataMessageRequest::Addressee DataMessageRequest::Announcement(StatefulWriter& writer, ReaderProxy& proxy) const
{
    Addressee heartbeat{proxy.getGuid(), proxy.unicastLocators(), proxy.getUnacknowledgedMinSeq(),
                        proxy.getMaxSeq(), writer.nextHeartbeatCount(), m_FinalHeartbeat};
    writer.heartbeatWent(proxy, m_FinalHeartbeat, true);
    return heartbeat;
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

bool DataMessageRequest::EncodeData(uint32_t& pos, const _CACHE_CHANGE& change)
{
    if (m_pProcessor->EncapsulateINFOTSMessage(pos) == nullptr) {
        LogF(m_LogId, DDSLogType::Info, GUID_UNKNOWN,
             "[DataMessageRequest::Execute] EncapsulateINFOTSMessage Error and TopicName = %s,SeqNum = %d",
             m_TopicName.c_str(), static_cast<int>(change.sequenceNumber.low));
        return false;
    }
    char* message = m_pProcessor->EncapsulateDATAMessage(pos, change.pDatavalue, change.dataLength,
                                                         change.sequenceNumber, change.inlineQos, m_EntityId);
    EntityId_t sedpReader;
    if (message != nullptr && SedpReaderOf(m_EntityId, sedpReader)) {
        message = m_pProcessor->modifyDataReaderId(sedpReader);
    }
    if (message == nullptr) {
        LogF(m_LogId, DDSLogType::Info, GUID_UNKNOWN,
             "[DataMessageRequest::sendDataMessage] returnEndpoint Error and TopicName = %s", m_TopicName.c_str());
        return false;
    }
    return true;
}

void DataMessageRequest::SendFront(StatefulWriter& writer, EndpointCheckout* checkout)
{
    DrainScratch& outgoing = Scratch();
    if (!GatherFront(writer, outgoing)) {
        return;
    }
    ReleaseWriter(writer, checkout);
    SendGathered(outgoing);
    if (wasHeldBack() && checkout == nullptr) {
        NoteHeldBack(writer);
    }
}

void DataMessageRequest::NoteHeldBack(StatefulWriter& writer)
{
    writer.ForEachMatchedReader(m_Readers, [&](ReaderProxy& proxy) {
        const GUID_t guid = proxy.getGuid();
        m_Batch.ForEach([&](const PendingSend& change) {
            if (change.reached.count(guid) == 0) {
                proxy.setChangeQueued(change.sn);
            }
        });
    });
}

bool DataMessageRequest::GatherFront(StatefulWriter& writer, DrainScratch& scratch)
{
    HistoryCache* history = writer.getHistoryCache();
    const uint32_t fragmentSize = FragmentSizeOf(m_pProcessor);
    // Room for the INFO_DST and HEARTBEAT a reader may get behind the DATA.
    constexpr uint32_t HEARTBEAT_ROOM = MessageProcessor::INFO_DST_LENGTH + MessageProcessor::HEARTBEAT_LENGTH;
    const uint32_t limit = PackedMessageLimitOf(m_pProcessor);
    const bool query = IsQueryTopic(m_LogId, m_TopicName);
    Packed& packed = scratch.packed;
    packed.changes.clear();
    packed.spans.clear();
    uint32_t pos = 0;
    while (!m_Batch.empty()) {
        PendingSend& next = m_Batch.front();
        HeldChange held(history, next.sn);
        const _CACHE_CHANGE* change = held.get();
        if (change == nullptr) {
            // Left the history before it could be sent: nobody is to get it.
            m_Batch.pop_front();
            continue;
        }
        if (next.sn == m_SequenceNumber) {
            m_SentLength = change->dataLength;
        }
        if (IsFragmented(change->dataLength, fragmentSize)) {
            if (packed.changes.empty()) {
                held.Return();
                SendFragmented(writer);
                return false;
            }
            break;
        }
        if (packed.changes.empty() && m_pProcessor->EncapsulateMessageHeader(pos) == nullptr) {
            LogF(m_LogId, DDSLogType::Info, GUID_UNKNOWN,
                 "[DataMessageRequest::Execute] EncapsulateMessageHeader Error and TopicName = %s SeqNum = %d",
                 m_TopicName.c_str(), static_cast<int>(next.sn.low));
            m_Batch.pop_front();
            return false;
        }
        const uint32_t begin = pos;
        Packed::Span span{begin, begin};
        // A DATA that ends off a boundary ends the message.
        bool endsMessage = false;
        if (EncodeData(pos, *change)) {
            if (!packed.changes.empty() && pos + HEARTBEAT_ROOM > limit) {
                pos = begin;
                break;
            }
            span.end = pos;
            endsMessage = MessageProcessor::EndsOffBoundary(pos - begin);
        } else {
            pos = begin;
        }
        if (query) {
            LogF(m_LogId, DDSLogType::Write, GUID_UNKNOWN,
                 "[DataMessageRequest::sendDataMessage] [4] TopicName = %s SeqNum = %d", m_TopicName.c_str(),
                 static_cast<int>(next.sn.low));
        }
        packed.spans.push_back(span);
        packed.changes.push_back(std::move(next));
        m_Batch.pop_front();
        if (endsMessage) {
            break;
        }
    }
    if (packed.changes.empty()) {
        return false;
    }
    packed.end = pos;

    // Every reader holds the changes as sent before anything goes, so a
    // failed encoding or send still leaves them to be requested again. A
    // locator that two readers share is sent to twice.
    const bool carry = m_CarryHeartbeat && m_Batch.empty();
    scratch.carry = carry;
    bool anyReached = false;
    for (const PendingSend& change : packed.changes) {
        anyReached = anyReached || !change.reached.empty();
    }
    std::vector<std::pair<GUID_t, Recipient>>& recipients = scratch.recipients;
    std::vector<Addressee>& starting = scratch.starting;
    recipients.clear();
    starting.clear();
    writer.ForEachMatchedReader(m_Readers, [&](ReaderProxy& proxy) {
        const GUID_t guid = proxy.getGuid();
        Recipient recipient;
        size_t lacking = 0;
        for (size_t i = 0; i < packed.changes.size(); ++i) {
            if (!anyReached || packed.changes[i].reached.count(guid) == 0) {
                proxy.setChangeUnacknowledged(packed.changes[i].sn);
                ++lacking;
                if (anyReached) {
                    recipient.lacks.push_back(i);
                }
            }
        }
        if (lacking == 0) {
            return;
        }
        if (lacking == packed.changes.size()) {
            recipient.lacks.clear();
        }
        NoteStart(writer, proxy, starting);
        if (carry && proxy.isReliable()) {
            recipient.announced = true;
            recipient.heartbeat = Announcement(writer, proxy);
        }
        for (const Locator_t& locator : proxy.unicastLocators()) {
            recipient.locators.Add(locator);
        }
        recipients.emplace_back(guid, std::move(recipient));
    });
    // Readers hear where the changes start ahead of any DATA, in a datagram
    // of their own; a resumed send sends those small ones again.
    const std::list<Locator_t>& sources = writer.unicastLocators();
    scratch.sources.assign(sources.begin(), sources.end());
    return true;
}

void DataMessageRequest::SendGathered(DrainScratch& scratch)
{
    Packed& packed = scratch.packed;
    const std::list<Locator_t>& sources = scratch.sources;
    const std::vector<Addressee>& starting = scratch.starting;
    const bool carry = scratch.carry;
    const bool query = IsQueryTopic(m_LogId, m_TopicName);

    // The start heartbeats take the send buffer: the packed changes wait in
    // a copy meanwhile.
    const bool copied = !starting.empty();
    if (copied) {
        const char* buffer = m_pProcessor->GetEncapsulateMessage();
        m_Packed.assign(buffer, buffer + packed.end);
        for (const Addressee& reader : starting) {
            SendStartHeartbeat(reader, sources);
        }
    }
    m_HeartbeatCarried = carry;
    std::vector<GUID_t>& reached = scratch.reached;
    reached.clear();
    // Those without a heartbeat first, then those with one, as a change sent
    // alone always went.
    for (int announced = 0; announced < 2; ++announced) {
        for (auto& [guid, recipient] : scratch.recipients) {
            if (recipient.announced != (announced == 1)) {
                continue;
            }
            if (SendPackedTo(copied, packed, recipient, sources)) {
                reached.push_back(guid);
            } else if (recipient.announced) {
                m_HeartbeatCarried = false;
            }
        }
    }
    if (wasHeldBack()) {
        // Not everyone has them: they stay first, with the readers they
        // reached, for the send thread.
        m_HeartbeatCarried = false;
        for (auto change = packed.changes.rbegin(); change != packed.changes.rend(); ++change) {
            change->reached.insert(reached.begin(), reached.end());
            m_Batch.push_front(std::move(*change));
        }
        return;
    }
    if (query) {
        for (const PendingSend& change : packed.changes) {
            LogF(m_LogId, DDSLogType::Write | DDSLogType::AppendNewline, GUID_UNKNOWN,
                 "[MessageTransmitterUDP::MessageSend] Data [5] TopicName = %s SeqNum = %d", m_TopicName.c_str(),
                 static_cast<int>(change.sn.low));
        }
    }
}

bool DataMessageRequest::SendPackedTo(bool copied, const Packed& packed, const Recipient& reader,
                                      const std::list<Locator_t>& sources)
{
    // Mostly the message is whole in the send buffer, and a heartbeat goes
    // behind it there; otherwise the reader's own message is put together.
    const bool inPlace = !copied && reader.lacks.empty();
    const char* base = copied ? m_Packed.data() : m_pProcessor->GetEncapsulateMessage();
    if (!inPlace) {
        if (reader.lacks.empty()) {
            m_Scratch.assign(base, base + packed.end);
        } else {
            m_Scratch.assign(base, base + MessageProcessor::MESSAGE_HEADER_LENGTH);
            for (size_t i : reader.lacks) {
                m_Scratch.insert(m_Scratch.end(), base + packed.spans[i].begin, base + packed.spans[i].end);
            }
        }
    }
    const char* message = m_pProcessor->GetEncapsulateMessage();
    uint32_t length = packed.end;
    DatagramPieces alone;
    if (reader.announced) {
        uint32_t end = packed.end;
        bool encoded = true;
        const char* datagram = AppendHeartbeat(packed.end, end, reader.heartbeat, encoded);
        if (MessageProcessor::EndsOffBoundary(inPlace ? packed.end : m_Scratch.size())) {
            if (encoded) {
                alone = HeartbeatAlone(base, datagram, packed.end, end);
            }
        } else if (inPlace) {
            message = datagram;
            length = end;
        } else {
            m_Scratch.insert(m_Scratch.end(), datagram + packed.end, datagram + end);
        }
        if (!encoded) {
            m_HeartbeatCarried = false;
        }
    }
    if (!inPlace) {
        message = m_Scratch.data();
        length = static_cast<uint32_t>(m_Scratch.size());
    }
    if (length <= MessageProcessor::MESSAGE_HEADER_LENGTH) {
        return true;
    }
    bool went = true;
    for (const Locator_t& source : sources) {
        reader.locators.ForEach([&](const Locator_t& destination) {
            went = Put(source, destination, message, length) && went;
            if (alone.tailLength != 0) {
                went = Put(source, destination, alone) && went;
            }
        });
    }
    return went;
}

void DataMessageRequest::SendFragmented(StatefulWriter& writer)
{
    PendingSend& front = m_Batch.front();
    const SequenceNumber_t sn = front.sn;
    const int seq = static_cast<int>(sn.low);
    const char* topic = m_TopicName.c_str();
    const bool query = IsQueryTopic(m_LogId, m_TopicName);
    HeldChange held(writer.getHistoryCache(), sn);
    _CACHE_CHANGE* change = held.get();
    if (change == nullptr) {
        m_Batch.pop_front();
        return;
    }
    const uint32_t fragmentSize = FragmentSizeOf(m_pProcessor);
    if (sendsWithoutWaiting() &&
        (FragmentCount(change->dataLength, fragmentSize) > FRAGMENTS_WITHOUT_WAITING || UsableProcessors() < 2)) {
        // Its many datagrams would fill the socket and hold the dispatch
        // thread up: it goes from the send thread whole. So does every
        // fragmented change on a single processor, where the dispatch thread
        // sending it is preempted by each receiver it wakes, and the
        // datagrams that come meanwhile wake the receive thread as well.
        m_bStoppedShort = true;
        return;
    }
    if (query) {
        LogF(m_LogId, DDSLogType::Write, GUID_UNKNOWN,
             "[DataMessageRequest::sendDataFragMessage] [4] TopicName = %s SeqNum = %d", topic, seq);
    }
    // Every reader holds the change as sent before anything is encoded, so a
    // failed encoding still leaves it to be requested again.
    const std::list<Locator_t>& sources = writer.unicastLocators();
    Destinations destinations;
    // The readers that get a heartbeat along the last fragment, with their
    // ranges as marked now; the earlier fragments go to every reader, the
    // last one unannounced to the readers that get no heartbeat.
    std::vector<Addressee> announced;
    Destinations unannounced;
    const bool carry = m_CarryHeartbeat && m_Batch.size() == 1;
    std::vector<Addressee> starting;
    writer.ForEachMatchedReader(m_Readers, [&](ReaderProxy& proxy) {
        proxy.setChangeUnacknowledged(sn);
        NoteStart(writer, proxy, starting);
        const bool announce = carry && proxy.isReliable();
        if (announce) {
            announced.push_back(Announcement(writer, proxy));
        }
        for (const Locator_t& locator : proxy.unicastLocators()) {
            destinations.Add(locator);
            if (!announce) {
                unannounced.Add(locator);
            }
        }
    });

    // A resumed send skips the fragments that went; the start heartbeats
    // ahead of them are small and go again.
    for (const Addressee& reader : starting) {
        SendStartHeartbeat(reader, sources);
    }
    uint32_t pos = 0;
    if (m_pProcessor->EncapsulateMessageHeader(pos) == nullptr ||
        m_pProcessor->EncapsulateINFOTSMessage(pos) == nullptr) {
        LogF(m_LogId, DDSLogType::Info, GUID_UNKNOWN,
             "[DataMessageRequest::Execute] EncapsulateMessageHeader Error and TopicName = %s SeqNum = %d", topic, seq);
        m_Batch.pop_front();
        return;
    }
    // Without waiting (the dispatch thread), a fragment that finds the
    // socket full is held back with every one after it, and the send thread
    // sends the rest.
    m_HeartbeatCarried = carry;
    m_SkipFragments = front.fragmentsSent;
    m_FragmentsSent = 0;
    const bool all = SendFragments(pos, *change, sources, destinations.ToList(), unannounced.ToList(), announced);
    front.fragmentsSent += m_FragmentsSent;
    if (!all) {
        if (wasHeldBack()) {
            NoteHeldBack(writer);
        }
        return;
    }
    m_Batch.pop_front();
    if (query) {
        LogF(m_LogId, DDSLogType::Write | DDSLogType::AppendNewline, GUID_UNKNOWN,
             "[DataMessageRequest::sendDataFragMessage] [6] TopicName = %s SeqNum = %d", topic, seq);
    }
}

} // namespace corvane
