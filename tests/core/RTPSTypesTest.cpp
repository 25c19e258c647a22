/*
 * Checks with GoogleTest the value types of the RTPS core: the order, arithmetic and int64
 * conversion of sequence numbers, the addition and order of times, the order, constants and
 * printing of GUIDs and entity ids, the order of locators, the copying and comparison of instance
 * handles, and the defaults of small holders. Most tests walk an array of cases under
 * SCOPED_TRACE, so a failing expectation names its row. The rows sit where signed and unsigned
 * parts meet and where carries and wraps happen at 32 and 64 bits.
 */
#include "core/RTPSTypes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace corvane {
namespace {

// All ones in 32 bits: as a low word it forces any increment to carry into the high word.
constexpr uint32_t kMaxU32 = 0xFFFFFFFFu;

// ---------------------------------------------------------------- sequence numbers

struct SnOrderCase {
    // Each row must hold smaller strictly below larger, and the loop derives every comparison
    // operator's answer from that single fact.
    SequenceNumber_t smaller;
    SequenceNumber_t larger;
};

TEST(SequenceNumberTest, OrderIsThatOfTheSigned64BitValue)
{
    // The rows pin the two-word order: the low word compares unsigned, so 0x7FFFFFFF is below
    // 0x80000000, while the high word compares signed, so {-1, max}, which is -1 as int64, is
    // below {0, 0}.
    const SnOrderCase cases[] = {
        {SequenceNumber_t(), SequenceNumber_t(0, 0)},   // unknown below every counter
        {SequenceNumber_t(), SequenceNumber_t(0, 1)},
        {SequenceNumber_t(0, 0x7FFFFFFF), SequenceNumber_t(0, 0x80000000u)}, // low word unsigned
        {SequenceNumber_t(-1, kMaxU32), SequenceNumber_t(0, 0)},             // high word signed
        {SequenceNumber_t(0, kMaxU32), SequenceNumber_t(1, 0)},
        {SequenceNumber_t(INT32_MIN, 0), SequenceNumber_t(INT32_MAX, kMaxU32)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "{" << c.smaller.high << "," << c.smaller.low << "} < {"
                                        << c.larger.high << "," << c.larger.low << "}");
        EXPECT_TRUE(c.smaller < c.larger);
        EXPECT_TRUE(c.smaller <= c.larger);
        EXPECT_TRUE(c.larger > c.smaller);
        EXPECT_TRUE(c.larger >= c.smaller);
        EXPECT_TRUE(c.smaller != c.larger);
        EXPECT_FALSE(c.larger < c.smaller);
        EXPECT_FALSE(c.smaller == c.larger);
        // Comparing larger with itself tells a strict operator from a non-strict one, which the
        // pairs of distinct values alone cannot do.
        EXPECT_FALSE(c.larger < c.larger);
        EXPECT_TRUE(c.larger <= c.larger);
        EXPECT_TRUE(c.larger >= c.larger);
        EXPECT_TRUE(c.larger == c.larger);
        // The operators must agree with the signed 64-bit value built from the two words.
        EXPECT_LT(SequenceNumberToInt64(c.smaller), SequenceNumberToInt64(c.larger));
    }
}

TEST(SequenceNumberTest, DefaultsAndConstants)
{
    // As int64 the default is -2·2^32 = -8589934592, which lies below every non-negative counter.
    const SequenceNumber_t sn;
    EXPECT_EQ(sn.high, -2);
    EXPECT_EQ(sn.low, 0u);
    EXPECT_TRUE(sn == SEQUENCENUMBER_UNKNOWN);
    EXPECT_TRUE(SEQUENCENUMBER_ZERO == SequenceNumber_t(0, 0));
    // A sequence number set starts at the unknown base, while a fragment number set starts at base
    // 0; both start with no bits and an eight-word bitmap of zeros.
    const SequenceNumberSet set;
    EXPECT_TRUE(set.bitmapBase == SEQUENCENUMBER_UNKNOWN);
    EXPECT_EQ(set.numBits, 0u);
    const FragmentNumberSet fragments;
    EXPECT_EQ(fragments.bitmapBase, 0u);
    EXPECT_EQ(fragments.numBits, 0u);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(set.bitmap[i], 0u);
        EXPECT_EQ(fragments.bitmap[i], 0u);
    }
}

// Selects the operator a row exercises, so one table covers binary add, compound add, subtraction
// of a count, subtraction of a sequence number and prefix increment.
enum class SnOp { AddN, CompoundAddN, SubN, SubSn, PreIncrement };

