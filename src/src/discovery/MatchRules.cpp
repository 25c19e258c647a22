#include "discovery/MatchRules.h"

#include <limits>

#include "platform/Utility.h"

namespace corvane {

bool MatchPartition(const PartitionQosPolicy& local, const PartitionQosPolicy& remote)
{
    const uint32_t localCount = local.name.length();
    const uint32_t remoteCount = remote.name.length();
    if (localCount == 0 && remoteCount == 0) {
        return true;
    }
    if (localCount == 0 || remoteCount == 0) {
        return false;
    }
    // Either name may be the pattern: the writer's side and the reader's
    // side, each taking its own names as the local ones, reach one verdict.
    for (uint32_t i = 0; i < localCount; ++i) {
        for (uint32_t j = 0; j < remoteCount; ++j) {
            const char* localName = local.name[i].c_str();
            const char* remoteName = remote.name[j].c_str();
            if (RegexMatch(localName, remoteName) == 1 || RegexMatch(remoteName, localName) == 1) {
                return true;
            }
        }
    }
    return false;
}

MatchFailure MatchReaderWithWriter(const LocalEndpointQos& reader, const DiscoveredWriterData& writer)
{
    if (reader.typeName != writer.type_name) {
        return MatchFailure::Type;
    }
    if (!MatchPartition(reader.partition, writer.partition)) {
        return MatchFailure::Partition;
    }
    if (writer.reliability.kind < reader.reliabilityKind) {
        return MatchFailure::Reliability;
    }
    if (writer.ownership.kind != reader.ownershipKind) {
        return MatchFailure::Ownership;
    }
    if (writer.durability.kind < reader.durabilityKind) {
        return MatchFailure::Durability;
    }
    return MatchFailure::None;
}

MatchFailure MatchWriterWithReader(const LocalEndpointQos& writer, const DiscoveredReaderData& reader)
{
    if (writer.typeName != reader.type_name) {
        return MatchFailure::Type;
    }
    if (!MatchPartition(writer.partition, reader.partition)) {
        return MatchFailure::Partition;
    }
    if (writer.ownershipKind != reader.ownership.kind) {
        return MatchFailure::Ownership;
    }
    if (writer.durabilityKind < reader.durability.kind) {
        return MatchFailure::Durability;
    }
    if (writer.reliabilityKind == BEST_EFFORT_RELIABILITY_QOS && reader.reliability.kind == RELIABLE_RELIABILITY_QOS) {
        return MatchFailure::Reliability;
    }
    return MatchFailure::None;
}

std::list<Locator_t> BestEffortReaderLocators(const DiscoveredReaderData& reader)
{
    for (const Locator_t& locator : reader.multicastLocatorList) {
        if (locator.port != 0) {
            return {locator};
        }
    }
    return reader.unicastLocatorList;
}

uint64_t TimeToMs(const Time_t& time)
{
    if (time.sec < 0) {
        return 0;
    }
    return static_cast<uint64_t>(time.sec) * 1000u + time.nanosec / 1000000u;
}

Time_t MsToTime(uint64_t ms)
{
    const uint64_t seconds = ms / 1000u;
    Time_t time;
    time.sec = seconds > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())
                   ? std::numeric_limits<int32_t>::max()
                   : static_cast<int32_t>(seconds);
    time.nanosec = static_cast<uint32_t>(ms % 1000u) * 1000000u;
    return time;
}

bool IsLeaseExpired(uint64_t lastReceiveMs, const Time_t& lease, uint64_t nowMs)
{
    if (lease.sec == DURATION_INFINITE.sec && lease.nanosec == DURATION_INFINITE.nanosec) {
        return false;
    }
    // At most about 6.4e12 ms: three of them and any monotonic reading fit.
    const uint64_t silentLimit = 3u * TimeToMs(lease);
    return nowMs > lastReceiveMs && nowMs - lastReceiveMs > silentLimit;
}

} // namespace corvane
