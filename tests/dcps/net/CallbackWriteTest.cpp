// Writes made from a listener callback: on the participant's dispatch thread,
// which is also the thread that takes the acknowledgements in, and on a
// deadline timer's thread. Real participants: these tests run only in the
// private network namespace.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dcps/DataReader.h"
#include "dcps/DataReaderListener.h"
#include "dcps/DataWriter.h"
#include "dcps/DataWriterListener.h"
#include "dcps/DomainParticipant.h"
#include "dcps/DomainParticipantFactory.h"
#include "dcps/DomainParticipantListener.h"
#include "dcps/Publisher.h"
#include "dcps/Subscriber.h"
#include "dcps/Topic.h"
#include "support/ChildScenario.h"
#include "support/WaitFor.h"
#include "support/net/DropRule.h"

namespace corvane {
namespace {

using testing_support::DropRule;
using testing_support::WaitFor;

constexpr int32_t kDomain = 14;

class MatchCounter : public DomainParticipantListener {
public:
    void on_publication_matched(DataWriter*, const PublicationMatchedStatus&) override { m_Matched.fetch_add(1); }
    void on_subscription_matched(DataReader*, const SubscriptionMatchedStatus&) override
    {
        m_ReaderMatched.fetch_add(1);
    }

    std::atomic<int> m_Matched{0};
    std::atomic<int> m_ReaderMatched{0};
};

class ArrivalCounter : public DataReaderListener {
public:
    void on_data_available(DataReader* reader) override
    {
        std::vector<UserData> samples;
        reader->take(samples, sequence<SampleInfo>(), -1, 0, 0, 0);
        for (const UserData& sample : samples) {
            if (sample.length == static_cast<int32_t>(m_Length)) {
                m_Arrived.fetch_add(1);
            }
        }
        reader->return_loan(samples);
    }

    size_t m_Length = 0;
    std::atomic<int> m_Arrived{0};
};

// `count` samples of `length` octets written in a row, once, from whichever
// callback calls Run first; what each write returned and the longest one
// took.
class RelayedWrites {
public:
    RelayedWrites(int count, size_t length) : m_Count(count), m_Length(length) {}

    void Run(DataWriter* writer)
    {
        if (m_Started.exchange(true)) {
            return;
        }
        const std::vector<char> sample(m_Length, 'r');
        for (int i = 0; i < m_Count; ++i) {
            const auto start = std::chrono::steady_clock::now();
            const ReturnCode_t written =
                writer->write(sample.data(), static_cast<unsigned int>(sample.size()), HANDLE_NIL);
            const auto took = std::chrono::steady_clock::now() - start;
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Results.push_back(written);
            m_Longest = std::max(m_Longest, took);
        }
        m_Done.store(true);
    }

    std::vector<ReturnCode_t> Results()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Results;
    }

    std::chrono::steady_clock::duration Longest()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Longest;
    }

    std::atomic<bool> m_Done{false};

private:
    const int m_Count;
    const size_t m_Length;
    std::atomic<bool> m_Started{false};
    std::mutex m_Mutex;
    std::vector<ReturnCode_t> m_Results;
    std::chrono::steady_clock::duration m_Longest{0};
};

// Counts the trigger's deliveries; relays from the first one when given
// writes to make.
class TriggerListener : public DataReaderListener {
public:
    void on_data_available(DataReader* reader) override
    {
        std::vector<UserData> samples;
        reader->take(samples, sequence<SampleInfo>(), -1, 0, 0, 0);
        reader->return_loan(samples);
        if (m_pWrites != nullptr) {
            m_pWrites->Run(m_pWriter);
        }
        m_Delivered.fetch_add(1);
    }

    RelayedWrites* m_pWrites = nullptr;
    DataWriter* m_pWriter = nullptr;
    std::atomic<int> m_Delivered{0};
};

struct Side {
    DomainParticipant* participant = nullptr;
    Topic* trigger = nullptr;
    Topic* relayed = nullptr;
    Publisher* publisher = nullptr;
    Subscriber* subscriber = nullptr;
};

