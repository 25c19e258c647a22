#include "rtps/Request.h"

#include <utility>

#include "messaging/MessageProcessor.h"
#include "messaging/DatagramBatch.h"
#include "messaging/MessageTransmitter.h"
#include "rtps/EndpointCheckout.h"

namespace corvane {

Request::Request(const EntityId_t& entityId, MessageProcessor* processor, MessageTransmitter* transmitter,
                 EndpointRegistry* registry, const Time_t& startTime, const Time_t& endTime, std::string kindName)
    : m_StartTime(startTime),
      m_EndTime(endTime),
      m_KindName(std::move(kindName)),
      m_EntityId(entityId),
      m_pProcessor(processor),
      m_pTransmitter(transmitter),
      m_pRegistry(registry)
{
}

Request::~Request() = default;

int32_t Request::setTopicInfo(int32_t logId, const std::string& topicName)
{
    m_LogId = logId;
    m_TopicName = topicName;
    return 0;
}

bool Request::TryWithoutWaiting(const std::function<void()>& send)
{
    SendLockTry sendLock(m_pProcessor);
    if (!sendLock) {
        return false;
    }
    m_bWithoutWait = true;
    send();
    return !m_bHeldBack;
}

bool Request::Transmit(const std::list<Locator_t>& sources, const std::list<Locator_t>& destinations, char* data,
                       uint32_t length)
{
    return Transmit(sources, destinations, DatagramPieces::Whole(data, length));
}

bool Request::Transmit(const std::list<Locator_t>& sources, const std::list<Locator_t>& destinations,
                       const DatagramPieces& pieces)
{
    if (m_bHeldBack || m_pTransmitter == nullptr) {
        return !m_bHeldBack;
    }
    const int32_t sent = m_pTransmitter->MessageSendPieces(sources, destinations, pieces, m_bWithoutWait);
    m_bHeldBack = m_bWithoutWait && sent == MessageTransmitter::SEND_WOULD_BLOCK;
    return !m_bHeldBack;
}

bool Request::Transmit(const std::list<Locator_t>& sources, const std::list<Locator_t>& destinations,
                       const DatagramBatch& batch, uint32_t& sent)
{
    if (m_bHeldBack || m_pTransmitter == nullptr) {
        sent = m_bHeldBack ? 0 : batch.Size();
        return !m_bHeldBack;
    }
    const int32_t result = m_pTransmitter->MessageSendBatch(sources, destinations, batch, m_bWithoutWait, &sent);
    m_bHeldBack = m_bWithoutWait && result == MessageTransmitter::SEND_WOULD_BLOCK;
    return !m_bHeldBack;
}

} // namespace corvane
