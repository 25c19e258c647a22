#pragma once

#include <cstdint>

#include "platform/Clock.h"

namespace corvane {

// One pause of a spin loop: tells the core that this thread is waiting, so
// that its sibling hyper-thread runs on and the loop's exit is not
// mispredicted.
inline void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield" ::: "memory");
#endif
}

// Checks `ready` again and again for at most `budgetUs` microseconds of the
// monotonic clock; true as soon as it holds. A hand-off between two threads
// that are both awake then costs no sleep and no wake-up in the kernel; a
// thread that finds nothing within the budget goes on to block as before, so
// an idle thread spins only once per burst of work. A budget of 0 checks once.
template <typename Ready>
bool SpinUntil(uint32_t budgetUs, Ready ready)
{
    if (ready()) {
        return true;
    }
    if (budgetUs == 0) {
        return false;
    }
    const uint64_t end = MonotonicNs() + static_cast<uint64_t>(budgetUs) * 1000u;
    for (;;) {
        // The clock is read between rounds only: a check of an atomic costs
        // a few nanoseconds, a clock read some tens.
        for (int round = 0; round < 16; ++round) {
            CpuRelax();
            if (ready()) {
                return true;
            }
        }
        if (MonotonicNs() >= end) {
            return ready();
        }
    }
}

} // namespace corvane
