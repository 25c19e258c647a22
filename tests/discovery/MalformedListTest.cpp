// Lists a peer may send by mistake or on purpose. Every case runs through all
// three decoders from a heap copy exactly as long as the sample, so the
// sanitizer build reports any read outside it; the checks say what each
// decoder made of the part it understands.

#include <gtest/gtest.h>

#include <functional>

#include "ListFixtures.h"
#include "discovery/EndpointDataCodec.h"
#include "discovery/ParameterListReader.h"
#include "discovery/ParticipantDataCodec.h"

namespace corvane {
namespace {

using namespace testing_lists;

struct Decoded {
    SPDPdiscoveredParticipantData participant;
    DiscoveredWriterData writer;
    DiscoveredReaderData reader;
};

Decoded DecodeAll(const Bytes& list)
{
    const ExactSample sample(list);
    Decoded decoded;
    EXPECT_EQ(0, InterpretSPDPdiscoveredParticipantData(sample.data(), sample.length(), &decoded.participant, 0));
    EXPECT_EQ(0, InterpretSPDPdiscoveredWriterData(sample.data(), sample.length(), &decoded.writer, 0));
    EXPECT_EQ(0, InterpretSPDPdiscoveredReaderData(sample.data(), sample.length(), &decoded.reader, 0));
    return decoded;
}

void ExpectUntouched(const Decoded& d)
{
    const SPDPdiscoveredParticipantData freshParticipant;
    EXPECT_TRUE(d.participant.participantGuid == freshParticipant.participantGuid);
    EXPECT_EQ(d.participant.availableBuiltinEndpoints, 0u);
    ExpectSameTime(d.participant.leaseDuration, freshParticipant.leaseDuration);
    EXPECT_TRUE(d.participant.defaultUnicastLocatorList.empty());
    EXPECT_TRUE(d.writer.topic_name.empty());
    EXPECT_TRUE(d.writer.remoteWriterGuid == GUID_UNKNOWN);
    EXPECT_EQ(d.writer.partition.name.length(), 0u);
    EXPECT_TRUE(d.reader.multicastLocatorList.empty());
}

Bytes PartitionValue(int32_t count, std::initializer_list<Bytes> names)
{
    Bytes value = U32(static_cast<uint32_t>(count));
    for (const Bytes& name : names) {
        value.insert(value.end(), name.begin(), name.end());
    }
    return value;
}

// A partition name as the list lays it out: n + 1, the text, zero padding.
Bytes Name(const std::string& text)
{
    Bytes name = Concat({U32(static_cast<uint32_t>(text.size() + 1)), Text(text)});
    name.resize(4 + (text.size() / 4) * 4 + 4, 0);
    return name;
}

Bytes WithoutLastByte(Bytes bytes)
{
    bytes.pop_back();
    return bytes;
}

const Bytes kEndpointSet = {0x58, 0x00, 0x04, 0x00, 0x3f, 0x00, 0x00, 0x00};
const Bytes kLeaseValue = Concat({U32(15), U32(0)});

struct MalformedCase {
    const char* name;
    Bytes list;
    std::function<void(const Decoded&)> check;
};

std::vector<MalformedCase> MalformedCases()
{
    std::vector<MalformedCase> cases;
    cases.push_back({"empty sample", {}, ExpectUntouched});
    cases.push_back({"encapsulation header cut short", {0x00, 0x03}, ExpectUntouched});
    cases.push_back({"encapsulation header alone", {0x00, 0x03, 0x00, 0x00}, ExpectUntouched});
    cases.push_back({"sentinel first", RawList().Sentinel().Param(0x58, U32(0x3f)).bytes(), ExpectUntouched});
    cases.push_back({"sentinel with a length", RawList().ParamWithLength(0x01, 4, U32(0)).Param(0x58, U32(1)).bytes(),
                     ExpectUntouched});

    cases.push_back({"no sentinel: the end of the sample ends the list",
                     RawList().Param(0x58, U32(0x3f)).Param(0x02, kLeaseValue).bytes(), [](const Decoded& d) {
                         EXPECT_EQ(d.participant.availableBuiltinEndpoints, 0x3fu);
                         ExpectSameTime(d.participant.leaseDuration, Time_t{15, 0});
                     }});
    cases.push_back({"parameter header cut short", RawList().Raw(kEndpointSet).Raw({0x02, 0x00}).bytes(),
                     [](const Decoded& d) { EXPECT_EQ(d.participant.availableBuiltinEndpoints, 0x3fu); }});
    cases.push_back({"negative length",
                     RawList().Raw(kEndpointSet).ParamWithLength(0x02, 0xfffc, kLeaseValue).Param(0x02, kLeaseValue)
                         .Sentinel().bytes(),
                     [](const Decoded& d) {
                         EXPECT_EQ(d.participant.availableBuiltinEndpoints, 0x3fu);
                         ExpectSameTime(d.participant.leaseDuration, DURATION_ZERO);
                     }});
    cases.push_back({"length of 0xffff", RawList().ParamWithLength(0x50, 0xffff, Zeros(16)).bytes(), ExpectUntouched});
    cases.push_back({"value one byte past the sample",
                     RawList().Raw(kEndpointSet).ParamWithLength(0x02, 9, kLeaseValue).bytes(), [](const Decoded& d) {
                         EXPECT_EQ(d.participant.availableBuiltinEndpoints, 0x3fu);
                         ExpectSameTime(d.participant.leaseDuration, DURATION_ZERO);
                     }});
    cases.push_back({"locator value overrunning the sample",
                     WithoutLastByte(RawList().Param(0x31, LocatorValue(1, 7413, {10, 0, 0, 1})).bytes()),
                     ExpectUntouched});

    cases.push_back({"SPDP values too short for their kind",
                     RawList()
                         .Param(0x50, Bytes(8, 0xaa))
                         .Param(0x58, {0x3f, 0x00})
                         .Param(0x15, {0x09})
                         .Param(0x31, Zeros(20))
                         .Param(0x32, Zeros(23))
                         .Param(0x02, U32(15))
                         .Param(0x16, {0x08, 0x08, 0x00, 0x00})
                         .Sentinel()
                         .bytes(),
                     [](const Decoded& d) {
                         const SPDPdiscoveredParticipantData fresh;
                         EXPECT_TRUE(d.participant.participantGuid == fresh.participantGuid);
                         EXPECT_EQ(d.participant.availableBuiltinEndpoints, 0u);
                         EXPECT_EQ(d.participant.protocolVersion.major, 0);
                         EXPECT_TRUE(d.participant.defaultUnicastLocatorList.empty());
                         EXPECT_TRUE(d.participant.metatrafficUnicastLocatorList.empty());
                         ExpectSameTime(d.participant.leaseDuration, DURATION_ZERO);
                         // The walk goes on after a short value.
                         EXPECT_EQ(d.participant.vendorId.vendorId[0], 0x08);
                     }});
    cases.push_back({"SEDP values too short for their kind",
                     RawList()
                         .Param(0x5a, Zeros(12))
                         .Param(0x05, {0x01, 0x00})
                         .Param(0x1a, Concat({U32(2), U32(0)}))
                         .Param(0x1f, {0x01})
                         .Param(0x06, {0x05, 0x00, 0x00})
                         .Param(0x1d, {0x01, 0x00})
                         .Param(0x29, {0x01, 0x00})
                         .Param(0x30, Zeros(20))
                         .Param(0x07, Concat({U32(2), Text("T"), Zeros(3)}))
                         .Sentinel()
                         .bytes(),
                     [](const Decoded& d) {
                         EXPECT_TRUE(d.writer.remoteWriterGuid == GUID_UNKNOWN);
                         EXPECT_TRUE(d.writer.topic_name.empty());
                         // A value too short is ignored: the writer's default stays.
                         EXPECT_EQ(d.writer.reliability.kind, RELIABLE_RELIABILITY_QOS);
                         EXPECT_EQ(d.reader.reliability.kind, BEST_EFFORT_RELIABILITY_QOS);
                         EXPECT_EQ(d.writer.ownership.kind, 0);
                         EXPECT_EQ(d.writer.ownership_strength.value, 0);
                         EXPECT_EQ(d.writer.durability.kind, 0);
                         EXPECT_EQ(d.writer.partition.name.length(), 0u);
                         EXPECT_TRUE(d.reader.multicastLocatorList.empty());
                         EXPECT_EQ(d.writer.type_name, "T");
                         EXPECT_EQ(d.reader.type_name, "T");
                     }});

    cases.push_back({"string without a terminating zero at the end of the sample",
                     RawList().Param(0x05, Concat({U32(9), Text("abcdefgh")})).bytes(), [](const Decoded& d) {
                         EXPECT_EQ(d.writer.topic_name, "abcdefgh");
                         EXPECT_EQ(d.reader.topic_name, "abcdefgh");
                     }});
    cases.push_back({"string whose length word lies",
                     RawList().Param(0x07, Concat({U32(0x7fffffff), Text("ab"), Zeros(2)})).Sentinel().bytes(),
                     [](const Decoded& d) { EXPECT_EQ(d.writer.type_name, "ab"); }});

    cases.push_back({"partition count 0x7FFFFFFF",
                     RawList().Param(0x29, PartitionValue(0x7fffffff, {Name("a")})).Param(0x1d, U32(1)).bytes(),
                     [](const Decoded& d) {
                         EXPECT_EQ(d.writer.partition.name.length(), 0u);
                         EXPECT_EQ(d.reader.partition.name.length(), 0u);
                         EXPECT_EQ(d.writer.durability.kind, 1);
                     }});
    cases.push_back({"negative partition count", RawList().Param(0x29, PartitionValue(-1, {Name("a")})).bytes(),
                     [](const Decoded& d) { EXPECT_EQ(d.writer.partition.name.length(), 0u); }});
    cases.push_back({"partition count above the names present",
                     RawList().Param(0x29, PartitionValue(2, {Name("abcdefghijk")})).bytes(), [](const Decoded& d) {
                         ASSERT_EQ(d.writer.partition.name.length(), 1u);
                         EXPECT_EQ(d.writer.partition.name[0], "abcdefghijk");
                     }});
    cases.push_back({"partition count above what the value can hold",
                     RawList().Param(0x29, PartitionValue(3, {Name("a"), Name("bcde")})).bytes(),
                     [](const Decoded& d) { EXPECT_EQ(d.writer.partition.name.length(), 0u); }});
    cases.push_back({"partition name with length word 0",
                     RawList().Param(0x29, PartitionValue(2, {Concat({U32(0), Zeros(4)}), Name("b")})).bytes(),
                     [](const Decoded& d) { EXPECT_EQ(d.writer.partition.name.length(), 0u); }});
    cases.push_back({"partition name with a negative length word",
                     RawList().Param(0x29, PartitionValue(2, {Name("a"), Concat({U32(0xfffffff0), Text("b"), Zeros(3)})}))
                         .bytes(),
                     [](const Decoded& d) {
                         ASSERT_EQ(d.writer.partition.name.length(), 1u);
                         EXPECT_EQ(d.writer.partition.name[0], "a");
                     }});
    cases.push_back({"partition name with a huge length word",
                     RawList().Param(0x29, PartitionValue(2, {Concat({U32(0x7fffffff), Text("abc"), Zeros(1)}),
                                                              Name("b")}))
                         .bytes(),
                     [](const Decoded& d) {
                         ASSERT_EQ(d.writer.partition.name.length(), 1u);
                         EXPECT_EQ(d.writer.partition.name[0], "abc");
                     }});
    cases.push_back({"partition name without a terminating zero at the end of the sample",
                     RawList().Param(0x29, PartitionValue(1, {Concat({U32(5), Text("abcd")})})).bytes(),
                     [](const Decoded& d) {
                         ASSERT_EQ(d.reader.partition.name.length(), 1u);
                         EXPECT_EQ(d.reader.partition.name[0], "abcd");
                     }});

    {
        RawList manyLocators;
        for (int i = 0; i < 10000; ++i) {
            const uint8_t low = static_cast<uint8_t>(i);
            manyLocators.Param(0x31, LocatorValue(1, 7411, {10, 0, 0, low}))
                .Param(0x32, LocatorValue(1, 7410, {10, 0, 0, low}))
                .Param(0x33, LocatorValue(1, 7400, {239, 255, 0, low}))
                .Param(0x30, LocatorValue(1, 0, {low, 1, 255, 239}));
        }
        cases.push_back({"ten thousand locators of each kind", manyLocators.Sentinel().bytes(), [](const Decoded& d) {
                             EXPECT_EQ(d.participant.defaultUnicastLocatorList.size(), kMaxDecodedLocatorsPerList);
                             EXPECT_EQ(d.participant.metatrafficUnicastLocatorList.size(), kMaxDecodedLocatorsPerList);
                             EXPECT_EQ(d.participant.metatrafficMulticastLocatorList.size(),
                                       kMaxDecodedLocatorsPerList);
                             EXPECT_EQ(d.reader.multicastLocatorList.size(), kMaxDecodedLocatorsPerList);
                             // The first ones are kept, in order.
                             EXPECT_TRUE(SameLocator(d.participant.defaultUnicastLocatorList.back(),
                                                     MakeLocator(1, 7411, {10, 0, 0, 31})));
                         }});
    }
    return cases;
}

TEST(MalformedListTest, DecodersStayInsideTheSampleAndKeepWhatTheyUnderstand)
{
    for (const MalformedCase& c : MalformedCases()) {
        SCOPED_TRACE(c.name);
        c.check(DecodeAll(c.list));
    }
}

TEST(MalformedListTest, NullListsRecordsAndNegativeLengthsChangeNothing)
{
    const Bytes list = RawList().Param(0x58, U32(0x3f)).Sentinel().bytes();
    const ExactSample sample(list);

    Decoded d;
    EXPECT_EQ(0, InterpretSPDPdiscoveredParticipantData(nullptr, 100, &d.participant, 0));
    EXPECT_EQ(0, InterpretSPDPdiscoveredWriterData(nullptr, 100, &d.writer, 0));
    EXPECT_EQ(0, InterpretSPDPdiscoveredReaderData(nullptr, 100, &d.reader, 0));
    EXPECT_EQ(0, InterpretSPDPdiscoveredParticipantData(sample.data(), -1, &d.participant, 0));
    EXPECT_EQ(0, InterpretSPDPdiscoveredWriterData(sample.data(), INT32_MIN, &d.writer, 0));
    EXPECT_EQ(0, InterpretSPDPdiscoveredReaderData(sample.data(), -4, &d.reader, 0));
    ExpectUntouched(d);

    EXPECT_EQ(0, InterpretSPDPdiscoveredParticipantData(sample.data(), sample.length(), nullptr, 0));
    EXPECT_EQ(0, InterpretSPDPdiscoveredWriterData(sample.data(), sample.length(), nullptr, 0));
    EXPECT_EQ(0, InterpretSPDPdiscoveredReaderData(sample.data(), sample.length(), nullptr, 0));
}

} // namespace
} // namespace corvane
