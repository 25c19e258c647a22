#pragma once

#include <cstdint>

namespace corvane {

// Microsecond intervals on the monotonic clock. All stopwatches share one
// stored reading (the start of the current interval), so two threads that
// time at once disturb each other's intervals.
class Stopwatch {
public:
    Stopwatch() = default;
    ~Stopwatch() = default;

    // Stores the current counter reading as the interval start and returns it.
    int64_t Start();
    // Microseconds since the stored reading; the new reading becomes the
    // next interval start.
    int64_t Elapsed();
    // Microseconds between two counter readings, truncated.
    int64_t Interval(int64_t start, int64_t end);
};

}  // namespace corvane
