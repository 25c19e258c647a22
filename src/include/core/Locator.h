#pragma once

#include <cstddef>
#include <cstdint>

#include "core/Export.h"
#include "core/Octet.h"

namespace corvane {

inline constexpr int32_t LOCATOR_KIND_UDPv4 = 1;

// An IPv4 address stands in the last four octets of address, in network byte
// order; the first twelve are zero.
struct CORVANE_API Locator_t {
    int32_t kind = 0;
    uint32_t port = 0;
    octet address[16] = {};
};

static_assert(sizeof(Locator_t) == 24, "Locator_t must be 24 octets");

// Address, then port, then kind: the key order of the best-effort writer's
// locator map.
constexpr bool operator<(const Locator_t& a, const Locator_t& b)
{
    for (size_t i = 0; i < 16; ++i) {
        if (a.address[i] != b.address[i]) {
            return a.address[i] < b.address[i];
        }
    }
    if (a.port != b.port) {
        return a.port < b.port;
    }
    return a.kind < b.kind;
}

} // namespace corvane
