#pragma once

#include <cstdint>
#include <vector>

#include "messaging/DatagramPieces.h"

namespace corvane {

// Datagrams that leave together for the same destinations, in order: the
// fragments of one sample, which the transport hands to the system in as few
// calls as it allows. Each datagram's head and tail (headers, a heartbeat)
// are copied in, as the encoder reuses its buffer for the next one; its
// payload is referenced and must stay where it is until the batch is sent.
class DatagramBatch {
public:
    // The most datagrams a batch holds: what one system call takes at most
    // (segments of one offloaded send), and few enough that a batch sent
    // without waiting holds back little when the socket is full.
    static constexpr uint32_t CAPACITY = 64;

    // False, adding nothing, when the batch is full.
    bool Add(const DatagramPieces& pieces);
    uint32_t Size() const { return static_cast<uint32_t>(m_Entries.size()); }
    bool Empty() const { return m_Entries.empty(); }
    bool Full() const { return m_Entries.size() >= CAPACITY; }
    // Datagram i, 0 first; valid until the next Add or Clear.
    DatagramPieces At(uint32_t i) const;
    void Clear();

private:
    struct Entry {
        uint32_t headOffset;
        uint32_t headLength;
        const char* payload;
        uint32_t payloadLength;
        uint32_t tailOffset;
        uint32_t tailLength;
    };
    std::vector<char> m_Copied;
    std::vector<Entry> m_Entries;
};

} // namespace corvane
