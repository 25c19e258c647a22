#pragma once

// The sample type of the hello examples, serialized by hand with the
// library's CDR stream, as a type-code generator would do it:
//
//   struct HelloType { long id; long counter; string text; };
//
// The buffer starts with one byte-order octet (1: little-endian) followed by
// the members, each aligned to its size from the start of the buffer. The
// writer uses its own byte order; the reader swaps when the octet says the
// sender's order differs from its own.

#include <cstdint>
#include <string>
#include <vector>

#include "dcps/Corvane.h"

struct HelloType {
    int32_t id = 0;
    int32_t counter = 0;
    std::string text;
};

namespace hello {

inline bool hostIsLittleEndian()
{
    const uint16_t probe = 1;
    return *reinterpret_cast<const unsigned char*>(&probe) == 1;
}

// The serialized bytes of sample, or an empty vector when the stream failed.
inline std::vector<char> serialize(const HelloType& sample)
{
    // A stream without a buffer of its own grows with new[]; the bytes then
    // belong to us and are released with delete[].
    corvane::CDR stream;
    const bool ok = stream.PutOctet(hostIsLittleEndian() ? 1 : 0) && stream.PutLong(sample.id) &&
                    stream.PutLong(sample.counter) && stream.PutString(sample.text.c_str());
    unsigned char* bytes = stream.GetBufferPtr();
    std::vector<char> out;
    if (ok) {
        out.assign(bytes, bytes + stream.GetContentLen());
    }
    delete[] bytes;
    return out;
}

// Reads a sample that arrived from the network: any bytes at all may come,
// so every member is checked and a short or malformed buffer gives false.
inline bool deserialize(const char* data, int32_t length, HelloType& sample)
{
    if (data == nullptr || length <= 0) {
        return false;
    }
    unsigned char* bytes = reinterpret_cast<unsigned char*>(const_cast<char*>(data));
    corvane::CDR stream(bytes, static_cast<unsigned int>(length));
    // The first octet tells the sender's byte order.
    stream.SetupEncapsulation(bytes, static_cast<unsigned int>(length));
    if (!hostIsLittleEndian()) {
        stream.SetByteSwap(bytes[0] == 1 ? 1 : 0);
    }
    char* text = nullptr;
    if (!stream.GetLong(sample.id) || !stream.GetLong(sample.counter) || !stream.GetString(text)) {
        return false;
    }
    sample.text = text;
    delete[] text;
    return true;
}

} // namespace hello
