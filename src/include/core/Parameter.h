#pragma once

#include <cstdint>

#include "core/Export.h"
#include "core/Octet.h"

namespace corvane {

// Ends every parameter list on the wire.
inline constexpr int16_t PID_SENTINEL = 1;

// One inline-QoS or parameter-list item; values longer than 128 octets cannot
// be held.
struct CORVANE_API Parameter {
    int16_t parameterId = 0;
    int16_t length = 0;
    octet value[128] = {};
};

static_assert(sizeof(Parameter) == 132, "Parameter must be 132 octets");

} // namespace corvane
