#pragma once

// The local writers and readers that discovery has reported matched, by GUID
// (a GUID is never reused within a participant, a wrapper's address may be).
// Filled from the participant listener; waited on by the threads that made
// the endpoints.

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>

#include "dcps/Corvane.h"

namespace soak {

class MatchBook {
public:
    using Key = std::array<unsigned char, 16>;

    static Key keyOf(const corvane::GUID_t& guid)
    {
        Key key;
        std::memcpy(key.data(), &guid, key.size());
        return key;
    }

    void matched(const corvane::GUID_t& guid)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_matched.insert(keyOf(guid));
        }
        m_changed.notify_all();
    }

    // True when both were reported within the time given.
    bool waitForBoth(const corvane::GUID_t& first, const corvane::GUID_t& second, std::chrono::milliseconds bound)
    {
        const Key a = keyOf(first);
        const Key b = keyOf(second);
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, bound, [&] { return m_matched.count(a) != 0 && m_matched.count(b) != 0; });
    }

    void forget(const corvane::GUID_t& guid)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_matched.erase(keyOf(guid));
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::set<Key> m_matched;
};

} // namespace soak
