#include "messaging/DatagramPieces.h"

#include <cstring>

namespace corvane {

std::vector<char> DatagramPieces::Joined() const
{
    std::vector<char> datagram(Length());
    char* out = datagram.data();
    for (const auto& [data, length] : {std::make_pair(head, headLength), std::make_pair(payload, payloadLength),
                                       std::make_pair(tail, tailLength)}) {
        if (length != 0) {
            std::memcpy(out, data, length);
            out += length;
        }
    }
    return datagram;
}

} // namespace corvane
