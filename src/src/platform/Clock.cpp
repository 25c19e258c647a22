/*
 * Reads the system clocks: monotonic milliseconds and nanoseconds for measuring intervals, the
 * wall clock broken into local calendar fields, and an absolute deadline some milliseconds ahead
 * on a chosen clock, the form that timed pthread and futex waits take.
 */
#include "platform/Clock.h"

namespace corvane {

uint64_t MonotonicMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

uint64_t MonotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

uint32_t TickCountMs()
{
    // Keeps only the low 32 bits, so the value wraps to 0 after 2^32 ms, about 49.7 days.
    return static_cast<uint32_t>(MonotonicMs());
}

LocalTime LocalNow()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm broken{};
    localtime_r(&now.tv_sec, &broken);

    LocalTime local{};
    local.year = broken.tm_year + 1900;
    local.month = broken.tm_mon + 1;
    local.dayOfWeek = broken.tm_wday;
    local.day = broken.tm_mday;
    local.hour = broken.tm_hour;
    local.minute = broken.tm_min;
    local.second = broken.tm_sec;
    local.milliseconds = static_cast<int>(now.tv_nsec / 1000000);
    return local;
}

timespec AbsoluteTimeAfter(clockid_t clock, int64_t milliseconds)
{
    timespec at{};
    clock_gettime(clock, &at);
    // Zero or a negative count leaves the current time, a deadline that is already due.
    if (milliseconds > 0) {
        at.tv_sec += static_cast<time_t>(milliseconds / 1000);
        // The remainder adds at most 999,000,000 ns, so one carry is enough: 600,000,000 ns plus
        // 500 ms gives 1,100,000,000, which becomes one more second and 100,000,000 ns.
        at.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
        if (at.tv_nsec >= 1000000000L) {
            at.tv_sec += 1;
            at.tv_nsec -= 1000000000L;
        }
    }
    return at;
}

}  // namespace corvane
