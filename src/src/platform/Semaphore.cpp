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

// The count and the number of sleepers share one 64-bit word, the count in
// its low half, which is the futex word. A release is then one atomic change
// that both raises the count and tells whether anyone sleeps: after it the
// releaser touches nothing of the semaphore but the futex address, so a
// waiter may destroy the semaphore as soon as it has taken the count (a
// thread that has started waits for exactly that). A release nobody waits
// for costs no system call, and a woken waiter takes the count without
// queueing for a lock its releaser still holds.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the count must be the low half of the word");
constexpr uint64_t kCountMask = 0xffffffffu;
constexpr uint64_t kOneSleeper = uint64_t{1} << 32;

uint32_t CountOf(uint64_t state)
{
    return static_cast<uint32_t>(state & kCountMask);
}

int* FutexWord(std::atomic<uint64_t>& state)
{
    static_assert(sizeof(std::atomic<uint64_t>) == sizeof(uint64_t), "the word must be plain in memory");
    return reinterpret_cast<int*>(&state);
}

// Sleeps while the count is 0, until `until` on the monotonic clock (null:
// without limit). 0 when woken (or the count was no longer 0), else errno.
int FutexWait(std::atomic<uint64_t>& state, const timespec* until)
{
    const long result = syscall(SYS_futex, FutexWord(state), FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG, 0, until,
                                nullptr, FUTEX_BITSET_MATCH_ANY);
    return result == 0 ? 0 : errno;
}

// Waking on a word whose semaphore is gone meanwhile at worst wakes a
// sleeper on reused memory early, which every futex user must bear anyway.
void FutexWake(std::atomic<uint64_t>& state, int waiters)
{
    syscall(SYS_futex, FutexWord(state), FUTEX_WAKE | FUTEX_PRIVATE_FLAG, waiters, nullptr, nullptr, 0);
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
    const int count = initialCount < 0 ? 0 : (initialCount > m_maximum ? m_maximum : initialCount);
    m_state.store(static_cast<uint64_t>(count));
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
    const int maximum = m_maximum;
    uint64_t state = m_state.load(std::memory_order_relaxed);
    do {
        if (static_cast<int64_t>(CountOf(state)) > static_cast<int64_t>(maximum) - n) {
            return 0;
        }
    } while (!m_state.compare_exchange_weak(state, state + static_cast<uint64_t>(n)));
    if (state >= kOneSleeper) {
        FutexWake(m_state, n);
    }
    return 0;
}

bool Semaphore::TryTake()
{
    uint64_t state = m_state.load(std::memory_order_relaxed);
    while (CountOf(state) > 0) {
        if (m_state.compare_exchange_weak(state, state - 1)) {
            return true;
        }
    }
    return false;
}

int Semaphore::Sleep(const timespec* until)
{
    m_state.fetch_add(kOneSleeper);
    int result = -100;
    for (;;) {
        if (TryTake()) {
            result = 0;
            break;
        }
        const int error = FutexWait(m_state, until);
        if (error == ETIMEDOUT) {
            result = TryTake() ? 0 : -100;
            break;
        }
        if (error != 0 && error != EAGAIN && error != EINTR) {
            result = -1;
            break;
        }
    }
    m_state.fetch_sub(kOneSleeper);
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
    SpinUntil(spinUs, [this] { return CountOf(m_state.load(std::memory_order_acquire)) > 0; });
    return Wait(milliseconds);
}

}  // namespace corvane