struct SnArithmeticCase {
    const char* name;
    SnOp op;
    SequenceNumber_t left;
    // Count operand, read only by AddN, CompoundAddN and SubN.
    uint32_t n;
    // Second sequence number, read only by SubSn.
    SequenceNumber_t right;
    SequenceNumber_t expected;
};

TEST(SequenceNumberTest, ArithmeticCarriesBorrowsAndWrapsIn64Bits)
{
    // Placeholder for the right operand in rows whose op does not read it.
    const SequenceNumber_t any;
    // Example: {0, 0x80000000} + 0x80000001 gives a low sum of 0x100000001, so low becomes 1 and
    // one carries into high, giving {1, 1}. {2, 5} - {1, 7} is (2·2^32 + 5) - (2^32 + 7) = 2^32 -
    // 2, that is {0, max - 1}. Every result wraps modulo 2^64, so INT64_MAX + 1 gives INT64_MIN.
    const SnArithmeticCase cases[] = {
        {"carry into high", SnOp::AddN, {0, kMaxU32}, 1, any, {1, 0}},
        {"add without carry", SnOp::AddN, {3, 10}, 5, any, {3, 15}},
        {"add large n carries", SnOp::AddN, {0, 0x80000000u}, 0x80000001u, any, {1, 1}},
        {"add wraps at 64-bit max", SnOp::AddN, {INT32_MAX, kMaxU32}, 1, any, {INT32_MIN, 0}},
        {"add to unknown", SnOp::AddN, {-2, 0}, 2, any, {-2, 2}},
        {"compound add carries", SnOp::CompoundAddN, {0, kMaxU32}, 2, any, {1, 1}},
        {"sub n borrows", SnOp::SubN, {1, 0}, 1, any, {0, kMaxU32}},
        {"sub n below zero", SnOp::SubN, {0, 0}, 1, any, {-1, kMaxU32}},
        {"sub n wraps at 64-bit min", SnOp::SubN, {INT32_MIN, 0}, 1, any, {INT32_MAX, kMaxU32}},
        {"sub sn", SnOp::SubSn, {2, 5}, 0, {1, 3}, {1, 2}},
        {"sub sn borrows", SnOp::SubSn, {2, 5}, 0, {1, 7}, {0, kMaxU32 - 1}},
        {"sub sn negative", SnOp::SubSn, {0, 1}, 0, {0, 3}, {-1, kMaxU32 - 1}},
        {"sub sn overflows high", SnOp::SubSn, {INT32_MIN, 0}, 0, {1, 0}, {INT32_MAX, 0}},
        {"prefix increment carries", SnOp::PreIncrement, {0, kMaxU32}, 0, any, {1, 0}},
        {"prefix increment wraps", SnOp::PreIncrement, {INT32_MAX, kMaxU32}, 0, any, {INT32_MIN, 0}},
        {"prefix increment of zero", SnOp::PreIncrement, {0, 0}, 0, any, {0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Works on a copy, so the compound and increment cases can check that the operand changed
        // while c.left stays the reference.
        SequenceNumber_t left = c.left;
        SequenceNumber_t result;
        switch (c.op) {
        case SnOp::AddN:
            result = left + c.n;
            // Binary + must leave its left operand untouched.
            EXPECT_TRUE(left == c.left) << "operand changed";
            break;
        case SnOp::CompoundAddN:
            // += must update the operand and return the updated value.
            result = (left += c.n);
            EXPECT_TRUE(left == c.expected);
            break;
        case SnOp::SubN:
            result = left - c.n;
            break;
        case SnOp::SubSn:
            result = left - c.right;
            break;
        case SnOp::PreIncrement:
            result = ++left;
            EXPECT_TRUE(left == c.expected);
            break;
        }
        // Compares word by word, so a failure shows which word is off.
        EXPECT_EQ(result.high, c.expected.high);
        EXPECT_EQ(result.low, c.expected.low);
    }
}

TEST(SequenceNumberTest, PostfixIncrementReturnsThePreviousValue)
{
    SequenceNumber_t sn(0, 4);
    // Postfix ++ returns the old value; the second pair shows that the stored value still carries
    // from {0, max} to {1, 0}.
    const SequenceNumber_t before = sn++;
    EXPECT_TRUE(before == SequenceNumber_t(0, 4));
    EXPECT_TRUE(sn == SequenceNumber_t(0, 5));

    SequenceNumber_t carry(0, kMaxU32);
    EXPECT_TRUE(carry++ == SequenceNumber_t(0, kMaxU32));
    EXPECT_TRUE(carry == SequenceNumber_t(1, 0));
}

TEST(SequenceNumberTest, Int64ConversionRoundTrips)
{
    // The int64 value is high·2^32 + low with high signed: {-1, max} is -2^32 + 2^32 - 1 = -1, and
    // {INT32_MIN, 0} is INT64_MIN.
    const struct {
        SequenceNumber_t sn;
        int64_t value;
    } cases[] = {
        {{0, 0}, 0},
        {{0, 1}, 1},
        {{-2, 0}, -2 * (int64_t(1) << 32)},
        {{-1, kMaxU32}, -1},
        {{1, 0}, int64_t(1) << 32},
        {{INT32_MAX, kMaxU32}, INT64_MAX},
        {{INT32_MIN, 0}, INT64_MIN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(SequenceNumberToInt64(c.sn), c.value);
        // Converting back must split each value into the same two words.
        const SequenceNumber_t back = Int64ToSequenceNumber(c.value);
        EXPECT_EQ(back.high, c.sn.high);
        EXPECT_EQ(back.low, c.sn.low);
    }
}

// ---------------------------------------------------------------- time

TEST(TimeTest, AdditionCarriesNanosecondsOnce)
{
    // Nanoseconds add and carry one second when the sum reaches 10^9: 600000000 + 500000000 =
    // 1100000000 leaves 100000000 ns and gives 1 + 2 + 1 = 4 s.
    const struct {
        Time_t left;
        Time_t right;
        Time_t expected;
    } cases[] = {
        {{1, 600000000}, {2, 500000000}, {4, 100000000}},
        {{0, 999999999}, {0, 1}, {1, 0}},
        {{0, 999999999}, {0, 0}, {0, 999999999}},
        {{-3, 0}, {1, 5}, {-2, 5}},
        // Seconds wrap in 32 bits instead of overflowing.
        {{0x7FFFFFFF, 500000000}, {0, 500000000}, {INT32_MIN, 0}},
        // No special case for the infinite duration: the nanoseconds wrap in 32
        // bits (0xFFFFFFFF + 1 = 0, no carry) and the seconds add.
        {DURATION_INFINITE, {1, 1}, {INT32_MIN, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.left.sec << "s " << c.left.nanosec << "ns + " << c.right.sec << "s "
                                        << c.right.nanosec << "ns");
        const Time_t sum = c.left + c.right;
        EXPECT_EQ(sum.sec, c.expected.sec);
        EXPECT_EQ(sum.nanosec, c.expected.nanosec);
    }
}

// Seconds compare signed, so -1 s 999999999 ns is below 0 s, and nanoseconds compare unsigned, so
// 0x7FFFFFFF is below 0x80000000.
TEST(TimeTest, OrderComparesSignedSecondsThenUnsignedNanoseconds)
{
    const struct {
        Time_t smaller;
        Time_t larger;
    } cases[] = {
        {{5, 0}, {5, 1}},
        {{4, 999999999}, {5, 0}},
        {{-1, 999999999}, {0, 0}},
        {{5, 0x7FFFFFFF}, {5, 0x80000000u}},
        {{0x7FFFFFFE, 0xFFFFFFFFu}, DURATION_INFINITE},
        {DURATION_ZERO, DURATION_INFINITE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.smaller.sec << "." << c.smaller.nanosec << " < " << c.larger.sec << "."
                                        << c.larger.nanosec);
        EXPECT_TRUE(c.smaller < c.larger);
        EXPECT_TRUE(c.smaller <= c.larger);
        EXPECT_TRUE(c.larger > c.smaller);
        EXPECT_TRUE(c.smaller != c.larger);
        EXPECT_FALSE(c.larger < c.smaller);
        EXPECT_FALSE(c.larger <= c.smaller);
        EXPECT_FALSE(c.smaller > c.larger);
        EXPECT_FALSE(c.smaller < c.smaller);
        EXPECT_TRUE(c.smaller <= c.smaller);
        EXPECT_FALSE(c.smaller != c.smaller);
    }
    // The infinite duration is the largest signed seconds value with all-ones nanoseconds, which
    // puts it above the finite times in the table.
    EXPECT_EQ(DURATION_INFINITE.sec, 0x7FFFFFFF);
    EXPECT_EQ(DURATION_INFINITE.nanosec, 0xFFFFFFFFu);
    EXPECT_EQ(DURATION_ZERO.sec, 0);
    EXPECT_EQ(DURATION_ZERO.nanosec, 0u);
}

// ---------------------------------------------------------------- GUIDs and entity ids

GUID_t MakeGuid(octet prefixOctet5, octet kind)
{
    // Only prefix octet 5 and the entity kind vary between the GUIDs built here, so each row
    // isolates which part decides the order.
    GuidPrefix_t prefix{};
    prefix.value[0] = 192;
    prefix.value[5] = prefixOctet5;
    return GUID_t(prefix, EntityId_t{{0, 0, 1}, kind});
}

TEST(GuidTest, OrderIsUnsignedPrefixThenEntityId)
{
    // The 0x7F against 0x80 rows show that octets compare as unsigned bytes, both in the prefix
    // and in the entity key.
    const struct {
        const char* name;
        GUID_t smaller;
        GUID_t larger;
    } cases[] = {
        {"entity kind decides on equal prefix", MakeGuid(1, 0x02), MakeGuid(1, 0x03)},
        {"prefix octet compared unsigned", MakeGuid(0x7F, 0xc1), MakeGuid(0x80, 0xc1)},
        {"prefix decides before entity id", MakeGuid(1, 0xc7), MakeGuid(2, 0x02)},
        {"unknown below everything", GUID_UNKNOWN, MakeGuid(0, 0)},
        {"entity key octet compared unsigned",
         GUID_t(GuidPrefix_t{}, EntityId_t{{0, 0x7F, 0}, 0xFF}),
         GUID_t(GuidPrefix_t{}, EntityId_t{{0, 0x80, 0}, 0x00})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.smaller < c.larger);
        EXPECT_FALSE(c.larger < c.smaller);
        EXPECT_FALSE(c.smaller < c.smaller);
        EXPECT_TRUE(c.smaller != c.larger);
        EXPECT_FALSE(c.smaller == c.larger);
        // A copy must compare equal to its source.
        EXPECT_TRUE(c.larger == GUID_t(c.larger));
    }
}

// Maps of remote endpoints depend on the order being that of the sixteen
// octets as the wire carries them, whichever octet tells two GUIDs apart.
TEST(GuidTest, OrderAndEqualityAreThoseOfTheSixteenOctets)
{
    // Both extremes, and the values on either side of the signed boundary between 0x7F and 0x80.
    const octet values[] = {0x00, 0x01, 0x7F, 0x80, 0xFE, 0xFF};
    GuidPrefix_t prefix;
    // Every octet starts at 0x80, so setting one octet lower or higher moves the order either way.
    std::memset(prefix.value, 0x80, sizeof(prefix.value));
    const GUID_t base(prefix, EntityId_t{{0x80, 0x80, 0x80}, 0x80});
    for (size_t position = 0; position < sizeof(GUID_t); ++position) {
        for (octet left : values) {
            for (octet right : values) {
                GUID_t a = base;
                GUID_t b = base;
                // Writes straight into the object's bytes, so the test treats the GUID's storage
                // as the sixteen octets in wire order.
                reinterpret_cast<octet*>(&a)[position] = left;
                reinterpret_cast<octet*>(&b)[position] = right;
                SCOPED_TRACE(testing::Message() << "octet " << position << ": " << int{left} << " vs " << int{right});
                // memcmp gives the reference order: it compares unsigned bytes starting from the
                // first octet.
                const int order = std::memcmp(&a, &b, sizeof(GUID_t));
                EXPECT_EQ(order < 0, a < b);
                EXPECT_EQ(order == 0, a == b);
                EXPECT_EQ(order != 0, a != b);
                // Octets past the prefix belong to the entity id, whose own operators must agree
                // with the same order.
                if (position >= sizeof(GuidPrefix_t)) {
                    EXPECT_EQ(order < 0, a.entityId < b.entityId);
                    EXPECT_EQ(order == 0, a.entityId == b.entityId);
                }
            }
        }
    }
}

TEST(GuidTest, DefaultsAndEntityIdConstants)
{
    const GUID_t guid;
    const octet zero[16] = {};
    EXPECT_EQ(std::memcmp(&guid, zero, sizeof(zero)), 0);
    EXPECT_TRUE(guid == GUID_UNKNOWN);
    EXPECT_TRUE(guid.entityId == ENTITYID_UNKNOWN);

    // Each entity id constant is checked against four octets: three key octets followed by the
    // kind.
    const struct {
        const char* name;
        EntityId_t id;
        octet bytes[4];
    } cases[] = {
        {"UNKNOWN", ENTITYID_UNKNOWN, {0x00, 0x00, 0x00, 0x00}},
        {"PARTICIPANT", ENTITYID_PARTICIPANT, {0x00, 0x00, 0x01, 0xc1}},
        {"SEDP_PUB_WRITER", ENTITYID_SEDP_BUILTIN_PUBLICATIONS_WRITER, {0x00, 0x00, 0x03, 0xc2}},
        {"SEDP_PUB_READER", ENTITYID_SEDP_BUILTIN_PUBLICATIONS_READER, {0x00, 0x00, 0x03, 0xc7}},
        {"SEDP_SUB_WRITER", ENTITYID_SEDP_BUILTIN_SUBSCRIPTIONS_WRITER, {0x00, 0x00, 0x04, 0xc2}},
        {"SEDP_SUB_READER", ENTITYID_SEDP_BUILTIN_SUBSCRIPTIONS_READER, {0x00, 0x00, 0x04, 0xc7}},
        {"SPDP_WRITER", ENTITYID_SPDP_BUILTIN_PARTICIPANT_WRITER, {0x00, 0x01, 0x00, 0xc2}},
        {"SPDP_READER", ENTITYID_SPDP_BUILTIN_PARTICIPANT_READER, {0x00, 0x01, 0x00, 0xc7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(std::memcmp(&c.id, c.bytes, 4), 0);
    }
    EXPECT_EQ(PROTOCOLVERSION.major, 2);
    EXPECT_EQ(PROTOCOLVERSION.minor, 2);
    EXPECT_EQ(VENDORID_LOCAL.vendorId[0], 0x08);
    EXPECT_EQ(VENDORID_LOCAL.vendorId[1], 0x08);
}

TEST(GuidTest, PrintGuidWritesSixteenDottedDecimals)
{
    // PrintGuid writes each octet in decimal followed by a dot, the last one included, so the
    // participant kind 0xc1 prints as 193.
    GuidPrefix_t prefix{};
    prefix.value[0] = 192;
    prefix.value[1] = 168;
    prefix.value[2] = 1;
    prefix.value[3] = 5;
    const GUID_t guid(prefix, ENTITYID_PARTICIPANT);

    testing::internal::CaptureStdout();
    PrintGuid(guid);
    // Flushes stdout before reading the capture, so that no output is still buffered.
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "192.168.1.5.0.0.0.0.0.0.0.0.0.0.1.193.");

    testing::internal::CaptureStdout();
    // The kind 0xc7 prints as 199.
    PrintEntityId(EntityId_t{{255, 0, 7}, 0xc7});
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "255.0.7.199.");
}

// ---------------------------------------------------------------- locators

Locator_t MakeLocator(int32_t kind, uint32_t port, octet lastAddressOctet)
{
    Locator_t locator;
    locator.kind = kind;
    locator.port = port;
    // The address goes into the last four of the sixteen address octets; the rest keep their
    // default of zero.
    locator.address[12] = 192;
    locator.address[13] = 168;
    locator.address[14] = 1;
    locator.address[15] = lastAddressOctet;
    return locator;
}

TEST(LocatorTest, OrderIsAddressThenPortThenKind)
{
    // Address decides first, then port, then kind, so port 9 with kind 0 is not below port 3 with
    // kind 1.
    const struct {
        const char* name;
        Locator_t left;
        Locator_t right;
        bool less;
    } cases[] = {
        {"lower port first", MakeLocator(1, 7410, 5), MakeLocator(1, 7411, 5), true},
        {"higher port not less", MakeLocator(1, 7411, 5), MakeLocator(1, 7410, 5), false},
        {"not less than itself", MakeLocator(1, 7410, 5), MakeLocator(1, 7410, 5), false},
        {"kind decides on equal address and port", MakeLocator(0, 7410, 5), MakeLocator(1, 7410, 5), true},
        {"port decides before kind", MakeLocator(0, 9, 5), MakeLocator(1, 3, 5), false},
        {"address decides before port", MakeLocator(1, 9999, 4), MakeLocator(1, 1, 5), true},
        {"address octet unsigned", MakeLocator(1, 1, 0x7F), MakeLocator(1, 1, 0x80), true},
        {"port unsigned", MakeLocator(1, 0x7FFFFFFF, 5), MakeLocator(1, 0x80000000u, 5), true},
        {"kind signed", MakeLocator(-1, 1, 5), MakeLocator(0, 1, 5), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.left < c.right, c.less);
    }
    // A default locator has kind 0, port 0 and an address of zeros.
    const Locator_t zero;
    EXPECT_EQ(zero.kind, 0);
    EXPECT_EQ(zero.port, 0u);
    for (octet o : zero.address) {
        EXPECT_EQ(o, 0);
    }
    EXPECT_EQ(LOCATOR_KIND_UDPv4, 1);
}

// ---------------------------------------------------------------- instance handles

InstanceHandle_t MakeHandle(octet first, uint32_t length, int32_t valid)
{
    InstanceHandle_t handle;
    for (int i = 0; i < 16; ++i) {
        // Octets run first, first+1 and so on up to first+15, each taken modulo 256 by the cast.
        handle.value[i] = static_cast<octet>(first + i);
    }
    // Length and valid are stored as given, even past 16, to test how copies and comparisons bound
    // them.
    handle.length = length;
    handle.valid = valid;
    return handle;
}

TEST(InstanceHandleTest, CopyKeepsValidAndComparisonIgnoresIt)
{
    const InstanceHandle_t nil;
    EXPECT_EQ(nil.length, 16u);
    EXPECT_EQ(nil.valid, 0);
    EXPECT_TRUE(nil == HANDLE_NIL);

    InstanceHandle_t zeroValid;
    zeroValid.valid = 1;
    // Equality ignores valid: a handle flagged valid whose octets are all zero still equals
    // HANDLE_NIL.
    EXPECT_TRUE(zeroValid == HANDLE_NIL);

    const InstanceHandle_t source = MakeHandle(10, 16, 1);
    // Copy construction and assignment both keep valid.
    const InstanceHandle_t copy(source);
    EXPECT_EQ(copy.valid, 1);
    EXPECT_TRUE(copy == source);
    InstanceHandle_t assigned;
    assigned = source;
    EXPECT_EQ(assigned.valid, 1);
    EXPECT_EQ(std::memcmp(assigned.value, source.value, 16), 0);

    // Only the octets decide equality: clearing valid keeps the handle equal, and flipping one bit
    // of the last octet does not.
    InstanceHandle_t lost = source;
    lost.valid = 0;
    EXPECT_TRUE(lost == source);
    lost.value[15] ^= 1;
    EXPECT_FALSE(lost == source);
}

TEST(InstanceHandleTest, LengthLimitsCopyAndComparisonToSixteenOctets)
{
    // A shorter length copies and compares only its octets.
    const InstanceHandle_t shortSource = MakeHandle(1, 4, 1);
    // The target starts with octets 100 to 115; assigning a source of length 4 copies only the
    // first four, so value[3] becomes 4 while value[4] stays 104.
    InstanceHandle_t target = MakeHandle(100, 16, 0);
    target = shortSource;
    EXPECT_EQ(target.length, 4u);
    EXPECT_EQ(target.value[3], 4);
    EXPECT_EQ(target.value[4], 104);
    EXPECT_TRUE(target == shortSource);
    // A sixteen-octet handle whose first four octets match is still not equal to the target.
    EXPECT_FALSE(target == MakeHandle(1, 16, 1));

    // A length beyond the value array never reaches past it (ASan watches).
    auto* big = new InstanceHandle_t(MakeHandle(7, 0xFFFFFFFFu, 1));
    auto* copy = new InstanceHandle_t(*big);
    EXPECT_EQ(copy->length, 0xFFFFFFFFu);
    EXPECT_EQ(std::memcmp(copy->value, big->value, 16), 0);
    EXPECT_TRUE(*copy == *big);
    *copy = *big;
    EXPECT_TRUE(*copy == *big);
    delete copy;
    delete big;
}

// ---------------------------------------------------------------- small holders

TEST(ValueTypeDefaultsTest, HoldersStartEmpty)
{
    // Holders start with no data pointer, zero lengths and parameter id 0.
    const UserData sample;
    EXPECT_EQ(sample.data, nullptr);
    EXPECT_EQ(sample.length, 0);
    const Parameter parameter;
    EXPECT_EQ(parameter.parameterId, 0);
    EXPECT_EQ(parameter.length, 0);
    EXPECT_EQ(PID_SENTINEL, 1);
}

} // namespace
} // namespace corvane
