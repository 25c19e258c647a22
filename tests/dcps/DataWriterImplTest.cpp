#include "dcps/DataWriterImpl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "DeadlineRecorder.h"
#include "core/CacheChange.h"
#include "dcps/CallbackScope.h"
#include "dcps/DataWriter.h"
#include "dcps/DataWriterListener.h"
#include "dcps/Topic.h"
#include "dcps/TopicImpl.h"
#include "rtps/HistoryCache.h"
#include "rtps/ReaderProxy.h"
#include "rtps/StatefulWriter.h"
#include "rtps/StatelessWriter.h"
#include "rtps/WriterFakes.h"

namespace corvane {
namespace {

using testing_support::Guid;
using testing_support::Prefix;
using testing_support::SentDatagram;
using testing_support::Udp;
using testing_support::WireSubmessage;
using testing_support::WriterHarness;

const EntityId_t kUserWriter = {{0x00, 0x04, 0x01}, 0x03};

class DeadlineListener : public DataWriterListener {
public:
    void on_offered_deadline_missed(DataWriter*, const OfferedDeadlineMissedStatus& status) override
    {
        m_Missed.Record(status.total_count);
    }

    testing_support::DeadlineRecorder m_Missed;
};

// A data writer on a real RTPS writer whose sends are recorded instead of
// going out.
class WriterFeed : public WriterHarness {
protected:
    ~WriterFeed() override { Drop(); }

    static DataWriterQos Qos(int32_t reliability, int32_t durability, int32_t historyKind = KEEP_LAST_HISTORY_QOS,
                             int32_t depth = 100)
    {
        return WriterQos(reliability, durability, historyKind, depth);
    }

    // A volatile keep-all writer whose resource limits hold it to
    // maxSamples unacknowledged samples.
    static DataWriterQos KeepAllBoundTo(int32_t maxSamples)
    {
        DataWriterQos qos = Qos(RELIABLE_RELIABILITY_QOS, VOLATILE_DURABILITY_QOS, KEEP_ALL_HISTORY_QOS, maxSamples);
        qos.resource_limits.max_samples = maxSamples;
        return qos;
    }

    void Make(const DataWriterQos& qos, DataWriterListener* listener = nullptr)
    {
        Drop();
        m_Topic = std::make_unique<TopicImpl>("Square", "ShapeType", nullptr, TOPIC_QOS_DEFAULT, nullptr);
        m_Impl = std::make_unique<DataWriterImpl>(nullptr, m_Topic.get(), qos, 0, listener);
        GUID_t guid;
        guid.prefix = Prefix(0xC0);
        guid.entityId = kUserWriter;
        if (qos.reliability.kind == RELIABLE_RELIABILITY_QOS) {
            m_Writer = std::make_unique<StatefulWriter>(guid, qos, Schedulers());
        } else {
            m_Writer = std::make_unique<StatelessWriter>(guid, qos, Schedulers());
        }
        m_Writer->setUnicastLocatorList({Udp(10, 0, 0, 1, 0)});
        m_Impl->SetRTPSWriter(m_Writer.get());
        m_Writer->setDataWriterImpl(m_Impl.get());
        m_Registry.Add(m_Writer.get());
    }

    // In the publisher's order: the timer, then the RTPS writer, then the
    // data writer.
    void Drop()
    {
        if (m_Impl) {
            m_Impl->StopDeadlineTimer();
        }
        if (m_Writer) {
            m_Registry.Remove(m_Writer->getEntityId());
            m_Writer.reset();
        }
        m_Impl.reset();
    }

    static GUID_t ReaderGuid(uint8_t n) { return Guid(n, 0x01, 0x07); }
    static Locator_t ReaderLocator(uint8_t n) { return Udp(10, 0, 0, n, 7411); }

    StatefulWriter* Stateful() { return dynamic_cast<StatefulWriter*>(m_Writer.get()); }
    StatelessWriter* Stateless() { return dynamic_cast<StatelessWriter*>(m_Writer.get()); }

