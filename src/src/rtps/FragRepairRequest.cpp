#include "rtps/FragRepairRequest.h"

namespace corvane {

FragRepairRequest::FragRepairRequest(const EntityId_t& writerId, const GUID_t& remoteReader,
                                     const SequenceNumber_t& writerSN, const FragmentNumberSet& fragments,
                                     MessageProcessor* processor, MessageTransmitter* transmitter,
                                     EndpointRegistry* registry, const Time_t& startTime, const Time_t& endTime)
    : Request(writerId, processor, transmitter, registry, startTime, endTime, KIND_NAME),
      m_RemoteReaderGuid(remoteReader),
      m_WriterSN(writerSN),
      m_FragmentNumberSet(fragments)
{
}

// Not sent yet: the encoding and sending of this kind come with its send
// path. Until then the request reports a failure and sends nothing.
int32_t FragRepairRequest::Execute()
{
    return 1;
}

} // namespace corvane
