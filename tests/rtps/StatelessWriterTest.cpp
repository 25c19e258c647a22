#include "rtps/StatelessWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "WriterFakes.h"
#include "core/CacheChange.h"
#include "messaging/MessageProcessor.h"
#include "rtps/BestEffortSendQueue.h"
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
    StatelessWriterTest() { MakeWriter(); }

    // A fresh best-effort writer in place of the fixture's one.
    void MakeWriter()
    {
        if (m_Writer) {
            m_Registry.Remove(m_Writer->getEntityId());
        }
        m_Writer.reset(new StatelessWriter(Guid(0xC0, 0x01, 0x03),
                                           WriterQos(BEST_EFFORT_RELIABILITY_QOS, VOLATILE_DURABILITY_QOS,
                                                     KEEP_LAST_HISTORY_QOS, 1),
                                           Schedulers()));
        m_Writer->setUnicastLocatorList({Udp(10, 0, 0, 1, 0)});
        m_Writer->setDataWriterImpl(&m_Hook);
        m_Registry.Add(m_Writer.get());
    }
    ~StatelessWriterTest() override
    {
        if (m_Writer) {
            m_Registry.Remove(m_Writer->getEntityId());
        }
    }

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

    // The sequence numbers of the DATA and of the first fragment of each
    // DATA_FRAG series in what was sent, in order.
    static std::vector<uint32_t> SentSamples(const std::vector<SentDatagram>& sent)
    {
        std::vector<uint32_t> sns;
        for (const SentDatagram& datagram : sent) {
            for (const WireSubmessage& sub : datagram.Parse()) {
                if (sub.id == SUBMESSAGE_DATA || (sub.id == SUBMESSAGE_DATA_FRAG && sub.fragmentStartingNum == 1)) {
                    sns.push_back(sub.sn.low);
                }
            }
        }
        return sns;
    }

    static std::vector<uint32_t> Range(uint32_t first, uint32_t last)
    {
        std::vector<uint32_t> range;
        for (uint32_t sn = first; sn <= last; ++sn) {
            range.push_back(sn);
        }
        return range;
    }

    // A write from a listener, on the dispatch thread.
    void WriteFromDispatch(uint32_t sn, const std::vector<char>& data)
    {
        const MessageProcessor::DispatchThreadMark mark;
        Write(sn, data);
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


// A listener's writes that could not go at once are not overtaken by the
// writes after them, from the dispatch thread or from an application thread.
TEST_F(StatelessWriterTest, WritesThatCouldNotGoAtOnceAreNotOvertaken)
{
    struct Case {
        const char* name;
        bool lockHeld;  // else the socket has no room
        bool laterFromDispatch;
    };
    const Case cases[] = {
        {"send lock busy, then listener writes", true, true},
        {"socket full, then listener writes", false, true},
        {"send lock busy, then application writes", true, false},
    };
    m_Writer->reader_locator_add(Udp(10, 0, 0, 2, 7411));
    uint32_t base = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::unique_ptr<testing_support::SendLockHolder> holder;
            if (c.lockHeld) {
                holder.reset(new testing_support::SendLockHolder(m_Processor));
            } else {
                m_Transmitter.SetRoom(0);
            }
            for (uint32_t sn = base + 1; sn <= base + 10; ++sn) {
                WriteFromDispatch(sn, Pattern(100));
            }
        }
        m_Transmitter.SetRoom(-1);
        for (uint32_t sn = base + 11; sn <= base + 20; ++sn) {
            if (c.laterFromDispatch) {
                WriteFromDispatch(sn, Pattern(100));
            } else {
                Write(sn, Pattern(100));
            }
        }
        Settle();
        EXPECT_EQ(Range(base + 1, base + 20), SentSamples(m_Transmitter.Take()));
        base += 20;
    }
}

// What waits for the send thread is bounded per writer, by count and by
// octets: the oldest waiting samples give way to new ones.
TEST_F(StatelessWriterTest, WritesWaitingForTheSendThreadAreBounded)
{
    struct Case {
        const char* name;
        uint32_t writes;
        uint32_t length;
        uint32_t kept;
    };
    const Case cases[] = {
        {"by count", 300, 100, static_cast<uint32_t>(BestEffortSendQueue::MAX_QUEUED_CHANGES)},
        {"by octets", 20, 1u << 20, static_cast<uint32_t>(BestEffortSendQueue::MAX_QUEUED_OCTETS >> 20)},
    };
    m_Writer->reader_locator_add(Udp(10, 0, 0, 2, 7411));
    uint32_t base = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            testing_support::SendLockHolder holder(m_Processor);
            for (uint32_t sn = base + 1; sn <= base + c.writes; ++sn) {
                WriteFromDispatch(sn, Pattern(c.length));
            }
            EXPECT_EQ(c.kept, m_Writer->QueuedChangeCount());
        }
        Settle();
        EXPECT_EQ(Range(base + c.writes - c.kept + 1, base + c.writes), SentSamples(m_Transmitter.Take()));
        EXPECT_EQ(0u, m_Writer->QueuedChangeCount());
        base += c.writes;
    }
}

