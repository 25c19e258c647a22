#pragma once

#include <cstdint>

#include "core/Export.h"

namespace corvane {

// The value is high * 2^32 + low. All arithmetic is 64-bit two's complement
// and wraps at the 64-bit limits; it is carried out on unsigned words so that
// no overflow is undefined.
struct CORVANE_API SequenceNumber_t {
    int32_t high;
    uint32_t low;

    constexpr SequenceNumber_t() : high(-2), low(0) {}
    constexpr SequenceNumber_t(int32_t h, uint32_t l) : high(h), low(l) {}

    SequenceNumber_t& operator+=(uint32_t n);
    SequenceNumber_t& operator++();
    SequenceNumber_t operator++(int);
};

static_assert(sizeof(SequenceNumber_t) == 8, "SequenceNumber_t must be 8 octets");

namespace detail {
constexpr uint64_t SequenceNumberBits(const SequenceNumber_t& sn)
{
    return (static_cast<uint64_t>(static_cast<uint32_t>(sn.high)) << 32) | sn.low;
}
constexpr SequenceNumber_t SequenceNumberFromBits(uint64_t bits)
{
    return SequenceNumber_t(static_cast<int32_t>(static_cast<uint32_t>(bits >> 32)), static_cast<uint32_t>(bits));
}
} // namespace detail

// high * 2^32 + low as one signed 64-bit value, and back.
constexpr int64_t SequenceNumberToInt64(const SequenceNumber_t& sn)
{
    return static_cast<int64_t>(detail::SequenceNumberBits(sn));
}
constexpr SequenceNumber_t Int64ToSequenceNumber(int64_t value)
{
    return detail::SequenceNumberFromBits(static_cast<uint64_t>(value));
}

constexpr bool operator==(const SequenceNumber_t& a, const SequenceNumber_t& b)
{
    return a.high == b.high && a.low == b.low;
}
constexpr bool operator!=(const SequenceNumber_t& a, const SequenceNumber_t& b)
{
    return !(a == b);
}
constexpr bool operator<(const SequenceNumber_t& a, const SequenceNumber_t& b)
{
    return a.high < b.high || (a.high == b.high && a.low < b.low);
}
constexpr bool operator>(const SequenceNumber_t& a, const SequenceNumber_t& b)
{
    return b < a;
}
constexpr bool operator<=(const SequenceNumber_t& a, const SequenceNumber_t& b)
{
    return !(b < a);
}
constexpr bool operator>=(const SequenceNumber_t& a, const SequenceNumber_t& b)
{
    return !(a < b);
}

constexpr SequenceNumber_t operator+(const SequenceNumber_t& sn, uint32_t n)
{
    return detail::SequenceNumberFromBits(detail::SequenceNumberBits(sn) + n);
}
constexpr SequenceNumber_t operator-(const SequenceNumber_t& sn, uint32_t n)
{
    return detail::SequenceNumberFromBits(detail::SequenceNumberBits(sn) - n);
}
constexpr SequenceNumber_t operator-(const SequenceNumber_t& a, const SequenceNumber_t& b)
{
    return detail::SequenceNumberFromBits(detail::SequenceNumberBits(a) - detail::SequenceNumberBits(b));
}

inline SequenceNumber_t& SequenceNumber_t::operator+=(uint32_t n)
{
    *this = *this + n;
    return *this;
}
inline SequenceNumber_t& SequenceNumber_t::operator++()
{
    *this = *this + 1u;
    return *this;
}
inline SequenceNumber_t SequenceNumber_t::operator++(int)
{
    const SequenceNumber_t before = *this;
    ++*this;
    return before;
}

inline constexpr SequenceNumber_t SEQUENCENUMBER_UNKNOWN{};
inline constexpr SequenceNumber_t SEQUENCENUMBER_ZERO(0, 0);

// Bit i (0 <= i < numBits <= 256) stands for bitmapBase + i and is the mask
// 0x80000000 >> (i % 32) of bitmap[i / 32].
struct CORVANE_API SequenceNumberSet {
    SequenceNumber_t bitmapBase;
    uint32_t numBits = 0;
    uint32_t bitmap[8] = {};
};

// Fragment numbers count from 1; bits are numbered as in SequenceNumberSet.
struct CORVANE_API FragmentNumberSet {
    uint32_t bitmapBase = 0;
    uint32_t numBits = 0;
    uint32_t bitmap[8] = {};
};

} // namespace corvane
