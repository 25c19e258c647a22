#include "rtps/NackFragMessageRequest.h"

namespace corvane {

NackFragMessageRequest::NackFragMessageRequest(const EntityId_t& readerId, const GUID_t& remoteWriter,
                                               const SequenceNumber_t& writerSN, const FragmentNumberSet& fragments,
                                               MessageProcessor* processor, MessageTransmitter* transmitter,
                                               EndpointRegistry* registry, const Time_t& startTime,
                                               const Time_t& endTime)
    : Request(readerId, processor, transmitter, registry, startTime, endTime, KIND_NAME),
      m_RemoteWriterGuid(remoteWriter),
      m_WriterSN(writerSN),
      m_FragmentNumberSet(fragments)
{
}

// Not sent yet: the encoding and sending of this kind come with its send
// path. Until then the request reports a failure and sends nothing.
int32_t NackFragMessageRequest::Execute()
{
    return 1;
}

} // namespace corvane
