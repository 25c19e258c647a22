#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>

#include "core/Locator.h"
#include "core/sequence.h"

namespace corvane {

// One parameter of a received list. Its value lies wholly inside the sample;
// the readers copy out only what the value holds and report false, leaving
// their output alone, when it is too short for the kind asked for.
class ParameterView {
public:
    int16_t id() const { return m_Id; }
    uint16_t length() const { return m_Length; }
    const char* value() const { return m_Value; }

    // The first size value bytes, copied as they are.
    bool ReadOctets(void* out, size_t size) const;
    // A 32-bit number at offset, in this host's byte order.
    bool ReadUInt32(size_t offset, uint32_t& out) const;
    bool ReadInt32(size_t offset, int32_t& out) const;
    // int32 kind, uint32 port, 16 address octets.
    bool ReadLocator(Locator_t& out) const;
    // The text that starts 4 bytes into the value, up to its terminating zero
    // or, when a peer left that out, up to the end of the value.
    bool ReadString(std::string& out) const;
    // A count, then names laid out as strings. A count that the value cannot
    // hold, negative or not, rejects the parameter. The names end at the end
    // of the value or at a name whose length word is not positive; the names
    // read until then are kept, so out never holds more than the value could.
    bool ReadPartition(sequence<std::string>& out) const;

private:
    friend class ParameterListReader;

    int16_t m_Id = 0;
    uint16_t m_Length = 0;
    const char* m_Value = nullptr;
};

// Walks a received parameter list without reading past its sample. The
// encapsulation header is skipped and not acted upon: values are taken in this
// host's byte order. The walk ends after the sentinel, after a parameter of
// length 0, at a parameter whose value would run past the sample (which is not
// returned), and at the end of the sample, which counts as a sentinel.
// Lengths are 16-bit unsigned, so no length can step backwards.
class ParameterListReader {
public:
    // A null list or a length below the encapsulation header yields nothing.
    ParameterListReader(const char* list, int32_t length);

    // The next parameter to act upon; false when the walk has ended. A
    // parameter of length 0 is returned and ends the walk after it.
    bool Next(ParameterView& parameter);

private:
    const char* m_Position;
    const char* m_End;
    bool m_Done;
};

// Locators kept per list of one decoded announcement. A peer could otherwise
// plant any number of destinations that every later send would visit.
inline constexpr size_t kMaxDecodedLocatorsPerList = 32;

// Appends locator unless locators already holds kMaxDecodedLocatorsPerList;
// false when it was dropped.
bool AppendLocatorCapped(std::list<Locator_t>& locators, const Locator_t& locator);

} // namespace corvane
