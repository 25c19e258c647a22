#include "rtps/AcknackMessageRequest.h"

#include <vector>

#include "log/DDSLogType.h"
#include "log/LogFormat.h"
#include "messaging/MessageProcessor.h"
#include "messaging/MessageTransmitter.h"
#include "rtps/DataFragment.h"
#include "rtps/EndpointCheckout.h"
#include "rtps/ImmeditRequestScheduler.h"
#include "rtps/StatefulReader.h"
#include "rtps/WriterLog.h"
#include "rtps/WriterProxy.h"

namespace corvane {

AcknackMessageRequest::AcknackMessageRequest(const EntityId_t& readerId, const GUID_t& remoteWriter,
                                             const SequenceNumberSet& set, MessageProcessor* processor,
                                             MessageTransmitter* transmitter, EndpointRegistry* registry,
                                             const Time_t& startTime, const Time_t& endTime)
    : Request(readerId, processor, transmitter, registry, startTime, endTime, KIND_NAME),
      m_RemoteWriterGuid(remoteWriter),
      m_SequenceNumberSet(set)
{
}

size_t AcknackMessageRequest::NackFragsPerAnswer(uint32_t messageLimit)
{
    constexpr uint32_t rest = MessageProcessor::MESSAGE_HEADER_LENGTH + MessageProcessor::INFO_DST_LENGTH +
                              MessageProcessor::LARGEST_ACKNACK_LENGTH;
    const uint32_t fits = messageLimit > rest ? (messageLimit - rest) / MessageProcessor::LARGEST_NACK_FRAG_LENGTH : 0;
    return fits > 0 ? fits : 1;
}

int32_t AcknackMessageRequest::Execute()
{
    const char* topic = m_TopicName.c_str();
    if (m_pRegistry == nullptr || m_pProcessor == nullptr || !m_pRegistry->isEndpointExist(m_EntityId)) {
        LogF(m_LogId, DDSLogType::Info, GUID_UNKNOWN,
             "[AcknackMessageRequest::Execute] isEndpointExist Error and EntityId_t = %s", topic);
        return 1;
    }
    if (UseDDSLog(m_LogId)) {
        LogF(m_LogId, DDSLogType::Write, GUID_UNKNOWN, "[AcknackMessageRequest::Execute] SendAckNack [1] TopicName = %s ",
             topic);
    }
    EndpointCheckout checkout(m_pProcessor, m_pRegistry, m_EntityId);
    StatefulReader* reader = dynamic_cast<StatefulReader*>(checkout.get());
    if (reader == nullptr) {
        // Deleted since the test above.
        LogF(m_LogId, DDSLogType::Info, GUID_UNKNOWN,
             "[AcknackMessageRequest::Execute] isEndpointExist Error and EntityId_t = %s", topic);
        return 1;
    }
    return Send(*reader);
}

bool AcknackMessageRequest::TryFromReader(StatefulReader& reader)
{
    return TryWithoutWaiting([&] { Send(reader); });
}

int32_t AcknackMessageRequest::Send(StatefulReader& reader)
{
    const char* topic = m_TopicName.c_str();
    WriterProxy* proxy = reader.matched_writer_lookup(m_RemoteWriterGuid);
    if (proxy == nullptr) {
        LogF(m_LogId, DDSLogType::Info, m_RemoteWriterGuid,
             "[AcknackMessageRequest::Execute]  NULL == pWriterProxy TopicName =%s", topic);
        return 0;
    }
    if (m_FromState && m_Ticket != ANSWER_AT_ONCE && !proxy->answerCurrent(m_Ticket)) {
        // A sooner answer went in its place.
        return 0;
    }
    const GUID_t writer = proxy->getGuid();
    SequenceNumberSet set = m_SequenceNumberSet;
    std::vector<WriterProxy::FragmentRequest> fragmentRequests;
    const ImmeditRequestScheduler* immediate = reader.getSchedulers().immediate;
    const bool fromState = m_FromState && immediate != nullptr;
    const Time_t now = fromState ? immediate->Now() : Time_t{0, 0};
    if (fromState) {
        set = SequenceNumberSet{};
        proxy->changeRequests(set, now);
        fragmentRequests = proxy->fragmentRequests(now, NackFragsPerAnswer(PackedMessageLimitOf(m_pProcessor)));
    }
    uint32_t pos = 0;
    char* message = m_pProcessor->EncapsulateMessageHeader(pos);
    if (message == nullptr) {
        LogF(m_LogId, DDSLogType::Info, GUID_UNKNOWN,
             "[AcknackMessageRequest::Execute] EncapsulateMessageHeader Error and TopicName = %s", topic);
        return 1;
    }
    message = m_pProcessor->EncapsulateINFODSTMessage(pos, writer.prefix);
    if (message == nullptr) {
        LogF(m_LogId, DDSLogType::Info, GUID_UNKNOWN,
             "[AcknackMessageRequest::Execute] EncapsulateINFODSTMessage Error and TopicName = %s", topic);
        return 1;
    }
    for (const WriterProxy::FragmentRequest& request : fragmentRequests) {
        message = m_pProcessor->EncapsulateNackFragMessage(pos, writer.entityId, reader.getEntityId(), request.sn,
                                                           request.fragments, proxy->nextNackFragCount());
        if (message == nullptr) {
            LogF(m_LogId, DDSLogType::Info, GUID_UNKNOWN,
                 "[AcknackMessageRequest::Execute] EncapsulateNackFragMessage Error and TopicName = %s", topic);
            return 1;
        }
    }
    // Final only when it asks for nothing: a repair of fragments is to bring
    // a HEARTBEAT behind it, as a resend does.
    const bool final = set.numBits == 0 && fragmentRequests.empty() && !m_WantsAnswer;
    message = m_pProcessor->EncapsulateAckNackMessage(pos, writer.entityId, reader.getEntityId(), set,
                                                      proxy->nextAckNackCount(), final);
    if (message == nullptr) {
        LogF(m_LogId, DDSLogType::Info, GUID_UNKNOWN,
             "[AcknackMessageRequest::Execute] EncapsulateAckNackMessage Error and TopicName = %s", topic);
        return 1;
    }
    std::list<Locator_t> sources = reader.getUnicastLocatorList();
    std::list<Locator_t> destinations = proxy->getUnicastLocatorList();
    if (!Transmit(sources, destinations, message, pos)) {
        return 0;
    }
    if (fromState) {
        proxy->requestsWent(set, fragmentRequests, now);
        proxy->answerGoes(now, set.numBits != 0 || !fragmentRequests.empty());
    }
    // The HEARTBEAT it asks for measures the round trip to the writer.
    if (m_WantsAnswer && immediate != nullptr) {
        proxy->noteHeartbeatAsked(immediate->Now());
    }
    if (UseDDSLog(m_LogId)) {
        LogF(m_LogId, DDSLogType::Write + DDSLogType::AppendNewline, GUID_UNKNOWN,
             "[MessageTransmitterUDP::MessageSend] SendAckNack [3]  Topic = %s BitmapBase = %d numBit = %d", topic,
             static_cast<int>(set.bitmapBase.low), static_cast<int>(set.numBits));
    }
    return 0;
}

} // namespace corvane
