#include "rtps/DataFragment.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "WriterFakes.h"
#include "core/CacheChange.h"
#include "messaging/MessageProcessor.h"

namespace corvane {
namespace {

TEST(DataFragmentTest, TheFragmentSizeFollowsTheMtu)
{
    struct Case {
        uint32_t mtu;
        uint32_t size;
    };
    const Case cases[] = {
        {0, 64512},      // unknown: the largest
        {65536, 64512},  // loopback
        {64724, 64512},  // the smallest MTU that takes the largest
        {64723, 64504},
        {9000, 8784},
        {1500, 1288},
        {1280, 1064},
        {576, 512},      // never below the smallest fragment size
        {68, 512},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.size, FragmentSizeForMtu(c.mtu)) << "MTU " << c.mtu;
        EXPECT_EQ(0u, FragmentSizeForMtu(c.mtu) % 8) << "MTU " << c.mtu;
    }
}

TEST(DataFragmentTest, APackedMessageFitsOnePacketOfTheLink)
{
    struct Case {
        uint32_t mtu;
        uint32_t limit;
    };
    const Case cases[] = {
        {0, 64000},      // unknown
        {65536, 64000},  // loopback
        {64028, 64000},
        {64027, 63999},
        {9000, 8972},
        {1500, 1472},
        {68, 512},       // never below the smallest fragment size
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.limit, PackedMessageLimitForMtu(c.mtu)) << "MTU " << c.mtu;
    }
}

// The largest datagram a fragment goes in: a repair's header and INFO_DST,
// a DATA_FRAG with inline QoS as a dispose carries (key hash, status info),
// and the INFO_DST and HEARTBEAT behind a last fragment; with the IPv4 and
// UDP headers it fits into one packet of the link.
TEST(DataFragmentTest, AFullFragmentWithEverythingThatRidesAlongFitsTheMtu)
{
    testing_support::FakeDirectory directory(testing_support::Prefix(0xC0));
    MessageProcessor processor(&directory, nullptr);
    std::list<Parameter> inlineQos(2);
    inlineQos.front().parameterId = 0x0070;  // key hash
    inlineQos.front().length = 16;
    inlineQos.back().parameterId = 0x0071;  // status info
    inlineQos.back().length = 4;
    for (uint32_t mtu : {1280u, 1500u, 9000u, 65536u}) {
        SCOPED_TRACE("MTU " + std::to_string(mtu));
        const uint32_t size = FragmentSizeForMtu(mtu);
        processor.SetFragmentSize(size);
        std::vector<char> data(size_t{size} * 2);
        _CACHE_CHANGE change;
        change.sequenceNumber = SequenceNumber_t(0, 9);
        change.pDatavalue = data.data();
        change.dataLength = static_cast<uint32_t>(data.size());
        change.inlineQos = inlineQos;

        uint32_t pos = 0;
        ASSERT_NE(nullptr, processor.EncapsulateMessageHeader(pos));
        ASSERT_NE(nullptr, processor.EncapsulateINFODSTMessage(pos, testing_support::Prefix(0xA1)));
        FragmentPayload payload;
        ASSERT_NE(nullptr, EncapsulateChangeFragment(&processor, pos, change, 1, EntityId_t{{0, 0, 1}, 3}, payload));
        EXPECT_EQ(size, payload.length);
        ASSERT_NE(nullptr, processor.EncapsulateINFODSTMessage(pos, testing_support::Prefix(0xA1)));
        ASSERT_NE(nullptr, processor.EncapsulateHeartBeatMessage(pos, EntityId_t{{0, 0, 1}, 3}, SequenceNumber_t(0, 1),
                                                                 SequenceNumber_t(0, 9), 1));
        EXPECT_LE(20u + 8u + pos + payload.length, mtu);
        change.pDatavalue = nullptr;
        change.inlineQos.clear();
    }
}

}  // namespace
}  // namespace corvane
