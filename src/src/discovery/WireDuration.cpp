#include "discovery/WireDuration.h"

namespace corvane {

namespace {

constexpr uint64_t NANOSECONDS_PER_SECOND = 1000000000u;
constexpr uint32_t LARGEST_NANOSECONDS = NANOSECONDS_PER_SECOND - 1;

bool IsInfinite(int32_t sec, uint32_t subsecond)
{
    return sec == DURATION_INFINITE.sec && subsecond == DURATION_INFINITE.nanosec;
}

} // namespace

WireDuration ToWireDuration(const Time_t& duration)
{
    if (IsInfinite(duration.sec, duration.nanosec)) {
        return WireDuration{DURATION_INFINITE.sec, DURATION_INFINITE.nanosec};
    }
    const uint64_t nanosec = duration.nanosec < LARGEST_NANOSECONDS ? duration.nanosec : LARGEST_NANOSECONDS;
    // Below 2^30 times 2^32: no overflow, and under 2^32 once divided.
    const uint64_t fraction = ((nanosec << 32) + NANOSECONDS_PER_SECOND - 1) / NANOSECONDS_PER_SECOND;
    return WireDuration{duration.sec, static_cast<uint32_t>(fraction)};
}

Time_t FromWireDuration(const WireDuration& wire)
{
    if (IsInfinite(wire.sec, wire.fraction)) {
        return DURATION_INFINITE;
    }
    const uint64_t nanosec = (uint64_t{wire.fraction} * NANOSECONDS_PER_SECOND) >> 32;
    return Time_t{wire.sec, static_cast<uint32_t>(nanosec)};
}

} // namespace corvane
