#pragma once

#include <cstdint>
#include <functional>
#include <list>

#include "core/RTPSTypes.h"
#include "messaging/DatagramPieces.h"
#include "messaging/MessageProcessor.h"

namespace corvane {

class MessageTransmitter;
struct _CACHE_CHANGE;

// A sample longer than the fragment size goes as a series of DATA_FRAG
// submessages, one per datagram, each carrying that many payload octets (the
// last one the rest). This is the largest: one fragment and its headers stay
// within a UDP datagram, and within one IP packet on loopback.
constexpr uint32_t DATA_FRAGMENT_SIZE = MessageProcessor::LARGEST_FRAGMENT_SIZE;

// The octets of an IP packet that are not a fragment's payload, the largest
// a datagram of ours carries: IPv4 (20) and UDP (8) headers, the RTPS header
// (20), INFO_TS or INFO_DST (at most 16), the DATA_FRAG's fixed part (36),
// room for its inline QoS (64), and the INFO_DST (16) and HEARTBEAT (32)
// that ride behind a last fragment.
constexpr uint32_t FRAGMENT_PACKET_OVERHEAD = 20 + 8 + 20 + 16 + 36 + 64 + 16 + 32;
// The smallest fragment size chosen, whatever the MTU: below it the
// fragments of a large sample would outnumber what a reader takes in.
constexpr uint32_t SMALLEST_FRAGMENT_SIZE = 512;

// The fragment size for a link of that MTU: the largest multiple of 8 whose
// datagram fits into one IP packet, at most DATA_FRAGMENT_SIZE. On an
// Ethernet link (1,500) a lost IP packet then costs one fragment, not the
// 44 packets a 64,512-octet fragment is cut into. 0 (unknown) gives
// DATA_FRAGMENT_SIZE.
inline uint32_t FragmentSizeForMtu(uint32_t mtu)
{
    if (mtu == 0 || mtu >= DATA_FRAGMENT_SIZE + FRAGMENT_PACKET_OVERHEAD) {
        return DATA_FRAGMENT_SIZE;
    }
    const uint32_t fits = mtu > FRAGMENT_PACKET_OVERHEAD ? (mtu - FRAGMENT_PACKET_OVERHEAD) / 8 * 8 : 0;
    return fits > SMALLEST_FRAGMENT_SIZE ? fits : SMALLEST_FRAGMENT_SIZE;
}

// The longest RTPS message that packs several submessages for one
// destination together (samples that queued up behind a send in progress):
// one IP packet of the link, IPv4 (20) and UDP (8) headers aside. Loopback
// and links whose MTU is unknown take PACKED_MESSAGE_LIMIT, within one
// 65,535-octet UDP datagram with room to spare.
constexpr uint32_t PACKED_MESSAGE_LIMIT = MessageProcessor::LARGEST_PACKED_MESSAGE;
inline uint32_t PackedMessageLimitForMtu(uint32_t mtu)
{
    constexpr uint32_t IP_AND_UDP_HEADERS = 20 + 8;
    if (mtu == 0 || mtu >= PACKED_MESSAGE_LIMIT + IP_AND_UDP_HEADERS) {
        return PACKED_MESSAGE_LIMIT;
    }
    return mtu > SMALLEST_FRAGMENT_SIZE + IP_AND_UDP_HEADERS ? mtu - IP_AND_UDP_HEADERS : SMALLEST_FRAGMENT_SIZE;
}

// The packed-message limit of the participant whose codec is processor.
inline uint32_t PackedMessageLimitOf(const MessageProcessor* processor)
{
    return processor != nullptr ? processor->GetPackedMessageLimit() : PACKED_MESSAGE_LIMIT;
}

inline bool IsFragmented(uint32_t dataLength, uint32_t fragmentSize = DATA_FRAGMENT_SIZE)
{
    return dataLength > fragmentSize;
}

// Fragments of a sample of dataLength octets cut on a link of that fragment
// size (at the sample's own, MessageProcessor::SampleFragmentSize), numbered
// 1 to the count.
inline uint32_t FragmentCount(uint32_t dataLength, uint32_t fragmentSize = DATA_FRAGMENT_SIZE)
{
    const uint32_t size = MessageProcessor::SampleFragmentSize(dataLength, fragmentSize);
    return dataLength <= size ? 1 : (dataLength - 1) / size + 1;
}

// The fragment size of the participant whose codec is processor; the largest
// when there is none.
inline uint32_t FragmentSizeOf(const MessageProcessor* processor)
{
    return processor != nullptr ? processor->GetFragmentSize() : DATA_FRAGMENT_SIZE;
}

// The octets of the change's data that one fragment carries.
struct FragmentPayload {
    const char* data = nullptr;
    uint32_t length = 0;
};

// Encodes fragment `fragment` (1 to FragmentCount at the processor's
// fragment size) of change as one DATA_FRAG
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
// message built up to pos (header, INFO_TS or INFO_DST) and one DATA_FRAG;
// several at a time (MessageTransmitter::MessageSendBatch), waiting for room
// in the socket. A fragment goes only when `wanted` (if given) says yes to
// it; afterSend runs after each has gone. False when a fragment cannot be encoded; the
// fragments after it are not sent.
bool SendChangeFragments(MessageProcessor* processor, MessageTransmitter* transmitter, uint32_t pos,
                         const _CACHE_CHANGE& change, const EntityId_t& writerId, const std::list<Locator_t>& sources,
                         const std::list<Locator_t>& destinations, const std::function<void(uint32_t fragment)>& afterSend,
                         const std::function<bool(uint32_t fragment)>& wanted = nullptr);

} // namespace corvane
