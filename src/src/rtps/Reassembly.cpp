/*
 * Rebuilds one sample from numbered fragments, the first being 1, each m_FragmentSize bytes long.
 * Arrivals are tracked in a bitmap of 64-bit words where bit i stands for fragment i + 1. Callers
 * first call plan, which finds the whole fragments a payload covers, the new bytes and the memory
 * held afterwards, then pass that plan to place. Until WillReserve holds, pieces are kept in
 * separate allocations; then an exact-size buffer is taken from the PayloadPool and the pieces are
 * copied in. takeSample hands that buffer over.
 */
#include "rtps/Reassembly.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "rtps/PayloadPool.h"

namespace corvane {

namespace {

constexpr uint32_t WORD_BITS = 64;

} // namespace

// Example: sample 10000 and fragment 4096 give 9999 / 4096 + 1 = 3 fragments and one bitmap word.
Reassembly::Reassembly(uint32_t sampleSize, uint32_t fragmentSize)
    : m_SampleSize(sampleSize),
      m_FragmentSize(fragmentSize),
      m_FragmentTotal(static_cast<uint32_t>((uint64_t{sampleSize} - 1) / fragmentSize + 1)),
      m_Received((m_FragmentTotal + WORD_BITS - 1) / WORD_BITS, 0)
{
}

// Frees a sample buffer not yet handed out by takeSample; kept pieces free themselves.
Reassembly::~Reassembly()
{
    delete[] m_Buffer;
}

bool Reassembly::isReceived(uint32_t fragment) const
{
    if (fragment == 0 || fragment > m_FragmentTotal) {
        return false;
    }
    const uint32_t bit = fragment - 1;
    return (m_Received[bit / WORD_BITS] >> (bit % WORD_BITS) & 1u) != 0;
}

uint32_t Reassembly::nextMissing(uint32_t from) const
{
    // A from of 0 is read as 1; the result is the first missing fragment at or after it, or 0 when
    // none is missing.
    uint32_t bit = from == 0 ? 0 : from - 1;
    while (bit < m_FragmentTotal) {
        // The fragments from bit on in its word that have not come.
        const uint64_t absent = ~m_Received[bit / WORD_BITS] >> (bit % WORD_BITS);
        if (absent != 0) {
            const uint32_t found = bit + static_cast<uint32_t>(__builtin_ctzll(absent));
            // Bits past the last fragment are never set, so they look missing and this check
            // discards them. Example: 3 fragments, 1 and 2 received, from 1: absent ends in 100,
            // ctz is 2, so fragment 3.
            return found < m_FragmentTotal ? found + 1 : 0;
        }
        bit = (bit / WORD_BITS + 1) * WORD_BITS;
    }
    return 0;
}

uint32_t Reassembly::highestReceived() const
{
    for (size_t word = m_Received.size(); word-- > 0;) {
        if (m_Received[word] != 0) {
            // 64 minus the leading zeros is the highest set bit's index plus one, which is the
            // fragment number: word 0 equal to 0b101 gives 3.
            return static_cast<uint32_t>(word * WORD_BITS) + (WORD_BITS - __builtin_clzll(m_Received[word]));
        }
    }
    return 0;
}

bool Reassembly::markReported(uint32_t fragment)
{
    if (fragment == 0 || fragment > m_FragmentTotal) {
        return false;
    }
    // The reported bitmap is sized on first use.
    if (m_Reported.empty()) {
        m_Reported.assign(m_Received.size(), 0);
    }
    const uint32_t bit = fragment - 1;
    uint64_t& word = m_Reported[bit / WORD_BITS];
    const uint64_t mask = uint64_t{1} << (bit % WORD_BITS);
    const bool first = (word & mask) == 0;
    word |= mask;
    // True only the first time a fragment is reported.
    return first;
}

void Reassembly::Record(uint32_t fragment)
{
    // Precondition: the fragment is in range and not yet recorded, as place checks, or the counts
    // would grow twice.
    const uint32_t bit = fragment - 1;
    m_Received[bit / WORD_BITS] |= uint64_t{1} << (bit % WORD_BITS);
    ++m_ReceivedCount;
    const uint64_t from = uint64_t{bit} * m_FragmentSize;
    // The last fragment is clipped: with 10000 and 4096, fragment 3 adds 10000 - 8192 = 1808
    // bytes.
    m_ReceivedOctets += std::min<uint64_t>(from + m_FragmentSize, m_SampleSize) - from;
}

bool Reassembly::WillReserve(uint32_t newOctets) const
{
    return (m_ReceivedOctets + newOctets) * RESERVE_RATIO >= m_SampleSize;
}

size_t Reassembly::octets() const
{
    // Memory held: both bitmaps, the whole sample buffer once taken, and each kept piece with its
    // KEPT_OVERHEAD.
    return (m_Received.size() + m_Reported.size()) * sizeof(uint64_t) + (m_Buffer != nullptr ? m_SampleSize : 0) +
           m_KeptOctets + m_Kept.size() * KEPT_OVERHEAD;
}

Reassembly::Placement Reassembly::plan(uint32_t first, uint32_t count, uint32_t length) const
{
    Placement plan;
    if (first == 0 || first > m_FragmentTotal || count == 0) {
        return plan;
    }
    const uint64_t offset = uint64_t{first - 1} * m_FragmentSize;
    const uint64_t end = offset + length;
    // A fragment counts only when the payload covers all of it.
    const uint64_t covered = end >= m_SampleSize ? m_FragmentTotal : end / m_FragmentSize;
    // Example: fragment size 4096, first 1 and length 6000 of a 10000-byte sample. The end at 6000
    // covers only fragment 1, so fragment 2's partial bytes are left out.
    const uint64_t last = std::min<uint64_t>({covered, uint64_t{first} + count - 1, m_FragmentTotal});
    if (last < first) {
        // A payload shorter than its first fragment covers nothing unless it ends the sample, and
        // the plan stays empty.
        return plan;
    }
    plan.first = first;
    plan.last = static_cast<uint32_t>(last);
    for (uint32_t fragment = plan.first; fragment <= plan.last; ++fragment) {
        if (!isReceived(fragment)) {
            const uint64_t from = uint64_t{fragment - 1} * m_FragmentSize;
            plan.newOctets += static_cast<uint32_t>(std::min<uint64_t>(from + m_FragmentSize, m_SampleSize) - from);
        }
    }
    if (plan.newOctets == 0) {
        return plan;
    }
    // If the buffer is already reserved, memory stays the same; reserving now frees the pieces and
    // adds the sample; otherwise one more piece of the span's length is added.
    const size_t now = octets();
    if (m_Buffer != nullptr) {
        plan.octetsAfter = now;
    } else if (WillReserve(plan.newOctets)) {
        plan.octetsAfter = now - m_KeptOctets - m_Kept.size() * KEPT_OVERHEAD + m_SampleSize;
    } else {
        plan.octetsAfter = now + SpanLength(plan) + KEPT_OVERHEAD;
    }
    return plan;
}

uint32_t Reassembly::SpanLength(const Placement& plan) const
{
    const uint64_t from = uint64_t{plan.first - 1} * m_FragmentSize;
    // The span runs from the first fragment's start to the last one's end, clipped to the sample,
    // and may include fragments already received.
    return static_cast<uint32_t>(std::min<uint64_t>(uint64_t{plan.last} * m_FragmentSize, m_SampleSize) - from);
}

bool Reassembly::place(const Placement& plan, const char* payload, PayloadPool& pool)
{
    // Expects a plan made by plan on this same state; with no new bytes there is nothing to copy.
    if (plan.newOctets == 0) {
        return true;
    }
    const uint32_t offset = (plan.first - 1) * m_FragmentSize;
    const uint32_t length = SpanLength(plan);
    if (m_Buffer == nullptr && WillReserve(plan.newOctets)) {
        // Not cleared: the fragments cover every byte before the sample
        // leaves, and clearing a large sample costs as much as receiving it.
        char* buffer = pool.TakeExact(m_SampleSize);
        // On failure nothing is recorded, so the state is as before the call.
        if (buffer == nullptr) {
            return false;
        }
        for (const Kept& kept : m_Kept) {
            std::memcpy(buffer + kept.offset, kept.bytes.get(), kept.length);
        }
        m_Kept.clear();
        m_Kept.shrink_to_fit();
        m_KeptOctets = 0;
        m_Buffer = buffer;
    }
    if (m_Buffer != nullptr) {
        // Fragments inside the span that were already received are written over with this
        // payload's bytes.
        std::memcpy(m_Buffer + offset, payload, length);
    } else {
        std::unique_ptr<char[]> bytes(new (std::nothrow) char[length]);
        if (bytes == nullptr) {
            return false;
        }
        std::memcpy(bytes.get(), payload, length);
        m_Kept.push_back(Kept{offset, length, std::move(bytes)});
        m_KeptOctets += length;
    }
    for (uint32_t fragment = plan.first; fragment <= plan.last; ++fragment) {
        if (!isReceived(fragment)) {
            Record(fragment);
        }
    }
    return true;
}

char* Reassembly::takeSample()
{
    // Ownership passes to the caller; the result is null unless the buffer was reserved, and later
    // calls return null.
    char* sample = m_Buffer;
    m_Buffer = nullptr;
    return sample;
}

} // namespace corvane
