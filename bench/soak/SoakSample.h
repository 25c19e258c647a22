#pragma once

// The one sample type of the soak programs, serialized with the library's CDR
// stream:
//
//   struct SoakSample { long kind; long source; long subject; long state;
//                       long long number; unsigned long fillerLength; };
//
// preceded by one byte-order octet (1: little-endian) and followed by
// fillerLength bytes of a pattern that depends on source and number, so that
// a receiver notices a sample whose bytes were damaged or mixed with another's.

#include <cstdint>
#include <vector>

#include "dcps/Corvane.h"

namespace soak {

inline constexpr const char* kTypeName = "SoakSample";

enum class SampleKind : int32_t {
    Probe = 1,  // "is anybody there": written until the other side answers
    Data = 2,   // one numbered sample of a stream
    End = 3,    // the stream is over; number is its last number
    Status = 4, // carries state only, after End
    Echo = 5,   // a node's answer to a visitor's Probe (number 0) or Data
};

struct SoakSample {
    SampleKind kind = SampleKind::Probe;
    int32_t source = 0;  // the writing node's or visitor's id
    int32_t subject = 0; // an echo: the visitor it answers
    int32_t state = 0;   // stream samples: what the writer's reader has seen of the peer's stream
    int64_t number = 0;
    uint32_t fillerLength = 0;
};

inline bool hostIsLittleEndian()
{
    const uint16_t probe = 1;
    return *reinterpret_cast<const unsigned char*>(&probe) == 1;
}

inline unsigned char fillerByte(int32_t source, int64_t number, uint32_t index)
{
    const uint64_t mixed = static_cast<uint64_t>(number) * 131u + static_cast<uint32_t>(source) * 17u + index * 7u +
                           (index >> 8);
    return static_cast<unsigned char>(mixed);
}

// The serialized bytes, or an empty vector when the stream failed.
inline std::vector<char> serialize(const SoakSample& sample)
{
    // A stream without a buffer of its own grows with new[]; the bytes then
    // belong to us and are released with delete[].
    corvane::CDR stream;
    const bool ok = stream.PutOctet(hostIsLittleEndian() ? 1 : 0) &&
                    stream.PutLong(static_cast<int32_t>(sample.kind)) && stream.PutLong(sample.source) &&
                    stream.PutLong(sample.subject) && stream.PutLong(sample.state) &&
                    stream.PutLongLong(sample.number) && stream.PutULong(sample.fillerLength);
    unsigned char* bytes = stream.GetBufferPtr();
    std::vector<char> out;
    if (ok) {
        const size_t header = static_cast<size_t>(stream.GetContentLen());
        out.reserve(header + sample.fillerLength);
        out.assign(bytes, bytes + header);
        for (uint32_t i = 0; i < sample.fillerLength; ++i) {
            out.push_back(static_cast<char>(fillerByte(sample.source, sample.number, i)));
        }
    }
    delete[] bytes;
    return out;
}

enum class DecodeResult {
    Ok,
    Malformed, // too short, an unknown kind, or a filler length that disagrees with the bytes present
    Damaged,   // well formed, but the filler is not the pattern of its source and number
};

// Any bytes at all may arrive, so every field is checked.
inline DecodeResult deserialize(const char* data, int32_t length, SoakSample& sample)
{
    if (data == nullptr || length <= 0) {
        return DecodeResult::Malformed;
    }
    unsigned char* bytes = reinterpret_cast<unsigned char*>(const_cast<char*>(data));
    corvane::CDR stream(bytes, static_cast<unsigned int>(length));
    stream.SetupEncapsulation(bytes, static_cast<unsigned int>(length));
    if (!hostIsLittleEndian()) {
        stream.SetByteSwap(bytes[0] == 1 ? 1 : 0);
    }
    int32_t kind = 0;
    if (!stream.GetLong(kind) || !stream.GetLong(sample.source) || !stream.GetLong(sample.subject) ||
        !stream.GetLong(sample.state) || !stream.GetLongLong(sample.number) || !stream.GetULong(sample.fillerLength)) {
        return DecodeResult::Malformed;
    }
    if (kind < static_cast<int32_t>(SampleKind::Probe) || kind > static_cast<int32_t>(SampleKind::Echo)) {
        return DecodeResult::Malformed;
    }
    sample.kind = static_cast<SampleKind>(kind);
    const uint64_t header = stream.GetContentLen();
    if (header + sample.fillerLength != static_cast<uint64_t>(length)) {
        return DecodeResult::Malformed;
    }
    const unsigned char* filler = bytes + header;
    for (uint32_t i = 0; i < sample.fillerLength; ++i) {
        if (filler[i] != fillerByte(sample.source, sample.number, i)) {
            return DecodeResult::Damaged;
        }
    }
    return DecodeResult::Ok;
}

} // namespace soak
