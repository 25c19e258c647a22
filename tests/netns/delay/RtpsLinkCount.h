// What the RTPS traffic of one way of a link carries and loses, as the
// forwarder sees it: IPv4 packets are put back together into UDP datagrams
// (a datagram is lost when any of its packets is), and the submessages of
// user endpoints (not the built-in discovery ones) are counted:
//
// - items: DATA submessages and the fragments of DATA_FRAGs, each known by
//   its writer, sequence number and fragment; sent (every time), distinct
//   (the first time), resent (again), lost (sent in a datagram that was lost);
// - requests: ACKNACKs and NACK_FRAGs, and the changes and fragments they
//   name (their bits set);
// - octets: of every IPv4 packet, of every kind.
//
// Anything malformed is left uncounted; nothing read from a packet is
// trusted beyond the octets present.

#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

namespace link_count {

class RtpsLinkCount {
public:
    // One IPv4 packet of this way; lost: the forwarder dropped it.
    void Packet(const unsigned char* bytes, size_t length, bool lost)
    {
        m_IpOctets += length;
        ++m_Packets;
        if (length < 20 || (bytes[0] >> 4) != 4) {
            return;
        }
        const size_t headerLength = size_t{bytes[0] & 0x0Fu} * 4;
        const size_t totalLength = size_t{bytes[2]} << 8 | bytes[3];
        if (headerLength < 20 || totalLength < headerLength || totalLength > length || bytes[9] != 17) {
            return;
        }
        const uint16_t flagsOffset = static_cast<uint16_t>(bytes[6] << 8 | bytes[7]);
        const bool moreFragments = (flagsOffset & 0x2000u) != 0;
        const size_t offset = size_t{flagsOffset & 0x1FFFu} * 8;
        const unsigned char* payload = bytes + headerLength;
        const size_t payloadLength = totalLength - headerLength;
        if (!moreFragments && offset == 0) {
            Datagram(payload, payloadLength, lost);
            return;
        }
        Key key;
        std::memcpy(key.addresses, bytes + 12, 8);
        key.id = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
        auto it = m_Partial.find(key);
        if (it == m_Partial.end()) {
            // Datagrams never completed give way, oldest first; the order
            // forgets those that completed now and then.
            if (m_Order.size() >= 2 * MAX_PARTIAL) {
                std::deque<Key> waiting;
                for (const Key& old : m_Order) {
                    if (m_Partial.count(old) != 0) {
                        waiting.push_back(old);
                    }
                }
                m_Order.swap(waiting);
            }
            while (m_Partial.size() >= MAX_PARTIAL && !m_Order.empty()) {
                m_Partial.erase(m_Order.front());
                m_Order.pop_front();
            }
            it = m_Partial.emplace(key, Partial{}).first;
            m_Order.push_back(key);
        }
        Partial& partial = it->second;
        partial.lost = partial.lost || lost;
        if (offset + payloadLength > MAX_DATAGRAM) {
            return;
        }
        if (partial.bytes.size() < offset + payloadLength) {
            partial.bytes.resize(offset + payloadLength);
        }
        std::memcpy(partial.bytes.data() + offset, payload, payloadLength);
        partial.pieces[offset] = payloadLength;
        if (!moreFragments) {
            partial.total = offset + payloadLength;
        }
        if (partial.total == 0) {
            return;
        }
        size_t covered = 0;
        for (const auto& piece : partial.pieces) {
            if (piece.first > covered) {
                return;
            }
            covered = std::max(covered, piece.first + piece.second);
        }
        if (covered >= partial.total) {
            Datagram(partial.bytes.data(), partial.total, partial.lost);
            m_Partial.erase(it);
        }
    }

    // "name: ..." with every count.
    void Print(const char* name) const
    {
        std::printf("%s rtps: items_sent %llu items_distinct %llu items_resent %llu items_lost %llu "
                    "acknacks %llu changes_named %llu nackfrags %llu fragments_named %llu heartbeats %llu "
                    "ip_packets %llu ip_octets %llu\n",
                    name, Ull(m_ItemsSent), Ull(m_Items.size()), Ull(m_ItemsSent - m_Items.size()), Ull(m_ItemsLost),
                    Ull(m_AckNacks), Ull(m_ChangesNamed), Ull(m_NackFrags), Ull(m_FragmentsNamed),
                    Ull(m_Heartbeats), Ull(m_Packets), Ull(m_IpOctets));
    }

private:
    static constexpr size_t MAX_PARTIAL = 4096;
    static constexpr size_t MAX_DATAGRAM = 65536;
    static constexpr size_t UDP_HEADER = 8;
    static constexpr size_t RTPS_HEADER = 20;

    struct Key {
        unsigned char addresses[8];
        uint16_t id;
        bool operator<(const Key& other) const
        {
            const int byAddress = std::memcmp(addresses, other.addresses, sizeof addresses);
            return byAddress != 0 ? byAddress < 0 : id < other.id;
        }
    };
    struct Partial {
        std::vector<unsigned char> bytes;
        std::map<size_t, size_t> pieces;
        size_t total = 0;
        bool lost = false;
    };

    static unsigned long long Ull(uint64_t value) { return static_cast<unsigned long long>(value); }

