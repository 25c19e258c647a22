#pragma once

#include <cstdint>

#include <time.h>

namespace corvane {

// Milliseconds of a monotonic clock, cut to 32 bits: the system tick count the
// protocol engine measures time with. It wraps after about 49.7 days, as the
// tick count always did; code that must not wrap uses MonotonicMs.
uint32_t TickCountMs();

// The same monotonic clock in 64 bits, for deadlines and intervals.
uint64_t MonotonicMs();

// The same clock in nanoseconds, for waits shorter than a millisecond.
uint64_t MonotonicNs();

// Local wall-clock time, broken down, with milliseconds.
struct LocalTime {
    int year;          // e.g. 2024
    int month;         // 1..12
    int dayOfWeek;     // 0 = Sunday
    int day;           // 1..31
    int hour;          // 0..23
    int minute;        // 0..59
    int second;        // 0..60
    int milliseconds;  // 0..999
};

LocalTime LocalNow();

// The point `milliseconds` from now on `clock`, as the absolute time the
// pthread timed waits take. A negative count gives now.
timespec AbsoluteTimeAfter(clockid_t clock, int64_t milliseconds);

}  // namespace corvane
