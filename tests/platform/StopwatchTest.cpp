#include "platform/Stopwatch.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace corvane {
namespace {

TEST(StopwatchTest, IntervalInMicrosecondsWithoutOverflow)
{
    Stopwatch stopwatch;
    struct Case {
        int64_t start;
        int64_t end;
        int64_t microseconds;
    };
    const int64_t tenDaysNs = int64_t{10} * 24 * 3600 * 1000000000;
    const Case cases[] = {
        {0, 0, 0},
        {1000, 1999, 0},
        {1000, 2000, 1},
        {5, 1000000005, 1000000},
        // Hours of uptime on both readings, and an interval of ten days.
        {tenDaysNs, tenDaysNs + 3600000000000, 3600000000},
        {tenDaysNs, 2 * tenDaysNs, tenDaysNs / 1000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.microseconds, stopwatch.Interval(c.start, c.end)) << c.start << ".." << c.end;
    }
}

TEST(StopwatchTest, ElapsedMeasuresFromTheSharedStart)
{
    Stopwatch first;
    Stopwatch second;
    const int64_t start = first.Start();
    const int64_t elapsed = second.Elapsed();
    EXPECT_GE(elapsed, 0);
    EXPECT_LT(elapsed, 60000000);
    EXPECT_GE(first.Elapsed(), 0) << "the previous Elapsed started a new interval";
    EXPECT_GE(first.Start(), start);
}

}  // namespace
}  // namespace corvane