// Samples that queued up behind a send in progress leave together: one
// message per destination holds as many INFO_TS + DATA pairs as the packed
// limit allows, each DATA as it would go alone. A fragmented sample goes in
// datagrams of its own, and a DATA whose length is not a multiple of four
// ends its message (the next submessage would not be aligned).
TEST_F(StatelessWriterTest, QueuedSamplesShareDatagrams)
{
    struct Case {
        const char* name;
        uint32_t limit;
        std::vector<uint32_t> lengths;
        size_t datagrams;
    };
    const Case cases[] = {
        {"loopback", PACKED_MESSAGE_LIMIT, std::vector<uint32_t>(100, 100), 1},
        {"ethernet", 1472, std::vector<uint32_t>(30, 100), 3},  // 10 pairs of 136 octets after the header
        {"fragmented in between", PACKED_MESSAGE_LIMIT, {100, 100, 200000, 100, 100}, 1 + 4 + 1},
        {"unaligned ends a message", PACKED_MESSAGE_LIMIT, {100, 5, 100, 100}, 2},
        {"larger than the limit", 1472, {100, 2000, 100}, 3},
    };
    m_Writer->reader_locator_add(Udp(10, 0, 0, 2, 7411));
    uint32_t base = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_Processor.SetPackedMessageLimit(c.limit);
        const uint32_t count = static_cast<uint32_t>(c.lengths.size());
        {
            testing_support::SendLockHolder holder(m_Processor);
            for (uint32_t i = 0; i < count; ++i) {
                WriteFromDispatch(base + 1 + i, Pattern(c.lengths[i]));
            }
        }
        Settle();
        const std::vector<SentDatagram> sent = m_Transmitter.Take();
        EXPECT_EQ(c.datagrams, sent.size());
        EXPECT_EQ(Range(base + 1, base + count), SentSamples(sent));
        for (const SentDatagram& datagram : sent) {
            const std::vector<WireSubmessage> subs = datagram.Parse();
            if (subs.size() > 2) {
                EXPECT_LE(datagram.bytes.size(), c.limit);
            }
            for (size_t k = 0; k < subs.size(); ++k) {
                EXPECT_EQ(k % 2 == 0 ? SUBMESSAGE_INFO_TS : subs[k].id, subs[k].id);
                if (subs[k].id == SUBMESSAGE_DATA) {
                    EXPECT_EQ(Pattern(c.lengths[subs[k].sn.low - base - 1]), subs[k].payload);
                }
            }
        }
        base += count;
    }
    m_Processor.SetPackedMessageLimit(PACKED_MESSAGE_LIMIT);
}

// A send without waiting that found room for one destination and not the
// next finishes from the send thread with the destinations it has not
// reached, each once.
TEST_F(StatelessWriterTest, ASendStoppedPartWayGoesOnWhereItStopped)
{
    m_Writer->reader_locator_add(Udp(10, 0, 0, 2, 7411));
    m_Writer->reader_locator_add(Udp(10, 0, 0, 3, 7411));
    m_Transmitter.SetRoom(1);
    WriteFromDispatch(1, Pattern(100));
    m_Transmitter.SetRoom(-1);
    std::vector<std::string> reached;
    for (const SentDatagram& datagram : m_Transmitter.Take()) {
        for (const std::string& to : Describe(datagram.destinations)) {
            reached.push_back(to);
        }
    }
    Settle();
    for (const SentDatagram& datagram : m_Transmitter.Take()) {
        EXPECT_EQ((std::vector<uint32_t>{1}), SentSamples({datagram}));
        for (const std::string& to : Describe(datagram.destinations)) {
            reached.push_back(to);
        }
    }
    std::sort(reached.begin(), reached.end());
    EXPECT_EQ((std::vector<std::string>{"10.0.0.2:7411", "10.0.0.3:7411"}), reached);
}


