#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace corvane {

// One datagram in three pieces: the headers an encoder wrote into the send
// buffer, a payload that stays where it is (a fragment of a change's data),
// and what was encoded behind the payload into the send buffer. The
// transport gathers the pieces into one datagram, so that a large payload is
// not first copied into the send buffer.
struct DatagramPieces {
    const char* head = nullptr;
    uint32_t headLength = 0;
    const char* payload = nullptr;
    uint32_t payloadLength = 0;
    const char* tail = nullptr;
    uint32_t tailLength = 0;

    // A datagram that is all in one run of octets.
    static DatagramPieces Whole(const char* data, uint32_t length)
    {
        DatagramPieces whole;
        whole.head = data;
        whole.headLength = length;
        return whole;
    }

    uint32_t Length() const { return headLength + payloadLength + tailLength; }
    bool IsWhole() const { return payloadLength == 0 && tailLength == 0; }
    // Calls visit(data, length) for each piece that is not empty, in order.
    template <typename Visit>
    void ForEachPiece(Visit visit) const
    {
        for (const auto& [data, length] : {std::pair<const char*, uint32_t>{head, headLength},
                                           std::pair<const char*, uint32_t>{payload, payloadLength},
                                           std::pair<const char*, uint32_t>{tail, tailLength}}) {
            if (length != 0) {
                visit(data, length);
            }
        }
    }
    // The datagram as one run of octets, for a transport that cannot gather.
    std::vector<char> Joined() const;
};

} // namespace corvane
