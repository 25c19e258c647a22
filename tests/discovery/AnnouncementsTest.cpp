#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "discovery/Announcements.h"

namespace corvane {
namespace {

Locator_t Address(octet last)
{
    Locator_t locator;
    locator.kind = 1;
    locator.address[12] = 127;
    locator.address[15] = last;
    return locator;
}

GUID_t ParticipantWithId(uint32_t id)
{
    GUID_t guid = GUID_UNKNOWN;
    guid.prefix.value[0] = 0x01;
    for (int i = 0; i < 4; ++i) {
        guid.prefix.value[8 + i] = static_cast<octet>(id >> (8 * i));
    }
    guid.entityId = ENTITYID_PARTICIPANT;
    return guid;
}

std::vector<uint32_t> Ports(const std::list<Locator_t>& locators)
{
    std::vector<uint32_t> ports;
    for (const Locator_t& locator : locators) {
        ports.push_back(locator.port);
    }
    return ports;
}

TEST(ParticipantAnnouncement, EveryAddressGetsTheParticipantsPortsInListOrder)
{
    struct Case {
        int32_t domain;
        uint32_t participantId;
        uint32_t multicast, metatraffic, user;
    };
    const Case cases[] = {
        {0, 1, 7400, 7412, 7413},
        {1, 1, 7650, 7662, 7663},
        // Computed in 32 bits; the socket is bound to the low 16 of them.
        {232, 14999, (7400 + 250 * 232) & 0xFFFF, (7410 + 250 * 232 + 2 * 14999) & 0xFFFF,
         (7411 + 250 * 232 + 2 * 14999) & 0xFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.domain);
        ParticipantFacts facts;
        facts.guid = ParticipantWithId(c.participantId);
        facts.domainId = c.domain;
        facts.unicastLocators = {Address(1), Address(2)};
        facts.multicastLocators = {Address(250)};
        facts.leaseDuration = {15, 0};
        const SPDPdiscoveredParticipantData data = ParticipantAnnouncement(facts);
        EXPECT_EQ(Ports(data.metatrafficMulticastLocatorList), std::vector<uint32_t>({c.multicast}));
        EXPECT_EQ(Ports(data.metatrafficUnicastLocatorList), std::vector<uint32_t>({c.metatraffic, c.metatraffic}));
        EXPECT_EQ(Ports(data.defaultUnicastLocatorList), std::vector<uint32_t>({c.user, c.user}));
        ASSERT_EQ(data.defaultUnicastLocatorList.size(), 2u);
        EXPECT_EQ(data.defaultUnicastLocatorList.front().address[15], 1);
        EXPECT_EQ(data.defaultUnicastLocatorList.back().address[15], 2);
        EXPECT_TRUE(data.defaultMulticastLocatorList.empty());
        EXPECT_EQ(data.participantGuid, facts.guid);
        EXPECT_EQ(data.leaseDuration.sec, 15);
    }
}

TEST(SubscriptionAnnouncement, ExtensionEntriesBecomeMulticastLocatorsLeastSignificantOctetFirst)
{
    DataReaderQos qos;
    qos.extension.entries.maximum(3);
    qos.extension.entries.length(3);
    qos.extension.entries[0] = {nullptr, 1};
    qos.extension.entries[1] = {"239.255.1.2", 1};
    qos.extension.entries[2] = {"not an address", 1};
    const DiscoveredReaderData data =
        SubscriptionAnnouncement(ParticipantWithId(3), "Topic", "Type", qos, PartitionQosPolicy(), 0);
    ASSERT_EQ(data.multicastLocatorList.size(), 1u);
    const Locator_t& locator = data.multicastLocatorList.front();
    EXPECT_EQ(locator.kind, 1);
    EXPECT_EQ(locator.port, 0u);
    const octet expected[4] = {0x02, 0x01, 0xFF, 0xEF};
    EXPECT_EQ(std::memcmp(locator.address + 12, expected, 4), 0);
    EXPECT_TRUE(data.unicastLocatorList.empty());

    const DiscoveredReaderData plain =
        SubscriptionAnnouncement(ParticipantWithId(3), "Topic", "Type", DataReaderQos(), PartitionQosPolicy(), 0);
    EXPECT_TRUE(plain.multicastLocatorList.empty());
}

} // namespace
} // namespace corvane
