#include "rtps/DataMessageRequest_L.h"

#include <utility>

#include "log/DDSLogType.h"
#include "log/LogFormat.h"
#include "messaging/MessageProcessor.h"
#include "rtps/BestEffortSendQueue.h"
#include "rtps/EndpointCheckout.h"
#include "rtps/StatelessWriter.h"

namespace corvane {

DataMessageRequest_L::DataMessageRequest_L(const EntityId_t& writerId, MessageProcessor* processor,
                                           MessageTransmitter* transmitter, EndpointRegistry* registry,
                                           const Time_t& startTime, const Time_t& endTime)
    : Request(writerId, processor, transmitter, registry, startTime, endTime, KIND_NAME)
{
}

DataMessageRequest_L::DataMessageRequest_L(const EntityId_t& writerId, std::unique_ptr<BestEffortSendQueue> handedOver,
                                           MessageProcessor* processor, MessageTransmitter* transmitter,
                                           EndpointRegistry* registry, const Time_t& startTime, const Time_t& endTime)
    : Request(writerId, processor, transmitter, registry, startTime, endTime, KIND_NAME),
      m_pHandedOver(std::move(handedOver))
{
}

DataMessageRequest_L::~DataMessageRequest_L() = default;

int32_t DataMessageRequest_L::Execute()
{
    if (m_pHandedOver) {
        m_pHandedOver->DrainFromSendThread();
        return 0;
    }
    EndpointCheckout checkout(m_pProcessor, m_pRegistry, m_EntityId);
    auto* writer = dynamic_cast<StatelessWriter*>(checkout.get());
    if (writer == nullptr) {
        LogF(m_LogId, DDSLogType::Info, GUID_UNKNOWN,
             "[DataMessageRequest_L::sendDataMessage] isEndpointExist Error and TopicName = %s", m_TopicName.c_str());
        return 1;
    }
    writer->DrainSendQueue();
    return 0;
}

} // namespace corvane
