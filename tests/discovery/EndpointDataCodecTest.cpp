#include "discovery/EndpointDataCodec.h"

#include <gtest/gtest.h>

#include "ListFixtures.h"

namespace corvane {
namespace {

using namespace testing_lists;

class EndpointDataCodecTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!HostIsLittleEndian()) {
            GTEST_SKIP() << "the golden lists are those of a little-endian host";
        }
    }

    static DiscoveredWriterData DecodeWriter(const Bytes& list)
    {
        const ExactSample sample(list);
        DiscoveredWriterData record;
        EXPECT_EQ(0, InterpretSPDPdiscoveredWriterData(sample.data(), sample.length(), &record, 0));
        return record;
    }

    static DiscoveredReaderData DecodeReader(const Bytes& list)
    {
        const ExactSample sample(list);
        DiscoveredReaderData record;
        EXPECT_EQ(0, InterpretSPDPdiscoveredReaderData(sample.data(), sample.length(), &record, 0));
        return record;
    }
};

const Bytes kHeader = {0x00, 0x03, 0x00, 0x00};
const Bytes kSentinel = {0x01, 0x00, 0x00, 0x00};
// 100 ms in units of 2^-32 s.
const Bytes kBlockingTime100ms = {0x00, 0x00, 0x00, 0x00, 0x9a, 0x99, 0x99, 0x19};

const Bytes kWriterGuidParameter = Concat({{0x5a, 0x00, 0x10, 0x00}, SamplePrefixBytes(), {0x00, 0x01, 0x02, 0x03}});
const Bytes kSquareTopicParameter = Concat({{0x05, 0x00, 0x0c, 0x00, 0x07, 0x00, 0x00, 0x00}, Text("Square"), Zeros(2)});
const Bytes kShapeTypeParameter = Concat({{0x07, 0x00, 0x10, 0x00, 0x0a, 0x00, 0x00, 0x00}, Text("ShapeType"), Zeros(3)});
const Bytes kReliableParameter = Concat({{0x1a, 0x00, 0x0c, 0x00, 0x02, 0x00, 0x00, 0x00}, kBlockingTime100ms});
const Bytes kExclusiveParameter = {0x1f, 0x00, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00};
const Bytes kStrength5Parameter = {0x06, 0x00, 0x04, 0x00, 0x05, 0x00, 0x00, 0x00};
const Bytes kTransientLocalParameter = {0x1d, 0x00, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00};

TEST_F(EndpointDataCodecTest, PublicationWithSixAndNineCharacterNamesIsTheGolden104ByteList)
{
    const Bytes golden = Concat({kHeader, kWriterGuidParameter, kSquareTopicParameter, kShapeTypeParameter,
                                 kReliableParameter, kExclusiveParameter, kStrength5Parameter,
                                 kTransientLocalParameter, kSentinel});
    ASSERT_EQ(golden.size(), 104u);

    std::vector<char> list;
    ASSERT_TRUE(EncodePublicationData(SampleWriter(), list));
    EXPECT_EQ(ToBytes(list), golden);
}

TEST_F(EndpointDataCodecTest, SubscriptionCarriesItsMulticastLocatorsRightAfterTheGuid)
{
    // Durability comes before ownership here; partitions "a" and "bc" take
    // P = 4 + 8 + 8 = 20 bytes; the 4-character topic takes 12.
    const Bytes golden = Concat({
        kHeader,
        {0x5a, 0x00, 0x10, 0x00}, SamplePrefixBytes(), {0x00, 0x09, 0x01, 0x04},
        {0x30, 0x00, 0x18, 0x00}, LocatorValue(1, 0, {0x02, 0x01, 0xff, 0xef}),
        {0x30, 0x00, 0x18, 0x00}, LocatorValue(2, 0, {0x03, 0x01, 0xff, 0xef}),
        {0x05, 0x00, 0x0c, 0x00, 0x05, 0x00, 0x00, 0x00}, Text("Squa"), Zeros(4),
        {0x07, 0x00, 0x08, 0x00, 0x02, 0x00, 0x00, 0x00}, Text("T"), Zeros(3),
        {0x1a, 0x00, 0x0c, 0x00, 0x01, 0x00, 0x00, 0x00}, kBlockingTime100ms,
        {0x1d, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00},
        {0x1f, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00},
        {0x29, 0x00, 0x14, 0x00, 0x02, 0x00, 0x00, 0x00},
        {0x02, 0x00, 0x00, 0x00}, Text("a"), Zeros(3),
        {0x03, 0x00, 0x00, 0x00}, Text("bc"), Zeros(2),
        kSentinel,
    });
    ASSERT_EQ(golden.size(), 68u + 28u * 2 + 12 + 8 + 4 + 20);

    std::vector<char> list;
    ASSERT_TRUE(EncodeSubscriptionData(SampleReader(), list));
    EXPECT_EQ(ToBytes(list), golden);
}

