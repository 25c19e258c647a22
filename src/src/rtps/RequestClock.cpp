#include "rtps/RequestClock.h"

#include "platform/Clock.h"

namespace corvane {

namespace {

// The 64-bit tick count: the 32-bit one wraps after 49.7 days, and a due time
// set just before the wrap would then stay in the future for another 49 days.
class MonotonicRequestClock : public RequestClock {
public:
    Time_t Now() override { return MillisecondsToTime(MonotonicMs()); }
};

} // namespace

RequestClock* RequestClock::System()
{
    static MonotonicRequestClock clock;
    return &clock;
}

Time_t MillisecondsToTime(uint64_t milliseconds)
{
    return Time_t{static_cast<int32_t>(milliseconds / 1000),
                  static_cast<uint32_t>(milliseconds % 1000) * 1000000u};
}

} // namespace corvane
