/*
 * Recycles payload buffers across two shelves, each picked by ShelfFor from a size, and each
 * keeping its buffers oldest first. Give files a returned buffer on its shelf. Take reuses the
 * newest kept buffer whose capacity is at least the length and at most about twice it; otherwise
 * it allocates exactly the length. One mutex guards both shelves, but every delete[] runs after it
 * is released. Each shelf records the lengths asked of it, and every TRIM_PERIOD takes
 * EndPeriodLocked frees the kept buffers that no length from the current or previous period could
 * have used.
 */
#include "rtps/PayloadPool.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <new>

namespace corvane {

// Frees only what is still kept; buffers handed out by Take are not freed here.
PayloadPool::~PayloadPool()
{
    for (const Shelf* shelf : {&m_Small, &m_Large}) {
        for (const Kept& kept : shelf->kept) {
            delete[] kept.buffer;
        }
    }
}

void PayloadPool::Sizes::Add(uint32_t length)
{
    smallest = std::min(smallest, length);
    largest = std::max(largest, length);
}

void PayloadPool::Sizes::Add(const Sizes& other)
{
    smallest = std::min(smallest, other.smallest);
    largest = std::max(largest, other.largest);
}

// For example, smallest 400 and largest 700 serve capacity 1000 (1000 >= 400, 500 <= 700) but not
// 1500 (750 > 700).
bool PayloadPool::Sizes::Serves(uint32_t capacity) const
{
    // Take hands a buffer out for lengths from half its capacity up to all of
    // it; an empty range serves nothing.
    return capacity >= smallest && capacity / 2 <= largest;
}

size_t PayloadPool::EndPeriodLocked(char** dropped)
{
    m_TakesThisPeriod = 0;
    size_t count = 0;
    for (Shelf* shelf : {&m_Small, &m_Large}) {
        // A buffer survives if any length taken in this period or the one before fits it; the
        // current record then becomes the previous one and the current starts empty.
        Sizes recent = shelf->lastPeriod;
        recent.Add(shelf->thisPeriod);
        shelf->lastPeriod = shelf->thisPeriod;
        shelf->thisPeriod = Sizes();
        // In place and in order (oldest first), without allocating under the
        // lock as std::stable_partition may.
        size_t stays = 0;
        for (const Kept& kept : shelf->kept) {
            if (recent.Serves(kept.capacity)) {
                // stays never passes the loop's position, so this overwrites only entries already
                // read.
                shelf->kept[stays++] = kept;
            } else {
                dropped[count++] = kept.buffer;
                shelf->bytes -= kept.capacity;
            }
        }
        // Only shrinks, so nothing is allocated under the lock.
        shelf->kept.resize(stays);
    }
    return count;
}

char* PayloadPool::Take(uint32_t length, uint32_t& capacity)
{
    return TakeFitting(length, capacity, false);
}

char* PayloadPool::TakeExact(uint32_t length)
{
    uint32_t capacity = 0;
    return TakeFitting(length, capacity, true);
}

char* PayloadPool::TakeFitting(uint32_t length, uint32_t& capacity, bool exact)
{
    capacity = 0;
    if (length == 0) {
        return nullptr;
    }
    // EndPeriodLocked takes one slot per dropped buffer and may drop every kept buffer of both
    // shelves, so the array must hold the most both can keep.
    char* dropped[MAX_KEPT_SMALL_BUFFERS + MAX_KEPT_LARGE_BUFFERS];
    size_t droppedCount = 0;
    char* buffer = nullptr;
    if (length >= MIN_KEPT_BYTES) {
        std::lock_guard<AdaptiveMutex> guard(m_Mutex);
        Shelf& shelf = ShelfFor(length);
        // Recorded even when nothing fits, so the next trim keeps buffers that would serve this
        // length.
        shelf.thisPeriod.Add(length);
        // The newest first: its pages are the likeliest still in the cache.
        for (auto it = shelf.kept.rbegin(); it != shelf.kept.rend(); ++it) {
            if (exact ? it->capacity == length : it->capacity >= length && it->capacity / 2 <= length) {
                buffer = it->buffer;
                capacity = it->capacity;
                shelf.bytes -= it->capacity;
                // std::next(it).base() is the forward iterator to the element it names.
                shelf.kept.erase(std::next(it).base());
                break;
            }
        }
        // Only takes of at least MIN_KEPT_BYTES count toward a period.
        if (++m_TakesThisPeriod == TRIM_PERIOD) {
            droppedCount = EndPeriodLocked(dropped);
        }
    }
    for (size_t i = 0; i < droppedCount; ++i) {
        delete[] dropped[i];
    }
    if (buffer != nullptr) {
        return buffer;
    }
    // A fresh buffer's capacity is exactly the length; if allocation fails, the result is null and
    // capacity 0.
    buffer = new (std::nothrow) char[length];
    capacity = buffer != nullptr ? length : 0;
    return buffer;
}

void PayloadPool::Give(char* buffer, uint32_t capacity)
{
    const Given given{buffer, capacity};
    Give(&given, 1);
}

void PayloadPool::Give(const Given* buffers, size_t count)
{
    if (count == 0) {
        return;
    }
    // The oldest kept buffers make room: a writer whose samples grew (64 KiB,
    // then 1 MiB) would otherwise keep the old size's buffers for ever and
    // fault every new payload in again.
    std::vector<char*> dropped;
    {
        std::lock_guard<AdaptiveMutex> guard(m_Mutex);
        for (size_t i = 0; i < count; ++i) {
            const Given& given = buffers[i];
            if (given.buffer == nullptr) {
                continue;
            }
            if (given.capacity < MIN_KEPT_BYTES || given.capacity > MAX_KEPT_BYTES) {
                dropped.push_back(given.buffer);
                continue;
            }
            Shelf& shelf = ShelfFor(given.capacity);
            size_t oldest = 0;
            // Drops from the front until fewer than limit buffers remain before the push and the
            // shelf's bytes plus this one fit MAX_KEPT_BYTES; the capacity check above means an
            // emptied shelf always fits.
            while (shelf.kept.size() - oldest >= shelf.limit || shelf.bytes + given.capacity > MAX_KEPT_BYTES) {
                dropped.push_back(shelf.kept[oldest].buffer);
                shelf.bytes -= shelf.kept[oldest].capacity;
                ++oldest;
            }
            // One erase of the dropped prefix moves the survivors only once.
            shelf.kept.erase(shelf.kept.begin(), shelf.kept.begin() + static_cast<std::ptrdiff_t>(oldest));
            shelf.kept.push_back(Kept{given.buffer, given.capacity});
            shelf.bytes += given.capacity;
        }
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
