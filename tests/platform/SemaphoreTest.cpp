#include "platform/Semaphore.h"

#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace corvane {
namespace {

// Takes from the semaphore without waiting until it is empty.
int DrainNow(Semaphore& semaphore)
{
    int taken = 0;
    while (semaphore.Wait(0) == 0) {
        ++taken;
    }
    return taken;
}

struct CountCase {
    const char* what;
    int initial;
    int maximum;
    std::vector<int> releases;
    int available;
};

TEST(SemaphoreTest, CountNeverExceedsItsMaximum)
{
    const CountCase cases[] = {
        {"initially empty", 0, 1, {}, 0},
        {"one release", 0, 1, {1}, 1},
        {"two releases of a maximum of one", 0, 1, {1, 1}, 1},
        {"release onto a full count", 1, 1, {1}, 1},
        {"releases up to the maximum", 0, 3, {1, 1, 1, 1}, 3},
        {"release of several", 0, 3, {2}, 2},
        {"release of several above the maximum is dropped whole", 2, 3, {2}, 2},
        {"release of nothing", 1, 3, {0, -1}, 1},
        {"initial count above the maximum", 5, 2, {}, 2},
        {"negative initial count", -3, 2, {1}, 1},
        {"maximum below one", 4, 0, {}, 1},
    };
    for (const CountCase& c : cases) {
        Semaphore semaphore(c.initial, c.maximum);
        for (int n : c.releases) {
            EXPECT_EQ(0, n == 1 ? semaphore.Release() : semaphore.Release(n)) << c.what;
        }
        EXPECT_EQ(c.available, DrainNow(semaphore)) << c.what;
    }
}

TEST(SemaphoreTest, DefaultSemaphoreStartsSignalled)
{
    Semaphore semaphore;
    EXPECT_EQ(0, semaphore.Wait());
    EXPECT_EQ(-100, semaphore.Wait(0));
    semaphore.Release();
    semaphore.Release();
    EXPECT_EQ(1, DrainNow(semaphore));
}

TEST(SemaphoreTest, TimedWaitTimesOut)
{
    Semaphore semaphore(0, 1, "named");
    const uint64_t before = MonotonicMs();
    EXPECT_EQ(-100, semaphore.Wait(300));
    EXPECT_GE(MonotonicMs() - before, 290u);
}

TEST(SemaphoreTest, ReleaseFromAnotherThreadWakesAWaiter)
{
    for (int timeout : {60000, -1}) {
        Semaphore semaphore(0, 1);
        int result = 1;
        std::thread waiter([&] { result = semaphore.Wait(timeout); });
        semaphore.Release();
        waiter.join();
        EXPECT_EQ(0, result) << "timeout " << timeout;
        EXPECT_EQ(-100, semaphore.Wait(0)) << "timeout " << timeout;
    }
}

TEST(SemaphoreTest, EveryReleaseIsTakenOnceUnderContention)
{
    constexpr int kWaiters = 4;
    constexpr int kPerWaiter = 500;
    Semaphore semaphore(0, kWaiters * kPerWaiter);
    std::vector<std::thread> waiters;
    std::vector<int> taken(kWaiters, 0);
    for (int i = 0; i < kWaiters; ++i) {
        waiters.emplace_back([&, i] {
            for (int n = 0; n < kPerWaiter; ++n) {
                if (semaphore.Wait(60000) == 0) {
                    ++taken[i];
                }
            }
        });
    }
    for (int n = 0; n < kWaiters * kPerWaiter; ++n) {
        semaphore.Release();
    }
    for (std::thread& waiter : waiters) {
        waiter.join();
    }
    int total = 0;
    for (int n : taken) {
        total += n;
    }
    EXPECT_EQ(kWaiters * kPerWaiter, total);
    EXPECT_EQ(-100, semaphore.Wait(0));
}

// The spin before a wait ends by itself: with nothing released the wait
// still times out, after the spin and the timed wait; a release during the
// spin or during the sleep after it is taken once.
TEST(SemaphoreTest, SpinThenWaitTakesAReleaseOrTimesOut)
{
    Semaphore idle(0, 1);
    const uint64_t before = MonotonicMs();
    EXPECT_EQ(-100, idle.SpinThenWait(20000, 50));
    EXPECT_GE(MonotonicMs() - before, 60u);

    for (const uint32_t spinUs : {0u, 10u, 2000000u}) {
        Semaphore semaphore(0, 1);
        int result = 1;
        std::thread waiter([&] { result = semaphore.SpinThenWait(spinUs, 60000); });
        semaphore.Release();
        waiter.join();
        EXPECT_EQ(0, result) << "spin " << spinUs;
        EXPECT_EQ(-100, semaphore.Wait(0)) << "spin " << spinUs;
    }
}

// A thread that starts another waits on a semaphore on its own stack and
// leaves as soon as it got it: the release must not touch the semaphore once
// the count is up. The sanitizer builds see a release that does.
TEST(SemaphoreTest, WaiterMayDestroyTheSemaphoreOnceItTookTheCount)
{
    for (int round = 0; round < 2000; ++round) {
        auto semaphore = std::make_unique<Semaphore>(0, 1);
        Semaphore* released = semaphore.get();
        std::thread releaser([released] { released->Release(); });
        ASSERT_EQ(0, semaphore->SpinThenWait(1000, 60000));
        semaphore.reset();
        releaser.join();
    }
}

}  // namespace
}  // namespace corvane
