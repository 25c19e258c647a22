#include "platform/Stopwatch.h"

#include <time.h>

#include <atomic>

namespace corvane {

namespace {

// The counter counts nanoseconds.
constexpr int64_t kCountsPerMicrosecond = 1000;

std::atomic<int64_t> g_intervalStart{0};

int64_t ReadCounter()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

}  // namespace

int64_t Stopwatch::Start()
{
    const int64_t reading = ReadCounter();
    g_intervalStart.store(reading);
    return reading;
}

int64_t Stopwatch::Elapsed()
{
    const int64_t reading = ReadCounter();
    return Interval(g_intervalStart.exchange(reading), reading);
}

int64_t Stopwatch::Interval(int64_t start, int64_t end)
{
    // Dividing first: scaling the count up to microseconds per second before
    // dividing would overflow after a few hours.
    return (end - start) / kCountsPerMicrosecond;
}

}  // namespace corvane
