#include "rtps/StatelessWriter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "WriterFakes.h"
#include "core/CacheChange.h"
#include "messaging/MessageProcessor.h"
#include "rtps/DataFragment.h"

namespace corvane {
namespace {

using testing_support::Describe;
using testing_support::Guid;
using testing_support::Pattern;
using testing_support::SentDatagram;
using testing_support::Udp;
using testing_support::WireSubmessage;
using testing_support::WriterHarness;

class StatelessWriterTest : public WriterHarness {
protected:
    StatelessWriterTest()
    {
        m_Writer.reset(new StatelessWriter(Guid(0xC0, 0x01, 0x03),
                                           WriterQos(BEST_EFFORT_RELIABILITY_QOS, VOLATILE_DURABILITY_QOS,
                                                     KEEP_LAST_HISTORY_QOS, 1),
                                           Schedulers()));
        m_Writer->setUnicastLocatorList({Udp(10, 0, 0, 1, 0)});
        m_Writer->setDataWriterImpl(&m_Hook);
        m_Registry.Add(m_Writer.get());
    }
    ~StatelessWriterTest() override { m_Registry.Remove(m_Writer->getEntityId()); }

    // What write hands to DataSend: a change the writer takes over.
    void Write(uint32_t sn, const std::vector<char>& data)
    {
        auto* change = new _CACHE_CHANGE;
        change->sequenceNumber = SequenceNumber_t(0, sn);
        change->writerGuid = m_Writer->getGuid();
        change->dataLength = static_cast<uint32_t>(data.size());
        if (!data.empty()) {
            change->pDatavalue = new char[data.size()];
            std::copy(data.begin(), data.end(), change->pDatavalue);
        }
        EXPECT_EQ(0, m_Writer->DataSend(change));
    }