TEST_F(EndpointDataCodecTest, StringParametersTakeTheLengthOfTheirNames)
{
    // (n / 4) * 4 + 8: always at least one terminating zero.
    struct Case {
        std::string name;
        size_t parameterLength;
    };
    const Case cases[] = {{"", 8}, {"a", 8}, {"abc", 8}, {"abcd", 12}, {"Square", 12}, {"ShapeType", 16},
                          {std::string(255, 'n'), 260}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.size());
        DiscoveredWriterData writer = SampleWriter();
        writer.topic_name = c.name;
        writer.type_name = c.name;
        std::vector<char> list;
        ASSERT_TRUE(EncodePublicationData(writer, list));
        EXPECT_EQ(list.size(), 76 + 2 * c.parameterLength);

        // The topic value: n + 1, the characters, zero bytes to the end.
        const Bytes bytes = ToBytes(list);
        EXPECT_EQ(bytes[24], 0x05);
        EXPECT_EQ(bytes[26] | (bytes[27] << 8), static_cast<int>(c.parameterLength));
        EXPECT_EQ(Bytes(bytes.begin() + 28, bytes.begin() + 32), U32(static_cast<uint32_t>(c.name.size() + 1)));
        EXPECT_EQ(Bytes(bytes.begin() + 32, bytes.begin() + 32 + c.name.size()), Text(c.name));
        EXPECT_EQ(Bytes(bytes.begin() + 32 + c.name.size(), bytes.begin() + 28 + c.parameterLength),
                  Zeros(c.parameterLength - 4 - c.name.size()));

        EXPECT_EQ(DecodeWriter(bytes).topic_name, c.name);
    }
}

TEST_F(EndpointDataCodecTest, AnEmptyPartitionWritesNoParameter)
{
    std::vector<char> publication;
    ASSERT_TRUE(EncodePublicationData(SampleWriter(), publication));
    DiscoveredReaderData reader = SampleReader();
    reader.partition.name.length(0);
    std::vector<char> subscription;
    ASSERT_TRUE(EncodeSubscriptionData(reader, subscription));
    for (const std::vector<char>* list : {&publication, &subscription}) {
        const ExactSample sample(*list);
        DiscoveredReaderData decoded;
        decoded.partition.name.length(1, 1);
        decoded.partition.name[0] = "kept";
        InterpretSPDPdiscoveredReaderData(sample.data(), sample.length(), &decoded, 0);
        ASSERT_EQ(decoded.partition.name.length(), 1u);
        EXPECT_EQ(decoded.partition.name[0], "kept");
    }
    EXPECT_EQ(subscription.size(), 68u + 28 * 2 + 12 + 8);
}

TEST_F(EndpointDataCodecTest, RecordsSurviveEncodeAndDecode)
{
    DiscoveredWriterData partitioned = SampleWriter();
    partitioned.partition.name.length(3, 3);
    partitioned.partition.name[0] = "";
    partitioned.partition.name[1] = "abcd";
    partitioned.partition.name[2] = "seven77";
    DiscoveredWriterData shared = SampleWriter();
    shared.reliability.kind = BEST_EFFORT_RELIABILITY_QOS;
    shared.reliability.max_blocking_time = Time_t{3, 999999999};
    shared.ownership.kind = SHARED_OWNERSHIP_QOS;
    shared.ownership_strength.value = -7;
    shared.durability.kind = VOLATILE_DURABILITY_QOS;
    for (const DiscoveredWriterData& writer : {SampleWriter(), partitioned, shared}) {
        std::vector<char> list;
        ASSERT_TRUE(EncodePublicationData(writer, list));
        ExpectSameWriter(DecodeWriter(ToBytes(list)), writer);
    }

    DiscoveredReaderData plain = SampleReader();
    plain.multicastLocatorList.clear();
    plain.partition.name.length(0);
    for (const DiscoveredReaderData& reader : {SampleReader(), plain}) {
        std::vector<char> list;
        ASSERT_TRUE(EncodeSubscriptionData(reader, list));
        ExpectSameReader(DecodeReader(ToBytes(list)), reader);
    }
}

