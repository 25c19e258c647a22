#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "PayloadPattern.h"

namespace bench {

// The echo that the thread which wrote a ping waits for. The thread that
// receives offers it every echo; the one expected is checked against the
// pattern and wakes the waiter, as an application's listener wakes the
// thread waiting for a reply.
class AwaitedEcho {
public:
    explicit AwaitedEcho(const PayloadPattern& pattern) : m_pattern(pattern) {}

    // Before the ping goes.
    void expect(uint32_t phase, uint64_t sequence, uint32_t size)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_phase = phase;
        m_sequence = sequence;
        m_size = size;
        m_arrivedNs = -1;
    }

    // True when this is the expected echo, the first time it comes; intact
    // tells whether it carried the sample that went. The receiving side then
    // wakes the waiter (wakeWaiter) once it is done with what it received.
    bool offer(uint32_t phase, uint64_t sequence, const unsigned char* payload, uint32_t length, int64_t nowNs,
               bool& intact)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (phase != m_phase || sequence != m_sequence || m_arrivedNs >= 0) {
            return false;
        }
        m_arrivedNs = nowNs;
        m_intact = length == m_size && m_pattern.matches(payload, length);
        intact = m_intact;
        return true;
    }

    void wakeWaiter() { m_woken.notify_all(); }

    // The receiving side can no longer receive: the waiter stops waiting.
    void fail()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_failed = true;
        }
        m_woken.notify_all();
    }

    // The time the expected echo arrived; false when it did not before the
    // deadline, or the receiving side failed (failed()). Blocks at once, as
    // an application waiting for a reply does.
    bool wait(std::chrono::steady_clock::time_point deadline, int64_t& arrivedNs, bool& intact)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_woken.wait_until(lock, deadline, [this] { return m_arrivedNs >= 0 || m_failed; }) ||
            m_arrivedNs < 0) {
            return false;
        }
        arrivedNs = m_arrivedNs;
        intact = m_intact;
        return true;
    }

    bool failed()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_failed;
    }

private:
    const PayloadPattern& m_pattern;
    std::mutex m_mutex;
    std::condition_variable m_woken;
    uint32_t m_phase = 0;
    uint64_t m_sequence = 0;
    uint32_t m_size = 0;
    int64_t m_arrivedNs = -1;
    bool m_intact = false;
    bool m_failed = false;
};

} // namespace bench
