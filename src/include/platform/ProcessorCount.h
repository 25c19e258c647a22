#pragma once

#include <cstdint>

namespace corvane {

// The processors this process may run on (its affinity mask, as taskset
// sets it), read once; at least 1.
uint32_t UsableProcessors();

} // namespace corvane
