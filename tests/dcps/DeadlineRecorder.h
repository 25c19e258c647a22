#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace corvane {
namespace testing_support {

// The total counts that deadline callbacks report, on the timer thread.
class DeadlineRecorder {
public:
    void Record(int32_t totalCount)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Missed.push_back(totalCount);
        m_Changed.notify_all();
    }

    // What was reported so far, once there are at least n reports or the
    // bound ran out.
    std::vector<int32_t> WaitFor(size_t n, std::chrono::milliseconds bound)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Changed.wait_for(lock, bound, [&] { return m_Missed.size() >= n; });
        return m_Missed;
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::vector<int32_t> m_Missed;
};

} // namespace testing_support
} // namespace corvane
