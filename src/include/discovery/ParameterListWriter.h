#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/Locator.h"
#include "core/sequence.h"

namespace corvane {

// Appends a parameter list to a caller's buffer: the encapsulation header of
// this host, then parameters {int16 id, int16 length, value} in host byte
// order, each value zero-padded to a multiple of 4. The buffer grows as
// needed and keeps its capacity from one list to the next, so a writer that
// reuses its buffer allocates only while its announcements grow. Nothing here
// locks: threads that share one buffer hold their own lock from the encode
// until the list has been written.
//
// A value that cannot fit the 16-bit length field makes the list unusable;
// Finish then reports it and empties the buffer, so a half-built list is never
// sent.
class ParameterListWriter {
public:
    // Drops what the buffer held and writes the encapsulation header.
    explicit ParameterListWriter(std::vector<char>& buffer);

    // The value, followed by zero bytes up to the next multiple of 4.
    void AddOctets(int16_t parameterId, const void* value, size_t size);
    void AddUInt32(int16_t parameterId, uint32_t value);
    void AddInt32(int16_t parameterId, int32_t value);
    // int32 kind, uint32 port, 16 address octets.
    void AddLocator(int16_t parameterId, const Locator_t& locator);
    // uint32 n + 1, the n characters, zero bytes: (n / 4) * 4 + 8 bytes.
    void AddString(int16_t parameterId, const std::string& text);
    // uint32 count, then every name as AddString lays it out.
    void AddPartition(int16_t parameterId, const sequence<std::string>& names);

    // Appends the sentinel. True when the list is complete; false (and an
    // empty buffer) when a value did not fit.
    bool Finish();

    // The largest value a parameter can carry: its length field is 16 bits
    // and lengths are multiples of 4.
    static constexpr size_t kMaxValueSize = 0xFFFC;

private:
    // Reserves a parameter of the given value size (already a multiple of 4),
    // zero-filled, and returns the offset of its value; npos when it cannot
    // fit.
    size_t BeginParameter(int16_t parameterId, size_t valueSize);
    void Put(size_t offset, const void* bytes, size_t size);

    static constexpr size_t npos = static_cast<size_t>(-1);

    std::vector<char>& m_Buffer;
    bool m_Failed;
};

} // namespace corvane
