#include "core/Qos.h"

#include <gtest/gtest.h>

#include <cstring>

namespace corvane {
namespace {

void ExpectInfinite(const Time_t& t)
{
    EXPECT_EQ(t.sec, DURATION_INFINITE.sec);
    EXPECT_EQ(t.nanosec, DURATION_INFINITE.nanosec);
}

void ExpectZero(const Time_t& t)
{
    EXPECT_EQ(t.sec, 0);
    EXPECT_EQ(t.nanosec, 0u);
}

// The policies that topic, data writer and data reader QoS share.
template <typename Q>
void ExpectCommonEndpointDefaults(const Q& qos)
{
    EXPECT_EQ(qos.durability.kind, VOLATILE_DURABILITY_QOS);
    ExpectInfinite(qos.deadline.period);
    ExpectInfinite(qos.latency_budget.duration);
    EXPECT_EQ(qos.liveliness.kind, 0);
    ExpectInfinite(qos.liveliness.lease_duration);
    EXPECT_EQ(qos.reliability.kind, BEST_EFFORT_RELIABILITY_QOS);
    EXPECT_EQ(qos.reliability.max_blocking_time.sec, 0);
    EXPECT_EQ(qos.reliability.max_blocking_time.nanosec, 100000000u);
    EXPECT_EQ(qos.destination_order.kind, 0);
    EXPECT_EQ(qos.history.kind, KEEP_LAST_HISTORY_QOS);
    EXPECT_EQ(qos.history.depth, 1);
    EXPECT_EQ(qos.resource_limits.max_samples, -1);
    EXPECT_EQ(qos.resource_limits.max_instances, -1);
    EXPECT_EQ(qos.resource_limits.max_samples_per_instance, -1);
    EXPECT_EQ(qos.ownership.kind, SHARED_OWNERSHIP_QOS);
}

void ExpectDurabilityServiceDefaults(const DurabilityServiceQosPolicy& policy)
{
    ExpectZero(policy.service_cleanup_delay);
    EXPECT_EQ(policy.history_kind, KEEP_ALL_HISTORY_QOS);
    EXPECT_EQ(policy.history_depth, 1);
    EXPECT_EQ(policy.max_samples, -1);
    EXPECT_EQ(policy.max_instances, -1);
    EXPECT_EQ(policy.max_samples_per_instance, -1);
}

void ExpectGroupDefaults(const PresentationQosPolicy& presentation, const PartitionQosPolicy& partition,
                         const GroupDataQosPolicy& groupData, const EntityFactoryQosPolicy& entityFactory)
{
    EXPECT_EQ(presentation.access_scope, 0);
    EXPECT_FALSE(presentation.coherent_access);
    EXPECT_FALSE(presentation.ordered_access);
    EXPECT_EQ(partition.name.length(), 0u);
    EXPECT_EQ(groupData.value.length(), 0u);
    EXPECT_TRUE(entityFactory.autoenable_created_entities);
}

TEST(QosTest, KindNumbers)
{
    EXPECT_EQ(VOLATILE_DURABILITY_QOS, 0);
    EXPECT_EQ(TRANSIENT_LOCAL_DURABILITY_QOS, 1);
    EXPECT_EQ(BEST_EFFORT_RELIABILITY_QOS, 1);
    EXPECT_EQ(RELIABLE_RELIABILITY_QOS, 2);
    EXPECT_EQ(KEEP_LAST_HISTORY_QOS, 0);
    EXPECT_EQ(KEEP_ALL_HISTORY_QOS, 1);
    EXPECT_EQ(SHARED_OWNERSHIP_QOS, 0);
    EXPECT_EQ(EXCLUSIVE_OWNERSHIP_QOS, 1);
}

TEST(QosTest, DataWriterDefaults)
{
    const DataWriterQos fresh;
    for (const DataWriterQos* qos : {&DATAWRITER_QOS_DEFAULT, &fresh}) {
        ExpectCommonEndpointDefaults(*qos);
        ExpectDurabilityServiceDefaults(qos->durability_service);
        EXPECT_EQ(qos->transport_priority.value, 0);
        ExpectInfinite(qos->lifespan.duration);
        EXPECT_EQ(qos->user_data.value.length(), 0u);
        EXPECT_EQ(qos->ownership_strength.value, 0);
        EXPECT_TRUE(qos->writer_data_lifecycle.autodispose_unregistered_instances);
    }
}

TEST(QosTest, DataReaderDefaults)
{
    const DataReaderQos& qos = DATAREADER_QOS_DEFAULT;
    ExpectCommonEndpointDefaults(qos);
    EXPECT_EQ(qos.user_data.value.length(), 0u);
    ExpectZero(qos.time_based_filter.minimum_separation);
    ExpectInfinite(qos.reader_data_lifecycle.autopurge_nowriter_samples_delay);
    ExpectInfinite(qos.reader_data_lifecycle.autopurge_disposed_samples_delay);
    EXPECT_EQ(qos.extension.value, 1);
    EXPECT_EQ(qos.extension.entries.length(), 0u);
}

TEST(QosTest, TopicDefaults)
{
    const TopicQos& qos = TOPIC_QOS_DEFAULT;
    ExpectCommonEndpointDefaults(qos);
    EXPECT_EQ(qos.topic_data.value.length(), 0u);
    ExpectDurabilityServiceDefaults(qos.durability_service);
    EXPECT_EQ(qos.transport_priority.value, 0);
    ExpectInfinite(qos.lifespan.duration);
}

TEST(QosTest, ParticipantPublisherAndSubscriberDefaults)
{
    const DomainParticipantQos& participant = PARTICIPANT_QOS_DEFAULT;
    EXPECT_EQ(participant.user_data.value.length(), 0u);
    EXPECT_TRUE(participant.entity_factory.autoenable_created_entities);
    EXPECT_EQ(participant.extension.value, 1);
    EXPECT_EQ(participant.extension.entries.length(), 0u);
    EXPECT_EQ(participant.local_address, nullptr);

    const PublisherQos& publisher = PUBLISHER_QOS_DEFAULT;
    ExpectGroupDefaults(publisher.presentation, publisher.partition, publisher.group_data, publisher.entity_factory);
    const SubscriberQos& subscriber = SUBSCRIBER_QOS_DEFAULT;
    ExpectGroupDefaults(subscriber.presentation, subscriber.partition, subscriber.group_data,
                        subscriber.entity_factory);
}

TEST(QosTest, ParticipantProxyDataStartsWithTheParticipantEntity)
{
    const ParticipantProxyData data;
    const GUID_t expected(GuidPrefix_t{}, ENTITYID_PARTICIPANT);
    EXPECT_TRUE(data.participantGuid == expected);
    EXPECT_TRUE(data.metatrafficUnicastLocatorList.empty());
    EXPECT_TRUE(data.metatrafficMulticastLocatorList.empty());
    EXPECT_TRUE(data.defaultUnicastLocatorList.empty());
    EXPECT_TRUE(data.defaultMulticastLocatorList.empty());
}

TEST(QosTest, CopiesShareAddressTextsAndOwnPartitionNames)
{
    static const char first[] = "239.255.0.2";
    static const char second[] = "239.255.0.3";
    DataReaderQos reader;
    ASSERT_TRUE(reader.extension.entries.length(2, 2));
    reader.extension.entries[0].address = first;
    reader.extension.entries[0].value = 7;
    reader.extension.entries[1].address = second;
    const DataReaderQos readerCopy(reader);
    ASSERT_EQ(readerCopy.extension.entries.length(), 2u);
    EXPECT_EQ(readerCopy.extension.entries[0].address, first);
    EXPECT_EQ(readerCopy.extension.entries[0].value, 7);
    EXPECT_EQ(readerCopy.extension.entries[1].address, second);

    PublisherQos publisher;
    ASSERT_TRUE(publisher.partition.name.length(1, 1));
    publisher.partition.name[0] = "north";
    PublisherQos publisherCopy;
    publisherCopy = publisher;
    publisher.partition.name[0] = "south";
    ASSERT_EQ(publisherCopy.partition.name.length(), 1u);
    EXPECT_EQ(publisherCopy.partition.name[0], "north");

    DomainParticipantQos participant;
    participant.local_address = first;
    const DomainParticipantQos participantCopy = participant;
    EXPECT_EQ(participantCopy.local_address, first);
}

TEST(QosTest, PolicyNames)
{
    const struct {
        const char* constant;
        const char* text;
    } cases[] = {
        {USERDATA_QOS_POLICY_NAME, "UserData"},
        {DURABILITY_QOS_POLICY_NAME, "Durability"},
        {PRESENTATION_QOS_POLICY_NAME, "Presentation"},
        {DEADLINE_QOS_POLICY_NAME, "Deadline"},
        {LATENCYBUDGET_QOS_POLICY_NAME, "LatencyBudget"},
        {OWNERSHIP_QOS_POLICY_NAME, "Ownership"},
        {OWNERSHIPSTRENGTH_QOS_POLICY_NAME, "OwnershipStrength"},
        {LIVELINESS_QOS_POLICY_NAME, "Liveliness"},
        {TIMEBASEDFILTER_QOS_POLICY_NAME, "TimeBasedFilter"},
        {PARTITION_QOS_POLICY_NAME, "Partition"},
        {RELIABILITY_QOS_POLICY_NAME, "Reliability"},
        {DESTINATIONORDER_QOS_POLICY_NAME, "DestinationOrder"},
        {HISTORY_QOS_POLICY_NAME, "History"},
        {RESOURCELIMITS_QOS_POLICY_NAME, "ResourceLimits"},
        {ENTITYFACTORY_QOS_POLICY_NAME, "EntityFactory"},
        {WRITERDATALIFECYCLE_QOS_POLICY_NAME, "WriterDataLifecycle"},
        {READERDATALIFECYCLE_QOS_POLICY_NAME, "ReaderDataLifecycle"},
        {TOPICDATA_QOS_POLICY_NAME, "TopicData"},
        {TRANSPORTPRIORITY_QOS_POLICY_NAME, "TransportPriority"},
        {LIFESPAN_QOS_POLICY_NAME, "Lifespan"},
        {DURABILITYSERVICE_QOS_POLICY_NAME, "DurabilityService"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(c.constant, c.text);
    }
}

} // namespace
} // namespace corvane
