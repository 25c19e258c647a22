#include "dcps/ChildDeletions.h"

namespace corvane {

void ChildDeletions::Begin(const void* container)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    ++m_UnderWay[container];
}

void ChildDeletions::End(const void* container)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    const auto found = m_UnderWay.find(container);
    if (found != m_UnderWay.end() && --found->second == 0) {
        m_UnderWay.erase(found);
    }
    ++m_Ends;
    m_Ended.notify_all();
}

bool ChildDeletions::None(const void* container, unsigned long& ends)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    ends = m_Ends;
    return container == nullptr ? m_UnderWay.empty() : m_UnderWay.count(container) == 0;
}

bool ChildDeletions::WaitForEndAfter(unsigned long ends,
                                     const std::optional<std::chrono::steady_clock::time_point>& until)
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    const auto ended = [&] { return m_Ends != ends; };
    if (!until) {
        m_Ended.wait(lock, ended);
        return true;
    }
    return m_Ended.wait_until(lock, *until, ended);
}

} // namespace corvane