Side CreateSide(DomainParticipantListener* listener)
{
    Side side;
    DomainParticipantQos qos;
    qos.local_address = "127.0.0.1";
    side.participant = DomainParticipantFactory::get_instance()->create_participant(kDomain, qos, listener, 0);
    if (side.participant == nullptr) {
        return side;
    }
    side.participant->register_type("RelayType");
    side.trigger = side.participant->create_topic("Trigger", "RelayType", TOPIC_QOS_DEFAULT, nullptr, 0);
    side.relayed = side.participant->create_topic("Relayed", "RelayType", TOPIC_QOS_DEFAULT, nullptr, 0);
    side.publisher = side.participant->create_publisher(PUBLISHER_QOS_DEFAULT, nullptr, 0);
    side.subscriber = side.participant->create_subscriber(SUBSCRIBER_QOS_DEFAULT, nullptr, 0);
    return side;
}

DataReaderQos ReliableKeepAllReader()
{
    DataReaderQos qos;
    qos.reliability.kind = RELIABLE_RELIABILITY_QOS;
    qos.history.kind = KEEP_ALL_HISTORY_QOS;
    qos.resource_limits.max_samples = -1;
    return qos;
}

// The source's participant (the trigger's writer, the relayed samples'
// reader) and the relay's, each with its match counts.
struct RelayPair {
    MatchCounter sourceMatches;
    MatchCounter relayMatches;
    const Side source = CreateSide(&sourceMatches);
    const Side relay = CreateSide(&relayMatches);

    bool Created() const { return source.participant != nullptr && relay.participant != nullptr; }

    // The relay's reader of the trigger, with that listener, and the
    // source's reliable writer of it; null when either could not be made.
    DataWriter* CreateTrigger(TriggerListener* listener) const
    {
        if (relay.subscriber->create_datareader(relay.trigger, ReliableKeepAllReader(), listener, 0) == nullptr) {
            return nullptr;
        }
        DataWriterQos qos;
        qos.reliability.kind = RELIABLE_RELIABILITY_QOS;
        return source.publisher->create_datawriter(source.trigger, qos, nullptr, 0);
    }

    // Both ways, writer to reader and reader to writer.
    bool Matched()
    {
        return WaitFor(
            [&] {
                return sourceMatches.m_Matched.load() > 0 && sourceMatches.m_ReaderMatched.load() > 0 &&
                       relayMatches.m_Matched.load() > 0 && relayMatches.m_ReaderMatched.load() > 0;
            },
            10000);
    }

    void ExpectDeleted()
    {
        DomainParticipant* sourceParticipant = source.participant;
        DomainParticipant* relayParticipant = relay.participant;
        EXPECT_EQ(DomainParticipantFactory::get_instance()->delete_participant(relayParticipant), RETCODE_OK);
        EXPECT_EQ(DomainParticipantFactory::get_instance()->delete_participant(sourceParticipant), RETCODE_OK);
    }
};

// A reader's on_data_available relays 8 samples of 1 MiB through a reliable
// keep-all writer of depth 100 to a peer: no write holds the dispatch thread
// (which alone could take the peer's acknowledgements in) for long, and every
// sample arrives.
TEST(CallbackWrite, AKeepAllRelayFromOnDataAvailableNeverWaitsForItsOwnDispatchThread)
{
    constexpr int kCount = 8;
    constexpr size_t kLength = 1024 * 1024;
    RelayPair pair;
    ASSERT_TRUE(pair.Created());
    const Side& source = pair.source;
    const Side& relay = pair.relay;

    ArrivalCounter arrivals;
    arrivals.m_Length = kLength;
    ASSERT_NE(source.subscriber->create_datareader(source.relayed, ReliableKeepAllReader(), &arrivals, 0), nullptr);
    DataWriterQos relayQos;
    relayQos.reliability.kind = RELIABLE_RELIABILITY_QOS;
    relayQos.history.kind = KEEP_ALL_HISTORY_QOS;
    relayQos.history.depth = 100;
    RelayedWrites writes(kCount, kLength);
    TriggerListener relaying;
    relaying.m_pWrites = &writes;
    relaying.m_pWriter = relay.publisher->create_datawriter(relay.relayed, relayQos, nullptr, 0);
    ASSERT_NE(relaying.m_pWriter, nullptr);
    DataWriter* trigger = pair.CreateTrigger(&relaying);
    ASSERT_NE(trigger, nullptr);
    ASSERT_TRUE(pair.Matched()) << "the two participants never matched";

    ASSERT_EQ(trigger->write("go", 2, HANDLE_NIL), RETCODE_OK);
    EXPECT_TRUE(WaitFor([&] { return writes.m_Done.load(); }, 30000)) << "the relay's writes did not end";
    EXPECT_TRUE(WaitFor([&] { return arrivals.m_Arrived.load() == kCount; }, 30000))
        << arrivals.m_Arrived.load() << " of " << kCount << " samples arrived";
    EXPECT_EQ(writes.Results(), std::vector<ReturnCode_t>(kCount, RETCODE_OK));
    EXPECT_LT(writes.Longest(), std::chrono::seconds(5));

    pair.ExpectDeleted();
}


