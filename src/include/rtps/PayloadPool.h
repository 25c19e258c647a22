#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/AdaptiveMutex.h"

namespace corvane {

// Payload buffers of changes that left a writer's history, kept for the next
// writes. A reliable writer frees a window of payloads at once when an
// acknowledgement comes, on the thread that took the acknowledgement in. Large
// ones the allocator then gives back to the system, and the next writes fault
// them in again page by page, which costs more than copying the samples.
// Small ones go back to the writing thread's arena, under the arena's lock,
// which the writing thread takes for every allocation: the two threads then
// wait on each other for every write. So buffers of every size are kept, up
// to a window's worth of each: small and large ones on shelves of their own,
// so that a stream of small samples with a large one now and then does not
// push the large buffers out and have them allocated again and again.
class PayloadPool {
public:
    // Buffers smaller than this (empty ones) are freed at once.
    static constexpr uint32_t MIN_KEPT_BYTES = 1;
    // Buffers of at least this many bytes go on the large shelf.
    static constexpr uint32_t LARGE_BYTES = 16 * 1024;
    // Per shelf, about a full window of samples: memory the writer held
    // anyway while its history was at its fullest. The byte bound counts
    // the large shelf (the small one holds less than a MiB).
    static constexpr size_t MAX_KEPT_BUFFERS = 32;
    static constexpr size_t MAX_KEPT_BYTES = 32 * 1024 * 1024;

    PayloadPool() = default;
    ~PayloadPool();
    PayloadPool(const PayloadPool&) = delete;
    PayloadPool& operator=(const PayloadPool&) = delete;

    // A buffer (from new[]) of at least length bytes: a kept one when one
    // fits without wasting more than its half, else a new one. Null when
    // memory runs out; length 0 gives null.
    char* Take(uint32_t length);
    // Takes over buffer (from new[], at least capacity bytes) and keeps it,
    // freeing the oldest kept buffers of its shelf as far as the bounds
    // need; a buffer outside the size bounds is freed at once.
    void Give(char* buffer, uint32_t capacity);
    // Buffers kept now, on both shelves.
    size_t KeptCount();

private:
    struct Kept {
        char* buffer;
        uint32_t capacity;
    };
    struct Shelf {
        std::vector<Kept> kept;
        size_t bytes = 0;
    };
    Shelf& ShelfFor(uint32_t length) { return length >= LARGE_BYTES ? m_Large : m_Small; }

    // A leaf lock: the writing thread takes, the thread that removes
    // acknowledged changes gives.
    AdaptiveMutex m_Mutex;
    Shelf m_Small;
    Shelf m_Large;
};

} // namespace corvane
