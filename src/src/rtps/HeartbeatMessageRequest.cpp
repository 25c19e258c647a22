#include "rtps/HeartbeatMessageRequest.h"

namespace corvane {

HeartbeatMessageRequest::HeartbeatMessageRequest(const EntityId_t& writerId, const RemoteGuidSet& readers,
                                                 MessageProcessor* processor, MessageTransmitter* transmitter,
                                                 EndpointRegistry* registry, const Time_t& startTime,
                                                 const Time_t& endTime)
    : Request(writerId, processor, transmitter, registry, startTime, endTime, KIND_NAME),
      m_Readers(readers)
{
}

// Not sent yet: the encoding and sending of this kind come with its send
// path. Until then the request reports a failure and sends nothing.
int32_t HeartbeatMessageRequest::Execute()
{
    return 1;
}

} // namespace corvane
