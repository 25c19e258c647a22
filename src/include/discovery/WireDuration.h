#pragma once

#include <cstdint>

#include "core/Time.h"

namespace corvane {

// A Duration as a parameter list carries it: seconds, then a fraction of a
// second in units of 2^-32 s. The infinite duration is {0x7FFFFFFF,
// 0xFFFFFFFF} on both sides.
struct WireDuration {
    int32_t sec;
    uint32_t fraction;
};

// Rounds the fraction up, so that FromWireDuration gives back the very
// nanoseconds; a nanosecond field of a second or more counts as just under
// a second.
WireDuration ToWireDuration(const Time_t& duration);
// Whole nanoseconds, rounded down: never a second or more.
Time_t FromWireDuration(const WireDuration& wire);

} // namespace corvane
