#pragma once

// The rules discovery applies to a local endpoint and a remote one, and the
// lease arithmetic of remote participants: plain functions of QoS values and
// times, so that they can be checked without a participant.

#include <cstdint>
#include <list>
#include <string>

#include "core/Locator.h"
#include "core/QosPolicy.h"
#include "core/Time.h"
#include "dcps/BuiltinTopicData.h"

namespace corvane {

// The first rule a pair of endpoints broke, or None when they match.
enum class MatchFailure { None, Type, Partition, Reliability, Ownership, Durability };

// What matching compares of a local writer or reader. The partition is that
// of its publisher or subscriber.
struct LocalEndpointQos {
    std::string typeName;
    PartitionQosPolicy partition;
    int32_t reliabilityKind = BEST_EFFORT_RELIABILITY_QOS;
    int32_t durabilityKind = VOLATILE_DURABILITY_QOS;
    int32_t ownershipKind = SHARED_OWNERSHIP_QOS;
};

// Both empty match; one empty does not. Otherwise some pair of a local and a
// remote name must match: either name, taken as a RegexMatch pattern
// (unanchored), matches the other taken literally. The relation is
// symmetric, so the two participants of a writer and a reader agree.
bool MatchPartition(const PartitionQosPolicy& local, const PartitionQosPolicy& remote);

// A local reader against a remote writer, in this order: type, partition,
// reliability (writer at least the reader's), ownership (equal kinds),
// durability (writer at least the reader's).
MatchFailure MatchReaderWithWriter(const LocalEndpointQos& reader, const DiscoveredWriterData& writer);

// A local writer against a remote reader, in this order: type, partition,
// ownership, durability (writer at least the reader's), reliability (only a
// best-effort writer with a reliable reader fails).
MatchFailure MatchWriterWithReader(const LocalEndpointQos& writer, const DiscoveredReaderData& reader);

// Where a best-effort writer sends to a matched reader: the reader's first
// multicast locator that names a port, else every unicast locator. The
// multicast locators our own readers announce carry port 0 and name no
// reachable destination.
std::list<Locator_t> BestEffortReaderLocators(const DiscoveredReaderData& reader);

// The lease a participant that announced none is given (the RTPS default).
inline constexpr Time_t DEFAULT_PARTICIPANT_LEASE = {100, 0};

// Milliseconds of a time, saturating instead of wrapping.
uint64_t TimeToMs(const Time_t& time);
// The inverse for receive times of a 64-bit monotonic clock.
Time_t MsToTime(uint64_t ms);

// Whether a participant last heard from at lastReceive (ms of a monotonic
// clock) with that lease is gone at now: silent for more than three leases.
// Computed in 64 bits without overflow; an infinite lease never expires.
bool IsLeaseExpired(uint64_t lastReceiveMs, const Time_t& lease, uint64_t nowMs);

} // namespace corvane
