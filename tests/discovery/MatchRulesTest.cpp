#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>

#include "discovery/MatchRules.h"

namespace corvane {
namespace {

PartitionQosPolicy Partition(std::initializer_list<const char*> names)
{
    PartitionQosPolicy partition;
    partition.name.maximum(static_cast<uint32_t>(names.size()));
    partition.name.length(static_cast<uint32_t>(names.size()));
    uint32_t at = 0;
    for (const char* name : names) {
        partition.name[at++] = name;
    }
    return partition;
}

struct Side {
    std::string type = "T";
    PartitionQosPolicy partition;
    int32_t reliability = BEST_EFFORT_RELIABILITY_QOS;
    int32_t durability = VOLATILE_DURABILITY_QOS;
    int32_t ownership = SHARED_OWNERSHIP_QOS;
};

LocalEndpointQos Local(const Side& side)
{
    LocalEndpointQos qos;
    qos.typeName = side.type;
    qos.partition = side.partition;
    qos.reliabilityKind = side.reliability;
    qos.durabilityKind = side.durability;
    qos.ownershipKind = side.ownership;
    return qos;
}

template <class Record>
Record Remote(const Side& side)
{
    Record record;
    record.type_name = side.type;
    record.partition = side.partition;
    record.reliability.kind = side.reliability;
    record.durability.kind = side.durability;
    record.ownership.kind = side.ownership;
    return record;
}

constexpr int32_t BE = BEST_EFFORT_RELIABILITY_QOS;
constexpr int32_t REL = RELIABLE_RELIABILITY_QOS;
constexpr int32_t VOL = VOLATILE_DURABILITY_QOS;
constexpr int32_t TL = TRANSIENT_LOCAL_DURABILITY_QOS;
constexpr int32_t SH = SHARED_OWNERSHIP_QOS;
constexpr int32_t EX = EXCLUSIVE_OWNERSHIP_QOS;

struct RuleCase {
    const char* name;
    Side writer;
    Side reader;
    // The local reader against the remote writer, and the local writer
    // against the remote reader.
    MatchFailure readerSide;
    MatchFailure writerSide;
};

TEST(MatchRules, BothDirections)
{
    const RuleCase cases[] = {
        {"all defaults", {}, {}, MatchFailure::None, MatchFailure::None},
        {"type differs", {"A", {}}, {"B", {}}, MatchFailure::Type, MatchFailure::Type},
        // Both sides reach one verdict, whichever holds the pattern.
        {"pattern partition on the reader", {"T", Partition({"sensor_a"})}, {"T", Partition({"^sensor.*"})},
         MatchFailure::None, MatchFailure::None},
        {"pattern partition on the writer", {"T", Partition({"^sensor.*"})}, {"T", Partition({"sensor_a"})},
         MatchFailure::None, MatchFailure::None},
        {"writer's name inside the reader's", {"T", Partition({"sensor"})}, {"T", Partition({"sensor_room1"})},
         MatchFailure::None, MatchFailure::None},
        {"reader's name inside the writer's", {"T", Partition({"sensor_room1"})}, {"T", Partition({"sensor"})},
         MatchFailure::None, MatchFailure::None},
        {"neither name matches the other", {"T", Partition({"^sensor_a"})}, {"T", Partition({"^sensor_b"})},
         MatchFailure::Partition, MatchFailure::Partition},
        {"one side without partition", {"T", Partition({"p"})}, {}, MatchFailure::Partition, MatchFailure::Partition},
        {"some pair of names", {"T", Partition({"x", "p"})}, {"T", Partition({"q", "p"})}, MatchFailure::None,
         MatchFailure::None},
        {"best-effort writer, reliable reader", {"T", {}, BE}, {"T", {}, REL}, MatchFailure::Reliability,
         MatchFailure::Reliability},
        {"reliable writer, best-effort reader", {"T", {}, REL}, {"T", {}, BE}, MatchFailure::None, MatchFailure::None},
        {"reliable both", {"T", {}, REL}, {"T", {}, REL}, MatchFailure::None, MatchFailure::None},
        {"volatile writer, transient-local reader", {"T", {}, REL, VOL}, {"T", {}, REL, TL},
         MatchFailure::Durability, MatchFailure::Durability},
        {"transient-local writer, volatile reader", {"T", {}, REL, TL}, {"T", {}, REL, VOL}, MatchFailure::None,
         MatchFailure::None},
        {"exclusive writer, shared reader", {"T", {}, BE, VOL, EX}, {"T", {}, BE, VOL, SH}, MatchFailure::Ownership,
         MatchFailure::Ownership},
        {"exclusive both", {"T", {}, BE, VOL, EX}, {"T", {}, BE, VOL, EX}, MatchFailure::None, MatchFailure::None},
        // The order of the tests differs between the two sides.
        {"ownership and durability both wrong", {"T", {}, REL, VOL, EX}, {"T", {}, REL, TL, SH},
         MatchFailure::Ownership, MatchFailure::Ownership},
        {"reliability and durability both wrong", {"T", {}, BE, VOL}, {"T", {}, REL, TL}, MatchFailure::Reliability,
         MatchFailure::Durability},
    };
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MatchReaderWithWriter(Local(c.reader), Remote<DiscoveredWriterData>(c.writer)), c.readerSide);
        EXPECT_EQ(MatchWriterWithReader(Local(c.writer), Remote<DiscoveredReaderData>(c.reader)), c.writerSide);
    }
}