// Takes what arrives and counts it, but holds its first delivery (and with it
// its participant's dispatch thread, which would answer the writer's
// heartbeats) until released: until then the writer gets no acknowledgement.
class HeldArrivals : public DataReaderListener {
public:
    void on_data_available(DataReader* reader) override
    {
        m_Holding.store(true);
        if (m_Hold) {
            std::unique_lock<std::mutex> lock(m_Mutex);
            m_Released.wait_for(lock, std::chrono::seconds(30), [this] { return m_Release; });
        }
        std::vector<UserData> samples;
        reader->take(samples, sequence<SampleInfo>(), -1, 0, 0, 0);
        m_Arrived.fetch_add(static_cast<int>(samples.size()));
        reader->return_loan(samples);
    }

    void Release()
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Release = true;
        }
        m_Released.notify_all();
    }

    bool Holding() const { return m_Holding.load(); }

    // False: counts without holding anything.
    bool m_Hold = true;

    std::atomic<int> m_Arrived{0};

private:
    std::atomic<bool> m_Holding{false};
    std::mutex m_Mutex;
    std::condition_variable m_Released;
    bool m_Release = false;
};

// Relays from the writer's own deadline callback, on its timer thread, once
// armed.
class DeadlineRelay : public DataWriterListener {
public:
    explicit DeadlineRelay(RelayedWrites& writes) : m_Writes(writes) {}

    void on_offered_deadline_missed(DataWriter* writer, const OfferedDeadlineMissedStatus&) override
    {
        if (m_Armed.load()) {
            m_Writes.Run(writer);
        }
    }

    std::atomic<bool> m_Armed{false};

private:
    RelayedWrites& m_Writes;
};

// Three participants on loopback, each with the topics "Trigger" and
// "Relayed": the relay's participant holds the reliable keep-all writer that
// callbacks write on, the reader's participant its reader, the third
// participant neither.
enum class Party { Relay, Reader, Third };

struct Trio {
    std::array<MatchCounter, 3> matches;
    std::array<Side, 3> sides{CreateSide(&matches[0]), CreateSide(&matches[1]), CreateSide(&matches[2])};

    Side& Of(Party party) { return sides[static_cast<size_t>(party)]; }
    bool Created() const
    {
        return std::all_of(sides.begin(), sides.end(), [](const Side& side) { return side.participant != nullptr; });
    }

    // Where the trigger read in `at` is written: never in the reader's
    // participant when the relay's listener reads it, since that
    // participant's dispatch thread is held then, and a trigger lost on a
    // lossy link would wait for its repair until the test ends.
    static Party TriggerFrom(Party at) { return at == Party::Relay ? Party::Third : Party::Relay; }

    // A reliable trigger: its reader (with listener) in `at`, its writer in
    // another participant; the writer, null when either could not be made.
    DataWriter* CreateTrigger(Party at, TriggerListener* listener)
    {
        const Party from = TriggerFrom(at);
        if (Of(at).subscriber->create_datareader(Of(at).trigger, ReliableKeepAllReader(), listener, 0) == nullptr) {
            return nullptr;
        }
        DataWriterQos qos;
        qos.reliability.kind = RELIABLE_RELIABILITY_QOS;
        qos.history.kind = KEEP_ALL_HISTORY_QOS;
        return Of(from).publisher->create_datawriter(Of(from).trigger, qos, nullptr, 0);
    }

