#pragma once

#include "rtps/Request.h"

namespace corvane {

struct _CACHE_CHANGE;

// A stateful writer's new change to the matched readers named at the send.
// The change stays the writer history's.
class DataMessageRequest : public Request {
public:
    static constexpr const char* KIND_NAME = "Data";

    DataMessageRequest(const EntityId_t& writerId, const RemoteGuidSet& readers, _CACHE_CHANGE* change,
                       MessageProcessor* processor, MessageTransmitter* transmitter, EndpointRegistry* registry,
                       const Time_t& startTime, const Time_t& endTime);

    int32_t Execute() override;

    const RemoteGuidSet& getReaders() const { return m_Readers; }
    _CACHE_CHANGE* getChange() const { return m_pChange; }

protected:
    const RemoteGuidSet m_Readers;
    _CACHE_CHANGE* const m_pChange;
};

} // namespace corvane
