#pragma once

#include <memory>

#include "core/CacheChange.h"
#include "rtps/Request.h"

namespace corvane {

// A stateless writer's new change to every reader locator. The request owns
// the change: Execute drops it after sending, the destructor if Execute did
// not run.
class DataMessageRequest_L : public Request {
public:
    static constexpr const char* KIND_NAME = "Data_L";

    DataMessageRequest_L(const EntityId_t& writerId, _CACHE_CHANGE* change, MessageProcessor* processor,
                         MessageTransmitter* transmitter, EndpointRegistry* registry, const Time_t& startTime,
                         const Time_t& endTime);

    int32_t Execute() override;

    _CACHE_CHANGE* getChange() const { return m_pChange.get(); }

protected:
    std::unique_ptr<_CACHE_CHANGE> m_pChange;
};

} // namespace corvane
