#include "core/CDR.h"

#include <algorithm>
#include <cstring>

namespace corvane {

namespace {

const uint64_t kGrowStep = 4096;
// A long double travels as an IEEE double at the start of a 16-byte slot.
const uint64_t kLongDoubleSlot = 16;

}  // namespace

CDR::CDR(unsigned char* buffer, unsigned int length, int byteOrder, int flag)
    : m_cursor(buffer),
      m_remaining(buffer != nullptr ? length : 0),
      m_buffer(buffer),
      m_flag(flag),
      m_capacity(buffer != nullptr ? length : 0),
      m_swap(byteOrder != 1 ? 1 : 0) {}

CDR::~CDR() = default;

void CDR::SetByteSwap(int value) { m_swap = value; }

void CDR::SetupEncapsulation(unsigned char* p, unsigned int length) {
    m_flag = 0;
    if (p == nullptr || length == 0) {
        // No byte-order octet to read: leave nothing readable rather than a
        // cursor past the data.
        m_cursor = p;
        m_remaining = 0;
        return;
    }
    m_swap = p[0] != 1 ? 1 : 0;
    m_cursor = p + 1;
    m_remaining = length - 1;
}

unsigned char* CDR::GetBufferPtr() const { return m_buffer; }

uint64_t CDR::GetBufferLen() const { return m_capacity; }

uint64_t CDR::GetContentLen() const { return Used(); }

uint64_t CDR::BytesRemaining() const { return m_remaining; }

void CDR::SetContentLen(uint64_t n) {
    const uint64_t used = Used();
    const uint64_t room = used <= m_capacity ? m_capacity - used : 0;
    m_remaining = std::min(n, room);
}

void CDR::ResetBuffer() {
    m_cursor = m_buffer;
    m_remaining = m_capacity;
}

uint8_t CDR::Grow(uint64_t wanted) {
    uint64_t newCapacity;
    if (wanted == 0) {
        newCapacity = m_capacity < kGrowStep ? m_capacity + kGrowStep : 2 * m_capacity;
    } else if (wanted <= m_capacity) {
        return 1;
    } else {
        newCapacity = wanted - m_capacity < kGrowStep ? m_capacity + kGrowStep : wanted;
    }
    const uint64_t used = Used();
    unsigned char* grown = new unsigned char[newCapacity]();
    if (used > 0) {
        std::memcpy(grown, m_buffer, used);
    }
    delete[] m_buffer;
    m_buffer = grown;
    m_capacity = newCapacity;
    m_cursor = grown + used;
    m_remaining = newCapacity - used;
    return 1;
}

// Pointer difference through integers: the cursor of an encapsulation set up
// on a stream without a buffer of its own is not inside m_buffer.
uint64_t CDR::Used() const {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(m_cursor) - reinterpret_cast<uintptr_t>(m_buffer));
}

uint64_t CDR::Padding(uint64_t alignment) const {
    const uint64_t offset = Used();
    return ((offset + alignment - 1) & ~(alignment - 1)) - offset;
}

uint8_t CDR::PutAligned(const void* bytes, uint64_t size, uint64_t alignment, uint64_t slot) {
    const uint64_t need = Padding(alignment) + slot;
    if (m_remaining < need) {
        Grow(0);
        if (m_remaining < need) {
            return 0;
        }
    }
    // Growth keeps the offset, so the padding is unchanged.
    std::memcpy(m_cursor + Padding(alignment), bytes, size);
    m_cursor += need;
    m_remaining -= need;
    return 1;
}

uint8_t CDR::GetAligned(void* bytes, uint64_t size, uint64_t alignment, uint64_t slot) {
    const uint64_t padding = Padding(alignment);
    const uint64_t need = padding + slot;
    if (m_remaining < need) {
        return 0;
    }
    unsigned char* out = static_cast<unsigned char*>(bytes);
    std::memcpy(out, m_cursor + padding, size);
    if (m_swap != 0) {
        std::reverse(out, out + size);
    }
    m_cursor += need;
    m_remaining -= need;
    return 1;
}

uint8_t CDR::PutRaw(const void* bytes, uint64_t n) {
    if (m_remaining < n) {
        Grow(m_capacity + n - m_remaining);
        if (m_remaining < n) {
            return 0;
        }
    }
    if (n > 0) {
        std::memcpy(m_cursor, bytes, n);
    }
    m_cursor += n;
    m_remaining -= n;
    return 1;
}

uint8_t CDR::PutByte(unsigned char value) { return PutAligned(&value, 1, 1, 1); }

uint8_t CDR::PutChar(char value) { return PutAligned(&value, 1, 1, 1); }

uint8_t CDR::PutOctet(unsigned char value) { return PutByte(value); }

uint8_t CDR::PutBoolean(bool value) { return PutByte(value ? 1 : 0); }

uint8_t CDR::PutShort(int16_t value) { return PutAligned(&value, 2, 2, 2); }

uint8_t CDR::PutUShort(uint16_t value) { return PutAligned(&value, 2, 2, 2); }

uint8_t CDR::PutWChar(wchar_t value) { return PutUShort(static_cast<uint16_t>(value)); }

uint8_t CDR::PutLong(int32_t value) { return PutAligned(&value, 4, 4, 4); }

