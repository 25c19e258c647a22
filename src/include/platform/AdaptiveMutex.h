#pragma once

#include <cstdint>
#include <mutex>

#include "platform/BoundedSpin.h"
#include "platform/SpinSetting.h"

namespace corvane {

// A mutex for sections of a few hundred nanoseconds that two busy threads
// share: a contended lock tries again for a few microseconds before it
// sleeps. Sleeping on such a lock costs the sleeper a wake-up and the holder
// a system call to wake it, each far longer than the section itself. Where
// spinning is not allowed (SpinSetting.h) it is a plain mutex.
class AdaptiveMutex {
public:
    static constexpr uint32_t SPIN_US = 5;

    void lock()
    {
        if (m_Mutex.try_lock()) {
            return;
        }
        if (!SpinUntil(SpinBudgetUs(SPIN_US), [this] { return m_Mutex.try_lock(); })) {
            m_Mutex.lock();
        }
    }
    bool try_lock() { return m_Mutex.try_lock(); }
    void unlock() { m_Mutex.unlock(); }

private:
    std::mutex m_Mutex;
};

} // namespace corvane
