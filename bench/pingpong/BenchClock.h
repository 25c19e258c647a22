#pragma once

#include <chrono>
#include <cstdint>

namespace bench {

// Nanoseconds of the monotonic clock, which every process of the machine
// shares: the receiver's time of the last sample and the sender's time of the
// first can be subtracted.
inline int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace bench
