#include "rtps/DataMessageWithReaderProxy.h"

namespace corvane {

DataMessageWithReaderProxy::DataMessageWithReaderProxy(const EntityId_t& writerId, const GUID_t& remoteReader,
                                                       MessageProcessor* processor, MessageTransmitter* transmitter,
                                                       EndpointRegistry* registry, const Time_t& startTime,
                                                       const Time_t& endTime)
    : Request(writerId, processor, transmitter, registry, startTime, endTime, KIND_NAME),
      m_RemoteReaderGuid(remoteReader)
{
}

// Not sent yet: the encoding and sending of this kind come with its send
// path. Until then the request reports a failure and sends nothing.
int32_t DataMessageWithReaderProxy::Execute()
{
    return 1;
}

} // namespace corvane