    // A reliable reader for a stateful writer, a locator for a stateless one.
    void Match(uint8_t n)
    {
        if (StatefulWriter* writer = Stateful()) {
            auto proxy = std::make_shared<ReaderProxy>(ReaderGuid(n), std::list<Locator_t>{ReaderLocator(n)},
                                                       std::list<Locator_t>{}, true);
            proxy->setTopicInfo(0, "Square");
            ASSERT_EQ(0, writer->matched_reader_add(proxy));
        } else {
            ASSERT_EQ(0, Stateless()->reader_locator_add(ReaderLocator(n)));
        }
    }

    // The reader acknowledges everything below base, as the dispatch thread
    // hands it over: with the writer checked out.
    void Acknowledge(uint8_t n, uint32_t base)
    {
        Endpoint* endpoint = m_Registry.takeEndpoint(kUserWriter);
        ASSERT_EQ(endpoint, m_Writer.get());
        MessageReceiver receiver;
        receiver.sourceGuidPrefix = ReaderGuid(n).prefix;
        AckNackSubMessage ackNack;
        ackNack.readerId = ReaderGuid(n).entityId;
        ackNack.writerId = kUserWriter;
        ackNack.readerSNState.bitmapBase = SequenceNumber_t(0, base);
        ackNack.readerSNState.numBits = 0;
        Stateful()->AckNackMessageReceive(&receiver, &ackNack);
        m_Registry.returnEndpoint(endpoint);
    }

    ReturnCode_t Write(const std::string& text)
    {
        return m_Impl->GetDataWriter()->write(text.data(), static_cast<unsigned int>(text.size()), HANDLE_NIL);
    }

    std::vector<uint32_t> HistoryNumbers()
    {
        std::vector<uint32_t> numbers;
        HistoryCache* history = m_Impl->GetHistoryCache();
        if (history->GetChangeCount() == 0) {
            return numbers;
        }
        const SequenceNumber_t last = history->GetSeqNumMax();
        for (SequenceNumber_t sn = history->GetSeqNumMin(); sn <= last; ++sn) {
            if (history->GetChange(sn) != nullptr) {
                numbers.push_back(sn.low);
            }
        }
        return numbers;
    }

    // The sequence numbers of the DATA submessages sent to somebody since the
    // last call.
    std::vector<uint32_t> SentNumbers()
    {
        std::vector<uint32_t> numbers;
        for (const SentDatagram& datagram : m_Transmitter.Take()) {
            if (datagram.destinations.empty()) {
                continue;
            }
            for (const WireSubmessage& sub : datagram.Parse()) {
                if (sub.id == SUBMESSAGE_DATA) {
                    numbers.push_back(sub.sn.low);
                }
            }
        }
        return numbers;
    }

