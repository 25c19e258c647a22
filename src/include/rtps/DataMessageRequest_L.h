#pragma once

#include <memory>

#include "core/CacheChange.h"
#include "rtps/Request.h"

namespace corvane {

class StatelessWriter;

// A stateless writer's new change to every reader locator, sent by the
// writer's own DataSend on the writing thread. The request owns the change:
// Execute drops it after sending, the destructor if Execute did not run.
class DataMessageRequest_L : public Request {
public:
    static constexpr const char* KIND_NAME = "Data_L";

    DataMessageRequest_L(StatelessWriter* writer, _CACHE_CHANGE* change, MessageProcessor* processor,
                         MessageTransmitter* transmitter, EndpointRegistry* registry, const Time_t& startTime,
                         const Time_t& endTime);

    int32_t Execute() override;

    _CACHE_CHANGE* getChange() const { return m_pChange.get(); }

protected:
    StatelessWriter* const m_pWriter;
    std::unique_ptr<_CACHE_CHANGE> m_pChange;
};

} // namespace corvane
