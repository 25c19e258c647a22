#pragma once

#include <cstdint>
#include <string>

#include "core/RTPSTypes.h"

namespace corvane {

// What an RTPS writer needs of the DCPS data writer it serves. The DCPS
// writer implements it; the engine is tested with fakes.
class DataWriterHook {
public:
    virtual ~DataWriterHook() = default;

    // The durability kind of the writer's current QoS (1: transient local).
    virtual int32_t GetDurabilityKind() = 0;
    virtual std::string GetTopicName() = 0;
    // The participant log id.
    virtual int32_t GetLogId() = 0;
};

} // namespace corvane
