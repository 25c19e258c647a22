#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <time.h>

namespace corvane {
namespace {

TEST(ClockTest, TickCountIsTheLowWordOfTheMonotonicClock)
{
    const uint64_t before = MonotonicMs();
    const uint32_t tick = TickCountMs();
    const uint64_t after = MonotonicMs();
    EXPECT_LE(before, after);
    EXPECT_LE(static_cast<uint32_t>(tick - static_cast<uint32_t>(before)),
              static_cast<uint32_t>(after - before));
}

// time() reads the coarse clock, which can lag the precise one by a tick; a
// LocalNow taken just after a second begins would then look one second late.
time_t PreciseSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec;
}

TEST(ClockTest, LocalNowMatchesTheSystemTime)
{
    const time_t before = PreciseSeconds();
    const LocalTime now = LocalNow();
    const time_t after = PreciseSeconds();

    tm broken{};
    broken.tm_year = now.year - 1900;
    broken.tm_mon = now.month - 1;
    broken.tm_mday = now.day;
    broken.tm_hour = now.hour;
    broken.tm_min = now.minute;
    broken.tm_sec = now.second;
    broken.tm_isdst = -1;
    const time_t seen = mktime(&broken);
    EXPECT_GE(seen, before);
    EXPECT_LE(seen, after);
    EXPECT_EQ(broken.tm_wday, now.dayOfWeek);
    EXPECT_GE(now.milliseconds, 0);
    EXPECT_LE(now.milliseconds, 999);
}

TEST(ClockTest, AbsoluteTimeAfterCarriesIntoSeconds)
{
    for (int64_t ms : {int64_t{-5}, int64_t{0}, int64_t{1}, int64_t{999}, int64_t{1500}, int64_t{86400000}}) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const timespec at = AbsoluteTimeAfter(CLOCK_MONOTONIC, ms);
        EXPECT_GE(at.tv_nsec, 0) << ms;
        EXPECT_LT(at.tv_nsec, 1000000000L) << ms;
        const int64_t gotMs = (at.tv_sec - now.tv_sec) * 1000 + (at.tv_nsec - now.tv_nsec) / 1000000;
        const int64_t want = ms > 0 ? ms : 0;
        EXPECT_GE(gotMs, want) << ms;
        EXPECT_LE(gotMs, want + 1000) << ms;
    }
}

}  // namespace
}  // namespace corvane
