#pragma once

#include "rtps/Request.h"

namespace corvane {

// A stateful writer's new change to the matched readers named at the send.
// The change stays the writer history's, which may drop it at any moment
// (the last reader gone, an acknowledgement, a keep-last eviction): the
// request holds only its number and checks it out of the history to send.
class DataMessageRequest : public Request {
public:
    static constexpr const char* KIND_NAME = "Data";

    DataMessageRequest(const EntityId_t& writerId, const RemoteGuidSet& readers, const SequenceNumber_t& sn,
                       MessageProcessor* processor, MessageTransmitter* transmitter, EndpointRegistry* registry,
                       const Time_t& startTime, const Time_t& endTime);

    int32_t Execute() override;

    const RemoteGuidSet& getReaders() const { return m_Readers; }
    const SequenceNumber_t& getSequenceNumber() const { return m_SequenceNumber; }
    // After Execute: whether the change went out in fragments.
    bool sentInFragments() const { return m_Fragmented; }

protected:
    const RemoteGuidSet m_Readers;
    const SequenceNumber_t m_SequenceNumber;
    bool m_Fragmented = false;
};

} // namespace corvane
