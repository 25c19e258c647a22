#pragma once

#include <cstdint>
#include <functional>
#include <list>

#include "core/RTPSTypes.h"
#include "messaging/DatagramPieces.h"

namespace corvane {

class MessageProcessor;
class MessageTransmitter;
struct _CACHE_CHANGE;

// A sample longer than this goes as a series of DATA_FRAG submessages, one
// per datagram, each carrying this many payload octets (the last one the
// rest); one fragment and its headers stay within a UDP datagram.
constexpr uint32_t DATA_FRAGMENT_SIZE = 64512;

inline bool IsFragmented(uint32_t dataLength)
{
    return dataLength > DATA_FRAGMENT_SIZE;
}

// Fragments of a sample of dataLength octets, numbered 1 to the count.
inline uint32_t FragmentCount(uint32_t dataLength)
{
    return dataLength <= DATA_FRAGMENT_SIZE ? 1 : (dataLength - 1) / DATA_FRAGMENT_SIZE + 1;
}

// The octets of the change's data that one fragment carries.
struct FragmentPayload {
    const char* data = nullptr;
    uint32_t length = 0;
};

// Encodes fragment `fragment` (1 to FragmentCount) of change as one DATA_FRAG
// at pos, all but its payload, which stays in the change: payload names it,
// and FragmentDatagram puts it behind the headers. Returns the send buffer,
// or null when the encoder failed or the fragment number is outside the
// sample: nothing outside the data is named.
char* EncapsulateChangeFragment(MessageProcessor* processor, uint32_t& pos, const _CACHE_CHANGE& change,
                                uint32_t fragment, const EntityId_t& writerId, FragmentPayload& payload);

// The datagram of a fragment encoded up to headersEnd of buffer, its payload,
// then whatever was encoded from headersEnd to end (a HEARTBEAT behind the
// last fragment).
inline DatagramPieces FragmentDatagram(const char* buffer, uint32_t headersEnd, const FragmentPayload& payload,
                                       uint32_t end)
{
    DatagramPieces pieces;
    pieces.head = buffer;
    pieces.headLength = headersEnd;
    pieces.payload = payload.data;
    pieces.payloadLength = payload.length;
    pieces.tail = buffer + headersEnd;
    pieces.tailLength = end - headersEnd;
    return pieces;
}

// Sends every fragment of change, from 1 on, as a datagram of its own: the
// message built up to pos (header, INFO_TS or INFO_DST) and one DATA_FRAG.
// A fragment goes only when `wanted` (if given) says yes to it; afterSend
// runs after each send. False when a fragment cannot be encoded; the
// fragments after it are not sent.
bool SendChangeFragments(MessageProcessor* processor, MessageTransmitter* transmitter, uint32_t pos,
                         const _CACHE_CHANGE& change, const EntityId_t& writerId, const std::list<Locator_t>& sources,
                         const std::list<Locator_t>& destinations, const std::function<void(uint32_t fragment)>& afterSend,
                         const std::function<bool(uint32_t fragment)>& wanted = nullptr);

} // namespace corvane
