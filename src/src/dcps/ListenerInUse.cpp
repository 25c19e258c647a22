#include "dcps/ListenerInUse.h"

#include <algorithm>

namespace corvane {

ListenerInUse::ListenerInUse(void* listener) : m_pListener(listener) {}

ListenerInUse::Call::Call(ListenerInUse& owner) : m_Owner(owner), m_pListener(nullptr), m_Generation(0)
{
    std::lock_guard<std::mutex> lock(owner.m_Mutex);
    m_pListener = owner.m_pListener;
    m_Generation = owner.m_Generation;
    if (m_pListener != nullptr) {
        owner.m_Running.push_back({std::this_thread::get_id(), m_Generation});
    }
}

ListenerInUse::Call::~Call()
{
    if (m_pListener == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_Owner.m_Mutex);
    const std::thread::id self = std::this_thread::get_id();
    auto it = std::find_if(m_Owner.m_Running.rbegin(), m_Owner.m_Running.rend(), [&](const Running& running) {
        return running.thread == self && running.generation == m_Generation;
    });
    m_Owner.m_Running.erase(std::next(it).base());
    m_Owner.m_CallLeft.notify_all();
}

void* ListenerInUse::Current() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_pListener;
}

bool ListenerInUse::Replace(void* listener, const std::optional<std::chrono::steady_clock::time_point>& until)
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    const std::thread::id self = std::this_thread::get_id();
    // Whether another thread runs a call of a listener set before `generation`.
    const auto calledElsewhereBefore = [&](uint64_t generation) {
        return std::any_of(m_Running.begin(), m_Running.end(), [&](const Running& running) {
            return running.thread != self && running.generation < generation;
        });
    };
    if (until && !m_CallLeft.wait_until(lock, *until, [&] { return !calledElsewhereBefore(m_Generation + 1); })) {
        return false;
    }
    m_pListener = listener;
    const uint64_t replaced = ++m_Generation;
    // Calls of the new listener, begun since, are not waited for; after a
    // wait with a time limit none of the old one runs elsewhere any more.
    m_CallLeft.wait(lock, [&] { return !calledElsewhereBefore(replaced); });
    return true;
}

} // namespace corvane
