#pragma once

#include <cstddef>
#include <cstdint>

#include "core/SequenceNumber.h"

namespace corvane {

// The best-effort duplicate filter of one remote writer: which of the
// SIZE numbers up to the highest one delivered were delivered. A number
// above the highest moves the window up; one at or below highest - SIZE is
// outside it: never counted as delivered and not remembered, as a filter
// that forgets old numbers must treat it.
//
// A bitmap rather than a search tree: a sample costs a few word operations
// and no allocation, against a node insert, an erase and a deque push.
class DeliveredWindow {
public:
    static constexpr uint32_t SIZE = 4096;

    bool Contains(const SequenceNumber_t& sn) const;
    void Insert(const SequenceNumber_t& sn);

private:
    static constexpr uint32_t WORD_BITS = 64;

    bool InWindow(int64_t sn) const;
    void Clear(uint64_t sn) { m_Bits[(sn % SIZE) / WORD_BITS] &= ~Bit(sn); }
    static uint64_t Bit(uint64_t sn) { return uint64_t{1} << (sn % WORD_BITS); }

    bool m_bAny = false;
    int64_t m_Highest = 0;
    // Bit sn % SIZE stands for the number sn of the window.
    uint64_t m_Bits[SIZE / WORD_BITS] = {};
};

} // namespace corvane
