#pragma once

// Interop::Sample (InteropSample.idl) in CDR, as the Cyclone peer's
// generated code writes and reads it: the 4-octet encapsulation header
// (representation id and options), then `unsigned long seq`, the payload's
// length and its octets, every member 4-aligned from the end of the header.

#include <cstdint>
#include <cstring>
#include <vector>

namespace interop {

constexpr uint32_t SAMPLE_HEADER = 4 + 4 + 4;

inline bool hostIsLittleEndian()
{
    const uint16_t probe = 1;
    return *reinterpret_cast<const uint8_t*>(&probe) == 1;
}

inline uint32_t swapped(uint32_t value)
{
    return (value >> 24) | ((value >> 8) & 0xFF00u) | ((value << 8) & 0xFF0000u) | (value << 24);
}

// A sample in the host's byte order; its sequence number and payload are
// rewritten in place for every write.
inline std::vector<char> sampleBuffer(uint32_t size)
{
    std::vector<char> bytes(SAMPLE_HEADER + size, 0);
    bytes[1] = hostIsLittleEndian() ? 1 : 0;  // CDR_LE or CDR_BE
    std::memcpy(bytes.data() + 8, &size, 4);
    return bytes;
}

inline void setSequence(std::vector<char>& sample, uint32_t seq)
{
    std::memcpy(sample.data() + 4, &seq, 4);
}

inline uint8_t* payloadOf(std::vector<char>& sample)
{
    return reinterpret_cast<uint8_t*>(sample.data() + SAMPLE_HEADER);
}

// Reads a sample from the network: any bytes may come. Accepts plain CDR and
// XCDR2 in either byte order (the body of this final type is the same in
// both) and at most 3 octets of padding behind the payload.
inline bool parseSample(const char* data, int32_t length, uint32_t& seq, const uint8_t*& payload,
                        uint32_t& payloadLength)
{
    if (data == nullptr || length < static_cast<int32_t>(SAMPLE_HEADER)) {
        return false;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(data);
    const uint8_t representation = bytes[1];
    if (bytes[0] != 0 || (representation != 0 && representation != 1 && representation != 6 && representation != 7)) {
        return false;
    }
    const bool swap = ((representation & 1) != 0) != hostIsLittleEndian();
    std::memcpy(&seq, bytes + 4, 4);
    std::memcpy(&payloadLength, bytes + 8, 4);
    if (swap) {
        seq = swapped(seq);
        payloadLength = swapped(payloadLength);
    }
    const uint32_t body = static_cast<uint32_t>(length) - SAMPLE_HEADER;
    if (payloadLength > body || body - payloadLength > 3) {
        return false;
    }
    payload = bytes + SAMPLE_HEADER;
    return true;
}

} // namespace interop