    // The trigger read in `at` and the relayed topic matched, both ways:
    // the reader's participant has the relayed reader too, the relay's the
    // relayed writer.
    bool Matched(Party at)
    {
        const Party from = TriggerFrom(at);
        const int readers = at == Party::Reader ? 2 : 1;
        const int writers = from == Party::Relay ? 2 : 1;
        MatchCounter& atMatches = matches[static_cast<size_t>(at)];
        MatchCounter& fromMatches = matches[static_cast<size_t>(from)];
        return WaitFor(
            [&] {
                return atMatches.m_ReaderMatched.load() >= readers && fromMatches.m_Matched.load() >= writers;
            },
            10000);
    }

    void ExpectDeleted()
    {
        for (Side& side : sides) {
            EXPECT_EQ(DomainParticipantFactory::get_instance()->delete_participant(side.participant), RETCODE_OK);
        }
    }
};

// Where the relaying callback runs.
enum class RelayThread {
    OwnDispatchThread,     // a listener of the writer's own participant
    OwnDeadlineTimer,      // the writer's own deadline callback
    ReaderDispatchThread,  // a listener of the reader's participant, whose thread answers the heartbeats
    ThirdDispatchThread,   // a listener of a participant with no part in the exchange
};

struct KeepAllRelayCase {
    const char* name;
    RelayThread thread;
    Time_t maxBlockingTime;
    // One datagram in ten is lost once the participants matched: what the
    // relay wrote beyond its history's depth is repaired like any other
    // sample.
    bool lossy;
    // The writes return 0 up to a point, then 1: how many returned 0. Where
    // the reader's dispatch thread runs the callback, the first sample may
    // have been acknowledged before, or not.
    int fewestAccepted;
    int mostAccepted;
};

class KeepAllRelay : public ::testing::TestWithParam<KeepAllRelayCase> {};

