#include "rtps/DataFragment.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "WriterFakes.h"
#include "core/CacheChange.h"
#include "messaging/MessageProcessor.h"
#include "rtps/StatefulReader.h"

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

// A reader keeps a bit per fragment and takes no sample cut into more than
// StatefulReader::MAX_FRAGMENTS_PER_SAMPLE. On a link whose fragments are
// small, a sample a reader accepts by size must still come in few enough of
// them, or a reliable stream stalls behind it: the first and the last
// fragment as written name a count within the bound, and the last one ends
// the sample.
TEST(DataFragmentTest, EverySampleAReaderTakesIsCutIntoFragmentsItTakes)
{
    testing_support::FakeDirectory directory(testing_support::Prefix(0xC0));
    MessageProcessor processor(&directory, nullptr);
    const uint32_t largest = MessageProcessor::DEFAULT_MAX_FRAGMENTED_SAMPLE_SIZE;
    std::vector<char> data(largest);
    struct Case {
        uint32_t mtu;
        uint32_t sampleSize;
    };
    const Case cases[] = {
        {1500, largest},        // 1,288-octet fragments: 52,104 of them
        {1243, largest},        // 1,024: one fragment too many
        {1000, largest},
        {576, largest},         // the smallest fragment size: 131,072
        {576, 65535u * 512u},   // exactly the most fragments at that size
        {576, 65535u * 512u + 1},
        {576, 40000001},        // not a multiple of 8 or of the fragment size
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("MTU " + std::to_string(c.mtu) + ", " + std::to_string(c.sampleSize) + " octets");
        processor.SetFragmentSize(FragmentSizeForMtu(c.mtu));
        _CACHE_CHANGE change;
        change.sequenceNumber = SequenceNumber_t(0, 1);
        change.pDatavalue = data.data();
        change.dataLength = c.sampleSize;
        // The change does not own the data.
        struct Release {
            _CACHE_CHANGE& change;
            ~Release() { change.pDatavalue = nullptr; }
        } release{change};

        std::vector<testing_support::WireSubmessage> written;
        uint32_t lastPayload = 0;
        for (uint32_t fragment : {1u, FragmentCount(c.sampleSize, FragmentSizeOf(&processor))}) {
            uint32_t pos = 0;
            ASSERT_NE(nullptr, processor.EncapsulateMessageHeader(pos));
            FragmentPayload payload;
            char* message = EncapsulateChangeFragment(&processor, pos, change, fragment, EntityId_t{{0, 0, 1}, 3}, payload);
            ASSERT_NE(nullptr, message);
            testing_support::SentDatagram datagram;
            datagram.bytes.assign(message, message + pos);
            datagram.bytes.insert(datagram.bytes.end(), payload.data, payload.data + payload.length);
            const std::vector<testing_support::WireSubmessage> parsed = datagram.Parse();
            ASSERT_EQ(1u, parsed.size());
            written.push_back(parsed[0]);
            lastPayload = payload.length;
        }
        const testing_support::WireSubmessage& first = written.front();
        const testing_support::WireSubmessage& last = written.back();
        ASSERT_NE(0u, first.fragmentSize);
        const uint64_t count = (uint64_t{first.sampleSize} - 1) / first.fragmentSize + 1;
        EXPECT_LE(count, StatefulReader::MAX_FRAGMENTS_PER_SAMPLE);
        EXPECT_EQ(first.fragmentSize, last.fragmentSize) << "one size for every fragment of a sample";
        EXPECT_EQ(0u, first.fragmentSize % 8);
        EXPECT_GE(first.fragmentSize, FragmentSizeForMtu(c.mtu)) << "never smaller than the link's";
        EXPECT_EQ(count, last.fragmentStartingNum);
        EXPECT_EQ(uint64_t{c.sampleSize}, (uint64_t{last.fragmentStartingNum} - 1) * last.fragmentSize + lastPayload);
    }
}

}  // namespace
}  // namespace corvane
