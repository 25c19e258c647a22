#pragma once

#include <time.h>

#include <atomic>
#include <cstdint>

namespace corvane {

// A counting semaphore with a maximum: a release that would take the count
// above the maximum leaves it unchanged. It has no owner; any thread may
// release it. It is a count and a futex on it, so creating one cannot fail,
// and releasing one that nobody waits on costs no system call.
class Semaphore {
public:
    // Binary and signalled: count 1, maximum 1.
    Semaphore();
    Semaphore(int initialCount, int maximumCount);
    // Names are not shared between processes here; the name is not used.
    Semaphore(int initialCount, int maximumCount, const char* name);
    ~Semaphore();

    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    // Both return 0, also when the count was left unchanged.
    int Release();
    int Release(int n);

    // 0 when one was taken, -100 on time-out, -1 when the wait failed. The
    // time is measured on the monotonic clock; a negative time waits without
    // limit.
    int Wait(int milliseconds);
    int Wait();

    // As Wait(milliseconds), but first watches the count for up to spinUs
    // microseconds without sleeping: a release that comes within that time
    // is taken without a wake-up in the kernel on either side.
    int SpinThenWait(uint32_t spinUs, int milliseconds);

private:
    void Create(int initialCount, int maximumCount);
    bool TryTake();
    // Waits for the count until `until` (monotonic; null: without limit).
    int Sleep(const timespec* until);

    // Low 32 bits: the count. High 32 bits: threads in or about to enter a
    // sleep on it.
    std::atomic<uint64_t> m_state{0};
    int m_maximum = 1;
};

}  // namespace corvane
