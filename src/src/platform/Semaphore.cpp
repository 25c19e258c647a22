#include "platform/Semaphore.h"

#include "platform/BoundedSpin.h"
#include "platform/Clock.h"

#include <errno.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>

namespace corvane {

namespace {

// The count is the futex word: a waiter sleeps only while it is still 0, and
// a release wakes sleepers only when there are any, so a release nobody waits
// for costs no system call and a woken waiter takes the count without first
// queueing for a lock its releaser still holds.
int* FutexWord(std::atomic<int>& count)
{
    static_assert(sizeof(std::atomic<int>) == sizeof(int), "the count must be a plain int in memory");
    return reinterpret_cast<int*>(&count);
}

// Sleeps while the word is 0, until `until` on the monotonic clock (null:
// without limit). 0 when woken (or the word was no longer 0), else errno.
int FutexWait(std::atomic<int>& count, const timespec* until)
{
    const long result = syscall(SYS_futex, FutexWord(count), FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG, 0, until,
                                nullptr, FUTEX_BITSET_MATCH_ANY);
    return result == 0 ? 0 : errno;
}

void FutexWake(std::atomic<int>& count, int waiters)
{
    syscall(SYS_futex, FutexWord(count), FUTEX_WAKE | FUTEX_PRIVATE_FLAG, waiters, nullptr, nullptr, 0);
}

}  // namespace

Semaphore::Semaphore()
{
    Create(1, 1);
}

Semaphore::Semaphore(int initialCount, int maximumCount)
{
    Create(initialCount, maximumCount);
}

Semaphore::Semaphore(int initialCount, int maximumCount, const char* /*name*/)
{
    Create(initialCount, maximumCount);
}

void Semaphore::Create(int initialCount, int maximumCount)
{
    // Counts the system would refuse are kept in range instead.
    m_maximum = maximumCount > 0 ? maximumCount : 1;
    m_count.store(initialCount < 0 ? 0 : (initialCount > m_maximum ? m_maximum : initialCount));
}

Semaphore::~Semaphore() = default;

int Semaphore::Release()
{
    return Release(1);
}

int Semaphore::Release(int n)
{
    if (n <= 0) {
        return 0;
    }
    int count = m_count.load(std::memory_order_relaxed);
    do {
        if (count > m_maximum - n) {
            return 0;
        }
    } while (!m_count.compare_exchange_weak(count, count + n));
    // Sequentially consistent with the waiter's count of sleepers: either it
    // sees the new count before it sleeps, or this sees it as a sleeper.
    if (m_sleepers.load() > 0) {
        FutexWake(m_count, n);
    }
    return 0;
}

bool Semaphore::TryTake()
{
    int count = m_count.load(std::memory_order_relaxed);
    while (count > 0) {
        if (m_count.compare_exchange_weak(count, count - 1)) {
            return true;
        }
    }
    return false;
}

int Semaphore::Sleep(const timespec* until)
{
    m_sleepers.fetch_add(1);
    int result = -100;
    for (;;) {
        if (TryTake()) {
            result = 0;
            break;
        }
        const int error = FutexWait(m_count, until);
        if (error == ETIMEDOUT) {
            result = TryTake() ? 0 : -100;
            break;
        }
        if (error != 0 && error != EAGAIN && error != EINTR) {
            result = -1;
            break;
        }
    }
    m_sleepers.fetch_sub(1);
    return result;
}

int Semaphore::Wait(int milliseconds)
{
    if (milliseconds < 0) {
        return Wait();
    }
    if (TryTake()) {
        return 0;
    }
    if (milliseconds == 0) {
        return -100;
    }
    const timespec until = AbsoluteTimeAfter(CLOCK_MONOTONIC, milliseconds);
    return Sleep(&until);
}

int Semaphore::Wait()
{
    return TryTake() ? 0 : Sleep(nullptr);
}

int Semaphore::SpinThenWait(uint32_t spinUs, int milliseconds)
{
    SpinUntil(spinUs, [this] { return m_count.load(std::memory_order_acquire) > 0; });
    return Wait(milliseconds);
}

}  // namespace corvane
