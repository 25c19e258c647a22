#pragma once

#include <cstdint>
#include <list>

#include "core/Export.h"
#include "core/Guid.h"
#include "core/Locator.h"
#include "core/ProtocolVersion.h"
#include "core/Time.h"

namespace corvane {

// The participant part of the SPDP data kept per remote participant. The SPDP
// parser fills the fields; they start zeroed so a partial announcement leaves
// no indeterminate bytes behind.
struct CORVANE_API ParticipantProxyData {
    ProtocolVersion_t protocolVersion = {0, 0};
    GuidPrefix_t guidPrefix = {};
    VendorId_t vendorId = {{0, 0}};
    uint32_t availableBuiltinEndpoints = 0;
    std::list<Locator_t> metatrafficUnicastLocatorList;
    std::list<Locator_t> metatrafficMulticastLocatorList;
    std::list<Locator_t> defaultUnicastLocatorList;
    std::list<Locator_t> defaultMulticastLocatorList;
    Time_t leaseDuration = DURATION_ZERO;
    GUID_t participantGuid = GUID_t(GuidPrefix_t{}, ENTITYID_PARTICIPANT);
};

} // namespace corvane
