/*
 * Builds ACKNACK and NACK_FRAG requests for one reliable StatefulReader matched with one writer,
 * runs them through an ImmeditRequestScheduler, and reads the datagrams the FakeTransmitter
 * captured, byte by byte. The fixture registers the reader with a FakeEndpointRegistry, and a
 * request must take its reader from there when it runs, so removing or holding that entry changes
 * what Execute does. Each datagram checked is a 20-octet header and a 16-octet submessage naming
 * the writer's participant, followed by the request's submessage, whose fields are read at fixed
 * offsets from their sum. The tests also check that successive counts rise separately per kind and
 * per writer proxy.
 */
#include "rtps/AcknackMessageRequest.h"
#include "rtps/NackFragMessageRequest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "EngineFakes.h"
#include "ReaderFakes.h"
#include "WriterFakes.h"
#include "messaging/MessageProcessor.h"
#include "rtps/ImmeditRequestScheduler.h"
#include "rtps/RequestFactory.h"
#include "rtps/StatefulReader.h"
#include "rtps/WriterProxy.h"

namespace corvane {
namespace {

using testing_support::Describe;
using testing_support::FakeEndpointRegistry;
using testing_support::Guid;
using testing_support::Sn;
using testing_support::FakeTransmitter;
using testing_support::Udp;

// Octets of the message header and of the destination submessage ahead of the request's own, so
// the request starts at offset 36.
constexpr uint32_t HEADER = 20;
constexpr uint32_t INFO_DST = 16;

// Reads four octets at `at` in host byte order through memcpy, so no unaligned read occurs; `at` +
// 4 must not pass the end of bytes.
uint32_t U32(const std::vector<char>& bytes, size_t at)
{
    uint32_t value;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

// Reads two octets the same way; the tests use it for the length field two octets into a
// submessage.
uint16_t U16(const std::vector<char>& bytes, size_t at)
{
    uint16_t value;
    std::memcpy(&value, bytes.data() + at, 2);
    return value;
}

class ReaderRequestTest : public ::testing::Test {
protected:
    // Gives the reader two unicast locators and the writer two, so each ACKNACK must go from both
    // reader locators to both writer locators.
    ReaderRequestTest()
    {
        DataReaderQos qos;
        qos.reliability.kind = RELIABLE_RELIABILITY_QOS;
        m_Reader = std::make_unique<StatefulReader>(m_ReaderGuid, qos, RequestSchedulers{&m_Scheduler, nullptr});
        m_Reader->setUnicastLocatorList({Udp(192, 0, 2, 1, 7410), Udp(192, 0, 2, 1, 7411)});
        // A request finds its reader through this registry when it runs; without the entry Execute
        // returns 1, as RemovedWriterOrDeletedReaderSendsNothing shows.
        m_Registry.Add(m_Reader.get());
        m_Reader->matched_writer_add(new WriterProxy(m_Writer, {Udp(192, 0, 2, 2, 7400), Udp(192, 0, 2, 2, 7401)}, {}));
    }
    // The entry is removed while m_Reader is still alive, since members are destroyed only after
    // this body runs.
    ~ReaderRequestTest() override { m_Registry.Remove(m_Reader->getEntityId()); }

    // Asks for every second sequence number from base (1, 5), with bit b set for each even b. For
    // example, numBits 1 gives a first word of 0x80000000, and numBits 33 gives 0xAAAAAAAA plus
    // the top bit of the second word.
    std::unique_ptr<AcknackMessageRequest> AckNack(uint32_t numBits)
    {
        SequenceNumberSet set;
        set.bitmapBase = SequenceNumber_t(1, 5);
        set.numBits = numBits;
        for (uint32_t bit = 0; bit < numBits; bit += 2) {
            set.bitmap[bit / 32] |= 0x80000000u >> (bit % 32);
        }
        std::unique_ptr<AcknackMessageRequest> request(
            RequestFactory::CreateAcknackMessageRequest(m_Reader.get(), m_Writer, set, &m_Scheduler));
        request->setTopicInfo(0, "T");
        return request;
    }

    // Asks about fragments of sample 9 from base 3; 0xA0000000 sets bits 0 and 2, which name
    // fragments 3 and 5, and it is left clear when numBits is 0.
    std::unique_ptr<NackFragMessageRequest> NackFrag(uint32_t numBits)
    {
        FragmentNumberSet set;
        set.bitmapBase = 3;
        set.numBits = numBits;
        if (numBits != 0) {
            set.bitmap[0] = 0xA0000000u;
        }
        std::unique_ptr<NackFragMessageRequest> request(
            RequestFactory::CreateNackFragMessageRequest(m_Reader.get(), m_Writer, Sn(9), set, &m_Scheduler));
        request->setTopicInfo(0, "T");
        return request;
    }

    const GUID_t m_ReaderGuid = Guid(1, 9, 0x04);
    const GUID_t m_Writer = Guid(7, 1, 0x03);
    FakeTransmitter m_Transmitter;
    MessageProcessor m_Processor{nullptr, nullptr};
    FakeEndpointRegistry m_Registry;
    // Declared after the processor, transmitter and registry whose addresses it takes; m_Reader,
    // built from it, comes after it.
    ImmeditRequestScheduler m_Scheduler{&m_Processor, &m_Transmitter, &m_Registry};
    std::unique_ptr<StatefulReader> m_Reader;
};

TEST_F(ReaderRequestTest, AckNackBytes)
{
    struct Case {
        uint32_t numBits;
        uint32_t words;
        uint8_t flags;
    };
    // Every case uses the same writer proxy, so its count runs 1, 2, 3, 4 across the loop.
    uint32_t count = 0;
    // The Final flag on the one that asks for nothing.
    for (const Case& c : {Case{0, 0, 0x03}, Case{1, 1, 0x01}, Case{33, 2, 0x01}, Case{256, 8, 0x01}}) {
        SCOPED_TRACE(c.numBits);
        ++count;
        auto request = AckNack(c.numBits);
        EXPECT_EQ(0, request->Execute());
        const auto sent = m_Transmitter.Take();
        // From the reader's locators to the writer's.
        ASSERT_EQ(1u, sent.size());
        EXPECT_EQ((std::vector<std::string>{"192.0.2.1:7410", "192.0.2.1:7411"}), Describe(sent[0].sources));
        EXPECT_EQ((std::vector<std::string>{"192.0.2.2:7400", "192.0.2.2:7401"}), Describe(sent[0].destinations));
        const std::vector<char>& bytes = sent[0].bytes;
        // 28 fixed octets plus one word per 32 bits, rounded up. For numBits 33 that is 36 octets,
        // a 72-octet datagram, and a length field of 32, which leaves out the submessage's 4-octet
        // header.
        const uint32_t length = 28 + 4 * c.words;
        ASSERT_EQ(HEADER + INFO_DST + length, bytes.size());
        // The submessage ahead of the request carries the writer's 12-octet participant prefix
        // from offset 4.
        EXPECT_EQ(0x0E, bytes[HEADER]);
        EXPECT_EQ(0, std::memcmp(bytes.data() + HEADER + 4, m_Writer.prefix.value, 12));
        const size_t at = HEADER + INFO_DST;
        // Offsets from `at`: 4 is the reader entity, 8 the writer entity, 12 and 16 the two halves
        // of the bitmap base, 20 numBits, and 24 the bitmap, then the count.
        EXPECT_EQ(0x06, bytes[at]);
        // 0x03 appears only for numBits 0; the extra 0x02 bit is the Final flag.
        EXPECT_EQ(c.flags, static_cast<uint8_t>(bytes[at + 1]));
        EXPECT_EQ(length - 4, U16(bytes, at + 2));
        EXPECT_EQ(0, std::memcmp(bytes.data() + at + 4, &m_ReaderGuid.entityId, 4));
        EXPECT_EQ(0, std::memcmp(bytes.data() + at + 8, &m_Writer.entityId, 4));
        EXPECT_EQ(1u, U32(bytes, at + 12));
        EXPECT_EQ(5u, U32(bytes, at + 16));
        EXPECT_EQ(c.numBits, U32(bytes, at + 20));
        uint32_t word0 = 0;
        // Rebuilds the first word as AckNack set it, limited to its first 32 bits.
        for (uint32_t bit = 0; bit < c.numBits && bit < 32; bit += 2) {
            word0 |= 0x80000000u >> bit;
        }
        if (c.words != 0) {
            EXPECT_EQ(word0, U32(bytes, at + 24));
        }
        EXPECT_EQ(count, U32(bytes, at + 24 + 4 * c.words)) << "each ACKNACK to the writer counts on";
    }
}

TEST_F(ReaderRequestTest, NackFragBytes)
{
    uint32_t count = 0;
    for (uint32_t numBits : {0u, 3u}) {
        SCOPED_TRACE(numBits);
        ++count;
        auto request = NackFrag(numBits);
        EXPECT_EQ(0, request->Execute());
        const auto sent = m_Transmitter.Take();
        ASSERT_EQ(1u, sent.size());
        const std::vector<char>& bytes = sent[0].bytes;
        // One word covers up to 32 fragments, so three bits need just one.
        const uint32_t words = numBits == 0 ? 0 : 1;
        // Four fixed octets more than an ACKNACK: 12 and 16 hold the sample number, 20 the
        // fragment base, 24 numBits and 28 the bitmap.
        const uint32_t length = 32 + 4 * words;
        ASSERT_EQ(HEADER + INFO_DST + length, bytes.size());
        const size_t at = HEADER + INFO_DST;
        EXPECT_EQ(0x12, bytes[at]);
        // The reverse of the ACKNACK: the 0x02 bit is set when fragments are asked for and clear
        // when the set is empty.
        EXPECT_EQ(numBits == 0 ? 0x01 : 0x03, static_cast<uint8_t>(bytes[at + 1]));
        EXPECT_EQ(0, std::memcmp(bytes.data() + at + 4, &m_ReaderGuid.entityId, 4));
        EXPECT_EQ(0, std::memcmp(bytes.data() + at + 8, &m_Writer.entityId, 4));
        EXPECT_EQ(9u, U32(bytes, at + 16));
        EXPECT_EQ(3u, U32(bytes, at + 20));
        EXPECT_EQ(numBits, U32(bytes, at + 24));
        if (words != 0) {
            EXPECT_EQ(0xA0000000u, U32(bytes, at + 28));
        }
        EXPECT_EQ(count, U32(bytes, at + 28 + 4 * words));
    }
}

TEST_F(ReaderRequestTest, RemovedWriterOrDeletedReaderSendsNothing)
{
    // Both requests are made before the writer is removed, so they outlive the proxy they were
    // made for.
    auto ackNack = AckNack(1);
    auto nackFrag = NackFrag(3);
    m_Reader->matched_writer_remove(m_Reader->matched_writer_lookup(m_Writer));
    EXPECT_EQ(0, ackNack->Execute());
    EXPECT_EQ(0, nackFrag->Execute());
    EXPECT_TRUE(m_Transmitter.Take().empty());

    // A proxy with no locators: whatever goes out has no destinations.
    m_Reader->matched_writer_add(new WriterProxy(m_Writer, {}, {}));
    EXPECT_EQ(0, AckNack(1)->Execute()) << "a writer without locators gets nothing, and that is no failure";
    for (const auto& sent : m_Transmitter.Take()) {
        EXPECT_TRUE(sent.destinations.empty());
    }

    // Once the reader is gone from the registry, Execute cannot take it, so it returns 1 and sends
    // nothing.
    m_Registry.Remove(m_Reader->getEntityId());
    EXPECT_EQ(1, AckNack(1)->Execute());
    EXPECT_EQ(1, NackFrag(3)->Execute());
    EXPECT_TRUE(m_Transmitter.Take().empty());
}

// A writer takes an ACKNACK or a NACK_FRAG only when its count is above the
// last one it took from that reader. Asked again for the same missing sample
// (the same set every time), the reader counts on; each kind counts on its
// own, and each writer proxy on its own.
TEST_F(ReaderRequestTest, RequestsAskedAgainCountOn)
{
    // A second proxy shows that the count rises per proxy, not per reader.
    const GUID_t other = Guid(8, 1, 0x03);
    m_Reader->matched_writer_add(new WriterProxy(other, {Udp(192, 0, 2, 3, 7400)}, {}));
    struct Kind {
        const char* name;
        uint8_t id;
        std::function<std::unique_ptr<Request>(const GUID_t&)> make;
    };
    // Each entry builds an identical request on every call, so only the count tells the rounds
    // apart.
    const Kind kinds[] = {
        {"ACKNACK", 0x06,
         [&](const GUID_t& writer) {
             SequenceNumberSet set;
             set.bitmapBase = Sn(4);
             set.numBits = 1;
             set.bitmap[0] = 0x80000000u;
             std::unique_ptr<Request> request(
                 RequestFactory::CreateAcknackMessageRequest(m_Reader.get(), writer, set, &m_Scheduler));
             return request;
         }},
        {"NACK_FRAG", 0x12,
         [&](const GUID_t& writer) {
             FragmentNumberSet set;
             set.bitmapBase = 2;
             set.numBits = 1;
             set.bitmap[0] = 0x80000000u;
             std::unique_ptr<Request> request(
                 RequestFactory::CreateNackFragMessageRequest(m_Reader.get(), writer, Sn(4), set, &m_Scheduler));
             return request;
         }},
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        for (const GUID_t& writer : {m_Writer, other}) {
            std::vector<uint32_t> counts;
            for (int round = 0; round < 4; ++round) {
                ASSERT_EQ(0, kind.make(writer)->Execute());
                const auto sent = m_Transmitter.Take();
                ASSERT_EQ(1u, sent.size());
                const std::vector<char>& bytes = sent[0].bytes;
                const size_t at = HEADER + INFO_DST;
                ASSERT_EQ(kind.id, bytes[at]);
                // The count is the submessage's last field.
                counts.push_back(U32(bytes, at + 4 + U16(bytes, at + 2) - 4));
            }
            EXPECT_EQ((std::vector<uint32_t>{1, 2, 3, 4}), counts);
        }
    }
}

// The dispatch thread holds the reader while a listener of it writes, which
// takes the send lock. A request of that reader running meanwhile must not
// hold the send lock while it waits for the reader.
TEST_F(ReaderRequestTest, RequestWaitingForItsReaderDoesNotHoldTheSendLock)
{
    // Holds the reader as the dispatch thread would, so requests of this reader must wait until it
    // is returned.
    Endpoint* held = m_Registry.tryTakeEndpoint(m_Reader->getEntityId());
    ASSERT_EQ(m_Reader.get(), held);

    auto ackNack = AckNack(1);
    auto nackFrag = NackFrag(3);
    // Runs both requests in order on another thread; the sum is 0 only if each returns 0.
    auto sendThread = std::async(std::launch::async, [&] { return ackNack->Execute() + nackFrag->Execute(); });
    // The fake counts attempts to take an endpoint; once the count moves, the first request is
    // waiting for the reader.
    const int triesBefore = m_Registry.TryTakes();
    while (m_Registry.TryTakes() == triesBefore) {
        std::this_thread::yield();
    }
    // The listener's write.
    auto listener = std::async(std::launch::async, [&] {
        // If the waiting request held the send lock, this would block and the ten-second wait
        // below would fail.
        m_Processor.Lock();
        m_Processor.Unlock();
    });
    ASSERT_EQ(std::future_status::ready, listener.wait_for(std::chrono::seconds(10)));
    // The requests can finish only after this, and each sends one datagram.
    m_Registry.returnEndpoint(held);

    ASSERT_EQ(std::future_status::ready, sendThread.wait_for(std::chrono::seconds(10)));
    EXPECT_EQ(0, sendThread.get());
    EXPECT_EQ(2u, m_Transmitter.Take().size());
}

} // namespace
} // namespace corvane
