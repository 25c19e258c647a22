/*
 * Sends one NACK_FRAG submessage asking a remote writer to resend fragments of one sample. Execute
 * checks the local reader out and finds the matched writer proxy. It copies both sides' unicast
 * locators, the reader id and the next NACK_FRAG count, then returns the reader before any
 * encoding or sending. The processor builds the message as header, then INFO_DST aimed at the
 * writer's prefix, then NACK_FRAG. A result of 1 means a missing endpoint or a failed encoding; 0
 * covers a sent message and a writer that has gone.
 */
#include "rtps/NackFragMessageRequest.h"

#include "log/DDSLogType.h"
#include "log/LogFormat.h"
#include "messaging/MessageProcessor.h"
#include "messaging/MessageTransmitter.h"
#include "rtps/EndpointCheckout.h"
#include "rtps/StatefulReader.h"
#include "rtps/WriterLog.h"
#include "rtps/WriterProxy.h"

namespace corvane {

NackFragMessageRequest::NackFragMessageRequest(const EntityId_t& readerId, const GUID_t& remoteWriter,
                                               const SequenceNumber_t& writerSN, const FragmentNumberSet& fragments,
                                               MessageProcessor* processor, MessageTransmitter* transmitter,
                                               EndpointRegistry* registry, const Time_t& startTime,
                                               const Time_t& endTime)
    : Request(readerId, processor, transmitter, registry, startTime, endTime, KIND_NAME),
      m_RemoteWriterGuid(remoteWriter),
      m_WriterSN(writerSN),
      m_FragmentNumberSet(fragments)
{
}

int32_t NackFragMessageRequest::Execute()
{
    const char* topic = m_TopicName.c_str();
    if (UseDDSLog(m_LogId)) {
        LogF(m_LogId, DDSLogType::Write, GUID_UNKNOWN, "[NackFragMessageRequest::Execute] [1] TopicName = %s SeqNum = %d",
             topic, static_cast<int>(m_WriterSN.low));
    }
    // Checked before the checkout, which is given both the registry and the processor; a reader
    // deleted since the request was queued ends it here.
    if (m_pRegistry == nullptr || m_pProcessor == nullptr || !m_pRegistry->isEndpointExist(m_EntityId)) {
        LogF(m_LogId, DDSLogType::Info, GUID_UNKNOWN, "[NackFragMessageRequest::Execute] isEndpointExist Error and TopicName = %s",
             topic);
        return 1;
    }
    // The proxy is looked up with the reader checked out: discovery may have
    // removed the writer since the request was queued.
    EndpointCheckout checkout(m_pProcessor, m_pRegistry, m_EntityId);
    // Only a stateful reader keeps writer proxies, so any other endpoint under this id is treated
    // as missing.
    StatefulReader* reader = dynamic_cast<StatefulReader*>(checkout.get());
    if (reader == nullptr) {
        LogF(m_LogId, DDSLogType::Info, GUID_UNKNOWN, "[NackFragMessageRequest::Execute] isEndpointExist Error and TopicName = %s",
             topic);
        return 1;
    }
    WriterProxy* proxy = reader->matched_writer_lookup(m_RemoteWriterGuid);
    if (proxy == nullptr) {
        LogF(m_LogId, DDSLogType::Info, m_RemoteWriterGuid,
             "[NackFragMessageRequest::Execute]  NULL == pWriterProxy TopicName =%s", topic);
        // A vanished writer is not an error: there is nobody left to ask, and 0 is returned.
        return 0;
    }
    std::list<Locator_t> sources = reader->getUnicastLocatorList();
    std::list<Locator_t> destinations = proxy->getUnicastLocatorList();
    const EntityId_t readerId = reader->getEntityId();
    // Counted even when the encoding fails below: a count a writer never saw
    // is no harm.
    const int32_t count = proxy->nextNackFragCount();
    // Returned before encoding so the reader is not held while the message is built and sent;
    // everything used from here on was copied above.
    checkout.ReturnEndpoint();

    uint32_t pos = 0;
    // pos starts at 0 and is passed on through each Encapsulate call; after the last one it is the
    // length handed to MessageSend together with the final pointer.
    char* message = m_pProcessor->EncapsulateMessageHeader(pos);
    if (message == nullptr) {
        LogF(m_LogId, DDSLogType::Info, GUID_UNKNOWN,
             "[NackFragMessageRequest::Execute] EncapsulateMessageHeader Error and TopicName = %s", topic);
        return 1;
    }
    message = m_pProcessor->EncapsulateINFODSTMessage(pos, m_RemoteWriterGuid.prefix);
    if (message == nullptr) {
        LogF(m_LogId, DDSLogType::Info, GUID_UNKNOWN,
             "[NackFragMessageRequest::Execute] EncapsulateINFODSTMessage  Error and TopicName = %s", topic);
        return 1;
    }
    message = m_pProcessor->EncapsulateNackFragMessage(pos, m_RemoteWriterGuid.entityId, readerId, m_WriterSN,
                                                       m_FragmentNumberSet, count);
    if (message == nullptr) {
        LogF(m_LogId, DDSLogType::Info, GUID_UNKNOWN,
             "[NackFragMessageRequest::Execute] EncapsulateNackFragMessage Error and TopicName = %s", topic);
        return 1;
    }
    // With no transmitter the message is built but not sent, and the result is still 0.
    if (m_pTransmitter != nullptr) {
        m_pTransmitter->MessageSend(sources, destinations, message, pos);
    }
    return 0;
}

} // namespace corvane
