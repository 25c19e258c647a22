#include "discovery/ParticipantDataCodec.h"

#include <gtest/gtest.h>

#include "ListFixtures.h"

namespace corvane {
namespace {

using namespace testing_lists;

class ParticipantDataCodecTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!HostIsLittleEndian()) {
            GTEST_SKIP() << "the golden lists are those of a little-endian host";
        }
    }

    static SPDPdiscoveredParticipantData Decode(const Bytes& list)
    {
        const ExactSample sample(list);
        SPDPdiscoveredParticipantData record;
        EXPECT_EQ(0, InterpretSPDPdiscoveredParticipantData(sample.data(), sample.length(), &record, 0));
        return record;
    }
};

const Bytes kGuidParameter = Concat({{0x50, 0x00, 0x10, 0x00}, SamplePrefixBytes(), {0x00, 0x00, 0x01, 0xc1}});
const Bytes kEndpointSetParameter = {0x58, 0x00, 0x04, 0x00, 0x3f, 0x00, 0x00, 0x00};
const Bytes kVersionParameter = {0x15, 0x00, 0x04, 0x00, 0x02, 0x02, 0x00, 0x00};
const Bytes kVendorParameter = {0x16, 0x00, 0x04, 0x00, 0x08, 0x08, 0x00, 0x00};
const Bytes kDefaultUnicastParameter =
    Concat({{0x31, 0x00, 0x18, 0x00}, LocatorValue(1, 7413, {192, 168, 1, 10})});
const Bytes kMetatrafficUnicastParameter =
    Concat({{0x32, 0x00, 0x18, 0x00}, LocatorValue(1, 7412, {192, 168, 1, 10})});
const Bytes kMetatrafficMulticastParameter =
    Concat({{0x33, 0x00, 0x18, 0x00}, LocatorValue(1, 7400, {239, 255, 0, 1})});
