#pragma once

#include <cstdint>

#include "core/RTPSTypes.h"

namespace corvane {

// The time that request due times are set from and compared with: a
// millisecond tick count as seconds and nanoseconds. The schedulers take one
// so that tests can drive time by hand; everything else uses System().
class RequestClock {
public:
    virtual ~RequestClock() = default;
    // Called from any thread.
    virtual Time_t Now() = 0;

    // The monotonic millisecond clock of the platform.
    static RequestClock* System();
};

// ms as {ms / 1000, (ms % 1000) * 1,000,000}.
Time_t MillisecondsToTime(uint64_t milliseconds);

} // namespace corvane
