#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace corvane {

// Log id and topic name of an endpoint's records, from its DCPS entity; 0
// and empty while it has none.
struct EndpointLogInfo {
    int32_t logId = 0;
    std::string topicName;
};

// The log info of the DCPS entity an RTPS endpoint was first linked to.
// A DCPS reader's or writer's topic and log id never change, so they are
// copied once, at the link, rather than for every sample; an endpoint
// unlinked later keeps naming the topic it served. The first link comes
// before the endpoint is registered, and later links are to the same
// entity, so the copy is written once, before any other thread reads it.
class LinkedLogInfo {
public:
    // Hook: the DCPS entity's hook interface (GetLogId, GetTopicName).
    template <class Hook>
    void Link(Hook* hook)
    {
        if (hook != nullptr && !m_bKnown.load(std::memory_order_acquire)) {
            m_Info.logId = hook->GetLogId();
            m_Info.topicName = hook->GetTopicName();
            m_bKnown.store(true, std::memory_order_release);
        }
    }

    const EndpointLogInfo& Get() const
    {
        static const EndpointLogInfo unlinked;
        return m_bKnown.load(std::memory_order_acquire) ? m_Info : unlinked;
    }

private:
    EndpointLogInfo m_Info;
    std::atomic<bool> m_bKnown{false};
};

} // namespace corvane