    // A user endpoint's entity kind has its two top bits clear.
    static bool UserEntity(const unsigned char* entityId) { return (entityId[3] & 0xC0u) == 0; }

    static uint32_t Read32(const unsigned char* p, bool little)
    {
        return little ? uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24
                      : uint32_t{p[3]} | uint32_t{p[2]} << 8 | uint32_t{p[1]} << 16 | uint32_t{p[0]} << 24;
    }
    static uint16_t Read16(const unsigned char* p, bool little)
    {
        return little ? static_cast<uint16_t>(p[0] | p[1] << 8) : static_cast<uint16_t>(p[1] | p[0] << 8);
    }
    static int64_t ReadSn(const unsigned char* p, bool little)
    {
        return static_cast<int64_t>(static_cast<int32_t>(Read32(p, little))) * 4294967296LL + Read32(p + 4, little);
    }
    // The bits set among numBits words at p, if the octets are there.
    static uint64_t BitsSet(const unsigned char* p, const unsigned char* end, uint32_t numBits, bool little)
    {
        if (numBits > 256 || p + size_t{(numBits + 31) / 32} * 4 > end) {
            return 0;
        }
        uint64_t set = 0;
        for (uint32_t word = 0; word < (numBits + 31) / 32; ++word) {
            uint32_t bits = Read32(p + 4 * word, little);
            if (word == numBits / 32 && numBits % 32 != 0) {
                bits &= ~0u << (32 - numBits % 32);
            }
            set += static_cast<uint64_t>(__builtin_popcount(bits));
        }
        return set;
    }

    void Item(const unsigned char* prefix, const unsigned char* writer, int64_t sn, uint32_t fragment, bool lost)
    {
        std::string key(reinterpret_cast<const char*>(prefix), 12);
        key.append(reinterpret_cast<const char*>(writer), 4);
        key.append(reinterpret_cast<const char*>(&sn), sizeof sn);
        key.append(reinterpret_cast<const char*>(&fragment), sizeof fragment);
        m_Items.insert(key);
        ++m_ItemsSent;
        m_ItemsLost += lost ? 1 : 0;
    }

    void Datagram(const unsigned char* udp, size_t length, bool lost)
    {
        if (length < UDP_HEADER + RTPS_HEADER || std::memcmp(udp + UDP_HEADER, "RTPS", 4) != 0) {
            return;
        }
        const unsigned char* message = udp + UDP_HEADER;
        const unsigned char* end = udp + length;
        const unsigned char* prefix = message + 8;
        for (const unsigned char* sub = message + RTPS_HEADER; sub + 4 <= end;) {
            const uint8_t id = sub[0];
            const bool little = (sub[1] & 0x01u) != 0;
            const uint16_t declared = Read16(sub + 2, little);
            const unsigned char* body = sub + 4;
            const unsigned char* next = declared == 0 ? end : body + declared;
            if (next > end) {
                return;
            }
            Submessage(id, little, prefix, body, next, lost);
            sub = next;
        }
    }

    void Submessage(uint8_t id, bool little, const unsigned char* prefix, const unsigned char* body,
                    const unsigned char* end, bool lost)
    {
        const size_t length = static_cast<size_t>(end - body);
        switch (id) {
        case 0x15:  // DATA
            if (length >= 20 && UserEntity(body + 8)) {
                Item(prefix, body + 8, ReadSn(body + 12, little), 0, lost);
            }
            break;
        case 0x16:  // DATA_FRAG
            if (length >= 28 && UserEntity(body + 8)) {
                const uint32_t first = Read32(body + 20, little);
                const uint16_t count = Read16(body + 24, little);
                for (uint32_t fragment = first; fragment < first + count && fragment >= first; ++fragment) {
                    Item(prefix, body + 8, ReadSn(body + 12, little), fragment, lost);
                }
            }
            break;
        case 0x06:  // ACKNACK: readerId, writerId, base, numBits, bitmap
            if (length >= 20 && UserEntity(body + 4)) {
                ++m_AckNacks;
                m_ChangesNamed += BitsSet(body + 20, end, Read32(body + 16, little), little);
            }
            break;
        case 0x12:  // NACK_FRAG: readerId, writerId, writerSN, base, numBits, bitmap
            if (length >= 24 && UserEntity(body + 4)) {
                ++m_NackFrags;
                m_FragmentsNamed += BitsSet(body + 24, end, Read32(body + 20, little), little);
            }
            break;
        case 0x07:  // HEARTBEAT
            if (length >= 8 && UserEntity(body + 4)) {
                ++m_Heartbeats;
            }
            break;
        default:
            break;
        }
    }

    std::map<Key, Partial> m_Partial;
    std::deque<Key> m_Order;
    std::unordered_set<std::string> m_Items;
    uint64_t m_ItemsSent = 0;
    uint64_t m_ItemsLost = 0;
    uint64_t m_AckNacks = 0;
    uint64_t m_ChangesNamed = 0;
    uint64_t m_NackFrags = 0;
    uint64_t m_FragmentsNamed = 0;
    uint64_t m_Heartbeats = 0;
    uint64_t m_Packets = 0;
    uint64_t m_IpOctets = 0;
};

} // namespace link_count