uint8_t CDR::PutULong(uint32_t value) { return PutAligned(&value, 4, 4, 4); }

uint8_t CDR::PutFloat(float value) {
    static_assert(sizeof(float) == 4, "a CDR float is 4 bytes");
    return PutAligned(&value, 4, 4, 4);
}

uint8_t CDR::PutLongLong(int64_t value) { return PutAligned(&value, 8, 8, 8); }

uint8_t CDR::PutULongLong(uint64_t value) { return PutAligned(&value, 8, 8, 8); }

uint8_t CDR::PutDouble(double value) {
    static_assert(sizeof(double) == 8, "a CDR double is 8 bytes");
    return PutAligned(&value, 8, 8, 8);
}

uint8_t CDR::PutLongDouble(long double value) {
    const double narrowed = static_cast<double>(value);
    return PutAligned(&narrowed, sizeof narrowed, kLongDoubleSlot, kLongDoubleSlot);
}

uint8_t CDR::PutString(const char* text) {
    if (text == nullptr) {
        text = "";
    }
    const uint64_t count = static_cast<uint64_t>(std::strlen(text)) + 1;
    if (count > UINT32_MAX) {
        return 0;  // the count would not fit its 32 bits
    }
    if (!PutULong(static_cast<uint32_t>(count))) {
        return 0;
    }
    return PutRaw(text, count);
}

uint8_t CDR::PutByteStr(const unsigned char* data, unsigned short n) {
    if (data == nullptr && n > 0) {
        return 0;
    }
    return PutRaw(data, n);
}

uint8_t CDR::GetByte(unsigned char& value) { return GetAligned(&value, 1, 1, 1); }

uint8_t CDR::GetChar(char& value) { return GetAligned(&value, 1, 1, 1); }

uint8_t CDR::GetOctet(unsigned char& value) { return GetByte(value); }

uint8_t CDR::GetBoolean(unsigned char& value) {
    unsigned char byte = 0;
    const uint8_t ok = GetByte(byte);
    value = byte == 1 ? 1 : 0;
    return ok;
}

uint8_t CDR::GetShort(int16_t& value) { return GetAligned(&value, 2, 2, 2); }

uint8_t CDR::GetUShort(uint16_t& value) { return GetAligned(&value, 2, 2, 2); }

uint8_t CDR::GetWChar(wchar_t& value) {
    uint16_t unit = 0;
    const uint8_t ok = GetUShort(unit);
    value = static_cast<wchar_t>(unit);
    return ok;
}

uint8_t CDR::GetLong(int32_t& value) { return GetAligned(&value, 4, 4, 4); }

uint8_t CDR::GetULong(uint32_t& value) { return GetAligned(&value, 4, 4, 4); }

uint8_t CDR::GetFloat(float& value) { return GetAligned(&value, 4, 4, 4); }

uint8_t CDR::GetLongLong(int64_t& value) { return GetAligned(&value, 8, 8, 8); }

uint8_t CDR::GetULongLong(uint64_t& value) { return GetAligned(&value, 8, 8, 8); }

uint8_t CDR::GetDouble(double& value) { return GetAligned(&value, 8, 8, 8); }

uint8_t CDR::GetLongDouble(long double& value) {
    // With swapping on, the 8 bytes of the double are reversed, as a peer of
    // the other byte order writes them.
    double narrowed = 0.0;
    if (!GetAligned(&narrowed, sizeof narrowed, kLongDoubleSlot, kLongDoubleSlot)) {
        return 0;
    }
    value = narrowed;
    return 1;
}

uint8_t CDR::GetString(char*& text) {
    uint32_t count = 0;
    if (!GetULong(count) || m_remaining < count) {
        return 0;
    }
    // One byte more than the count: a sender's count of 0, or characters
    // without their terminating zero, must not leave the caller reading past
    // the array.
    char* copy = new char[static_cast<uint64_t>(count) + 1];
    if (count > 0) {
        std::memcpy(copy, m_cursor, count);
    }
    copy[count] = '\0';
    text = copy;
    return SkipBytes(count);
}

uint8_t CDR::GetByteStr(unsigned char* data, unsigned short n) {
    if (m_remaining < n || (data == nullptr && n > 0)) {
        return 0;
    }
    if (n > 0) {
        std::memcpy(data, m_cursor, n);
    }
    return SkipBytes(n);
}

uint8_t CDR::Skip(short n) {
    // Anything but a positive power of two has no alignment; 0 would even
    // move the cursor back to the start of the buffer.
    if (n <= 0 || (n & (n - 1)) != 0) {
        return 0;
    }
    const uint64_t size = static_cast<uint64_t>(n);
    const uint64_t need = Padding(size) + size;
    if (m_remaining < need) {
        return 0;
    }
    m_cursor += need;
    m_remaining -= need;
    return 1;
}

uint8_t CDR::SkipBytes(unsigned int n) {
    if (m_remaining < n) {
        return 0;
    }
    m_cursor += n;
    m_remaining -= n;
    return 1;
}

uint8_t CDR::SkipString() {
    uint32_t count = 0;
    if (!GetULong(count)) {
        return 0;
    }
    return SkipBytes(count);
}

}  // namespace corvane
