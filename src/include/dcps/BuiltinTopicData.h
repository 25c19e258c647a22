#pragma once

// The records that discovery keeps about participants, writers and readers and
// hands to the participant listener. Plain values: copied member by member.

#include <cstdint>
#include <list>
#include <string>

#include "core/Export.h"
#include "core/Qos.h"
#include "core/RTPSTypes.h"

namespace corvane {

struct CORVANE_API BuiltinTopicKey_t {
    int32_t value[3] = {0, 0, 0};
};

struct CORVANE_API ParticipantBuiltinTopicData : ParticipantProxyData {
    BuiltinTopicKey_t key;
    UserDataQosPolicy user_data;
};

// What SPDP says about a participant, with the time it was last heard from.
struct CORVANE_API SPDPdiscoveredParticipantData : ParticipantBuiltinTopicData {
    Time_t lastReceiveTime = DURATION_ZERO;
};

struct CORVANE_API PublicationBuiltinTopicData {
    BuiltinTopicKey_t key;
    BuiltinTopicKey_t participant_key;
    std::string topic_name;
    std::string type_name;
    DurabilityQosPolicy durability;
    DurabilityServiceQosPolicy durability_service;
    DeadlineQosPolicy deadline;
    LatencyBudgetQosPolicy latency_budget;
    LivelinessQosPolicy liveliness;
    ReliabilityQosPolicy reliability;
    LifespanQosPolicy lifespan;
    UserDataQosPolicy user_data;
    OwnershipQosPolicy ownership;
    OwnershipStrengthQosPolicy ownership_strength;
    DestinationOrderQosPolicy destination_order;
    PresentationQosPolicy presentation;
    PartitionQosPolicy partition;
    TopicDataQosPolicy topic_data;
    GroupDataQosPolicy group_data;
};

struct CORVANE_API SubscriptionBuiltinTopicData {
    BuiltinTopicKey_t key;
    BuiltinTopicKey_t participant_key;
    std::string topic_name;
    std::string type_name;
    DurabilityQosPolicy durability;
    DeadlineQosPolicy deadline;
    LatencyBudgetQosPolicy latency_budget;
    LivelinessQosPolicy liveliness;
    ReliabilityQosPolicy reliability;
    OwnershipQosPolicy ownership;
    DestinationOrderQosPolicy destination_order;
    UserDataQosPolicy user_data;
    TimeBasedFilterQosPolicy time_based_filter;
    PresentationQosPolicy presentation;
    PartitionQosPolicy partition;
    TopicDataQosPolicy topic_data;
    GroupDataQosPolicy group_data;
};

// SEDP announcements do not carry a writer's locators: the unicast list is
// taken from the writer's participant when the writer is entered.
struct CORVANE_API DiscoveredWriterData : PublicationBuiltinTopicData {
    GUID_t remoteWriterGuid;
    std::list<Locator_t> unicastLocatorList;
    std::list<Locator_t> multicastLocatorList;
};

struct CORVANE_API DiscoveredReaderData : SubscriptionBuiltinTopicData {
    GUID_t remoteReaderGuid;
    std::list<Locator_t> unicastLocatorList;
    std::list<Locator_t> multicastLocatorList;
};

} // namespace corvane
