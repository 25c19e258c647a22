#pragma once

// The sample type of the hello examples, serialized by hand with the
// library's CDR stream, as a type-code generator would do it:
//
//   struct HelloType { long id; long counter; string text; };
//
// A serialized sample starts with the 4-octet encapsulation header that every
// DDS implementation writes before a sample: the representation identifier
// (00 00 CDR_BE, 00 01 CDR_LE) and two option octets. The members follow,
// each aligned to its size from the end of the header. The writer uses its
// own byte order; the reader swaps when the header names the other one.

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

constexpr int32_t kEncapsulationSize = 4;

inline bool hostIsLittleEndian()
{
    const uint16_t probe = 1;
    return *reinterpret_cast<const unsigned char*>(&probe) == 1;
}

// The serialized bytes of sample, or an empty vector when the stream failed.
inline std::vector<char> serialize(const HelloType& sample)
{
    // A stream without a buffer of its own grows with new[]; the bytes then
    // belong to us and are released with delete[]. The stream aligns from the
    // start of its buffer, which for members of at most 4 octets is the same
    // as from the end of the 4-octet header.
    corvane::CDR stream;
    const bool ok = stream.PutOctet(0) && stream.PutOctet(hostIsLittleEndian() ? 1 : 0) && stream.PutOctet(0) &&
                    stream.PutOctet(0) && stream.PutLong(sample.id) && stream.PutLong(sample.counter) &&
                    stream.PutString(sample.text.c_str());
    unsigned char* bytes = stream.GetBufferPtr();
    std::vector<char> out;
    if (ok) {
        out.assign(bytes, bytes + stream.GetContentLen());
    }
    delete[] bytes;
    return out;
}

enum class ReadResult {
    ok,
    noEncapsulation,  // no encapsulation header of a representation this type is written in
    malformed,        // a header, but the members are cut short or do not fit
};

// Reads a sample that arrived from the network: any bytes at all may come,
// so the header and every member are checked.
inline ReadResult deserialize(const char* data, int32_t length, HelloType& sample)
{
    if (data == nullptr || length < kEncapsulationSize) {
        return ReadResult::noEncapsulation;
    }
    unsigned char* bytes = reinterpret_cast<unsigned char*>(const_cast<char*>(data));
    // CDR_BE, CDR_LE and their XCDR2 forms PLAIN_CDR2_BE, PLAIN_CDR2_LE
    // (00 06, 00 07): this final struct of 4-octet members and a string reads
    // the same in all of them. The options only count trailing padding.
    const unsigned char representation = bytes[1];
    if (bytes[0] != 0 || (representation != 0 && representation != 1 && representation != 6 && representation != 7)) {
        return ReadResult::noEncapsulation;
    }
    corvane::CDR stream(bytes + kEncapsulationSize, static_cast<unsigned int>(length - kEncapsulationSize));
    const bool littleEndian = (representation & 1) != 0;
    stream.SetByteSwap(littleEndian != hostIsLittleEndian() ? 1 : 0);
    char* text = nullptr;
    if (!stream.GetLong(sample.id) || !stream.GetLong(sample.counter) || !stream.GetString(text)) {
        return ReadResult::malformed;
    }
    sample.text = text;
    delete[] text;
    return ReadResult::ok;
}

} // namespace hello
