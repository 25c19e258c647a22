#include "rtps/DataMessageRequest_L.h"

namespace corvane {

DataMessageRequest_L::DataMessageRequest_L(const EntityId_t& writerId, _CACHE_CHANGE* change,
                                           MessageProcessor* processor, MessageTransmitter* transmitter,
                                           EndpointRegistry* registry, const Time_t& startTime,
                                           const Time_t& endTime)
    : Request(writerId, processor, transmitter, registry, startTime, endTime, KIND_NAME),
      m_pChange(change)
{
}

// Not sent yet: the encoding and sending of this kind come with its send
// path. Until then the request reports a failure and sends nothing.
int32_t DataMessageRequest_L::Execute()
{
    return 1;
}

} // namespace corvane