TEST_F(EndpointDataCodecTest, OrderUnknownAndForeignParametersDoNotChangeTheRecord)
{
    const Bytes vendor = {0x00, 0x80, 0x04, 0x00, 0x01, 0x02, 0x03, 0x04};
    const Bytes unknown = {0x44, 0x00, 0x08, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    // A multicast locator means nothing in a publication list.
    const Bytes multicast = Concat({{0x30, 0x00, 0x18, 0x00}, LocatorValue(1, 7400, {239, 255, 0, 1})});
    const Bytes publication =
        Concat({kHeader, kTransientLocalParameter, vendor, kShapeTypeParameter, multicast, kStrength5Parameter,
                kWriterGuidParameter, unknown, kExclusiveParameter, kReliableParameter, kSquareTopicParameter,
                vendor, kSentinel});
    ExpectSameWriter(DecodeWriter(publication), SampleWriter());

    // The reader side steps over the ownership strength.
    DiscoveredReaderData expected = SampleReader();
    expected.partition.name.length(0);
    expected.reliability.kind = RELIABLE_RELIABILITY_QOS;
    expected.ownership.kind = EXCLUSIVE_OWNERSHIP_QOS;
    expected.durability.kind = TRANSIENT_LOCAL_DURABILITY_QOS;
    expected.topic_name = "Square";
    expected.type_name = "ShapeType";
    const Bytes subscription = Concat({
        kHeader, kStrength5Parameter, kReliableParameter,
        {0x30, 0x00, 0x18, 0x00}, LocatorValue(1, 0, {0x02, 0x01, 0xff, 0xef}),
        unknown, kSquareTopicParameter, kExclusiveParameter,
        {0x5a, 0x00, 0x10, 0x00}, SamplePrefixBytes(), {0x00, 0x09, 0x01, 0x04},
        vendor, kShapeTypeParameter,
        {0x30, 0x00, 0x18, 0x00}, LocatorValue(2, 0, {0x03, 0x01, 0xff, 0xef}),
        kTransientLocalParameter, kSentinel,
    });
    ExpectSameReader(DecodeReader(subscription), expected);
}

// A peer leaves out the policies it holds at their defaults, and a data
// writer's default reliability is reliable, a data reader's best effort.
TEST_F(EndpointDataCodecTest, AnAbsentReliabilityIsTheDefaultOfTheEndpointKind)
{
    const Bytes writer = Concat({kHeader, kWriterGuidParameter, kSquareTopicParameter, kShapeTypeParameter, kSentinel});
    EXPECT_EQ(DecodeWriter(writer).reliability.kind, RELIABLE_RELIABILITY_QOS);
    const Bytes reader = Concat({kHeader, kSquareTopicParameter, kShapeTypeParameter, kSentinel});
    EXPECT_EQ(DecodeReader(reader).reliability.kind, BEST_EFFORT_RELIABILITY_QOS);
}

TEST_F(EndpointDataCodecTest, NamesThatCannotFitAParameterLeaveNoList)
{
    DiscoveredWriterData longTopic = SampleWriter();
    longTopic.topic_name.assign(70000, 't');
    std::vector<char> list{'x'};
    EXPECT_FALSE(EncodePublicationData(longTopic, list));
    EXPECT_TRUE(list.empty());

    // The largest name that still fits: a 65532-byte parameter.
    DiscoveredWriterData longest = SampleWriter();
    longest.type_name.assign(65527, 'y');
    ASSERT_TRUE(EncodePublicationData(longest, list));
    EXPECT_EQ(DecodeWriter(ToBytes(list)).type_name, longest.type_name);
    longest.type_name.push_back('y');
    EXPECT_FALSE(EncodePublicationData(longest, list));

    // Each name fits, the partition as a whole does not.
    DiscoveredReaderData manyNames = SampleReader();
    manyNames.partition.name.length(3, 3);
    for (uint32_t i = 0; i < 3; ++i) {
        manyNames.partition.name[i].assign(30000, 'p');
    }
    EXPECT_FALSE(EncodeSubscriptionData(manyNames, list));
    EXPECT_TRUE(list.empty());
}

} // namespace
} // namespace corvane
