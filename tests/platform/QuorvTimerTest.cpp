#include "platform/QuorvTimer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace corvane {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Records the callbacks of one timer and lets the test await them.
struct Recorder {
    std::mutex mutex;
    std::condition_variable called;
    std::vector<Clock::time_point> times;
    std::vector<std::thread::id> threads;
    bool allExpired = true;

    static void Callback(void* parameter, bool expired)
    {
        auto* self = static_cast<Recorder*>(parameter);
        std::lock_guard<std::mutex> guard(self->mutex);
        self->times.push_back(Clock::now());
        self->threads.push_back(std::this_thread::get_id());
        self->allExpired = self->allExpired && expired;
        self->called.notify_all();
    }

    // Whether `count` calls arrived within `limit`.
    bool AwaitCalls(size_t count, milliseconds limit)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return called.wait_for(lock, limit, [&] { return times.size() >= count; });
    }

    size_t Calls()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return times.size();
    }
};

int64_t MsBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration_cast<milliseconds>(to - from).count();
}

TEST(QuorvTimerTest, PeriodArithmetic)
{
    struct Case {
        int seconds;
        int milliseconds;
        uint32_t period;
    };
    const Case cases[] = {
        {0, 500, 500},
        {40, 0, 40000},
        {15, 0, 15000},
        {0, 0, 0},
        {1, 999, 1999},
        // Beyond 32-bit signed arithmetic; a finite deadline this long must
        // neither wrap to a short period nor become negative.
        {2147484, 0, 2147484000u},
        {5000000, 0, 4294967295u},
        {-1, 0, 0},
        {0, -5, 0},
        {1, -500, 500},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.period, QuorvTimer::PeriodMs(c.seconds, c.milliseconds)) << c.seconds << " s " << c.milliseconds << " ms";
    }
}

TEST(QuorvTimerTest, FirstCallAfterTwoSecondsThenEveryPeriod)
{
    Recorder recorder;
    QuorvTimer timer;
    const Clock::time_point started = Clock::now();
    ASSERT_EQ(0, timer.Start(0, 500, &Recorder::Callback, &recorder));
    ASSERT_TRUE(recorder.AwaitCalls(4, milliseconds(30000)));
    timer.Stop();

    std::lock_guard<std::mutex> guard(recorder.mutex);
    for (size_t k = 0; k < 4; ++k) {
        const int64_t at = MsBetween(started, recorder.times[k]);
        const int64_t due = 2000 + 500 * static_cast<int64_t>(k);
        EXPECT_GE(at, due - 5) << "call " << k;
        EXPECT_LE(at, due + 1500) << "call " << k;
        EXPECT_NE(std::this_thread::get_id(), recorder.threads[k]);
    }
    EXPECT_TRUE(recorder.allExpired);
}

TEST(QuorvTimerTest, PeriodZeroFiresOnce)
{
    Recorder recorder;
    QuorvTimer timer;
    ASSERT_EQ(0, timer.Start(0, 0, &Recorder::Callback, &recorder));
    ASSERT_TRUE(recorder.AwaitCalls(1, milliseconds(30000)));
    EXPECT_FALSE(recorder.AwaitCalls(2, milliseconds(1500)));
}

TEST(QuorvTimerTest, StopWithoutStartAndTwiceIsHarmless)
{
    Recorder recorder;
    QuorvTimer never;
    never.Stop();
    never.Stop();

    QuorvTimer timer;
    ASSERT_EQ(0, timer.Start(0, 100, &Recorder::Callback, &recorder));
    timer.Stop();
    timer.Stop();
    EXPECT_EQ(0u, recorder.Calls()) << "stopped before the first expiry";
}

struct SlowCallback {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool release = false;
    bool stopReturned = false;
    bool stopReturnedWhileRunning = false;
    int calls = 0;

    static void Callback(void* parameter, bool)
    {
        auto* self = static_cast<SlowCallback*>(parameter);
        std::unique_lock<std::mutex> lock(self->mutex);
        ++self->calls;
        self->entered = true;
        self->changed.notify_all();
        self->changed.wait_for(lock, milliseconds(60000), [&] { return self->release; });
        self->stopReturnedWhileRunning = self->stopReturnedWhileRunning || self->stopReturned;
    }
};

TEST(QuorvTimerTest, StopWaitsForARunningCallbackAndNothingRunsAfter)
{
    SlowCallback slow;
    auto* timer = new QuorvTimer;
    ASSERT_EQ(0, timer->Start(0, 100, &SlowCallback::Callback, &slow));
    {
        std::unique_lock<std::mutex> lock(slow.mutex);
        ASSERT_TRUE(slow.changed.wait_for(lock, milliseconds(30000), [&] { return slow.entered; }));
    }
    std::thread stopper([&] {
        delete timer;
        std::lock_guard<std::mutex> guard(slow.mutex);
        slow.stopReturned = true;
    });
    // Give the stopper time to block in the destructor; the test cannot go
    // wrong if it has not got there yet, it only proves less.
    std::this_thread::sleep_for(milliseconds(200));
    {
        std::lock_guard<std::mutex> guard(slow.mutex);
        slow.release = true;
        slow.changed.notify_all();
    }
    stopper.join();

    std::lock_guard<std::mutex> guard(slow.mutex);
    EXPECT_FALSE(slow.stopReturnedWhileRunning);
    EXPECT_EQ(1, slow.calls) << "the 100 ms ticks missed meanwhile are skipped, and none follows the stop";
}

struct SelfStop {
    QuorvTimer* timer = nullptr;
    bool deleteTimer = false;
    std::mutex mutex;
    std::condition_variable done;
    int calls = 0;

    static void Callback(void* parameter, bool)
    {
        auto* self = static_cast<SelfStop*>(parameter);
        if (self->deleteTimer) {
            delete self->timer;
        } else {
            self->timer->Stop();
        }
        std::lock_guard<std::mutex> guard(self->mutex);
        ++self->calls;
        self->done.notify_all();
    }
};

TEST(QuorvTimerTest, StopOrDeleteFromTheOwnCallbackReturns)
{
    for (bool deleteTimer : {false, true}) {
        SelfStop self;
        self.deleteTimer = deleteTimer;
        self.timer = new QuorvTimer;
        ASSERT_EQ(0, self.timer->Start(0, 50, &SelfStop::Callback, &self));
        {
            std::unique_lock<std::mutex> lock(self.mutex);
            ASSERT_TRUE(self.done.wait_for(lock, milliseconds(30000), [&] { return self.calls == 1; })) << deleteTimer;
        }
        if (!deleteTimer) {
            // The owner still joins the ended timer thread.
            delete self.timer;
        }
        std::lock_guard<std::mutex> guard(self.mutex);
        EXPECT_EQ(1, self.calls) << deleteTimer;
    }
}

}  // namespace
}  // namespace corvane