// A callback writes 12 samples on a reliable keep-all writer whose history
// holds 4, while the reader acknowledges nothing (its participant's
// dispatch thread is held, or runs the callback). Where the wait would need
// the callback's own participant (the writer's, or the reader's, which
// answers the heartbeats) the write never waits, whatever
// max_blocking_time says: the history takes 4 samples beyond its depth,
// then the writes return 1 with nothing written. Elsewhere the write waits
// at most max_blocking_time, and at most 250 ms however long that is, then
// returns 1. Every sample accepted arrives, and the participants go on
// receiving.
TEST_P(KeepAllRelay, CallbackWritesIntoAFullHistoryEndWithinTheirBound)
{
    const KeepAllRelayCase& c = GetParam();
    constexpr int kCount = 12;
    Trio trio;
    ASSERT_TRUE(trio.Created());

    HeldArrivals arrivals;
    // That dispatch thread runs the callback, and has to deliver the trigger.
    arrivals.m_Hold = c.thread != RelayThread::ReaderDispatchThread;
    Side& readerSide = trio.Of(Party::Reader);
    ASSERT_NE(readerSide.subscriber->create_datareader(readerSide.relayed, ReliableKeepAllReader(), &arrivals, 0),
              nullptr);
    RelayedWrites writes(kCount, 64);
    DeadlineRelay deadlineRelay(writes);
    DataWriterQos relayQos;
    relayQos.reliability.kind = RELIABLE_RELIABILITY_QOS;
    relayQos.reliability.max_blocking_time = c.maxBlockingTime;
    relayQos.history.kind = KEEP_ALL_HISTORY_QOS;
    relayQos.history.depth = 4;
    relayQos.resource_limits.max_samples = 4;
    if (c.thread == RelayThread::OwnDeadlineTimer) {
        relayQos.deadline.period = Time_t{0, 100000000};
    }
    Side& relaySide = trio.Of(Party::Relay);
    DataWriter* relayWriter = relaySide.publisher->create_datawriter(
        relaySide.relayed, relayQos, c.thread == RelayThread::OwnDeadlineTimer ? &deadlineRelay : nullptr, 0);
    ASSERT_NE(relayWriter, nullptr);
    TriggerListener triggered;
    triggered.m_pWrites = c.thread == RelayThread::OwnDeadlineTimer ? nullptr : &writes;
    triggered.m_pWriter = relayWriter;
    const Party triggeredAt = c.thread == RelayThread::ReaderDispatchThread ? Party::Reader
                              : c.thread == RelayThread::ThirdDispatchThread ? Party::Third
                                                                             : Party::Relay;
    DataWriter* trigger = trio.CreateTrigger(triggeredAt, &triggered);
    ASSERT_NE(trigger, nullptr);
    ASSERT_TRUE(trio.Matched(triggeredAt)) << "the participants never matched";
    ASSERT_TRUE(WaitFor([&] { return relayWriter->write("m", 1, HANDLE_NIL) == RETCODE_OK; }, 10000))
        << "the relayed topic never matched";
    // That sample is held with the reader's dispatch thread: nothing gets
    // acknowledged from here on. It takes one place of the history.
    ASSERT_TRUE(WaitFor([&] { return arrivals.Holding(); }, 10000));
    std::unique_ptr<DropRule> drops;
    if (c.lossy) {
        drops = std::make_unique<DropRule>(10);
        ASSERT_TRUE(drops->Installed()) << "nft (nftables) is needed for the lossy network";
    }

    if (c.thread == RelayThread::OwnDeadlineTimer) {
        deadlineRelay.m_Armed.store(true);
    } else {
        ASSERT_EQ(trigger->write("go", 2, HANDLE_NIL), RETCODE_OK);
    }
    const bool done = WaitFor([&] { return writes.m_Done.load(); }, 20000);
    arrivals.Release();
    EXPECT_TRUE(done) << "the relay's writes did not end";
    const std::vector<ReturnCode_t> results = writes.Results();
    const int accepted = static_cast<int>(std::count(results.begin(), results.end(), RETCODE_OK));
    std::vector<ReturnCode_t> expected(kCount, RETCODE_ERROR);
    std::fill(expected.begin(), expected.begin() + accepted, RETCODE_OK);
    EXPECT_EQ(results, expected);
    EXPECT_GE(accepted, c.fewestAccepted);
    EXPECT_LE(accepted, c.mostAccepted);
    EXPECT_TRUE(WaitFor([&] { return arrivals.m_Arrived.load() == 1 + accepted; }, 10000))
        << arrivals.m_Arrived.load() << " of " << 1 + accepted << " samples arrived";
    // The triggered participant still takes data in.
    if (c.thread != RelayThread::OwnDeadlineTimer) {
        const int deliveredBefore = triggered.m_Delivered.load();
        ASSERT_EQ(trigger->write("again", 5, HANDLE_NIL), RETCODE_OK);
        EXPECT_TRUE(WaitFor([&] { return triggered.m_Delivered.load() > deliveredBefore; }, 10000))
            << "the triggered participant received nothing after the relay";
    }
    drops.reset();

    trio.ExpectDeleted();
}

constexpr Time_t kDefaultBlocking{0, 100000000};

INSTANTIATE_TEST_SUITE_P(
    CallbackWrite, KeepAllRelay,
    ::testing::Values(
        // The history holds the held sample and 3 more within its depth, then
        // 4 beyond it.
        KeepAllRelayCase{"OnDataAvailableDefaultBlocking", RelayThread::OwnDispatchThread, kDefaultBlocking, false, 7, 7},
        KeepAllRelayCase{"OnDataAvailableInfiniteBlocking", RelayThread::OwnDispatchThread, DURATION_INFINITE, false,
                         7, 7},
        KeepAllRelayCase{"OnDataAvailableLossy", RelayThread::OwnDispatchThread, DURATION_INFINITE, true, 7, 7},
        KeepAllRelayCase{"DeadlineDefaultBlocking", RelayThread::OwnDeadlineTimer, kDefaultBlocking, false, 7, 7},
        KeepAllRelayCase{"DeadlineInfiniteBlocking", RelayThread::OwnDeadlineTimer, DURATION_INFINITE, false, 7, 7},
        KeepAllRelayCase{"ReadersParticipantDefaultBlocking", RelayThread::ReaderDispatchThread, kDefaultBlocking,
                         false, 7, 8},
        KeepAllRelayCase{"ReadersParticipantInfiniteBlocking", RelayThread::ReaderDispatchThread, DURATION_INFINITE,
                         false, 7, 8},
        // Within the depth only, each later write waiting its bound.
        KeepAllRelayCase{"ThirdParticipantInfiniteBlocking", RelayThread::ThirdDispatchThread, DURATION_INFINITE,
                         false, 3, 3}),
    [](const ::testing::TestParamInfo<KeepAllRelayCase>& info) { return std::string(info.param.name); });

