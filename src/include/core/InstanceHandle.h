#pragma once

#include <cstddef>
#include <cstdint>

#include "core/Export.h"
#include "core/Octet.h"

namespace corvane {

// length is always 16 here; copy and comparison never reach past the 16 value
// octets whatever it says.
struct CORVANE_API InstanceHandle_t {
    octet value[16];
    uint32_t length;
    int32_t valid;

    constexpr InstanceHandle_t() : value{}, length(16), valid(0) {}

    constexpr InstanceHandle_t(const InstanceHandle_t& other) : value{}, length(other.length), valid(0)
    {
        for (size_t i = 0; i < other.usedOctets(); ++i) {
            value[i] = other.value[i];
        }
        valid = other.valid;
    }

    constexpr InstanceHandle_t& operator=(const InstanceHandle_t& other)
    {
        length = other.length;
        for (size_t i = 0; i < other.usedOctets(); ++i) {
            value[i] = other.value[i];
        }
        valid = other.valid;
        return *this;
    }

    constexpr size_t usedOctets() const { return length < sizeof(value) ? length : sizeof(value); }
};

static_assert(sizeof(InstanceHandle_t) == 24, "InstanceHandle_t must be 24 octets");

// valid takes no part in the comparison.
constexpr bool operator==(const InstanceHandle_t& a, const InstanceHandle_t& b)
{
    if (a.length != b.length) {
        return false;
    }
    for (size_t i = 0; i < a.usedOctets(); ++i) {
        if (a.value[i] != b.value[i]) {
            return false;
        }
    }
    return true;
}

inline constexpr InstanceHandle_t HANDLE_NIL{};

} // namespace corvane