    std::unique_ptr<TopicImpl> m_Topic;
    std::unique_ptr<DataWriterImpl> m_Impl;
    std::unique_ptr<Writer> m_Writer;
};

struct WriteCase {
    const char* name;
    int32_t reliability;
    int32_t durability;
    bool matched;
    bool nullData;
    unsigned int length;
    ReturnCode_t expected;
    size_t kept;
    size_t sent;
};

class WriteResult : public WriterFeed, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(WriteResult, FollowsDurabilityReadersAndArguments)
{
    const WriteCase& c = GetParam();
    Make(Qos(c.reliability, c.durability));
    if (c.matched) {
        Match(1);
    }
    const std::string payload(8, 'p');
    ::testing::internal::CaptureStdout();
    const ReturnCode_t result =
        m_Impl->GetDataWriter()->write(c.nullData ? nullptr : payload.data(), c.length, HANDLE_NIL);
    const std::string printed = ::testing::internal::GetCapturedStdout();

    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(HistoryNumbers().size(), c.kept);
    EXPECT_EQ(SentNumbers().size(), c.sent);
    EXPECT_EQ(printed, c.expected == RETCODE_ERROR ? "ERROR: Invalid Argument\n" : "");
}

INSTANTIATE_TEST_SUITE_P(
    Write, WriteResult,
    ::testing::Values(
        WriteCase{"VolatileReliableWithoutReader", RELIABLE_RELIABILITY_QOS, VOLATILE_DURABILITY_QOS, false, false,
                  8, READERPROXY_NOT_EXIST, 0, 0},
        WriteCase{"VolatileBestEffortWithoutReader", BEST_EFFORT_RELIABILITY_QOS, VOLATILE_DURABILITY_QOS, false,
                  false, 8, READERPROXY_NOT_EXIST, 0, 0},
        WriteCase{"TransientLocalReliableWithoutReaderKeeps", RELIABLE_RELIABILITY_QOS,
                  TRANSIENT_LOCAL_DURABILITY_QOS, false, false, 8, RETCODE_OK, 1, 0},
        WriteCase{"TransientLocalBestEffortWithoutReaderSendsToNobody", BEST_EFFORT_RELIABILITY_QOS,
                  TRANSIENT_LOCAL_DURABILITY_QOS, false, false, 8, RETCODE_OK, 0, 0},
        WriteCase{"ReliableWithReader", RELIABLE_RELIABILITY_QOS, VOLATILE_DURABILITY_QOS, true, false, 8,
                  RETCODE_OK, 1, 1},
        WriteCase{"BestEffortWithReader", BEST_EFFORT_RELIABILITY_QOS, VOLATILE_DURABILITY_QOS, true, false, 8,
                  RETCODE_OK, 0, 1},
        WriteCase{"EmptySampleIsAChange", RELIABLE_RELIABILITY_QOS, VOLATILE_DURABILITY_QOS, true, true, 0,
                  RETCODE_OK, 1, 1},
        WriteCase{"NullDataWithLengthIsRefused", RELIABLE_RELIABILITY_QOS, VOLATILE_DURABILITY_QOS, true, true, 8,
                  RETCODE_ERROR, 0, 0},
        WriteCase{"LengthBeyond31BitsMakesNoChange", RELIABLE_RELIABILITY_QOS, VOLATILE_DURABILITY_QOS, true,
                  false, 0x80000000u, RETCODE_PARTICIPANT_NOT_EXIST, 0, 0}),
    [](const ::testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

// A sample dropped for want of readers still uses up its number, so readers
// that come later see the gap.
TEST_F(WriterFeed, DroppedSampleUsesUpASequenceNumber)
{
    Make(Qos(BEST_EFFORT_RELIABILITY_QOS, VOLATILE_DURABILITY_QOS));
    Match(1);
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(Write("s"), RETCODE_OK);
    }
    EXPECT_EQ(SentNumbers(), (std::vector<uint32_t>{1, 2, 3, 4, 5}));
    ASSERT_EQ(0, Stateless()->reader_locator_remove(ReaderLocator(1)));
    EXPECT_EQ(Write("s"), READERPROXY_NOT_EXIST);
    Match(1);
    EXPECT_EQ(Write("s"), RETCODE_OK);
    EXPECT_EQ(SentNumbers(), (std::vector<uint32_t>{7}));
}

TEST_F(WriterFeed, KeepLastDropsTheOldestChange)
{
    Make(Qos(RELIABLE_RELIABILITY_QOS, TRANSIENT_LOCAL_DURABILITY_QOS, KEEP_LAST_HISTORY_QOS, 2));
    for (const char* text : {"a", "b", "c", "d"}) {
        ASSERT_EQ(Write(text), RETCODE_OK);
    }
    EXPECT_EQ(HistoryNumbers(), (std::vector<uint32_t>{3, 4}));
}

// A full keep-all history makes the writer wait until every reader has
// acknowledged the oldest change.
TEST_F(WriterFeed, KeepAllWaitsForTheReadersAcknowledgement)
{
    Make(KeepAllBoundTo(2));
    Match(1);
    ASSERT_EQ(Write("a"), RETCODE_OK);
    ASSERT_EQ(Write("b"), RETCODE_OK);
    std::future<ReturnCode_t> third = std::async(std::launch::async, [&] { return Write("c"); });
    EXPECT_EQ(third.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
        << "the write went on without an acknowledgement";
    Acknowledge(1, 2);
    ASSERT_EQ(third.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(third.get(), RETCODE_OK);
    EXPECT_EQ(HistoryNumbers(), (std::vector<uint32_t>{2, 3}));
}

// The keep-all write waiting on a full history is woken by the dispatch
// thread's acknowledgement, which takes the acknowledged oldest change out
// itself. Whichever of the two gets there first, the change leaves once and
// nobody reports it missing.
TEST_F(WriterFeed, KeepAllWriteAndAcknowledgementRemoveTheOldestOnceBetweenThem)
{
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        Make(KeepAllBoundTo(2));
        Match(1);
        ASSERT_EQ(Write("a"), RETCODE_OK);
        ASSERT_EQ(Write("b"), RETCODE_OK);
        m_Transmitter.Take();
        ::testing::internal::CaptureStdout();
        std::future<ReturnCode_t> third = std::async(std::launch::async, [&] { return Write("c"); });
        // Waiting: it asks the reader for an acknowledgement, at once or,
        // as the heartbeat that went with "b" still awaits its answer, by
        // the heartbeat that follows it (the send thread's, as time passes).
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        bool asked = false;
        while (!asked && std::chrono::steady_clock::now() < bound) {
            Advance(1);
            for (const SentDatagram& datagram : m_Transmitter.Take()) {
                for (const WireSubmessage& sub : datagram.Parse()) {
                    asked = asked || sub.id == SUBMESSAGE_HEARTBEAT;
                }
            }
            std::this_thread::yield();
        }
        ASSERT_TRUE(asked);
        Acknowledge(1, 2);
        ASSERT_EQ(third.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(third.get(), RETCODE_OK);
        const std::string printed = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(printed.find("RemoveChange Error"), std::string::npos) << printed;
        EXPECT_EQ(HistoryNumbers(), (std::vector<uint32_t>{2, 3}));
    }
}

// A keep-all write from a callback of another participant into a full
// history may wait for the readers, max_blocking_time at most; the
// heartbeats that ask them meanwhile never wait for the send lock, as the
// callback may run on that participant's dispatch thread. The one that could
// not go at once goes from the send thread.
TEST_F(WriterFeed, KeepAllWriteFromAnotherParticipantsCallbackAsksWithoutWaitingToSend)
{
    DataWriterQos qos = KeepAllBoundTo(2);
    qos.reliability.max_blocking_time = Time_t{0, 20000000};
    Make(qos);
    Match(1);
    ASSERT_EQ(Write("a"), RETCODE_OK);
    ASSERT_EQ(Write("b"), RETCODE_OK);
    Settle();
    m_Transmitter.Take();
    ReturnCode_t third = RETCODE_OK;
    RunAgainstSlowSends(
        [&] {
            const CallbackScope anotherParticipants(nullptr, nullptr, nullptr);
            third = Write("c");
        },
        true, -1);
    EXPECT_EQ(third, RETCODE_ERROR);
    EXPECT_EQ(HistoryNumbers(), (std::vector<uint32_t>{1, 2}));
    Settle();
    bool asked = false;
    for (const SentDatagram& datagram : m_Transmitter.Take()) {
        for (const WireSubmessage& sub : datagram.Parse()) {
            asked = asked || sub.id == SUBMESSAGE_HEARTBEAT;
        }
    }
    EXPECT_TRUE(asked) << "the reader was never asked for its acknowledgements";
}

// Keep-all ignores the depth: without a limit on its samples, a volatile
// writer keeps writing past it while its reader has acknowledged nothing,
// up to its window.
TEST_F(WriterFeed, KeepAllWritesPastTheDepthWithoutAcknowledgement)
{
    Make(Qos(RELIABLE_RELIABILITY_QOS, VOLATILE_DURABILITY_QOS, KEEP_ALL_HISTORY_QOS, 2));
    Match(1);
    std::future<bool> writes = std::async(std::launch::async, [&] {
        for (int i = 0; i < 10; ++i) {
            if (Write("x") != RETCODE_OK) {
                return false;
            }
        }
        return true;
    });
    ASSERT_EQ(writes.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "the writes waited for an acknowledgement at the depth";
    EXPECT_TRUE(writes.get());
    EXPECT_EQ(HistoryNumbers().size(), 10u);
}

struct WriterHistoryCase {
    const char* name;
    int32_t kind;
    int32_t durability;
    int32_t depth;
    int32_t maxSamples;
    int32_t expected;
};

// What a writer's history holds: keep-last its depth; keep-all its resource
// limit, else (volatile) at least the window a blast needs, else
// (transient-local, whose history is what late joiners get) its depth.
TEST(DataWriterHistoryDepth, FollowsTheHistoryKindAndTheResourceLimits)
{
    const int32_t window = DataWriterImpl::KEEP_ALL_WINDOW;
    const WriterHistoryCase cases[] = {
        {"keep-last", KEEP_LAST_HISTORY_QOS, VOLATILE_DURABILITY_QOS, 5, -1, 5},
        {"keep-last ignores max_samples", KEEP_LAST_HISTORY_QOS, VOLATILE_DURABILITY_QOS, 5, 100, 5},
        {"keep-all, volatile, small depth", KEEP_ALL_HISTORY_QOS, VOLATILE_DURABILITY_QOS, 2, -1, window},
        {"keep-all, volatile, large depth", KEEP_ALL_HISTORY_QOS, VOLATILE_DURABILITY_QOS, window + 1, -1, window + 1},
        {"keep-all, max_samples", KEEP_ALL_HISTORY_QOS, VOLATILE_DURABILITY_QOS, 2, 7, 7},
        {"keep-all, transient-local", KEEP_ALL_HISTORY_QOS, TRANSIENT_LOCAL_DURABILITY_QOS, 2, -1, 2},
        {"keep-all, transient-local, max_samples", KEEP_ALL_HISTORY_QOS, TRANSIENT_LOCAL_DURABILITY_QOS, 2, 7, 7},
        {"keep-all without limit", KEEP_ALL_HISTORY_QOS, TRANSIENT_LOCAL_DURABILITY_QOS, -1, -1, -1},
        {"keep-all, depth 0", KEEP_ALL_HISTORY_QOS, VOLATILE_DURABILITY_QOS, 0, -1, 0},
        {"another kind", 7, VOLATILE_DURABILITY_QOS, 5, -1, 0},
    };
    for (const WriterHistoryCase& c : cases) {
        SCOPED_TRACE(c.name);
        DataWriterQos qos;
        qos.history.kind = c.kind;
        qos.history.depth = c.depth;
        qos.durability.kind = c.durability;
        qos.resource_limits.max_samples = c.maxSamples;
        EXPECT_EQ(DataWriterImpl::HistoryDepth(qos), c.expected);
    }
}

TEST_F(WriterFeed, ConcurrentWritesGetDistinctNumbers)
{
    Make(Qos(RELIABLE_RELIABILITY_QOS, VOLATILE_DURABILITY_QOS, KEEP_LAST_HISTORY_QOS, 1000));
    Match(1);
    constexpr int kThreads = 4;
    constexpr int kWrites = 100;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const std::string text(16, static_cast<char>('a' + t));
            for (int i = 0; i < kWrites; ++i) {
                EXPECT_EQ(Write(text), RETCODE_OK);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    std::vector<uint32_t> expected(kThreads * kWrites);
    for (size_t i = 0; i < expected.size(); ++i) {
        expected[i] = static_cast<uint32_t>(i + 1);
    }
    EXPECT_EQ(HistoryNumbers(), expected);
    std::vector<uint32_t> sent = SentNumbers();
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(sent, expected);
}

// The first check comes 2 s after creation, whatever the period.
TEST_F(WriterFeed, DeadlineMissedWithoutWrites)
{
    DeadlineListener listener;
    DataWriterQos qos = Qos(BEST_EFFORT_RELIABILITY_QOS, VOLATILE_DURABILITY_QOS);
    qos.deadline.period = Time_t{0, 300000000};
    const auto start = std::chrono::steady_clock::now();
    Make(qos, &listener);
    const std::vector<int32_t> missed = listener.m_Missed.WaitFor(2, std::chrono::seconds(10));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(missed.size(), 2u);
    EXPECT_EQ(missed[0], 1);
    EXPECT_EQ(missed[1], 2);
    EXPECT_GE(elapsed, std::chrono::milliseconds(2200));
}

// Writes far more often than the period keep the deadline met, also when
// no reader takes them.
TEST_F(WriterFeed, WritesWithinThePeriodMeetTheDeadline)
{
    DeadlineListener listener;
    DataWriterQos qos = Qos(BEST_EFFORT_RELIABILITY_QOS, VOLATILE_DURABILITY_QOS);
    qos.deadline.period = Time_t{1, 0};
    Make(qos, &listener);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(4500);
    while (std::chrono::steady_clock::now() < end) {
        EXPECT_EQ(Write("tick"), READERPROXY_NOT_EXIST);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(listener.m_Missed.WaitFor(1, {}).empty());
}

// Only a write that stores its sample meets the deadline: writes that fail
// (a full keep-all history whose reader acknowledges nothing, the wait for
// room ending first) leave it missed.
TEST_F(WriterFeed, FailedWritesDoNotMeetTheDeadline)
{
    DeadlineListener listener;
    DataWriterQos qos = KeepAllBoundTo(2);
    qos.deadline.period = Time_t{0, 300000000};
    qos.reliability.max_blocking_time = Time_t{0, 5000000};
    Make(qos, &listener);
    Match(1);
    ASSERT_EQ(Write("a"), RETCODE_OK);
    ASSERT_EQ(Write("b"), RETCODE_OK);
    // From another participant's callback the wait for room is bounded by
    // max_blocking_time; the first check comes 2 s after creation, the next
    // ones every period.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(6);
    while (listener.m_Missed.WaitFor(1, {}).empty() && std::chrono::steady_clock::now() < end) {
        const CallbackScope anotherParticipants(nullptr, nullptr, nullptr);
        ASSERT_EQ(Write("c"), RETCODE_ERROR);
    }
    EXPECT_FALSE(listener.m_Missed.WaitFor(1, {}).empty()) << "the failed writes met the deadline";
    EXPECT_EQ(HistoryNumbers(), (std::vector<uint32_t>{1, 2}));
}

TEST_F(WriterFeed, LaterWrapperReplacesTheFirst)
{
    TopicImpl topic("Square", "ShapeType", nullptr, TOPIC_QOS_DEFAULT, nullptr);
    DataWriterImpl impl(nullptr, &topic, Qos(1, 0), 0, nullptr);
    DataWriter* first = impl.GetDataWriter();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->getImpl(), &impl);
    // The first wrapper is freed here and the new one by the implementation.
    auto* second = new DataWriter(&impl);
    EXPECT_EQ(impl.GetDataWriter(), second);
    EXPECT_EQ(second->get_topic(), dynamic_cast<Topic*>(topic.GetTopicDescription()));
    EXPECT_NE(second->get_topic(), nullptr);
    EXPECT_EQ(second->get_publisher(), nullptr);
    EXPECT_EQ(second->getGuid(), GUID_UNKNOWN);
}

} // namespace
} // namespace corvane
