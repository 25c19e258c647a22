// The discovery records as a listener receives them: through the umbrella
// header, linked against the shared library alone.
#include "dcps/Corvane.h"

#include <gtest/gtest.h>

#include <cstring>

namespace corvane {
namespace {

TEST(BuiltinTopicData, FreshRecordsHoldTheDefaultsOfTheirPolicies)
{
    const SPDPdiscoveredParticipantData participant;
    EXPECT_TRUE(participant.participantGuid.entityId == ENTITYID_PARTICIPANT);
    EXPECT_TRUE(participant.metatrafficUnicastLocatorList.empty());
    EXPECT_TRUE(participant.defaultMulticastLocatorList.empty());
    EXPECT_EQ(participant.user_data.value.length(), 0u);

    const DiscoveredWriterData writer;
    EXPECT_TRUE(writer.remoteWriterGuid == GUID_UNKNOWN);
    EXPECT_TRUE(writer.topic_name.empty());
    EXPECT_EQ(writer.reliability.kind, BEST_EFFORT_RELIABILITY_QOS);
    EXPECT_EQ(writer.durability.kind, VOLATILE_DURABILITY_QOS);
    EXPECT_EQ(writer.ownership.kind, SHARED_OWNERSHIP_QOS);
    EXPECT_EQ(writer.ownership_strength.value, 0);
    EXPECT_EQ(writer.durability_service.history_kind, KEEP_ALL_HISTORY_QOS);
    EXPECT_EQ(writer.deadline.period.sec, DURATION_INFINITE.sec);
    EXPECT_EQ(writer.partition.name.length(), 0u);
    EXPECT_EQ(writer.key.value[0] | writer.key.value[1] | writer.key.value[2], 0);

    const DiscoveredReaderData reader;
    EXPECT_TRUE(reader.remoteReaderGuid == GUID_UNKNOWN);
    EXPECT_EQ(reader.reliability.kind, BEST_EFFORT_RELIABILITY_QOS);
    EXPECT_EQ(reader.time_based_filter.minimum_separation.sec, 0);
    EXPECT_TRUE(reader.multicastLocatorList.empty());
}

TEST(BuiltinTopicData, TheBuiltinTopicPartCopiesOutOfADiscoveryRecord)
{
    SPDPdiscoveredParticipantData participant;
    participant.participantGuid.prefix.value[0] = 7;
    participant.leaseDuration = Time_t{15, 0};
    participant.lastReceiveTime = Time_t{99, 0};
    Locator_t locator;
    locator.kind = LOCATOR_KIND_UDPv4;
    locator.port = 7413;
    participant.defaultUnicastLocatorList.push_back(locator);
    ParticipantBuiltinTopicData part;
    part = participant;
    EXPECT_EQ(part.participantGuid.prefix.value[0], 7);
    EXPECT_EQ(part.leaseDuration.sec, 15);
    ASSERT_EQ(part.defaultUnicastLocatorList.size(), 1u);
    EXPECT_EQ(part.defaultUnicastLocatorList.front().port, 7413u);

    DiscoveredWriterData writer;
    writer.topic_name = "Square";
    writer.partition.name.length(1, 1);
    writer.partition.name[0] = "p";
    PublicationBuiltinTopicData publication;
    publication = writer;
    writer.partition.name[0] = "changed";
    EXPECT_EQ(publication.topic_name, "Square");
    ASSERT_EQ(publication.partition.name.length(), 1u);
    EXPECT_EQ(publication.partition.name[0], "p");
}

} // namespace
} // namespace corvane
