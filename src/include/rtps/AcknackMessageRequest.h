#pragma once

#include "rtps/Request.h"

namespace corvane {

// A reader's ACKNACK to one remote writer.
class AcknackMessageRequest : public Request {
public:
    static constexpr const char* KIND_NAME = "Acknack";

    AcknackMessageRequest(const EntityId_t& readerId, const GUID_t& remoteWriter, const SequenceNumberSet& set,
                          MessageProcessor* processor, MessageTransmitter* transmitter, EndpointRegistry* registry,
                          const Time_t& startTime, const Time_t& endTime);

    int32_t Execute() override;

    const GUID_t& getRemoteWriterGuid() const { return m_RemoteWriterGuid; }
    const SequenceNumberSet& getSequenceNumberSet() const { return m_SequenceNumberSet; }

protected:
    const GUID_t m_RemoteWriterGuid;
    const SequenceNumberSet m_SequenceNumberSet;
};

} // namespace corvane
