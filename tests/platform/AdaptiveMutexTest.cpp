#include "platform/AdaptiveMutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace corvane {
namespace {

TEST(AdaptiveMutexTest, ExcludesUnderContention)
{
    // Sections far shorter than the spin, and a holder that sometimes
    // sleeps (the yield), so both the spinning and the sleeping path lock.
    AdaptiveMutex mutex;
    long counter = 0;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                std::lock_guard<AdaptiveMutex> guard(mutex);
                if (inside.fetch_add(1) != 0) {
                    overlapped = true;
                }
                ++counter;
                if (i % 1000 == 0) {
                    std::this_thread::yield();
                }
                inside.fetch_sub(1);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_FALSE(overlapped.load());
    EXPECT_EQ(4 * 20000, counter);
}

TEST(AdaptiveMutexTest, LockWaitsBeyondTheSpinForTheHolder)
{
    AdaptiveMutex mutex;
    std::atomic<bool> taken{false};
    mutex.lock();
    EXPECT_FALSE(mutex.try_lock());
    std::thread other([&] {
        std::lock_guard<AdaptiveMutex> guard(mutex);
        taken = true;
    });
    // Held well past the spin: the other thread must be asleep on the lock
    // by now, and still get it once it is released.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(taken.load());
    mutex.unlock();
    other.join();
    EXPECT_TRUE(taken.load());
}

} // namespace
} // namespace corvane
