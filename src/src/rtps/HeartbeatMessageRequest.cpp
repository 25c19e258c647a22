/*
 * Builds and sends HEARTBEAT datagrams from a stateful writer to its matched reliable readers,
 * either as a scheduled request or for a caller that already holds the writer. An empty reader set
 * stands for every matched reader, and a non-empty one narrows the announcement to those readers.
 * Execute checks the writer out of the registry and sends. On the dispatch thread with a hand-over
 * scheduler set, it instead tries once without waiting and queues whatever could not go as a new
 * request, due now. Send builds each datagram in the processor one reader at a time and records in
 * m_LeftOver the readers that a failed transmit left behind.
 */
#include "rtps/HeartbeatMessageRequest.h"
#include "platform/Console.h"

#include <cstdio>
#include <list>
#include <new>

#include "log/DDSLogType.h"
#include "log/LogFormat.h"
#include "messaging/MessageProcessor.h"
#include "messaging/MessageTransmitter.h"
#include "rtps/EndpointCheckout.h"
#include "rtps/RequestScheduler.h"
#include "rtps/StatefulWriter.h"
#include "rtps/WriterLog.h"

namespace corvane {

HeartbeatMessageRequest::HeartbeatMessageRequest(const EntityId_t& writerId, const RemoteGuidSet& readers,
                                                 MessageProcessor* processor, MessageTransmitter* transmitter,
                                                 EndpointRegistry* registry, const Time_t& startTime,
                                                 const Time_t& endTime)
    : Request(writerId, processor, transmitter, registry, startTime, endTime, KIND_NAME),
      m_Readers(readers)
{
}

// With the flag set, Send passes over each reader whose follow-up the writer does not find due
// now.
void HeartbeatMessageRequest::markFollowUp()
{
    m_bFollowUp = true;
}

// Merges another request's readers while keeping empty as every reader: an empty set here stays
// empty, an empty argument widens this one to empty, and otherwise the two are united. Example:
// {A} plus {B} gives {A, B}, and {A} plus {} gives {}.
void HeartbeatMessageRequest::addReaders(const RemoteGuidSet& readers)
{
    if (m_Readers.empty()) {
        return;
    }
    if (readers.empty()) {
        m_Readers.clear();
        return;
    }
    m_Readers.insert(readers.begin(), readers.end());
}

// One datagram (header, INFO_DST, HEARTBEAT) per reliable reader that still
// has changes to acknowledge or is owed an answer.
int32_t HeartbeatMessageRequest::Execute()
{
    const char* topic = m_TopicName.c_str();
    CheckTopicName();
    // Returns 1 without sending when there is no registry or the registry no longer holds this
    // writer.
    if (m_pRegistry == nullptr || !m_pRegistry->isEndpointExist(m_EntityId)) {
        LogF(m_LogId, DDSLogType::Info, GUID_UNKNOWN,
             "[HeartbeatMessageRequest::Execute] isEndpointExist Error and TopicName = %s", topic);
        return 1;
    }
    const bool progress = UseDDSLog(m_LogId);
    if (progress) {
        LogF(m_LogId, DDSLogType::Write, GUID_UNKNOWN, "[HeartbeatMessageRequest::Execute] HB [1] TopicName = %s ",
             topic);
    }
    // The no-wait path is taken only on the dispatch thread with a hand-over scheduler; otherwise
    // the writer is held through an EndpointCheckout for the whole send.
    if (m_pHandOver != nullptr && MessageProcessor::OnDispatchThread()) {
        return ExecuteWithoutWaiting(progress);
    }
    EndpointCheckout checkout(m_pProcessor, m_pRegistry, m_EntityId);
    // Only a StatefulWriter has reader proxies to announce to, so an endpoint of any other kind
    // ends the request with 1.
    auto* writer = dynamic_cast<StatefulWriter*>(checkout.get());
    if (writer == nullptr) {
        LogF(m_LogId, DDSLogType::Info, GUID_UNKNOWN,
             "[HeartbeatMessageRequest::Execute] isEndpointExist Error and TopicName = %s", topic);
        return 1;
    }
    return Send(*writer, progress);
}

int32_t HeartbeatMessageRequest::ExecuteFromWriter(StatefulWriter& writer)
{
    CheckTopicName();
    const bool progress = UseDDSLog(m_LogId);
    if (progress) {
        LogF(m_LogId, DDSLogType::Write, GUID_UNKNOWN, "[HeartbeatMessageRequest::Execute] HB [1] TopicName = %s ",
             m_TopicName.c_str());
    }
    if (m_pProcessor == nullptr) {
        return 1;
    }
    // The caller already holds the writer, so only the send lock is taken, and it is held while
    // sendLock stays in scope, through Send.
    SendLockHold sendLock(m_pProcessor);
    return Send(writer, progress);
}

// The periodic timer serves every writer of the participant: one tick that
// waited for the send lock while a long send holds it, for a writer that
// the send thread has checked out, or for room in a socket, would hold back
// every other writer's heartbeat. What does not go at once goes from the send
// thread, to the readers that did not get it. The try runs on a request of
// its own, as a run without waiting leaves its marks on the request.
int32_t HeartbeatMessageRequest::ExecuteWithoutWaiting(bool progress)
{
    // The one-shot request is never queued, so its times are zero; its own m_LeftOver keeps this
    // request's state untouched.
    const Time_t zero{0, 0};
    HeartbeatMessageRequest once(m_EntityId, m_Readers, m_pProcessor, m_pTransmitter, m_pRegistry, zero, zero);
    once.setTopicInfo(m_LogId, m_TopicName);
    bool ran = false;
    const bool sent = once.TryWithoutWaiting([&] {
        // A null endpoint, or one that is not a StatefulWriter, leaves ran false; any endpoint
        // that was taken is given back whether it was used or not.
        Endpoint* endpoint = m_pRegistry->tryTakeEndpoint(m_EntityId);
        auto* writer = dynamic_cast<StatefulWriter*>(endpoint);
        // Behind the changes the writer handed to the send thread.
        if (writer != nullptr && !writer->hasHandedOver()) {
            ran = true;
            once.Send(*writer, progress);
        }
        if (endpoint != nullptr) {
            m_pRegistry->returnEndpoint(endpoint);
        }
    });
    // The request is done only when the try got through and the send actually ran; otherwise the
    // rest goes to the hand-over scheduler, due now.
    if (sent && ran) {
        return 0;
    }
    const Time_t now = m_pHandOver->Now();
    // After a run, the rest is the reader the transmit failed at plus the readers after it;
    // without a run, it is every reader this request named. Example: readers A, B, C with the
    // transmit failing at B give a rest of {B, C}.
    auto* rest = new (std::nothrow) HeartbeatMessageRequest(m_EntityId, ran ? once.m_LeftOver : m_Readers,
                                                            m_pProcessor, m_pTransmitter, m_pRegistry, now, now);
    if (rest == nullptr) {
        // The next tick announces again.
        return 1;
    }
    rest->setTopicInfo(m_LogId, m_TopicName);
    m_pHandOver->RequestAdd(rest);
    return 0;
}

// This is the same no-wait try for a caller that holds the writer; it returns whether the try got
// through and queues nothing for later.
bool HeartbeatMessageRequest::TryFromWriter(StatefulWriter& writer)
{
    CheckTopicName();
    return TryWithoutWaiting([&] { Send(writer, UseDDSLog(m_LogId)); });
}

void HeartbeatMessageRequest::CheckTopicName() const
{
    // This only warns: an empty topic name does not stop the send.
    if (m_TopicName.empty()) {
        ConsolePrint("Get TopicName error\n");
    }
}

int32_t HeartbeatMessageRequest::Send(StatefulWriter& writer, bool progress)
{
    const char* topic = m_TopicName.c_str();
    // An empty m_Readers asks the writer for every matched reader; otherwise it asks for the
    // matched readers among m_Readers.
    const StatefulWriter::ReaderProxyMap readers =
        m_Readers.empty() ? writer.getMatchedReaderList() : writer.getMatchedReaders(m_Readers);
    std::list<Locator_t> sources = writer.getUnicastLocatorList();

    for (const auto& entry : readers) {
        ReaderProxy& proxy = *entry.second;
        // Best-effort readers never get a heartbeat, and in follow-up mode a reader is skipped
        // unless its follow-up is due now.
        if (!proxy.isReliable() || (m_bFollowUp && !writer.followUpDueNow(proxy))) {
            continue;
        }
        SequenceNumber_t firstSN;
        SequenceNumber_t lastSN;
        bool final = false;
        // heartbeatRange yields the sequence range and the final flag, or returns false when this
        // reader has nothing to be announced.
        if (!proxy.heartbeatRange(firstSN, lastSN, final)) {
            continue;
        }
        const GUID_t readerGuid = proxy.getGuid();
        uint32_t pos = 0;
        // pos accumulates the datagram length across the encapsulations that follow; any failure
        // ends the whole pass with 1, and the readers not yet served are not recorded in
        // m_LeftOver.
        if (m_pProcessor->EncapsulateMessageHeader(pos) == nullptr) {
            LogF(m_LogId, DDSLogType::Info, GUID_UNKNOWN,
                 "[HeartbeatMessageRequest::Execute] EncapsulateMessageHeader error");
            return 1;
        }
        if (m_pProcessor->EncapsulateINFODSTMessage(pos, readerGuid.prefix) == nullptr) {
            LogF(m_LogId, DDSLogType::Info, GUID_UNKNOWN,
                 "[HeartbeatMessageRequest::Execute] EncapsulateINFODSTMessage  Error");
            return 1;
        }
        if (m_pProcessor->EncapsulateHeartBeatMessage(pos, m_EntityId, firstSN, lastSN, writer.nextHeartbeatCount(),
                                                      final) == nullptr) {
            LogF(m_LogId, DDSLogType::Info, GUID_UNKNOWN,
                 "[HeartbeatMessageRequest::Execute] EncapsulateHeartBeatMessage Error");
            return 1;
        }
        // Writes the reader's entity id into the heartbeat just built and yields the datagram,
        // which is pos bytes long.
        char* message = m_pProcessor->modifyHeartBeatReaderId(readerGuid.entityId);
        if (message == nullptr) {
            LogF(m_LogId, DDSLogType::Info, GUID_UNKNOWN,
                 "[HeartbeatMessageRequest::Execute] modifyHeartBeatReaderId Error");
            return 1;
        }
        std::list<Locator_t> destinations = proxy.getUnicastLocatorList();
        // A failed transmit stops the pass but still returns 0: this reader and every reader after
        // it in map order go to m_LeftOver for a later try.
        if (!Transmit(sources, destinations, message, pos)) {
            for (auto rest = readers.find(entry.first); rest != readers.end(); ++rest) {
                m_LeftOver.insert(m_LeftOver.end(), rest->first);
            }
            return 0;
        }
        // Only a datagram that went out is recorded on the proxy, together with its final flag.
        writer.heartbeatWent(proxy, final, !final);
        if (progress) {
            LogF(m_LogId, DDSLogType::Write, GUID_UNKNOWN, "[MessageTransmitterUDP::MessageSend] HB [3] TopicName = %s",
                 topic);
        }
    }
    if (progress) {
        LogF(m_LogId, DDSLogType::Write | DDSLogType::AppendNewline, GUID_UNKNOWN,
             "[HeartbeatMessageRequest::Execute] HB [4] TopicName = %s", topic);
    }
    return 0;
}

} // namespace corvane
