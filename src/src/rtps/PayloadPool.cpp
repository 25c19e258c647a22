#include "rtps/PayloadPool.h"

#include <cstddef>
#include <iterator>
#include <new>

namespace corvane {

PayloadPool::~PayloadPool()
{
    for (const Kept& kept : m_Kept) {
        delete[] kept.buffer;
    }
}

char* PayloadPool::Take(uint32_t length)
{
    if (length == 0) {
        return nullptr;
    }
    if (length >= MIN_KEPT_BYTES) {
        std::lock_guard<AdaptiveMutex> guard(m_Mutex);
        // The newest first: its pages are the likeliest still in the cache.
        for (auto it = m_Kept.rbegin(); it != m_Kept.rend(); ++it) {
            if (it->capacity >= length && it->capacity / 2 <= length) {
                char* buffer = it->buffer;
                m_KeptBytes -= it->capacity;
                m_Kept.erase(std::next(it).base());
                return buffer;
            }
        }
    }
    return new (std::nothrow) char[length];
}

void PayloadPool::Give(char* buffer, uint32_t capacity)
{
    if (buffer == nullptr) {
        return;
    }
    if (capacity < MIN_KEPT_BYTES || capacity > MAX_KEPT_BYTES) {
        delete[] buffer;
        return;
    }
    // The oldest kept buffers make room: a writer whose samples grew (64 KiB,
    // then 1 MiB) would otherwise keep the old size's buffers for ever and
    // fault every new payload in again.
    std::vector<char*> dropped;
    {
        std::lock_guard<AdaptiveMutex> guard(m_Mutex);
        size_t oldest = 0;
        while (m_Kept.size() - oldest >= MAX_KEPT_BUFFERS || m_KeptBytes + capacity > MAX_KEPT_BYTES) {
            dropped.push_back(m_Kept[oldest].buffer);
            m_KeptBytes -= m_Kept[oldest].capacity;
            ++oldest;
        }
        m_Kept.erase(m_Kept.begin(), m_Kept.begin() + static_cast<std::ptrdiff_t>(oldest));
        m_Kept.push_back(Kept{buffer, capacity});
        m_KeptBytes += capacity;
    }
    for (char* old : dropped) {
        delete[] old;
    }
}

size_t PayloadPool::KeptCount()
{
    std::lock_guard<AdaptiveMutex> guard(m_Mutex);
    return m_Kept.size();
}

} // namespace corvane
