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

void HandOverQueue::TakeInto(PendingBatch& batch)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    for (PendingSend& send : m_Queue) {
        batch.push_back(std::move(send));
    }
    m_Queue.clear();
    m_HasPending.store(false, std::memory_order_release);
}

void HandOverQueue::PutBack(PendingBatch& batch)
{
    if (!batch.empty()) {
        std::lock_guard<std::mutex> guard(m_Mutex);
        m_Queue.insert(m_Queue.begin(), std::make_move_iterator(batch.m_Sends.begin() + batch.m_Front),
                       std::make_move_iterator(batch.m_Sends.end()));
        m_HasPending.store(true, std::memory_order_release);
    }
    batch.clear();
}

void PendingBatch::push_front(PendingSend send)
{
    if (m_Front > 0) {
        m_Sends[--m_Front] = std::move(send);
        return;
    }
    m_Sends.insert(m_Sends.begin(), std::move(send));
}

void PendingBatch::clear()
{
    m_Sends.clear();
    m_Front = 0;
}

} // namespace corvane
