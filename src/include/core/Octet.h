#pragma once

#include <cstdint>

namespace corvane {

typedef uint8_t octet;

} // namespace corvane
