#pragma once

// The two types of the middleware ping-pong, serialized by hand with the
// library's CDR stream as a type-code generator would do it:
//
//   struct BenchSample  { unsigned long phase; unsigned long long sequence; long long sent_ns;
//                         sequence<octet> payload; };
//   struct BenchControl { unsigned long kind; unsigned long phase; unsigned long long size, count,
//                         corrupt, misordered; long long first_ns, last_ns; };
//
// Each buffer starts with one byte-order octet (1: little-endian); members are
// aligned to their size from the start of the buffer.

#include <cstdint>
#include <vector>

#include "ControlMessage.h"
#include "dcps/Corvane.h"

namespace bench {

struct SampleHeader {
    uint32_t phase = 0;
    uint64_t sequence = 0;
    int64_t sentNs = 0;
};

inline unsigned char hostByteOrder()
{
    const uint16_t probe = 1;
    return *reinterpret_cast<const unsigned char*>(&probe) == 1 ? 1 : 0;
}

// Offset of the payload octets: byte order, phase, sequence, time, length.
constexpr uint32_t SAMPLE_PAYLOAD_OFFSET = 28;

inline bool putSampleHeader(corvane::CDR& stream, const SampleHeader& header)
{
    return stream.PutOctet(hostByteOrder()) && stream.PutULong(header.phase) &&
           stream.PutULongLong(header.sequence) && stream.PutLongLong(header.sentNs);
}

// A whole serialized sample with the given payload; its header is rewritten
// in place for every send (stampSample), so the payload is serialized once.
inline std::vector<char> buildSample(const unsigned char* payload, uint32_t size)
{
    std::vector<char> bytes(SAMPLE_PAYLOAD_OFFSET + size);
    corvane::CDR stream(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<unsigned int>(bytes.size()));
    bool ok = putSampleHeader(stream, SampleHeader()) && stream.PutULong(size);
    for (uint32_t done = 0; ok && done < size;) {
        const uint32_t chunk = size - done < 0xFFFFu ? size - done : 0xFFFFu;
        ok = stream.PutByteStr(payload + done, static_cast<unsigned short>(chunk));
        done += chunk;
    }
    if (!ok || stream.GetContentLen() != bytes.size()) {
        bytes.clear();
    }
    return bytes;
}

inline bool stampSample(std::vector<char>& sample, const SampleHeader& header)
{
    corvane::CDR stream(reinterpret_cast<unsigned char*>(sample.data()), static_cast<unsigned int>(sample.size()));
    return putSampleHeader(stream, header);
}

// A stream that reads the members after the byte-order octet, in the
// sender's byte order. length is positive.
inline corvane::CDR readStream(const char* data, int32_t length)
{
    unsigned char* bytes = reinterpret_cast<unsigned char*>(const_cast<char*>(data));
    corvane::CDR stream(bytes, static_cast<unsigned int>(length));
    stream.SetupEncapsulation(bytes, static_cast<unsigned int>(length));
    if (hostByteOrder() != 1) {
        stream.SetByteSwap(bytes[0] == 1 ? 1 : 0);
    }
    return stream;
}

// Reads a sample that arrived from the network: any bytes may come, so a
// short or inconsistent buffer gives false. payload points into data.
inline bool parseSample(const char* data, int32_t length, SampleHeader& header, const unsigned char*& payload,
                        uint32_t& payloadLength)
{
    if (data == nullptr || length <= 0) {
        return false;
    }
    corvane::CDR stream = readStream(data, length);
    if (!stream.GetULong(header.phase) || !stream.GetULongLong(header.sequence) ||
        !stream.GetLongLong(header.sentNs) || !stream.GetULong(payloadLength) ||
        stream.BytesRemaining() != payloadLength) {
        return false;
    }
    payload = reinterpret_cast<const unsigned char*>(data) + (static_cast<uint32_t>(length) - payloadLength);
    return true;
}

inline std::vector<char> serializeControl(const ControlMessage& message)
{
    corvane::CDR stream;
    const bool ok = stream.PutOctet(hostByteOrder()) && stream.PutULong(static_cast<uint32_t>(message.kind)) &&
                    stream.PutULong(message.phase) && stream.PutULongLong(message.size) &&
                    stream.PutULongLong(message.count) && stream.PutULongLong(message.corrupt) &&
                    stream.PutULongLong(message.misordered) && stream.PutLongLong(message.firstNs) &&
                    stream.PutLongLong(message.lastNs) && stream.PutLongLong(message.cpuNs) &&
                    stream.PutLongLong(message.sleeps);
    // A stream without a buffer of its own grows with new[]: the bytes are ours.
    unsigned char* bytes = stream.GetBufferPtr();
    std::vector<char> out;
    if (ok) {
        out.assign(bytes, bytes + stream.GetContentLen());
    }
    delete[] bytes;
    return out;
}

inline bool parseControl(const char* data, int32_t length, ControlMessage& message)
{
    if (data == nullptr || length <= 0) {
        return false;
    }
    corvane::CDR stream = readStream(data, length);
    uint32_t kind = 0;
    if (!stream.GetULong(kind) || !stream.GetULong(message.phase) || !stream.GetULongLong(message.size) ||
        !stream.GetULongLong(message.count) || !stream.GetULongLong(message.corrupt) ||
        !stream.GetULongLong(message.misordered) || !stream.GetLongLong(message.firstNs) ||
        !stream.GetLongLong(message.lastNs) || !stream.GetLongLong(message.cpuNs) ||
        !stream.GetLongLong(message.sleeps)) {
        return false;
    }
    message.kind = static_cast<ControlKind>(kind);
    return true;
}

} // namespace bench
