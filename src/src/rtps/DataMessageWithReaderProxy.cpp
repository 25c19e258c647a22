#include "rtps/DataMessageWithReaderProxy.h"

#include <list>
#include <memory>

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

DataMessageWithReaderProxy::DataMessageWithReaderProxy(const EntityId_t& writerId, const GUID_t& remoteReader,
                                                       MessageProcessor* processor, MessageTransmitter* transmitter,
                                                       EndpointRegistry* registry, const Time_t& startTime,
                                                       const Time_t& endTime)
    : Request(writerId, processor, transmitter, registry, startTime, endTime, KIND_NAME),
      m_RemoteReaderGuid(remoteReader)
{
}

namespace {

// Whether sn has left the history for good, rather than being checked out:
// only the oldest changes ever leave a writer's history.
bool HasLeftHistory(HistoryCache* history, const SequenceNumber_t& sn)
{
    const SequenceNumber_t oldest = history->GetSeqNumMin();
    return oldest == SEQUENCENUMBER_UNKNOWN || sn < oldest;
}

} // namespace

// Resends, to the one reader, every change it asked for again. A change
// that went (or went a moment ago, within the resend spacing) has its
// request answered: a later pass does not send it again unless a later
// ACKNACK asks for it. One held back by a full socket stays requested.
int32_t DataMessageWithReaderProxy::Execute()
{
    const char* topic = m_TopicName.c_str();
    if (UseDDSLog(m_LogId)) {
        LogF(m_LogId, DDSLogType::Write, GUID_UNKNOWN, "[DataMessageWithReaderProxy::Execute] [1] TopicName = %s ",
             topic);
    }
    EndpointCheckout checkout(m_pProcessor, m_pRegistry, m_EntityId);
    auto* writer = dynamic_cast<StatefulWriter*>(checkout.get());
    if (writer == nullptr) {
        LogF(m_LogId, DDSLogType::Info, GUID_UNKNOWN,
             "[DataMessageWithReaderProxy::Execute] isEndpointExist Error and TopicName = %s", topic);
        return 1;
    }
    return Resend(*writer);
}

bool DataMessageWithReaderProxy::TryFromWriter(StatefulWriter& writer)
{
    return TryWithoutWaiting([&] { Resend(writer); }) && !m_bStoppedShort;
}

int32_t DataMessageWithReaderProxy::Resend(StatefulWriter& writer)
{
    const char* topic = m_TopicName.c_str();
    const bool progress = UseDDSLog(m_LogId);
    const bool query = IsQueryTopic(m_LogId, m_TopicName);
    // Discovery may have removed the reader since the ACKNACK.
    std::shared_ptr<ReaderProxy> proxy = writer.findMatchedReader(m_RemoteReaderGuid);
    HistoryCache* history = writer.getHistoryCache();
    if (!proxy || history == nullptr) {
        return 0;
    }
    std::list<Locator_t> sources = writer.getUnicastLocatorList();
    std::list<Locator_t> destinations = proxy->getUnicastLocatorList();
    const uint32_t fragmentSize = FragmentSizeOf(m_pProcessor);

    for (const ChangeForReader& requested : proxy->requested_changes()) {
        const SequenceNumber_t sn = requested.sequenceNumber;
        if (sn < m_ResumeFrom) {
            continue;
        }
        const int seq = static_cast<int>(sn.low);
        HeldChange held(history, sn);
        _CACHE_CHANGE* change = held.get();
        if (change == nullptr) {
            // An entry whose change is gone would keep the reader's
            // heartbeat range from ever moving on.
            if (HasLeftHistory(history, sn)) {
                proxy->removeChange(sn);
                m_bCalledForHeartbeat = true;
            }
            continue;
        }
        if (sendsWithoutWaiting() && IsFragmented(change->dataLength, fragmentSize)) {
            m_ResumeFrom = sn;
            m_bStoppedShort = true;
            return 0;
        }
        uint32_t pos = 0;
        if (m_pProcessor->EncapsulateMessageHeader(pos) == nullptr) {
            LogF(m_LogId, DDSLogType::Info, GUID_UNKNOWN,
                 "[DataMessageWithReaderProxy::Execute] EncapsulateMessageHeader Error and TopicName = %s", topic);
            return 0;
        }
        if (m_pProcessor->EncapsulateINFODSTMessage(pos, m_RemoteReaderGuid.prefix) == nullptr) {
            LogF(m_LogId, DDSLogType::Info, GUID_UNKNOWN,
                 "[DataMessageWithReaderProxy::Execute] EncapsulateINFODSTMessage Error and TopicName = %s", topic);
            return 0;
        }

        if (!IsFragmented(change->dataLength, fragmentSize)) {
            // Sent again a moment ago: the reader asks again if it lost it.
            if (!writer.claimFragmentResend(*proxy, sn, 1, 1)) {
                proxy->requestAnswered(sn);
                continue;
            }
            char* message = m_pProcessor->EncapsulateDATAMessage(pos, change->pDatavalue, change->dataLength, sn,
                                                                 change->inlineQos, m_EntityId);
            if (message != nullptr) {
                message = m_pProcessor->modifyDataReaderId(m_RemoteReaderGuid.entityId);
            }
            if (message == nullptr) {
                LogF(m_LogId, DDSLogType::Info, GUID_UNKNOWN,
                     "[DataMessageWithReaderProxy::sendDataMessage] EncapsulateDATAMessage Error and TopicName = %s",
                     topic);
                continue;
            }
            if (!Transmit(sources, destinations, message, pos)) {
                proxy->unclaimFragmentResend(sn, 1);
                m_ResumeFrom = sn;
                m_bStoppedShort = true;
                return 0;
            }
            proxy->requestAnswered(sn);
            m_bCalledForHeartbeat = true;
            if (query) {
                LogF(m_LogId, DDSLogType::Write | DDSLogType::AppendNewline, GUID_UNKNOWN,
                     "[MessageTransmitterUDP::MessageSend] DataProxy [5] TopicName = %s SeqNum = %d", topic, seq);
            }
            continue;
        }

        // No pause between fragments: this runs under the send lock, and a
        // pause would hold up every other send of the participant.
        const bool sent = SendChangeFragments(m_pProcessor, m_pTransmitter, pos, *change, m_EntityId, sources,
                                              destinations, [&](uint32_t fragment) {
                                                  if (progress) {
                                                      LogF(m_LogId, DDSLogType::Write, GUID_UNKNOWN,
                                                           "[MessageTransmitterUDP::MessageSend] DataFragProxy [5] "
                                                           "TopicName = %s SeqNum = %d FragNum = %d",
                                                           topic, seq, static_cast<int>(fragment));
                                                  }
                                              },
                                              [&](uint32_t fragment) {
                                                  const bool claimed = writer.claimFragmentResend(
                                                      *proxy, sn, fragment, FragmentCount(change->dataLength, fragmentSize));
                                                  m_bCalledForHeartbeat = m_bCalledForHeartbeat || claimed;
                                                  return claimed;
                                              });
        if (!sent) {
            LogF(m_LogId, DDSLogType::Info, GUID_UNKNOWN,
                 "[DataMessageWithReaderProxy::Execute] EncapsulateDATAFragMessage Error and TopicName = %s", topic);
        } else {
            proxy->requestAnswered(sn);
        }
        if (sent && query) {
            LogF(m_LogId, DDSLogType::Write | DDSLogType::AppendNewline, GUID_UNKNOWN,
                 "[DataMessageRequest::sendDataFragMessage] [6] TopicName = %s SeqNum = %d", topic, seq);
        }
    }
    return 0;
}

} // namespace corvane
