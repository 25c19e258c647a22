#pragma once

#include <cstdint>

#include "BenchClock.h"

namespace bench {

// Checks `ready` again and again for at most `budgetNs`; true as soon as it
// holds. A thread that is about to block for an event another thread of the
// process brings within microseconds finds it awake this way, and neither
// thread goes through the kernel's sleep and wake-up; past the budget the
// caller blocks as before, so a thread spins only once per wait.
template <typename Ready>
bool spinFor(int64_t budgetNs, Ready ready)
{
    const int64_t endNs = nowNs() + budgetNs;
    for (;;) {
        for (int round = 0; round < 16; ++round) {
            if (ready()) {
                return true;
            }
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#elif defined(__aarch64__)
            asm volatile("yield" ::: "memory");
#endif
        }
        if (nowNs() >= endNs) {
            return ready();
        }
    }
}

} // namespace bench