const Bytes kLeaseParameter = {0x02, 0x00, 0x08, 0x00, 0x0f, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
const Bytes kSentinel = {0x01, 0x00, 0x00, 0x00};

TEST_F(ParticipantDataCodecTest, OneLocatorOfEachKindGivesTheGolden148ByteList)
{
    const Bytes golden = Concat({{0x00, 0x03, 0x00, 0x00}, kGuidParameter, kEndpointSetParameter, kVersionParameter,
                                 kVendorParameter, kDefaultUnicastParameter, kMetatrafficUnicastParameter,
                                 kMetatrafficMulticastParameter, kLeaseParameter, kSentinel});
    ASSERT_EQ(golden.size(), 148u);

    std::vector<char> list;
    ASSERT_TRUE(EncodeParticipantData(SampleParticipant(), list));
    EXPECT_EQ(ToBytes(list), golden);
}

TEST_F(ParticipantDataCodecTest, LengthIs64Plus28PerLocatorAndLocatorsKeepTheirOrder)
{
    struct Case {
        size_t defaults, metaUnicast, metaMulticast;
    };
    const Case cases[] = {{0, 0, 0}, {1, 1, 1}, {2, 2, 1}, {3, 0, 0}, {0, 0, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.defaults << "/" << c.metaUnicast << "/" << c.metaMulticast);
        SPDPdiscoveredParticipantData data = SampleParticipant();
        data.defaultUnicastLocatorList.clear();
        data.metatrafficUnicastLocatorList.clear();
        data.metatrafficMulticastLocatorList.clear();
        for (size_t i = 0; i < c.defaults; ++i) {
            data.defaultUnicastLocatorList.push_back(MakeLocator(1, 7411 + 2 * i, {10, 0, 0, uint8_t(i + 1)}));
        }
        for (size_t i = 0; i < c.metaUnicast; ++i) {
            data.metatrafficUnicastLocatorList.push_back(MakeLocator(1, 7410 + 2 * i, {10, 0, 0, uint8_t(i + 1)}));
        }
        for (size_t i = 0; i < c.metaMulticast; ++i) {
            data.metatrafficMulticastLocatorList.push_back(MakeLocator(1, 7400, {239, 255, 0, uint8_t(i + 1)}));
        }

        std::vector<char> list;
        ASSERT_TRUE(EncodeParticipantData(data, list));
        EXPECT_EQ(list.size(), 64 + 28 * (c.defaults + c.metaUnicast + c.metaMulticast));
        ExpectSameParticipant(Decode(ToBytes(list)), data);
    }
}

TEST_F(ParticipantDataCodecTest, EncodingReusesTheBufferAndReplacesItsContents)
{
    std::vector<char> list(4096, 'x');
    ASSERT_TRUE(EncodeParticipantData(SampleParticipant(), list));
    EXPECT_EQ(list.size(), 148u);
    EXPECT_GE(list.capacity(), 4096u);
}

TEST_F(ParticipantDataCodecTest, OrderUnknownAndVendorParametersDoNotChangeTheRecord)
{
    const Bytes vendorParameter = {0x01, 0x80, 0x08, 0x00, 0xde, 0xad, 0xbe, 0xef, 0x01, 0x02, 0x03, 0x04};
    const Bytes unknownParameter = {0x45, 0x00, 0x04, 0x00, 0x11, 0x22, 0x33, 0x44};
    // An SEDP id in an SPDP list is just another id to step over.
    const Bytes topicParameter = {0x05, 0x00, 0x08, 0x00, 0x02, 0x00, 0x00, 0x00, 'x', 0x00, 0x00, 0x00};
    const Bytes reordered =
        Concat({{0x00, 0x03, 0x00, 0x00}, kLeaseParameter, vendorParameter, kMetatrafficMulticastParameter,
                kVendorParameter, unknownParameter, kMetatrafficUnicastParameter, kGuidParameter, topicParameter,
                kDefaultUnicastParameter, kVersionParameter, vendorParameter, kEndpointSetParameter, kSentinel});
    ExpectSameParticipant(Decode(reordered), SampleParticipant());
}

TEST_F(ParticipantDataCodecTest, LocatorsOfAnotherKindAreDropped)
{
    const Bytes list = RawList()
                           .Param(0x31, LocatorValue(2, 7413, {192, 168, 1, 10}))
                           .Param(0x32, LocatorValue(1, 7412, {192, 168, 1, 10}))
                           .Param(0x33, LocatorValue(0, 7400, {239, 255, 0, 1}))
                           .Sentinel()
                           .bytes();
    const SPDPdiscoveredParticipantData record = Decode(list);
    EXPECT_TRUE(record.defaultUnicastLocatorList.empty());
    ASSERT_EQ(record.metatrafficUnicastLocatorList.size(), 1u);
    EXPECT_TRUE(SameLocator(record.metatrafficUnicastLocatorList.front(), MakeLocator(1, 7412, {192, 168, 1, 10})));
    EXPECT_TRUE(record.metatrafficMulticastLocatorList.empty());
}

TEST_F(ParticipantDataCodecTest, AZeroLengthParameterEndsTheWalk)
{
    const Bytes list = RawList()
                           .Param(0x58, U32(0x3f))
                           .Param(0x45, {})
                           .Param(0x02, Concat({U32(15), U32(0)}))
                           .Sentinel()
                           .bytes();
    SPDPdiscoveredParticipantData record;
    record.leaseDuration = Time_t{1, 2};
    const ExactSample sample(list);
    InterpretSPDPdiscoveredParticipantData(sample.data(), sample.length(), &record, 0);
    EXPECT_EQ(record.availableBuiltinEndpoints, 0x3fu);
    ExpectSameTime(record.leaseDuration, Time_t{1, 2});
}

TEST_F(ParticipantDataCodecTest, TheGuidEntityIdStaysThatOfTheParticipant)
{
    // Only the prefix is taken from the parameter.
    const Bytes list = RawList().Param(0x50, Concat({SamplePrefixBytes(), {0xaa, 0xbb, 0xcc, 0xdd}})).bytes();
    const SPDPdiscoveredParticipantData record = Decode(list);
    EXPECT_TRUE(record.participantGuid == GUID_t(SamplePrefix(), ENTITYID_PARTICIPANT));
    EXPECT_EQ(0, std::memcmp(record.guidPrefix.value, SamplePrefixBytes().data(), 12));
}

TEST_F(ParticipantDataCodecTest, LocatorsAreAppendedToWhatTheRecordHolds)
{
    SPDPdiscoveredParticipantData record;
    record.defaultUnicastLocatorList.push_back(MakeLocator(1, 1, {1, 1, 1, 1}));
    const Bytes list = RawList().Param(0x31, LocatorValue(1, 7413, {192, 168, 1, 10})).Sentinel().bytes();
    const ExactSample sample(list);
    InterpretSPDPdiscoveredParticipantData(sample.data(), sample.length(), &record, 0);
    ExpectSameLocators(record.defaultUnicastLocatorList,
                       {MakeLocator(1, 1, {1, 1, 1, 1}), MakeLocator(1, 7413, {192, 168, 1, 10})});
}

} // namespace
} // namespace corvane
