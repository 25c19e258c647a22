#include "rtps/DataMessageRequest.h"

namespace corvane {

DataMessageRequest::DataMessageRequest(const EntityId_t& writerId, const RemoteGuidSet& readers,
                                       _CACHE_CHANGE* change, MessageProcessor* processor,
                                       MessageTransmitter* transmitter, EndpointRegistry* registry,
                                       const Time_t& startTime, const Time_t& endTime)
    : Request(writerId, processor, transmitter, registry, startTime, endTime, KIND_NAME),
      m_Readers(readers),
      m_pChange(change)
{
}

// Not sent yet: the encoding and sending of this kind come with its send
// path. Until then the request reports a failure and sends nothing.
int32_t DataMessageRequest::Execute()
{
    return 1;
}

} // namespace corvane
