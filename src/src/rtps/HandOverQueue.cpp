#include "rtps/HandOverQueue.h"

#include <iterator>
#include <utility>

namespace corvane {

void HandOverQueue::Append(PendingSend send)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    m_Queue.push_back(std::move(send));
    m_HasPending.store(true, std::memory_order_release);
}

std::deque<PendingSend> HandOverQueue::Take()
{
    std::deque<PendingSend> taken;
    std::lock_guard<std::mutex> guard(m_Mutex);
    taken.swap(m_Queue);
    m_HasPending.store(false, std::memory_order_release);
    return taken;
}

void HandOverQueue::PutBack(std::deque<PendingSend>&& rest)
{
    if (rest.empty()) {
        return;
    }
    std::lock_guard<std::mutex> guard(m_Mutex);
    m_Queue.insert(m_Queue.begin(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
    m_HasPending.store(true, std::memory_order_release);
    rest.clear();
}

} // namespace corvane
