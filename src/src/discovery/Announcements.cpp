#include "discovery/Announcements.h"

#include <arpa/inet.h>

#include "log/DDSLogType.h"
#include "log/LogFormat.h"
#include "rtps/Participant.h"

namespace corvane {
namespace {

// The port a receive socket is bound to: the low 16 bits of the computed one.
uint32_t BoundPort(uint32_t port)
{
    return port & 0xFFFFu;
}

// The policies a writer's and a reader's announcement both carry.
template <class Announcement, class EndpointQos>
void CopyCommonPolicies(Announcement& data, const EndpointQos& qos)
{
    data.durability = qos.durability;
    data.deadline = qos.deadline;
    data.latency_budget = qos.latency_budget;
    data.liveliness = qos.liveliness;
    data.reliability = qos.reliability;
    data.destination_order = qos.destination_order;
    data.ownership = qos.ownership;
}

} // namespace

SPDPdiscoveredParticipantData ParticipantAnnouncement(const ParticipantFacts& facts)
{
    SPDPdiscoveredParticipantData data;
    data.participantGuid = facts.guid;
    data.availableBuiltinEndpoints = facts.builtinEndpointSet;
    data.protocolVersion = facts.protocolVersion;
    data.vendorId = facts.vendorId;
    const uint32_t participantId = Participant::ParticipantIdOf(facts.guid.prefix);
    for (Locator_t locator : facts.multicastLocators) {
        locator.port = BoundPort(Participant::MetatrafficMulticastPort(facts.domainId));
        data.metatrafficMulticastLocatorList.push_back(locator);
    }
    for (Locator_t locator : facts.unicastLocators) {
        locator.port = BoundPort(Participant::MetatrafficUnicastPort(facts.domainId, participantId));
        data.metatrafficUnicastLocatorList.push_back(locator);
        locator.port = BoundPort(Participant::DefaultUnicastPort(facts.domainId, participantId));
        data.defaultUnicastLocatorList.push_back(locator);
    }
    data.leaseDuration = facts.leaseDuration;
    return data;
}

DiscoveredWriterData PublicationAnnouncement(const GUID_t& writer, const std::string& topicName,
                                             const std::string& typeName, const DataWriterQos& qos,
                                             const PartitionQosPolicy& partition)
{
    DiscoveredWriterData data;
    data.remoteWriterGuid = writer;
    data.topic_name = topicName;
    data.type_name = typeName;
    CopyCommonPolicies(data, qos);
    data.durability_service = qos.durability_service;
    data.ownership_strength = qos.ownership_strength;
    data.lifespan = qos.lifespan;
    data.partition = partition;
    return data;
}

DiscoveredReaderData SubscriptionAnnouncement(const GUID_t& reader, const std::string& topicName,
                                              const std::string& typeName, const DataReaderQos& qos,
                                              const PartitionQosPolicy& partition, int32_t logId)
{
    DiscoveredReaderData data;
    data.remoteReaderGuid = reader;
    data.topic_name = topicName;
    data.type_name = typeName;
    CopyCommonPolicies(data, qos);
    for (uint32_t i = 0; i < qos.extension.entries.length(); ++i) {
        const ExtensionEntry& entry = qos.extension.entries[i];
        in_addr address{};
        if (entry.address == nullptr || inet_pton(AF_INET, entry.address, &address) != 1) {
            LogF(logId, DDSLogType::Info, GUID_UNKNOWN, "%s",
                 "[Discovery::SendSubscriptionData] extension entry without an IPv4 address skipped");
            continue;
        }
        // Announced least significant octet first, the reverse of the order
        // our other locators hold addresses in: peers of this library expect
        // it so.
        const uint32_t number = ntohl(address.s_addr);
        Locator_t locator;
        locator.kind = entry.value;
        locator.port = 0;
        for (int octetIndex = 0; octetIndex < 4; ++octetIndex) {
            locator.address[12 + octetIndex] = static_cast<octet>(number >> (8 * octetIndex));
        }
        data.multicastLocatorList.push_back(locator);
    }
    data.partition = partition;
    return data;
}

} // namespace corvane
