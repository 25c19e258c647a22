#include "rtps/PayloadPool.h"

#include <cstddef>
#include <iterator>
#include <new>

namespace corvane {

PayloadPool::~PayloadPool()
{
    for (const Shelf* shelf : {&m_Small, &m_Large}) {
        for (const Kept& kept : shelf->kept) {
            delete[] kept.buffer;
        }
    }
}

char* PayloadPool::Take(uint32_t length)
{
    if (length == 0) {
        return nullptr;
    }
    if (length >= MIN_KEPT_BYTES) {
        std::lock_guard<AdaptiveMutex> guard(m_Mutex);
        Shelf& shelf = ShelfFor(length);
        // The newest first: its pages are the likeliest still in the cache.
        for (auto it = shelf.kept.rbegin(); it != shelf.kept.rend(); ++it) {
            if (it->capacity >= length && it->capacity / 2 <= length) {
                char* buffer = it->buffer;
                shelf.bytes -= it->capacity;
                shelf.kept.erase(std::next(it).base());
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
        Shelf& shelf = ShelfFor(capacity);
        size_t oldest = 0;
        while (shelf.kept.size() - oldest >= MAX_KEPT_BUFFERS || shelf.bytes + capacity > MAX_KEPT_BYTES) {
            dropped.push_back(shelf.kept[oldest].buffer);
            shelf.bytes -= shelf.kept[oldest].capacity;
            ++oldest;
        }
        shelf.kept.erase(shelf.kept.begin(), shelf.kept.begin() + static_cast<std::ptrdiff_t>(oldest));
        shelf.kept.push_back(Kept{buffer, capacity});
        shelf.bytes += capacity;
    }
    for (char* old : dropped) {
        delete[] old;
    }
}

size_t PayloadPool::KeptCount()
{
    std::lock_guard<AdaptiveMutex> guard(m_Mutex);
    return m_Small.kept.size() + m_Large.kept.size();
}

} // namespace corvane
