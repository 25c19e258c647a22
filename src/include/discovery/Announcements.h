#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "core/Qos.h"
#include "core/RTPSTypes.h"
#include "dcps/BuiltinTopicData.h"

namespace corvane {

// What a participant says of itself in its SPDP announcement.
struct ParticipantFacts {
    GUID_t guid = GUID_UNKNOWN;  // prefix + ENTITYID_PARTICIPANT
    uint32_t builtinEndpointSet = 0;
    ProtocolVersion_t protocolVersion{};
    VendorId_t vendorId{};
    std::list<Locator_t> unicastLocators;    // the addresses it receives on
    std::list<Locator_t> multicastLocators;  // the SPDP group
    int32_t domainId = 0;
    Time_t leaseDuration{};
};

// The announcement records, built from plain values so that what reaches the
// wire can be checked without a participant or a network.

// Every unicast address gives a metatraffic and a default locator on the
// participant's ports; the group gets the domain's SPDP port.
SPDPdiscoveredParticipantData ParticipantAnnouncement(const ParticipantFacts& facts);

DiscoveredWriterData PublicationAnnouncement(const GUID_t& writer, const std::string& topicName,
                                             const std::string& typeName, const DataWriterQos& qos,
                                             const PartitionQosPolicy& partition);

// The reader's extension entries become its multicast locators; an entry
// without an IPv4 address is skipped with an Info record of logId.
DiscoveredReaderData SubscriptionAnnouncement(const GUID_t& reader, const std::string& topicName,
                                              const std::string& typeName, const DataReaderQos& qos,
                                              const PartitionQosPolicy& partition, int32_t logId);

} // namespace corvane
