#pragma once

#include <cstdint>
#include <string>

#include "core/Export.h"
#include "core/Octet.h"
#include "core/Time.h"
#include "core/sequence.h"

namespace corvane {

enum DurabilityQosPolicyKind : int32_t {
    VOLATILE_DURABILITY_QOS = 0,
    TRANSIENT_LOCAL_DURABILITY_QOS = 1,
};

// The values RTPS puts on the wire.
enum ReliabilityQosPolicyKind : int32_t {
    BEST_EFFORT_RELIABILITY_QOS = 1,
    RELIABLE_RELIABILITY_QOS = 2,
};

enum HistoryQosPolicyKind : int32_t {
    KEEP_LAST_HISTORY_QOS = 0,
    KEEP_ALL_HISTORY_QOS = 1,
};

enum OwnershipQosPolicyKind : int32_t {
    SHARED_OWNERSHIP_QOS = 0,
    EXCLUSIVE_OWNERSHIP_QOS = 1,
};

struct CORVANE_API UserDataQosPolicy {
    sequence<octet> value;
};

struct CORVANE_API TopicDataQosPolicy {
    sequence<octet> value;
};

struct CORVANE_API GroupDataQosPolicy {
    sequence<octet> value;
};

struct CORVANE_API DurabilityQosPolicy {
    int32_t kind = VOLATILE_DURABILITY_QOS;
};

struct CORVANE_API DurabilityServiceQosPolicy {
    Time_t service_cleanup_delay = DURATION_ZERO;
    int32_t history_kind = KEEP_ALL_HISTORY_QOS;
    int32_t history_depth = 1;
    int32_t max_samples = -1;
    int32_t max_instances = -1;
    int32_t max_samples_per_instance = -1;
};

struct CORVANE_API PresentationQosPolicy {
    int32_t access_scope = 0;
    bool coherent_access = false;
    bool ordered_access = false;
};

struct CORVANE_API DeadlineQosPolicy {
    Time_t period = DURATION_INFINITE;
};

struct CORVANE_API LatencyBudgetQosPolicy {
    Time_t duration = DURATION_INFINITE;
};

struct CORVANE_API OwnershipQosPolicy {
    int32_t kind = SHARED_OWNERSHIP_QOS;
};

struct CORVANE_API OwnershipStrengthQosPolicy {
    int32_t value = 0;
};

struct CORVANE_API LivelinessQosPolicy {
    int32_t kind = 0;
    Time_t lease_duration = DURATION_INFINITE;
};

struct CORVANE_API TimeBasedFilterQosPolicy {
    Time_t minimum_separation = DURATION_ZERO;
};

struct CORVANE_API PartitionQosPolicy {
    sequence<std::string> name;
};

struct CORVANE_API ReliabilityQosPolicy {
    int32_t kind = BEST_EFFORT_RELIABILITY_QOS;
    // How long a reliable keep-all write from another participant's
    // callback waits for room in a full history, at most 250 ms whatever it
    // says (a write on an application thread waits as long as it takes, and
    // one from a callback of its own participant never waits); it also
    // travels in the SEDP reliability parameter. See DataWriterImpl::write.
    Time_t max_blocking_time = {0, 100000000};
};

struct CORVANE_API DestinationOrderQosPolicy {
    int32_t kind = 0;
};

struct CORVANE_API HistoryQosPolicy {
    int32_t kind = KEEP_LAST_HISTORY_QOS;
    int32_t depth = 1;
};

struct CORVANE_API ResourceLimitsQosPolicy {
    int32_t max_samples = -1;
    int32_t max_instances = -1;
    int32_t max_samples_per_instance = -1;
};

struct CORVANE_API EntityFactoryQosPolicy {
    bool autoenable_created_entities = true;
};

struct CORVANE_API WriterDataLifecycleQosPolicy {
    bool autodispose_unregistered_instances = true;
};

struct CORVANE_API ReaderDataLifecycleQosPolicy {
    Time_t autopurge_nowriter_samples_delay = DURATION_INFINITE;
    Time_t autopurge_disposed_samples_delay = DURATION_INFINITE;
};

struct CORVANE_API TransportPriorityQosPolicy {
    int32_t value = 0;
};

struct CORVANE_API LifespanQosPolicy {
    Time_t duration = DURATION_INFINITE;
};

// address is not owned: copies of an entry share the dotted IPv4 text, which
// the application keeps alive.
struct CORVANE_API ExtensionEntry {
    const char* address = nullptr;
    int32_t value = 0;
};

struct CORVANE_API ExtensionQosPolicy {
    int32_t value = 1;
    sequence<ExtensionEntry> entries;
};

inline constexpr const char* USERDATA_QOS_POLICY_NAME = "UserData";
inline constexpr const char* DURABILITY_QOS_POLICY_NAME = "Durability";
inline constexpr const char* PRESENTATION_QOS_POLICY_NAME = "Presentation";
inline constexpr const char* DEADLINE_QOS_POLICY_NAME = "Deadline";
inline constexpr const char* LATENCYBUDGET_QOS_POLICY_NAME = "LatencyBudget";
inline constexpr const char* OWNERSHIP_QOS_POLICY_NAME = "Ownership";
inline constexpr const char* OWNERSHIPSTRENGTH_QOS_POLICY_NAME = "OwnershipStrength";
inline constexpr const char* LIVELINESS_QOS_POLICY_NAME = "Liveliness";
inline constexpr const char* TIMEBASEDFILTER_QOS_POLICY_NAME = "TimeBasedFilter";
inline constexpr const char* PARTITION_QOS_POLICY_NAME = "Partition";
inline constexpr const char* RELIABILITY_QOS_POLICY_NAME = "Reliability";
inline constexpr const char* DESTINATIONORDER_QOS_POLICY_NAME = "DestinationOrder";
inline constexpr const char* HISTORY_QOS_POLICY_NAME = "History";
inline constexpr const char* RESOURCELIMITS_QOS_POLICY_NAME = "ResourceLimits";
inline constexpr const char* ENTITYFACTORY_QOS_POLICY_NAME = "EntityFactory";
inline constexpr const char* WRITERDATALIFECYCLE_QOS_POLICY_NAME = "WriterDataLifecycle";
inline constexpr const char* READERDATALIFECYCLE_QOS_POLICY_NAME = "ReaderDataLifecycle";
inline constexpr const char* TOPICDATA_QOS_POLICY_NAME = "TopicData";
inline constexpr const char* TRANSPORTPRIORITY_QOS_POLICY_NAME = "TransportPriority";
inline constexpr const char* LIFESPAN_QOS_POLICY_NAME = "Lifespan";
inline constexpr const char* DURABILITYSERVICE_QOS_POLICY_NAME = "DurabilityService";

} // namespace corvane