// A listener's writes wait in the queue for the send thread (another write
// holds the send lock, or the socket had room for part of a send only), and
// the writer is deleted before the send thread comes: what each write
// accepted still goes, once to every destination that did not have it yet,
// from the writer's address and under its id.
TEST_F(StatelessWriterTest, WhatWaitsInTheQueueGoesAfterTheWriterIsDeleted)
{
    struct Case {
        const char* name;
        std::vector<uint32_t> lengths;
        bool lockHeld;
        int room;
        std::vector<std::string> destinations;
    };
    const std::vector<uint32_t> fifty(50, 100);
    const Case cases[] = {
        {"behind a send in progress", fifty, true, -1, {"10.0.0.2:7411"}},
        {"a fragmented sample among them", {100, 3 * DATA_FRAGMENT_SIZE, 100}, true, -1, {"10.0.0.2:7411"}},
        {"a send stopped part-way", {100}, false, 1, {"10.0.0.2:7411", "10.0.0.3:7411"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MakeWriter();
        for (const std::string& destination : c.destinations) {
            m_Writer->reader_locator_add(Udp(10, 0, 0, destination == "10.0.0.2:7411" ? 2 : 3, 7411));
        }
        const auto writes = [&] {
            for (uint32_t sn = 1; sn <= c.lengths.size(); ++sn) {
                WriteFromDispatch(sn, Pattern(c.lengths[sn - 1]));
            }
        };
        RunAgainstSlowSends(writes, c.lockHeld, c.room);
        std::map<std::string, std::vector<uint32_t>> reached;
        const auto record = [&](const std::vector<SentDatagram>& sent) {
            for (const SentDatagram& datagram : sent) {
                EXPECT_EQ((std::vector<std::string>{"10.0.0.1:0"}), Describe(datagram.sources));
                for (const WireSubmessage& sub : datagram.Parse()) {
                    if (sub.id == SUBMESSAGE_DATA || sub.id == SUBMESSAGE_DATA_FRAG) {
                        EXPECT_EQ(Guid(0xC0, 0x01, 0x03).entityId, sub.writerId);
                    }
                }
                for (const std::string& to : Describe(datagram.destinations)) {
                    for (uint32_t sn : SentSamples({datagram})) {
                        reached[to].push_back(sn);
                    }
                }
            }
        };
        record(m_Transmitter.Take());

        // As the participant deletes an endpoint: out of the map, then gone.
        m_Registry.Remove(m_Writer->getEntityId());
        m_Writer.reset();
        Settle();
        record(m_Transmitter.Take());
        for (const std::string& destination : c.destinations) {
            EXPECT_EQ(Range(1, static_cast<uint32_t>(c.lengths.size())), reached[destination]) << destination;
        }
    }
}

// Application and dispatch threads writing on one writer at once: each
// thread's samples leave in the order it wrote them, none twice, and nothing
// is left waiting without a thread or a request on its way to send it.
TEST_F(StatelessWriterTest, ConcurrentWritersKeepTheirOrderAndLeaveNothingBehind)
{
    constexpr uint32_t THREADS = 4;
    constexpr uint32_t WRITES = 300;
    m_Writer->reader_locator_add(Udp(10, 0, 0, 2, 7411));
    std::atomic<uint32_t> nextSn{0};
    std::atomic<bool> sending{true};
    // The send thread, as the participant runs it.
    std::thread sendThread([&] {
        while (sending.load()) {
            RunQueued();
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> writers;
    for (uint32_t t = 0; t < THREADS; ++t) {
        writers.emplace_back([&, t] {
            std::unique_ptr<MessageProcessor::DispatchThreadMark> mark;
            if (t % 2 == 1) {
                mark.reset(new MessageProcessor::DispatchThreadMark);
            }
            std::vector<char> sample(8);
            for (uint32_t i = 0; i < WRITES; ++i) {
                std::memcpy(sample.data(), &t, 4);
                std::memcpy(sample.data() + 4, &i, 4);
                Write(++nextSn, sample);
            }
        });
    }
    for (std::thread& writer : writers) {
        writer.join();
    }
    sending.store(false);
    sendThread.join();
    Settle();
    EXPECT_EQ(0u, m_Writer->QueuedChangeCount());
    EXPECT_EQ(0u, m_Immediate.GetQueueSize());

    std::vector<int64_t> last(THREADS, -1);
    size_t received = 0;
    for (const SentDatagram& datagram : m_Transmitter.Take()) {
        for (const WireSubmessage& sub : datagram.Parse()) {
            if (sub.id != SUBMESSAGE_DATA) {
                continue;
            }
            ASSERT_EQ(8u, sub.payload.size());
            uint32_t t = 0;
            uint32_t i = 0;
            std::memcpy(&t, sub.payload.data(), 4);
            std::memcpy(&i, sub.payload.data() + 4, 4);
            ASSERT_LT(t, THREADS);
            EXPECT_GT(static_cast<int64_t>(i), last[t]) << "thread " << t;
            last[t] = i;
            ++received;
        }
    }
    EXPECT_GT(received, 0u);
}

} // namespace
} // namespace corvane
