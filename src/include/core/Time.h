#pragma once

#include <cstdint>

#include "core/Export.h"

namespace corvane {

// Points in time and durations alike. No constructor: a Time_t holds what it
// is given.
struct CORVANE_API Time_t {
    int32_t sec;
    uint32_t nanosec;
};

static_assert(sizeof(Time_t) == 8, "Time_t must be 8 octets");

inline constexpr Time_t DURATION_INFINITE = {0x7FFFFFFF, 0xFFFFFFFFu};
inline constexpr Time_t DURATION_ZERO = {0, 0};

// Carries at most once and treats DURATION_INFINITE like any other value, so
// callers test for the infinite duration first. Both words wrap in 32 bits.
constexpr Time_t operator+(const Time_t& a, const Time_t& b)
{
    uint32_t nanosec = a.nanosec + b.nanosec;
    uint32_t sec = static_cast<uint32_t>(a.sec);
    if (nanosec >= 1000000000u) {
        sec += 1u;
        nanosec -= 1000000000u;
    }
    sec += static_cast<uint32_t>(b.sec);
    return Time_t{static_cast<int32_t>(sec), nanosec};
}

constexpr bool operator<(const Time_t& a, const Time_t& b)
{
    return a.sec < b.sec || (a.sec == b.sec && a.nanosec < b.nanosec);
}
constexpr bool operator>(const Time_t& a, const Time_t& b)
{
    return b < a;
}
constexpr bool operator<=(const Time_t& a, const Time_t& b)
{
    return !(b < a);
}
constexpr bool operator!=(const Time_t& a, const Time_t& b)
{
    return a.sec != b.sec || a.nanosec != b.nanosec;
}

} // namespace corvane