    std::unique_ptr<StatelessWriter> m_Writer;
};

TEST_F(StatelessWriterTest, LocatorsAreCountedByTheReadersThatNameThem)
{
    const Locator_t shared = Udp(10, 0, 0, 2, 7411);
    EXPECT_EQ(0, m_Writer->reader_locator_add(shared));
    EXPECT_EQ(0, m_Writer->reader_locator_add(shared));
    EXPECT_EQ(1, m_Writer->getMatchedReaderCount());
    EXPECT_EQ(2, m_Writer->getMatchedLocatorMap().at(shared).getReferenceCount());

    EXPECT_EQ(0, m_Writer->reader_locator_remove(shared));
    EXPECT_EQ(1, m_Writer->getMatchedReaderCount());
    EXPECT_EQ(0, m_Writer->reader_locator_remove(shared));
    EXPECT_EQ(0, m_Writer->getMatchedReaderCount());
    EXPECT_EQ(1, m_Writer->reader_locator_remove(shared));
}

TEST_F(StatelessWriterTest, LocatorsDifferingOnlyInPortAreDistinct)
{
    m_Writer->reader_locator_add(Udp(10, 0, 0, 2, 7411));
    m_Writer->reader_locator_add(Udp(10, 0, 0, 2, 7413));
    EXPECT_EQ(2, m_Writer->getMatchedReaderCount());
    EXPECT_EQ(1, m_Writer->reader_locator_remove(Udp(10, 0, 0, 2, 7415)));
    EXPECT_EQ(2, m_Writer->getMatchedReaderCount());
}

// Three readers on two locators: one datagram, each locator once, in
// locator order.
TEST_F(StatelessWriterTest, BestEffortWriteGoesOnceToEveryLocator)
{
    m_Writer->reader_locator_add(Udp(10, 0, 0, 9, 7411));
    m_Writer->reader_locator_add(Udp(10, 0, 0, 2, 7411));
    m_Writer->reader_locator_add(Udp(10, 0, 0, 9, 7411));
    const std::vector<char> sample = {'h', 'e', 'l', 'l', 'o'};
    Write(1, sample);

    const std::vector<SentDatagram> sent = m_Transmitter.Take();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ((std::vector<std::string>{"10.0.0.1:0"}), Describe(sent[0].sources));
    EXPECT_EQ((std::vector<std::string>{"10.0.0.2:7411", "10.0.0.9:7411"}), Describe(sent[0].destinations));
    EXPECT_EQ(0xC0, sent[0].HeaderPrefix().value[0]);
    const std::vector<WireSubmessage> subs = sent[0].Parse();
    ASSERT_EQ(2u, subs.size());
    EXPECT_EQ(SUBMESSAGE_INFO_TS, subs[0].id);
    EXPECT_EQ(SUBMESSAGE_DATA, subs[1].id);
    EXPECT_EQ(ENTITYID_UNKNOWN, subs[1].readerId);
    EXPECT_EQ(m_Writer->getEntityId(), subs[1].writerId);
    EXPECT_EQ(SequenceNumber_t(0, 1), subs[1].sn);
    EXPECT_EQ(sample, subs[1].payload);
    // No heartbeat from a best-effort writer.
    EXPECT_EQ(0u, m_Immediate.GetQueueSize());
}

TEST_F(StatelessWriterTest, WriteWithoutLocatorsIsEncodedAndGoesNowhere)
{
    Write(3, Pattern(10));
    const std::vector<SentDatagram> sent = m_Transmitter.Take();
    ASSERT_EQ(1u, sent.size());
    EXPECT_TRUE(sent[0].destinations.empty());
}

// Fragment sizes, one datagram per DATA_FRAG, each fragment its slice of the
// sample.
// The dispatch thread writes here when it answers a new participant's
// announcement, and in listeners: it never waits for the send lock or a full
// socket. What cannot go at once, and every fragmented sample, goes from the
// send thread.
TEST_F(StatelessWriterTest, DispatchThreadWriteNeverWaits)
{
    struct Case {
        const char* name;
        bool lockHeld;
        int room;
        uint32_t length;
        size_t atOnce;
    };
    const Case cases[] = {
        {"free", false, -1, 100, 1},
        {"send lock held by a write", true, -1, 100, 0},
        {"socket full", false, 0, 100, 0},
        {"fragmented", false, -1, 200000, 0},
    };
    m_Writer->reader_locator_add(Udp(10, 0, 0, 2, 7411));
    uint32_t sn = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++sn;
        const auto write = [&] {
            const MessageProcessor::DispatchThreadMark mark;
            Write(sn, Pattern(c.length));
        };
        RunAgainstSlowSends(write, c.lockHeld, c.room);
        EXPECT_EQ(c.atOnce, m_Transmitter.Take().size());
        Settle();
        const size_t datagrams = c.length > 64512 ? 4 : 1;
        EXPECT_EQ(c.atOnce == 0 ? datagrams : 0, m_Transmitter.Take().size()) << "from the send thread";
    }
}

TEST_F(StatelessWriterTest, LargeSamplesGoInFragments)
{
    struct Case {
        uint32_t length;
        std::vector<uint32_t> fragments;  // empty: one DATA
    };
    const Case cases[] = {
        {0, {}},
        {64512, {}},
        {64513, {64512, 1}},
        {129024, {64512, 64512}},
        {200000, {64512, 64512, 64512, 6464}},
    };
    m_Writer->reader_locator_add(Udp(10, 0, 0, 2, 7411));
    uint32_t sn = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        const std::vector<char> sample = Pattern(c.length);
        Write(++sn, sample);
        const std::vector<SentDatagram> sent = m_Transmitter.Take();
        if (c.fragments.empty()) {
            ASSERT_EQ(1u, sent.size());
            const std::vector<WireSubmessage> subs = sent[0].Parse();
            ASSERT_EQ(2u, subs.size());
            EXPECT_EQ(SUBMESSAGE_DATA, subs[1].id);
            EXPECT_EQ(sample, subs[1].payload);
            continue;
        }
        ASSERT_EQ(c.fragments.size(), sent.size());
        uint32_t offset = 0;
        for (size_t k = 0; k < sent.size(); ++k) {
            const std::vector<WireSubmessage> subs = sent[k].Parse();
            ASSERT_EQ(2u, subs.size());
            EXPECT_EQ(SUBMESSAGE_INFO_TS, subs[0].id);
            const WireSubmessage& frag = subs[1];
            ASSERT_EQ(SUBMESSAGE_DATA_FRAG, frag.id);
            EXPECT_EQ(k + 1, frag.fragmentStartingNum);
            EXPECT_EQ(DATA_FRAGMENT_SIZE, frag.fragmentSize);
            EXPECT_EQ(c.length, frag.sampleSize);
            EXPECT_EQ(SequenceNumber_t(0, sn), frag.sn);
            EXPECT_EQ(ENTITYID_UNKNOWN, frag.readerId);
            ASSERT_EQ(c.fragments[k], frag.payload.size());
            EXPECT_TRUE(std::equal(frag.payload.begin(), frag.payload.end(), sample.begin() + offset));
            offset += c.fragments[k];
        }
        EXPECT_EQ(c.length, offset);
    }
}

} // namespace
} // namespace corvane
