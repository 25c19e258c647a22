#pragma once

#include "core/Export.h"
#include "core/Octet.h"

namespace corvane {

struct CORVANE_API ProtocolVersion_t {
    octet major;
    octet minor;
};

struct CORVANE_API VendorId_t {
    octet vendorId[2];
};

inline constexpr ProtocolVersion_t PROTOCOLVERSION = {2, 2};
inline constexpr VendorId_t VENDORID_LOCAL = {{0x08, 0x08}};

} // namespace corvane
