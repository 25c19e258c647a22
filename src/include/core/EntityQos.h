#pragma once

#include "core/Export.h"
#include "core/QosPolicy.h"

namespace corvane {

struct CORVANE_API DomainParticipantQos {
    UserDataQosPolicy user_data;
    EntityFactoryQosPolicy entity_factory;
    ExtensionQosPolicy extension;
    // Not owned: a dotted IPv4 text the application keeps alive.
    const char* local_address = nullptr;
};

struct CORVANE_API TopicQos {
    TopicDataQosPolicy topic_data;
    DurabilityQosPolicy durability;
    DurabilityServiceQosPolicy durability_service;
    DeadlineQosPolicy deadline;
    LatencyBudgetQosPolicy latency_budget;
    LivelinessQosPolicy liveliness;
    ReliabilityQosPolicy reliability;
    DestinationOrderQosPolicy destination_order;
    HistoryQosPolicy history;
    ResourceLimitsQosPolicy resource_limits;
    TransportPriorityQosPolicy transport_priority;
    LifespanQosPolicy lifespan;
    OwnershipQosPolicy ownership;
};

struct CORVANE_API PublisherQos {
    PresentationQosPolicy presentation;
    PartitionQosPolicy partition;
    GroupDataQosPolicy group_data;
    EntityFactoryQosPolicy entity_factory;
};

struct CORVANE_API SubscriberQos {
    PresentationQosPolicy presentation;
    PartitionQosPolicy partition;
    GroupDataQosPolicy group_data;
    EntityFactoryQosPolicy entity_factory;
};

struct CORVANE_API DataWriterQos {
    DurabilityQosPolicy durability;
    DurabilityServiceQosPolicy durability_service;
    DeadlineQosPolicy deadline;
    LatencyBudgetQosPolicy latency_budget;
    LivelinessQosPolicy liveliness;
    ReliabilityQosPolicy reliability;
    DestinationOrderQosPolicy destination_order;
    HistoryQosPolicy history;
    ResourceLimitsQosPolicy resource_limits;
    TransportPriorityQosPolicy transport_priority;
    LifespanQosPolicy lifespan;
    UserDataQosPolicy user_data;
    OwnershipQosPolicy ownership;
    OwnershipStrengthQosPolicy ownership_strength;
    WriterDataLifecycleQosPolicy writer_data_lifecycle;
};

struct CORVANE_API DataReaderQos {
    DurabilityQosPolicy durability;
    DeadlineQosPolicy deadline;
    LatencyBudgetQosPolicy latency_budget;
    LivelinessQosPolicy liveliness;
    ReliabilityQosPolicy reliability;
    DestinationOrderQosPolicy destination_order;
    HistoryQosPolicy history;
    ResourceLimitsQosPolicy resource_limits;
    UserDataQosPolicy user_data;
    OwnershipQosPolicy ownership;
    TimeBasedFilterQosPolicy time_based_filter;
    ReaderDataLifecycleQosPolicy reader_data_lifecycle;
    ExtensionQosPolicy extension;
};

// Named by the factory's QoS accessors, which neither read nor write it.
struct CORVANE_API DomainParticipantFactoryQos {
    EntityFactoryQosPolicy entity_factory;
};

// Built by the default constructors when the library is loaded; the library
// itself never reads them.
extern CORVANE_API const DomainParticipantQos PARTICIPANT_QOS_DEFAULT;
extern CORVANE_API const TopicQos TOPIC_QOS_DEFAULT;
extern CORVANE_API const PublisherQos PUBLISHER_QOS_DEFAULT;
extern CORVANE_API const SubscriberQos SUBSCRIBER_QOS_DEFAULT;
extern CORVANE_API const DataWriterQos DATAWRITER_QOS_DEFAULT;
extern CORVANE_API const DataReaderQos DATAREADER_QOS_DEFAULT;

} // namespace corvane
