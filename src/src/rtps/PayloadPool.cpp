#include "rtps/PayloadPool.h"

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
        std::lock_guard<std::mutex> guard(m_Mutex);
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
    if (capacity >= MIN_KEPT_BYTES) {
        std::lock_guard<std::mutex> guard(m_Mutex);
        if (m_Kept.size() < MAX_KEPT_BUFFERS && m_KeptBytes + capacity <= MAX_KEPT_BYTES) {
            m_Kept.push_back(Kept{buffer, capacity});
            m_KeptBytes += capacity;
            return;
        }
    }
    delete[] buffer;
}

size_t PayloadPool::KeptCount()
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    return m_Kept.size();
}

} // namespace corvane
