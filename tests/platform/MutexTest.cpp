#include "platform/Mutex.h"

#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <thread>

namespace corvane {
namespace {

int LockFromOtherThread(Mutex& mutex, int milliseconds, bool unlockAfter = true)
{
    int result = 1;
    std::thread other([&] {
        result = mutex.Lock(milliseconds);
        if (result == 0 && unlockAfter) {
            mutex.Unlock();
        }
    });
    other.join();
    return result;
}

TEST(MutexTest, ReentrantLockIsReleasedOnlyByTheLastUnlock)
{
    Mutex mutex;
    mutex.Lock();
    EXPECT_EQ(0, mutex.Lock(0)) << "the holder takes it again at once";
    mutex.Lock();

    mutex.Unlock();
    EXPECT_EQ(-100, LockFromOtherThread(mutex, 20));
    mutex.Unlock();
    EXPECT_EQ(-100, LockFromOtherThread(mutex, 20));
    mutex.Unlock();
    EXPECT_EQ(0, LockFromOtherThread(mutex, 5000));
}

TEST(MutexTest, BlockedLockReturnsOnceTheHolderUnlocks)
{
    Mutex mutex;
    mutex.Lock();
    mutex.Lock();
    int result = 1;
    std::thread waiter([&] {
        result = mutex.Lock(-1);
        mutex.Unlock();
    });
    mutex.Unlock();
    mutex.Unlock();
    waiter.join();
    EXPECT_EQ(0, result);
}

TEST(MutexTest, TimedLockTimesOutAfterItsTime)
{
    Mutex mutex("timed");
    mutex.Lock();
    const uint64_t before = MonotonicMs();
    EXPECT_EQ(-100, LockFromOtherThread(mutex, 300));
    EXPECT_GE(MonotonicMs() - before, 290u);
    EXPECT_EQ(-100, LockFromOtherThread(mutex, 0));
    mutex.Unlock();
}

TEST(MutexTest, NamedMutexesAreIndependent)
{
    Mutex first("same");
    Mutex second("same");
    first.Lock();
    EXPECT_EQ(0, LockFromOtherThread(second, 0));
    first.Unlock();
}

}  // namespace
}  // namespace corvane