// Two names match when either, taken as an unanchored pattern, matches the
// other taken literally: the verdict is the same on both sides.
TEST(MatchRules, PartitionNamesMatchWhenEitherAsAPatternMatchesTheOther)
{
    struct Case {
        PartitionQosPolicy local;
        PartitionQosPolicy remote;
        bool match;
    };
    const Case cases[] = {
        {Partition({}), Partition({}), true},
        {Partition({"^sensor.*"}), Partition({"sensor_a"}), true},
        {Partition({"sensor_a"}), Partition({"^sensor.*"}), true},
        {Partition({"ens"}), Partition({"sensor_a"}), true},
        {Partition({"sensor_a"}), Partition({"ens"}), true},
        {Partition({"^ens"}), Partition({"sensor_a"}), false},
        {Partition({"sensor_a"}), Partition({"^ens"}), false},
        {Partition({"x", "^ens"}), Partition({"sensor_a", "y"}), false},
        {Partition({"x", "sensor"}), Partition({"q", "sensor_room1"}), true},
        // A peer's single empty name is a partition, not the absence of one.
        {Partition({}), Partition({""}), false},
        {Partition({""}), Partition({}), false},
    };
    for (const Case& c : cases) {
        const std::string local = c.local.name.length() > 0 ? c.local.name[0] : "(none)";
        const std::string remote = c.remote.name.length() > 0 ? c.remote.name[0] : "(none)";
        SCOPED_TRACE(local + " / " + remote);
        EXPECT_EQ(MatchPartition(c.local, c.remote), c.match);
        EXPECT_EQ(MatchPartition(c.remote, c.local), c.match);
    }
}

Locator_t Udp(uint8_t last, uint32_t port)
{
    Locator_t locator;
    locator.kind = LOCATOR_KIND_UDPv4;
    locator.port = port;
    locator.address[12] = 127;
    locator.address[15] = last;
    return locator;
}

TEST(MatchRules, BestEffortDestinations)
{
    DiscoveredReaderData reader;
    reader.unicastLocatorList = {Udp(1, 7413), Udp(2, 7413)};
    auto same = [](const std::list<Locator_t>& a, const std::list<Locator_t>& b) {
        if (a.size() != b.size()) {
            return false;
        }
        auto j = b.begin();
        for (const Locator_t& l : a) {
            if (l < *j || *j < l) {
                return false;
            }
            ++j;
        }
        return true;
    };
    EXPECT_TRUE(same(BestEffortReaderLocators(reader), reader.unicastLocatorList));

    // Our own readers' multicast locators carry port 0: not a destination.
    Locator_t group = Udp(9, 0);
    reader.multicastLocatorList = {group};
    EXPECT_TRUE(same(BestEffortReaderLocators(reader), reader.unicastLocatorList));

    Locator_t usable = Udp(10, 7500);
    reader.multicastLocatorList = {group, usable, Udp(11, 7501)};
    EXPECT_TRUE(same(BestEffortReaderLocators(reader), {usable}));
}

TEST(MatchRules, LeaseArithmetic)
{
    const Time_t lease15 = {15, 0};
    const uint64_t t = 5000;
    EXPECT_FALSE(IsLeaseExpired(t, lease15, t));
    EXPECT_FALSE(IsLeaseExpired(t, lease15, t + 45000));
    EXPECT_TRUE(IsLeaseExpired(t, lease15, t + 45001));
    // A clock reading before the receipt (another thread refreshed it) is
    // never an expiry.
    EXPECT_FALSE(IsLeaseExpired(t + 10, lease15, t));

    // Sub-second parts count; huge leases neither wrap nor expire early.
    EXPECT_TRUE(IsLeaseExpired(0, {0, 500000000}, 1501));
    EXPECT_FALSE(IsLeaseExpired(0, {0x7FFFFFFF, 0}, uint64_t(1) << 40));
    EXPECT_FALSE(IsLeaseExpired(0, DURATION_INFINITE, UINT64_MAX));
    EXPECT_FALSE(IsLeaseExpired(UINT64_MAX - 10, DURATION_INFINITE, UINT64_MAX));

    // Past 2^32 ms (49.7 days) of uptime nothing wraps.
    const uint64_t late = (uint64_t(1) << 32) + 123;
    EXPECT_FALSE(IsLeaseExpired(late, lease15, late + 45000));
    EXPECT_TRUE(IsLeaseExpired(late - 45001, lease15, late));

    EXPECT_EQ(TimeToMs(DEFAULT_PARTICIPANT_LEASE), 100000u);
    EXPECT_EQ(TimeToMs({-1, 0}), 0u);
    const Time_t back = MsToTime(late);
    EXPECT_EQ(TimeToMs(back), late);
}

} // namespace
} // namespace corvane
