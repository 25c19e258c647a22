#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace corvane {

class PayloadPool;

// One sample being put together from its DATA_FRAGs. It costs what it
// received, never what a fragment announces: the fragments that came are a
// bitmap (8 KiB for the most fragments a sample may have), and the sample's
// buffer is reserved only once the fragments received cover a fair share of
// it (1 / RESERVE_RATIO); a second bitmap, made when the first fragment
// is named as lost, flags the fragments the console named. Until the
// buffer is reserved each fragment is kept as it came, and copied into the
// buffer then. A writer sending in order has the buffer reserved after its
// first sixteenth; a datagram claiming a 64 MiB sample holds its own bytes
// and the bitmap.
class Reassembly {
public:
    // The buffer is reserved once the octets received reach this share of
    // the sample (1 / RESERVE_RATIO).
    static constexpr uint32_t RESERVE_RATIO = 16;

    // What placing a DATA_FRAG's payload would do. Fragments [first, last]
    // are the ones it covers in full; newOctets counts those not received
    // before (0: nothing to place); octetsAfter is what the reassembly
    // holds once they are placed (octets()).
    struct Placement {
        uint32_t first = 0;
        uint32_t last = 0;
        uint32_t newOctets = 0;
        size_t octetsAfter = 0;
    };

    Reassembly(uint32_t sampleSize, uint32_t fragmentSize);
    ~Reassembly();
    Reassembly(const Reassembly&) = delete;
    Reassembly& operator=(const Reassembly&) = delete;

    uint32_t sampleSize() const { return m_SampleSize; }
    uint32_t fragmentSize() const { return m_FragmentSize; }
    uint32_t fragmentTotal() const { return m_FragmentTotal; }
    bool hasLayout(uint32_t sampleSize, uint32_t fragmentSize) const
    {
        return sampleSize == m_SampleSize && fragmentSize == m_FragmentSize;
    }

    // What placing `length` octets that start at fragment `first` and
    // carry at most `count` fragments would do. The caller has checked them
    // against the layout: they end inside the sample.
    Placement plan(uint32_t first, uint32_t count, uint32_t length) const;
    // Copies the fragments of plan from payload (which starts at fragment
    // plan.first) and records them, reserving the buffer from pool when
    // they reach the share. False, nothing changed, when memory runs out.
    bool place(const Placement& plan, const char* payload, PayloadPool& pool);

    bool complete() const { return m_ReceivedCount == m_FragmentTotal; }
    // Fragment numbers count from 1.
    bool isReceived(uint32_t fragment) const;
    // The lowest fragment at or above from that has not come; 0 when none.
    uint32_t nextMissing(uint32_t from) const;
    // The highest fragment that has come; 0 when none.
    uint32_t highestReceived() const;
    // Notes that the console named fragment as lost; true the first time,
    // so that a fragment asked for again and again is named once. The
    // first one makes the second bitmap: octets() grows.
    bool markReported(uint32_t fragment);
    // Octets this reassembly holds: the buffer once reserved, the fragments
    // kept until then, the bitmaps.
    size_t octets() const;
    // A complete sample's buffer (sampleSize octets, from new[]); the
    // reassembly no longer owns it.
    char* takeSample();

private:
    struct Kept {
        uint32_t offset;
        uint32_t length;
        std::unique_ptr<char[]> bytes;
    };
    // What one kept fragment costs besides its bytes: the record and the
    // allocator's header.
    static constexpr size_t KEPT_OVERHEAD = sizeof(Kept) + 16;

    bool WillReserve(uint32_t newOctets) const;
    // The octets from the start of plan.first to the end of plan.last.
    uint32_t SpanLength(const Placement& plan) const;
    void Record(uint32_t fragment);

    const uint32_t m_SampleSize;
    const uint32_t m_FragmentSize;
    const uint32_t m_FragmentTotal;
    std::vector<uint64_t> m_Received;
    std::vector<uint64_t> m_Reported;
    uint32_t m_ReceivedCount = 0;
    uint64_t m_ReceivedOctets = 0;
    char* m_Buffer = nullptr;
    std::vector<Kept> m_Kept;
    size_t m_KeptOctets = 0;
};

} // namespace corvane
