/*
 * Flattens the pieces into one vector of Length bytes, copying them in the order ForEachPiece
 * gives.
 */
#include "messaging/DatagramPieces.h"

#include <cstring>

namespace corvane {

std::vector<char> DatagramPieces::Joined() const
{
    std::vector<char> datagram(Length());
    char* out = datagram.data();
    ForEachPiece([&out](const char* data, uint32_t length) {
        std::memcpy(out, data, length);
        out += length;
    });
    return datagram;
}

} // namespace corvane
