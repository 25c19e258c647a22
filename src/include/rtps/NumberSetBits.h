#pragma once

#include <cstdint>

namespace corvane {

// The bits a SequenceNumberSet or FragmentNumberSet can hold: eight words.
constexpr uint32_t NUMBER_SET_MAX_BITS = 256;

// How many bits of a set received from outside may be read: its numBits,
// but never more than the words hold.
inline uint32_t NumberSetBitsToRead(uint32_t numBits)
{
    return numBits < NUMBER_SET_MAX_BITS ? numBits : NUMBER_SET_MAX_BITS;
}

// Bit i counts from the set's base, most significant bit of a word first.
inline bool IsNumberSetBitOn(const uint32_t (&bitmap)[8], uint32_t bit)
{
    return (bitmap[bit / 32] & (0x80000000u >> (bit % 32))) != 0;
}

} // namespace corvane
