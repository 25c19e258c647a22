#pragma once

#include "rtps/Request.h"

namespace corvane {

// A stateful writer's resend of every change one reader asked for again.
class DataMessageWithReaderProxy : public Request {
public:
    static constexpr const char* KIND_NAME = "DataMessageWithReaderProxy";

    DataMessageWithReaderProxy(const EntityId_t& writerId, const GUID_t& remoteReader, MessageProcessor* processor,
                               MessageTransmitter* transmitter, EndpointRegistry* registry, const Time_t& startTime,
                               const Time_t& endTime);

    int32_t Execute() override;

    const GUID_t& getRemoteReaderGuid() const { return m_RemoteReaderGuid; }

protected:
    const GUID_t m_RemoteReaderGuid;
};

} // namespace corvane
