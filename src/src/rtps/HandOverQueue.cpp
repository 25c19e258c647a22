#include "rtps/HandOverQueue.h"

#include <cstddef>
#include <iterator>
#include <utility>

namespace corvane {

bool HandOverQueue::DroppedLocked(const SequenceNumber_t& sn) const
{
    return m_DroppedThrough != SEQUENCENUMBER_UNKNOWN && !(m_DroppedThrough < sn);
}

void HandOverQueue::Append(PendingSend send)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    if (DroppedLocked(send.sn)) {
        return;
    }
    m_Queue.push_back(std::move(send));
    m_HasPending.store(true, std::memory_order_release);
}

bool HandOverQueue::AppendForSendThread(PendingSend send)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    if (DroppedLocked(send.sn)) {
        return false;
    }
    m_Queue.push_back(std::move(send));
    m_HasPending.store(true, std::memory_order_release);
    if (m_DrainRequested) {
        return false;
    }
    m_DrainRequested = true;
    return true;
}

void HandOverQueue::DrainRequestRuns()
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    m_DrainRequested = false;
}

void HandOverQueue::DrainRequestLost()
{
    DrainRequestRuns();
}

void HandOverQueue::DropThrough(const SequenceNumber_t& last)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    if (DroppedLocked(last)) {
        return;
    }
    m_DroppedThrough = last;
    // Appended in the order of their numbers, so the dropped ones lead.
    while (!m_Queue.empty() && DroppedLocked(m_Queue.front().sn)) {
        m_Queue.pop_front();
    }
    m_HasPending.store(!m_Queue.empty(), std::memory_order_release);
}

size_t HandOverQueue::Size() const
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    return m_Queue.size();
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
        auto first = batch.m_Sends.begin() + static_cast<std::ptrdiff_t>(batch.m_Front);
        while (first != batch.m_Sends.end() && DroppedLocked(first->sn)) {
            ++first;
        }
        m_Queue.insert(m_Queue.begin(), std::make_move_iterator(first), std::make_move_iterator(batch.m_Sends.end()));
        m_HasPending.store(!m_Queue.empty(), std::memory_order_release);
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
