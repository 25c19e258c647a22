#include "rtps/DataMessageRequest_L.h"

#include <list>

#include "log/DDSLogType.h"
#include "log/LogFormat.h"
#include "messaging/MessageProcessor.h"
#include "messaging/MessageTransmitter.h"
#include "rtps/DataFragment.h"
#include "rtps/EndpointCheckout.h"
#include "rtps/StatelessWriter.h"
#include "rtps/WriterLog.h"

namespace corvane {

DataMessageRequest_L::DataMessageRequest_L(StatelessWriter* writer, _CACHE_CHANGE* change,
                                           MessageProcessor* processor, MessageTransmitter* transmitter,
                                           EndpointRegistry* registry, const Time_t& startTime,
                                           const Time_t& endTime)
    : Request(writer != nullptr ? writer->getEntityId() : ENTITYID_UNKNOWN, processor, transmitter, registry,
              startTime, endTime, KIND_NAME),
      m_pWriter(writer),
      m_pChange(change)
{
}

// The change is the request's own, so no other thread can take it away; it
// is dropped once sent (or once the send gave up). The writing thread is
// inside the writer, so the send takes the send lock alone (SendLockHold):
// what it reads of the writer, the locator snapshot, has a lock of its own.
int32_t DataMessageRequest_L::Execute()
{
    if (!m_bQueued) {
        return Send(m_pWriter);
    }
    EndpointCheckout checkout(m_pProcessor, m_pRegistry, m_EntityId);
    return Send(dynamic_cast<StatelessWriter*>(checkout.get()));
}

bool DataMessageRequest_L::TryExecute()
{
    if (!m_pChange || IsFragmented(m_pChange->dataLength, FragmentSizeOf(m_pProcessor))) {
        return !m_pChange;
    }
    return TryWithoutWaiting([&] { Send(m_pWriter); });
}

int32_t DataMessageRequest_L::Send(StatelessWriter* writer)
{
    if (!m_pChange) {
        return 1;
    }
    const _CACHE_CHANGE& change = *m_pChange;
    const int seq = static_cast<int>(change.sequenceNumber.low);
    const char* topic = m_TopicName.c_str();
    const bool query = IsQueryTopic(m_LogId, m_TopicName);
    if (query) {
        LogF(m_LogId, DDSLogType::Write, GUID_UNKNOWN,
             "[DataMessageRequest_L::Execute] [3] TopicName = %s SeqNum = %d", topic, seq);
    }
    const bool fragmented = IsFragmented(change.dataLength, FragmentSizeOf(m_pProcessor));

    if (writer == nullptr || m_pProcessor == nullptr || m_pTransmitter == nullptr) {
        LogF(m_LogId, DDSLogType::Info, GUID_UNKNOWN,
             fragmented ? "[DataMessageRequest_L::sendDataFragMessage] isEndpointExist Error and TopicName = %s"
                        : "[DataMessageRequest_L::sendDataMessage] isEndpointExist Error and TopicName = %s",
             topic);
        m_pChange.reset();
        return 0;
    }
    SendLockHold hold(m_pProcessor);

    uint32_t pos = 0;
    if (m_pProcessor->EncapsulateMessageHeader(pos) == nullptr) {
        LogF(m_LogId, DDSLogType::Info, GUID_UNKNOWN,
             "[DataMessageRequest_L::Execute] EncapsulateMessageHeader Error and TopicName = %s ", topic);
        return 1;
    }
    if (m_pProcessor->EncapsulateINFOTSMessage(pos) == nullptr) {
        LogF(m_LogId, DDSLogType::Info, GUID_UNKNOWN,
             "[DataMessageRequest_L::Execute] EncapsulateINFOTSMessage Error and TopicName = %s", topic);
        return 1;
    }

    // Each locator once, however many readers share it.
    const std::shared_ptr<const StatelessWriter::SendLocators> locators = writer->sendLocators();
    const std::list<Locator_t>& sources = locators->sources;
    const std::list<Locator_t>& destinations = locators->destinations;

    if (!fragmented) {
        if (query) {
            LogF(m_LogId, DDSLogType::Write, GUID_UNKNOWN,
                 "[DataMessageRequest_L::sendDataMessage] [4] TopicName = %s SeqNum = %d", topic, seq);
        }
        char* message = m_pProcessor->EncapsulateDATAMessage(pos, change.pDatavalue, change.dataLength,
                                                             change.sequenceNumber, change.inlineQos, m_EntityId);
        if (message == nullptr) {
            LogF(m_LogId, DDSLogType::Info, GUID_UNKNOWN,
                 "[DataMessageRequest_L::sendDataMessage] returnEndpoint Error and TopicName = %s", topic);
        } else {
            if (!Transmit(sources, destinations, message, pos)) {
                return 0;
            }
            if (query) {
                LogF(m_LogId, DDSLogType::Write | DDSLogType::AppendNewline, GUID_UNKNOWN,
                     "[MessageTransmitterUDP::MessageSend] Data_L [5] TopicName = %s SeqNum = %d", topic, seq);
            }
        }
        m_pChange.reset();
        return 0;
    }

    const bool sent = SendChangeFragments(m_pProcessor, m_pTransmitter, pos, change, m_EntityId, sources,
                                          destinations, [&](uint32_t fragment) {
                                              if (query) {
                                                  LogF(m_LogId, DDSLogType::Write, GUID_UNKNOWN,
                                                       "[MessageTransmitterUDP::MessageSend] DataFrag_L [5] "
                                                       "TopicName = %s SeqNum = %d FragNum = %d",
                                                       topic, seq, static_cast<int>(fragment));
                                              }
                                          });
    if (!sent) {
        LogF(m_LogId, DDSLogType::Info, GUID_UNKNOWN,
             "[DataMessageRequest_L::sendDataFragMessage] returnEndpoint Error and TopicName = %s", topic);
    }
    if (sent && query) {
        LogF(m_LogId, DDSLogType::Write | DDSLogType::AppendNewline, GUID_UNKNOWN,
             "[DataMessageRequest_L::sendDataFragMessage] [6] TopicName = %s SeqNum = %d", topic, seq);
    }
    m_pChange.reset();
    return 0;
}

} // namespace corvane
