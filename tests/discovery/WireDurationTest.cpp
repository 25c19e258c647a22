#include <gtest/gtest.h>

#include <cstring>

#include "ListFixtures.h"
#include "discovery/EndpointDataCodec.h"
#include "discovery/ParticipantDataCodec.h"

namespace corvane {
namespace {

using namespace testing_lists;

// The value of the first parameter id in an encoded list; empty when absent.
Bytes ParameterValue(const std::vector<char>& list, uint16_t id)
{
    for (size_t at = 4; at + 4 <= list.size();) {
        uint16_t pid = 0;
        uint16_t length = 0;
        std::memcpy(&pid, list.data() + at, 2);
        std::memcpy(&length, list.data() + at + 2, 2);
        if (pid == id) {
            return Bytes(list.begin() + static_cast<long>(at) + 4, list.begin() + static_cast<long>(at) + 4 + length);
        }
        if (pid == 0x0001) {
            break;
        }
        at += 4 + length;
    }
    return Bytes();
}

constexpr uint16_t PID_LEASE = 0x0002;
constexpr uint16_t PID_RELIABILITY_ID = 0x001a;

class WireDurationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!HostIsLittleEndian()) {
            GTEST_SKIP() << "the golden lists are those of a little-endian host";
        }
    }
};

// A Duration on the wire is seconds and a fraction of a second in units of
// 2^-32 s. The reliability parameter's max_blocking_time (in both SEDP lists)
// and the participant's lease duration all go out that way.
TEST_F(WireDurationTest, DurationsGoOutAsSecondsAndFractions)
{
    struct Case {
        const char* name;
        Time_t duration;
        uint32_t sec;
        uint32_t fraction;
    };
    const Case cases[] = {
        {"100 ms, the default blocking time", {0, 100000000}, 0, 0x1999999Au},
        {"half a second", {0, 500000000}, 0, 0x80000000u},
        {"whole seconds", {15, 0}, 15, 0},
        {"zero", {0, 0}, 0, 0},
        {"infinite", DURATION_INFINITE, 0x7FFFFFFFu, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes expected = Concat({U32(c.sec), U32(c.fraction)});

        DiscoveredWriterData writer = SampleWriter();
        writer.reliability.max_blocking_time = c.duration;
        std::vector<char> publication;
        ASSERT_TRUE(EncodePublicationData(writer, publication));
        EXPECT_EQ(Concat({U32(static_cast<uint32_t>(writer.reliability.kind)), expected}),
                  ParameterValue(publication, PID_RELIABILITY_ID));

        DiscoveredReaderData reader = SampleReader();
        reader.reliability.max_blocking_time = c.duration;
        std::vector<char> subscription;
        ASSERT_TRUE(EncodeSubscriptionData(reader, subscription));
        EXPECT_EQ(Concat({U32(static_cast<uint32_t>(reader.reliability.kind)), expected}),
                  ParameterValue(subscription, PID_RELIABILITY_ID));

        SPDPdiscoveredParticipantData participant = SampleParticipant();
        participant.leaseDuration = c.duration;
        std::vector<char> spdp;
        ASSERT_TRUE(EncodeParticipantData(participant, spdp));
        EXPECT_EQ(expected, ParameterValue(spdp, PID_LEASE));
    }
}

// What comes in is read the same way, and what goes out comes back to the
// nanosecond.
TEST_F(WireDurationTest, DurationsRoundTripThroughTheWire)
{
    struct Case {
        const char* name;
        Time_t duration;
    };
    const Case cases[] = {
        {"100 ms", {0, 100000000}}, {"1 ns", {0, 1}},           {"just under a second", {3, 999999999}},
        {"whole", {100, 0}},        {"infinite", DURATION_INFINITE}, {"odd", {7, 123456789}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DiscoveredWriterData writer = SampleWriter();
        writer.reliability.max_blocking_time = c.duration;
        std::vector<char> publication;
        ASSERT_TRUE(EncodePublicationData(writer, publication));
        DiscoveredWriterData decodedWriter;
        const ExactSample writerSample(publication);
        InterpretSPDPdiscoveredWriterData(writerSample.data(), writerSample.length(), &decodedWriter, 0);
        ExpectSameTime(decodedWriter.reliability.max_blocking_time, c.duration);

        DiscoveredReaderData reader = SampleReader();
        reader.reliability.max_blocking_time = c.duration;
        std::vector<char> subscription;
        ASSERT_TRUE(EncodeSubscriptionData(reader, subscription));
        DiscoveredReaderData decodedReader;
        const ExactSample readerSample(subscription);
        InterpretSPDPdiscoveredReaderData(readerSample.data(), readerSample.length(), &decodedReader, 0);
        ExpectSameTime(decodedReader.reliability.max_blocking_time, c.duration);

        SPDPdiscoveredParticipantData participant = SampleParticipant();
        participant.leaseDuration = c.duration;
        std::vector<char> spdp;
        ASSERT_TRUE(EncodeParticipantData(participant, spdp));
        SPDPdiscoveredParticipantData decodedParticipant;
        const ExactSample spdpSample(spdp);
        InterpretSPDPdiscoveredParticipantData(spdpSample.data(), spdpSample.length(), &decodedParticipant, 0);
        ExpectSameTime(decodedParticipant.leaseDuration, c.duration);
    }

    // A peer's fraction of 2^31 is half a second; the largest fraction is
    // still under a second.
    const Bytes half = RawList().Param(PID_LEASE, Concat({U32(2), U32(0x80000000u)})).Sentinel().bytes();
    const ExactSample halfSample(half);
    SPDPdiscoveredParticipantData decoded;
    InterpretSPDPdiscoveredParticipantData(halfSample.data(), halfSample.length(), &decoded, 0);
    ExpectSameTime(decoded.leaseDuration, Time_t{2, 500000000});
    const Bytes largest = RawList().Param(PID_LEASE, Concat({U32(2), U32(0xFFFFFFFEu)})).Sentinel().bytes();
    const ExactSample largestSample(largest);
    InterpretSPDPdiscoveredParticipantData(largestSample.data(), largestSample.length(), &decoded, 0);
    ExpectSameTime(decoded.leaseDuration, Time_t{2, 999999999});
}

} // namespace
} // namespace corvane