struct BesideCase {
    const char* name;
    // Where the listener that writes on the application's writer runs.
    Party listenerAt;
};

class KeepAllWriteBesideAListener : public ::testing::TestWithParam<BesideCase> {};

// An application thread writes 2,000 samples in a row on a reliable keep-all
// writer whose history holds 4, so that it waits for acknowledgements again
// and again, while a listener writes one sample on the same writer per
// trigger, 200 triggers: in the writer's own participant, whose dispatch
// thread takes the acknowledgements in, and in the reader's, whose dispatch
// thread answers the heartbeats. Neither waits for the other for ever, and
// every sample accepted arrives. In a child process, which an alarm ends
// should the two wait for each other.
TEST_P(KeepAllWriteBesideAListener, NeitherWaitsForTheOther)
{
    const BesideCase c = GetParam();
    testing_support::ExpectScenarioInChild(90, [c]() -> std::string {
        constexpr int kAppWrites = 2000;
        constexpr int kTriggers = 200;
        Trio trio;
        if (!trio.Created()) {
            return "participants not created";
        }
        ArrivalCounter arrivals;
        arrivals.m_Length = 1024;
        Side& readerSide = trio.Of(Party::Reader);
        if (readerSide.subscriber->create_datareader(readerSide.relayed, ReliableKeepAllReader(), &arrivals, 0) ==
            nullptr) {
            return "no reader";
        }
        DataWriterQos qos;
        qos.reliability.kind = RELIABLE_RELIABILITY_QOS;
        qos.history.kind = KEEP_ALL_HISTORY_QOS;
        qos.history.depth = 4;
        qos.resource_limits.max_samples = 4;
        Side& relaySide = trio.Of(Party::Relay);
        DataWriter* writer = relaySide.publisher->create_datawriter(relaySide.relayed, qos, nullptr, 0);
        if (writer == nullptr) {
            return "no writer";
        }
        std::atomic<int> listenerAccepted{0};
        std::atomic<int> listenerWrites{0};
        class OneWritePerTrigger : public DataReaderListener {
        public:
            OneWritePerTrigger(DataWriter* writer, std::atomic<int>& accepted, std::atomic<int>& writes)
                : m_pWriter(writer), m_Accepted(accepted), m_Writes(writes)
            {
            }
            void on_data_available(DataReader* reader) override
            {
                std::vector<UserData> samples;
                reader->take(samples, sequence<SampleInfo>(), -1, 0, 0, 0);
                const size_t triggers = samples.size();
                reader->return_loan(samples);
                const std::vector<char> sample(1024, 'l');
                for (size_t i = 0; i < triggers; ++i) {
                    if (m_pWriter->write(sample.data(), 1024, HANDLE_NIL) == RETCODE_OK) {
                        m_Accepted.fetch_add(1);
                    }
                    m_Writes.fetch_add(1);
                }
            }

        private:
            DataWriter* m_pWriter;
            std::atomic<int>& m_Accepted;
            std::atomic<int>& m_Writes;
        } listener(writer, listenerAccepted, listenerWrites);
        Side& at = trio.Of(c.listenerAt);
        const Party from = Trio::TriggerFrom(c.listenerAt);
        if (at.subscriber->create_datareader(at.trigger, ReliableKeepAllReader(), &listener, 0) == nullptr) {
            return "no trigger reader";
        }
        DataWriterQos triggerQos;
        triggerQos.reliability.kind = RELIABLE_RELIABILITY_QOS;
        triggerQos.history.kind = KEEP_ALL_HISTORY_QOS;
        DataWriter* trigger =
            trio.Of(from).publisher->create_datawriter(trio.Of(from).trigger, triggerQos, nullptr, 0);
        if (trigger == nullptr || !trio.Matched(c.listenerAt)) {
            return "the participants never matched";
        }
        const std::vector<char> sample(1024, 'a');
        if (!WaitFor([&] { return writer->write(sample.data(), 1024, HANDLE_NIL) == RETCODE_OK; }, 10000)) {
            return "the relayed topic never matched";
        }
        int appAccepted = 1;
        std::atomic<int> triggersWritten{0};
        std::thread triggering([&] {
            for (int t = 0; t < kTriggers; ++t) {
                if (trigger->write("go", 2, HANDLE_NIL) == RETCODE_OK) {
                    triggersWritten.fetch_add(1);
                }
                // Spread over the application's writes.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        for (int i = 0; i < kAppWrites; ++i) {
            if (writer->write(sample.data(), 1024, HANDLE_NIL) == RETCODE_OK) {
                ++appAccepted;
            }
        }
        triggering.join();
        if (appAccepted != kAppWrites + 1) {
            return std::to_string(appAccepted) + " of the application's writes returned 0";
        }
        if (!WaitFor([&] { return listenerWrites.load() == kTriggers; }, 20000)) {
            return std::to_string(listenerWrites.load()) + " listener writes of " + std::to_string(kTriggers) + " (" +
                   std::to_string(triggersWritten.load()) + " triggers written)";
        }
        const int expected = appAccepted + listenerAccepted.load();
        if (!WaitFor([&] { return arrivals.m_Arrived.load() == expected; }, 20000)) {
            return std::to_string(arrivals.m_Arrived.load()) + " of " + std::to_string(expected) + " arrived";
        }
        trio.ExpectDeleted();
        return ::testing::Test::HasFailure() ? "deletion failed" : "";
    });
}

INSTANTIATE_TEST_SUITE_P(CallbackWrite, KeepAllWriteBesideAListener,
                         ::testing::Values(BesideCase{"ListenerOfTheWritersParticipant", Party::Relay},
                                           BesideCase{"ListenerOfTheReadersParticipant", Party::Reader}),
                         [](const ::testing::TestParamInfo<BesideCase>& info) { return std::string(info.param.name); });


// Counts the samples of a relayed series that arrive after a later one: the
// first four octets of each sample number it.
class OrderWatch : public DataReaderListener {
public:
    void on_data_available(DataReader* reader) override
    {
        std::vector<UserData> samples;
        reader->take(samples, sequence<SampleInfo>(), -1, 0, 0, 0);
        for (const UserData& sample : samples) {
            uint32_t number = 0;
            if (sample.length < 4) {
                continue;
            }
            std::memcpy(&number, sample.data, 4);
            if (number < m_Highest) {
                m_Overtaken.fetch_add(1);
            }
            m_Highest = std::max(m_Highest, number);
            m_Arrived.fetch_add(1);
            m_Last.store(number);
        }
        reader->return_loan(samples);
    }

    std::atomic<int> m_Arrived{0};
    std::atomic<int> m_Overtaken{0};
    std::atomic<uint32_t> m_Last{0};

private:
    uint32_t m_Highest = 0;
};

// Each trigger's delivery writes 20 numbered best-effort samples from the
// listener, while the relay's application thread keeps publishing on another
// writer and so holds the send lock often: the listener's writes that cannot
// go at once must not be overtaken by the ones after them.
class OrderedRelay : public DataReaderListener {
public:
    static constexpr uint32_t PER_TRIGGER = 20;

    void on_data_available(DataReader* reader) override
    {
        std::vector<UserData> samples;
        reader->take(samples, sequence<SampleInfo>(), -1, 0, 0, 0);
        const size_t triggers = samples.size();
        reader->return_loan(samples);
        std::vector<char> sample(64, 'o');
        for (size_t t = 0; t < triggers; ++t) {
            for (uint32_t i = 0; i < PER_TRIGGER; ++i) {
                ++m_Number;
                std::memcpy(sample.data(), &m_Number, 4);
                m_pWriter->write(sample.data(), static_cast<unsigned int>(sample.size()), HANDLE_NIL);
            }
        }
        m_Written.store(m_Number);
    }

    DataWriter* m_pWriter = nullptr;
    std::atomic<uint32_t> m_Written{0};

private:
    uint32_t m_Number = 0;
};

// On a lossless network, and with one datagram in ten lost (the trigger is
// reliable; what the relay sends best effort may be lost, never reordered).
class BestEffortRelay : public ::testing::TestWithParam<bool> {};

TEST_P(BestEffortRelay, WritesFromAListenerArriveInOrder)
{
    constexpr int kTriggers = 400;
    RelayPair pair;
    ASSERT_TRUE(pair.Created());
    const Side& source = pair.source;
    const Side& relay = pair.relay;

    OrderWatch watch;
    DataReaderQos readerQos;
    readerQos.history.kind = KEEP_ALL_HISTORY_QOS;
    readerQos.resource_limits.max_samples = -1;
    ASSERT_NE(source.subscriber->create_datareader(source.relayed, readerQos, &watch, 0), nullptr);
    OrderedRelay relaying;
    relaying.m_pWriter = relay.publisher->create_datawriter(relay.relayed, DATAWRITER_QOS_DEFAULT, nullptr, 0);
    ASSERT_NE(relaying.m_pWriter, nullptr);
    Topic* busyTopic = relay.participant->create_topic("Busy", "RelayType", TOPIC_QOS_DEFAULT, nullptr, 0);
    ASSERT_NE(busyTopic, nullptr);
    DataWriter* busy = relay.publisher->create_datawriter(busyTopic, DATAWRITER_QOS_DEFAULT, nullptr, 0);
    ASSERT_NE(busy, nullptr);
    ArrivalCounter busyArrivals;
    busyArrivals.m_Length = 1024;
    ASSERT_NE(source.subscriber->create_datareader(
                  source.participant->create_topic("Busy", "RelayType", TOPIC_QOS_DEFAULT, nullptr, 0), readerQos,
                  &busyArrivals, 0),
              nullptr);
    ASSERT_NE(relay.subscriber->create_datareader(relay.trigger, ReliableKeepAllReader(), &relaying, 0), nullptr);
    DataWriterQos triggerQos;
    triggerQos.reliability.kind = RELIABLE_RELIABILITY_QOS;
    triggerQos.history.kind = KEEP_ALL_HISTORY_QOS;
    DataWriter* trigger = source.publisher->create_datawriter(source.trigger, triggerQos, nullptr, 0);
    ASSERT_NE(trigger, nullptr);
    ASSERT_TRUE(pair.Matched()) << "the two participants never matched";
    ASSERT_TRUE(WaitFor([&] { return busy->write(std::vector<char>(1024).data(), 1024, HANDLE_NIL) == RETCODE_OK &&
                                     relaying.m_pWriter->write("m", 1, HANDLE_NIL) == RETCODE_OK; },
                        10000))
        << "the relayed and busy topics never matched";

    std::unique_ptr<DropRule> drops;
    if (GetParam()) {
        drops = std::make_unique<DropRule>(10);
        ASSERT_TRUE(drops->Installed()) << "nft (nftables) is needed for the lossy network";
    }
    std::atomic<bool> stop{false};
    std::thread publishing([&] {
        const std::vector<char> sample(1024, 'b');
        while (!stop.load()) {
            busy->write(sample.data(), static_cast<unsigned int>(sample.size()), HANDLE_NIL);
        }
    });
    for (int t = 0; t < kTriggers; ++t) {
        trigger->write("go", 2, HANDLE_NIL);
        // Triggers spread over a while, so that the listener's writes meet
        // the publishing thread's sends again and again.
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    const uint32_t expected = kTriggers * OrderedRelay::PER_TRIGGER;
    const bool allWritten = WaitFor([&] { return relaying.m_Written.load() == expected; }, 20000);
    stop.store(true);
    publishing.join();
    EXPECT_TRUE(allWritten) << relaying.m_Written.load() << " of " << expected << " relayed samples written";
    // Best effort may lose samples on the way; the last one ends the series.
    WaitFor([&] { return watch.m_Last.load() == expected; }, 5000);
    EXPECT_GT(watch.m_Arrived.load(), 0);
    EXPECT_EQ(0, watch.m_Overtaken.load()) << watch.m_Overtaken.load() << " of " << watch.m_Arrived.load()
                                           << " samples arrived after a later one";
    drops.reset();

    pair.ExpectDeleted();
}

INSTANTIATE_TEST_SUITE_P(CallbackWrite, BestEffortRelay, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Lossy" : "Lossless");
                         });

} // namespace
} // namespace corvane
