#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace bench {

// The bytes every payload carries, so that the receiver can tell a sample
// that arrived whole from one with a fragment missing, doubled or misplaced.
// The pattern does not repeat at the 64,512-byte fragment size.
class PayloadPattern {
public:
    explicit PayloadPattern(uint32_t maxSize) : m_bytes(maxSize)
    {
        for (uint32_t i = 0; i < maxSize; ++i) {
            m_bytes[i] = static_cast<unsigned char>(i + i / 251);
        }
    }

    const unsigned char* bytes() const { return m_bytes.data(); }

    bool matches(const unsigned char* payload, uint32_t length) const
    {
        return length <= m_bytes.size() && (length == 0 || std::memcmp(payload, m_bytes.data(), length) == 0);
    }

private:
    std::vector<unsigned char> m_bytes;
};

} // namespace bench
