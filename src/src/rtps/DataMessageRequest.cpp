#include "rtps/DataMessageRequest.h"

#include <list>

#include "core/CacheChange.h"
#include "log/DDSLogType.h"
#include "log/LogFormat.h"
#include "messaging/MessageProcessor.h"
#include "messaging/MessageTransmitter.h"
#include "rtps/DataFragment.h"
#include "rtps/EndpointCheckout.h"
#include "rtps/HeldChange.h"
#include "rtps/HistoryCache.h"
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
    return Send(writer, nullptr);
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

    const bool fragmented = IsFragmented(change->dataLength);
    m_SentLength = change->dataLength;
    if (query) {
        LogF(m_LogId, DDSLogType::Write, GUID_UNKNOWN,
             fragmented ? "[DataMessageRequest::sendDataFragMessage] [4] TopicName = %s SeqNum = %d"
                        : "[DataMessageRequest::sendDataMessage] [4] TopicName = %s SeqNum = %d",
             topic, seq);
    }
    // Every reader holds the change as sent before anything is encoded, so a
    // failed encoding still leaves it to be requested again. A locator that
    // two readers share is sent to twice.
    std::list<Locator_t> sources = writer.getUnicastLocatorList();
    std::list<Locator_t> destinations;
    writer.ForEachMatchedReader(m_Readers, [&](ReaderProxy& proxy) {
        proxy.setChangeUnacknowledged(sn);
        std::list<Locator_t> unicast = proxy.getUnicastLocatorList();
        destinations.splice(destinations.end(), unicast);
    });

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
        m_pTransmitter->MessageSend(sources, destinations, message, pos);
        if (query) {
            LogF(m_LogId, DDSLogType::Write | DDSLogType::AppendNewline, GUID_UNKNOWN,
                 "[MessageTransmitterUDP::MessageSend] Data [5] TopicName = %s SeqNum = %d", topic, seq);
        }
        return 0;
    }

    const bool sent = SendChangeFragments(m_pProcessor, m_pTransmitter, pos, *change, m_EntityId, sources,
                                          destinations, [&](uint32_t) {
                                              if (query) {
                                                  // The fragment number has no conversion in this text.
                                                  LogF(m_LogId, DDSLogType::Write, GUID_UNKNOWN,
                                                       "[MessageTransmitterUDP::MessageSend] DataFrag [5] "
                                                       "TopicName = %s SeqNum = %d FragNum",
                                                       topic, seq);
                                              }
                                          });
    if (!sent) {
        LogF(m_LogId, DDSLogType::Info, GUID_UNKNOWN,
             "[DataMessageRequest::sendDataFragMessage] returnEndpoint Error and TopicName = %s", topic);
        return 0;
    }
    if (query) {
        LogF(m_LogId, DDSLogType::Write | DDSLogType::AppendNewline, GUID_UNKNOWN,
             "[DataMessageRequest::sendDataFragMessage] [6] TopicName = %s SeqNum = %d", topic, seq);
    }
    return 0;
}

} // namespace corvane
