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
// to a window's worth.
class PayloadPool {
public:
    // Buffers smaller than this (empty ones) are freed at once.
    static constexpr uint32_t MIN_KEPT_BYTES = 1;
    // About a full window of large samples: memory the writer held anyway
    // while its history was at its fullest.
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
    // freeing the oldest kept buffers as far as the bounds need; a buffer
    // outside the size bounds is freed at once.
    void Give(char* buffer, uint32_t capacity);
    // Buffers kept now.
    size_t KeptCount();

private:
    struct Kept {
        char* buffer;
        uint32_t capacity;
    };
    // A leaf lock: the writing thread takes, the thread that removes
    // acknowledged changes gives.
    AdaptiveMutex m_Mutex;
    std::vector<Kept> m_Kept;
    size_t m_KeptBytes = 0;
};

} // namespace corvane
