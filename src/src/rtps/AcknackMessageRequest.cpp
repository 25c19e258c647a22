#include "rtps/AcknackMessageRequest.h"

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

// Not sent yet: the encoding and sending of this kind come with its send
// path. Until then the request reports a failure and sends nothing.
int32_t AcknackMessageRequest::Execute()
{
    return 1;
}

} // namespace corvane
