#pragma once

#include <cstdint>
#include <cstring>

#include "core/RTPSTypes.h"

namespace corvane {

// A cursor over octets received from outside. Every read is checked against
// the octets that remain; a read that does not fit fails, reads nothing and
// leaves the cursor where it was. Multi-octet integers are read in the byte
// order the submessage's E flag announces, whatever the host's order.
class WireReader {
public:
    WireReader(const char* data, uint32_t length, bool littleEndian)
        : m_pData(reinterpret_cast<const uint8_t*>(data)), m_uiLength(length), m_bLittleEndian(littleEndian)
    {
    }

    uint32_t Position() const { return m_uiPosition; }
    uint32_t Remaining() const { return m_uiLength - m_uiPosition; }
    const char* Current() const { return reinterpret_cast<const char*>(m_pData + m_uiPosition); }

    bool Skip(uint32_t octets)
    {
        if (octets > Remaining()) {
            return false;
        }
        m_uiPosition += octets;
        return true;
    }

    bool ReadOctets(void* destination, uint32_t octets)
    {
        if (octets > Remaining()) {
            return false;
        }
        if (octets != 0) {
            std::memcpy(destination, m_pData + m_uiPosition, octets);
        }
        m_uiPosition += octets;
        return true;
    }

    bool ReadUInt16(uint16_t& value)
    {
        uint8_t b[2];
        if (!ReadOctets(b, 2)) {
            return false;
        }
        value = m_bLittleEndian ? static_cast<uint16_t>(b[0] | (b[1] << 8))
                                : static_cast<uint16_t>((b[0] << 8) | b[1]);
        return true;
    }

    bool ReadInt16(int16_t& value)
    {
        uint16_t raw;
        if (!ReadUInt16(raw)) {
            return false;
        }
        value = static_cast<int16_t>(raw);
        return true;
    }

    bool ReadUInt32(uint32_t& value)
    {
        uint8_t b[4];
        if (!ReadOctets(b, 4)) {
            return false;
        }
        if (m_bLittleEndian) {
            value = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
                    (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
        } else {
            value = (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
                    (static_cast<uint32_t>(b[2]) << 8) | static_cast<uint32_t>(b[3]);
        }
        return true;
    }

    bool ReadInt32(int32_t& value)
    {
        uint32_t raw;
        if (!ReadUInt32(raw)) {
            return false;
        }
        value = static_cast<int32_t>(raw);
        return true;
    }

    // High word, then low word.
    bool ReadSequenceNumber(SequenceNumber_t& value)
    {
        if (Remaining() < 8) {
            return false;
        }
        ReadInt32(value.high);
        ReadUInt32(value.low);
        return true;
    }

    // Entity ids and prefixes are octet strings: no byte-order conversion.
    bool ReadEntityId(EntityId_t& value) { return ReadOctets(&value, sizeof(value)); }
    bool ReadGuidPrefix(GuidPrefix_t& value) { return ReadOctets(&value, sizeof(value)); }

private:
    const uint8_t* m_pData;
    uint32_t m_uiLength;
    uint32_t m_uiPosition = 0;
    bool m_bLittleEndian;
};

} // namespace corvane
