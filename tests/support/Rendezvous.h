#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace corvane {
namespace testing_support {

// Both sides arrive, then each goes on; false when the other side did not
// come within the bound.
class Rendezvous {
public:
    bool Arrive(std::chrono::milliseconds bound)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        ++m_Arrived;
        m_Changed.notify_all();
        return m_Changed.wait_for(lock, bound, [this] { return m_Arrived >= 2; });
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    int m_Arrived = 0;
};

} // namespace testing_support
} // namespace corvane
