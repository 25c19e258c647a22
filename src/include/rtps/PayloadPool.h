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
// The bounds count the bytes a buffer really holds, which may be up to twice
// the sample it last carried. Every TRIM_PERIOD takes, a kept buffer that
// none of the lengths taken from its shelf in that period and the one before
// could have used is given back: a writer whose samples shrank, or stopped
// being large, keeps no memory for sizes it no longer writes.
class PayloadPool {
public:
    // Buffers smaller than this (empty ones) are freed at once.
    static constexpr uint32_t MIN_KEPT_BYTES = 1;
    // Buffers of at least this many bytes go on the large shelf.
    static constexpr uint32_t LARGE_BYTES = 16 * 1024;
    // Per shelf, about a full window of samples: memory the writer held
    // anyway while its history was at its fullest. Small samples go whole,
    // and a keep-all writer's window holds 512 of them at least: an
    // acknowledgement frees a few hundred at once, and each one the pool did
    // not keep is allocated again by the next writes, in the other thread's
    // arena. Samples in fragments are bounded in flight by bytes, a handful
    // of them. The byte bound counts the large shelf (the small one holds at
    // most 8 MiB).
    static constexpr size_t MAX_KEPT_SMALL_BUFFERS = 512;
    static constexpr size_t MAX_KEPT_LARGE_BUFFERS = 32;
    static constexpr size_t MAX_KEPT_BYTES = 32 * 1024 * 1024;
    // Takes (of both shelves) after which each shelf's sizes are looked at.
    static constexpr uint32_t TRIM_PERIOD = 2 * MAX_KEPT_LARGE_BUFFERS;

    PayloadPool() = default;
    ~PayloadPool();
    PayloadPool(const PayloadPool&) = delete;
    PayloadPool& operator=(const PayloadPool&) = delete;

    // A buffer (from new[]) of at least length bytes, capacity bytes in all:
    // a kept one when one fits without wasting more than its half, else a
    // new one. Null (capacity 0) when memory runs out; length 0 gives null.
    char* Take(uint32_t length, uint32_t& capacity);
    // A buffer of exactly length bytes, kept or new: for a caller that cannot
    // carry a capacity back to Give (a sample lent to the application comes
    // back with its length only).
    char* TakeExact(uint32_t length);
    // Takes over buffer (from new[], capacity bytes, as Take said) and keeps
    // it, freeing the oldest kept buffers of its shelf as far as the bounds
    // need; a buffer outside the size bounds is freed at once.
    void Give(char* buffer, uint32_t capacity);
    // A buffer and its capacity, as Take said.
    struct Given {
        char* buffer;
        uint32_t capacity;
    };
    // Gives count buffers back under one lock: an acknowledgement frees a
    // window of them on the thread that took it in, while the writing thread
    // takes one for every write.
    void Give(const Given* buffers, size_t count);
    // Buffers kept now, on both shelves.
    size_t KeptCount();

private:
    struct Kept {
        char* buffer;
        uint32_t capacity;
    };
    // The smallest and largest length taken in a stretch of takes; empty
    // when none was.
    struct Sizes {
        uint32_t smallest = UINT32_MAX;
        uint32_t largest = 0;
        void Add(uint32_t length);
        void Add(const Sizes& other);
        // Whether a buffer of capacity bytes could serve one of them.
        bool Serves(uint32_t capacity) const;
    };
    struct Shelf {
        explicit Shelf(size_t keptLimit) : limit(keptLimit) {}
        const size_t limit;
        std::vector<Kept> kept;
        size_t bytes = 0;
        Sizes lastPeriod;
        Sizes thisPeriod;
    };
    Shelf& ShelfFor(uint32_t length) { return length >= LARGE_BYTES ? m_Large : m_Small; }
    // A kept buffer of length bytes up to twice as many (exactly length when
    // exact), else a new one of length bytes.
    char* TakeFitting(uint32_t length, uint32_t& capacity, bool exact);
    // Starts a new period; returns the number of buffers put in dropped,
    // which has room for every kept buffer.
    size_t EndPeriodLocked(char** dropped);

    // A leaf lock: the writing thread takes, the thread that removes
    // acknowledged changes gives.
    AdaptiveMutex m_Mutex;
    Shelf m_Small{MAX_KEPT_SMALL_BUFFERS};
    Shelf m_Large{MAX_KEPT_LARGE_BUFFERS};
    uint32_t m_TakesThisPeriod = 0;
};

} // namespace corvane
