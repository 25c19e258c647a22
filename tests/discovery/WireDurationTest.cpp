#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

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

// What a list decodes to, read from a heap copy exactly as long.
template <typename Record, typename Decode>
Record Decoded(const std::vector<char>& list, Decode decode)
{
    Record record;
    const ExactSample sample(list);
    decode(sample.data(), sample.length(), &record, 0);
    return record;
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

// A parameter that carries a Duration: the reliability parameter's
// max_blocking_time in both SEDP lists, and the participant's lease.
struct Carrier {
    const char* name;
    uint16_t pid;
    // What the parameter holds before the Duration.
    Bytes before;
    std::function<bool(const Time_t&, std::vector<char>&)> encode;
    std::function<Time_t(const std::vector<char>&)> decode;
};

std::vector<Carrier> Carriers()
{
    const Bytes reliable = U32(static_cast<uint32_t>(SampleWriter().reliability.kind));
    return {
        {"publication", PID_RELIABILITY_ID, reliable,
         [](const Time_t& duration, std::vector<char>& list) {
             DiscoveredWriterData writer = SampleWriter();
             writer.reliability.max_blocking_time = duration;
             return EncodePublicationData(writer, list);
         },
         [](const std::vector<char>& list) {
             return Decoded<DiscoveredWriterData>(list, InterpretSPDPdiscoveredWriterData)
                 .reliability.max_blocking_time;
         }},
        {"subscription", PID_RELIABILITY_ID, U32(static_cast<uint32_t>(SampleReader().reliability.kind)),
         [](const Time_t& duration, std::vector<char>& list) {
             DiscoveredReaderData reader = SampleReader();
             reader.reliability.max_blocking_time = duration;
             return EncodeSubscriptionData(reader, list);
         },
         [](const std::vector<char>& list) {
             return Decoded<DiscoveredReaderData>(list, InterpretSPDPdiscoveredReaderData)
                 .reliability.max_blocking_time;
         }},
        {"participant", PID_LEASE, Bytes(),
         [](const Time_t& duration, std::vector<char>& list) {
             SPDPdiscoveredParticipantData participant = SampleParticipant();
             participant.leaseDuration = duration;
             return EncodeParticipantData(participant, list);
         },
         [](const std::vector<char>& list) {
             return Decoded<SPDPdiscoveredParticipantData>(list, InterpretSPDPdiscoveredParticipantData)
                 .leaseDuration;
         }},
    };
}

// A Duration on the wire is seconds and a fraction of a second in units of
// 2^-32 s.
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
    for (const Carrier& carrier : Carriers()) {
        SCOPED_TRACE(carrier.name);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            std::vector<char> list;
            ASSERT_TRUE(carrier.encode(c.duration, list));
            EXPECT_EQ(Concat({carrier.before, U32(c.sec), U32(c.fraction)}), ParameterValue(list, carrier.pid));
        }
    }
}

// What goes out comes back to the nanosecond, and a peer's fractions are
// read the same way.
TEST_F(WireDurationTest, DurationsRoundTripThroughTheWire)
{
    const Time_t durations[] = {{0, 100000000}, {0, 1},   {3, 999999999},    {100, 0},
                                {7, 123456789}, {0, 0},   DURATION_INFINITE};
    for (const Carrier& carrier : Carriers()) {
        SCOPED_TRACE(carrier.name);
        for (const Time_t& duration : durations) {
            SCOPED_TRACE(std::to_string(duration.sec) + " s " + std::to_string(duration.nanosec) + " ns");
            std::vector<char> list;
            ASSERT_TRUE(carrier.encode(duration, list));
            ExpectSameTime(carrier.decode(list), duration);
        }
    }

    // 2^31 is half a second; the largest fraction is still under a second.
    for (const auto& peer : {std::make_pair(0x80000000u, Time_t{2, 500000000}),
                             std::make_pair(0xFFFFFFFEu, Time_t{2, 999999999})}) {
        const Bytes list = RawList().Param(PID_LEASE, Concat({U32(2), U32(peer.first)})).Sentinel().bytes();
        ExpectSameTime(Carriers().back().decode(std::vector<char>(list.begin(), list.end())), peer.second);
    }
}

} // namespace
} // namespace corvane
