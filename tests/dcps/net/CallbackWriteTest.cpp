// Writes made from a listener callback, on the participant's dispatch thread,
// which is also the thread that takes the acknowledgements in. Real
// participants: these tests run only in the private network namespace.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include "dcps/DataReader.h"
#include "dcps/DataReaderListener.h"
#include "dcps/DataWriter.h"
#include "dcps/DomainParticipant.h"
#include "dcps/DomainParticipantFactory.h"
#include "dcps/DomainParticipantListener.h"
#include "dcps/Publisher.h"
#include "dcps/Subscriber.h"
#include "dcps/Topic.h"
#include "support/WaitFor.h"

namespace corvane {
namespace {

using testing_support::WaitFor;

constexpr int32_t kDomain = 14;

class MatchCounter : public DomainParticipantListener {
public:
    void on_publication_matched(DataWriter*, const PublicationMatchedStatus&) override { m_Matched.fetch_add(1); }

    std::atomic<int> m_Matched{0};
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

// Writes `count` samples of `length` octets from its first delivery, and
// records what each write returned and the longest one took.
class Relay : public DataReaderListener {
public:
    void on_data_available(DataReader* reader) override
    {
        std::vector<UserData> samples;
        reader->take(samples, sequence<SampleInfo>(), -1, 0, 0, 0);
        reader->return_loan(samples);
        if (m_Relayed.exchange(true)) {
            return;
        }
        const std::vector<char> sample(m_Length, 'r');
        for (int i = 0; i < m_Count; ++i) {
            const auto start = std::chrono::steady_clock::now();
            const ReturnCode_t written = m_Writer->write(sample.data(), static_cast<unsigned int>(sample.size()),
                                                         HANDLE_NIL);
            const auto took = std::chrono::steady_clock::now() - start;
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Results.push_back(written);
            m_Longest = std::max(m_Longest, took);
        }
        m_Done.store(true);
    }

    DataWriter* m_Writer = nullptr;
    size_t m_Length = 0;
    int m_Count = 0;
    std::atomic<bool> m_Relayed{false};
    std::atomic<bool> m_Done{false};
    std::mutex m_Mutex;
    std::vector<ReturnCode_t> m_Results;
    std::chrono::steady_clock::duration m_Longest{0};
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

// A reader's on_data_available relays 8 samples of 1 MiB through a reliable
// keep-all writer of depth 100 to a peer: no write holds the dispatch thread
// (which alone could take the peer's acknowledgements in) for long, and every
// sample arrives.
TEST(CallbackWrite, AKeepAllRelayFromOnDataAvailableNeverWaitsForItsOwnDispatchThread)
{
    constexpr int kCount = 8;
    constexpr size_t kLength = 1024 * 1024;
    MatchCounter sourceMatches;
    MatchCounter relayMatches;
    const Side source = CreateSide(&sourceMatches);
    const Side relay = CreateSide(&relayMatches);
    ASSERT_TRUE(source.participant != nullptr && relay.participant != nullptr);

    ArrivalCounter arrivals;
    arrivals.m_Length = kLength;
    ASSERT_NE(source.subscriber->create_datareader(source.relayed, ReliableKeepAllReader(), &arrivals, 0), nullptr);
    DataWriterQos relayQos;
    relayQos.reliability.kind = RELIABLE_RELIABILITY_QOS;
    relayQos.history.kind = KEEP_ALL_HISTORY_QOS;
    relayQos.history.depth = 100;
    Relay relaying;
    relaying.m_Length = kLength;
    relaying.m_Count = kCount;
    relaying.m_Writer = relay.publisher->create_datawriter(relay.relayed, relayQos, nullptr, 0);
    ASSERT_NE(relaying.m_Writer, nullptr);
    ASSERT_NE(relay.subscriber->create_datareader(relay.trigger, ReliableKeepAllReader(), &relaying, 0), nullptr);
    DataWriterQos triggerQos;
    triggerQos.reliability.kind = RELIABLE_RELIABILITY_QOS;
    DataWriter* trigger = source.publisher->create_datawriter(source.trigger, triggerQos, nullptr, 0);
    ASSERT_NE(trigger, nullptr);
    ASSERT_TRUE(WaitFor([&] { return sourceMatches.m_Matched.load() > 0 && relayMatches.m_Matched.load() > 0; },
                        10000))
        << "the two participants never matched";

    ASSERT_EQ(trigger->write("go", 2, HANDLE_NIL), RETCODE_OK);
    EXPECT_TRUE(WaitFor([&] { return relaying.m_Done.load(); }, 30000)) << "the relay's writes did not end";
    EXPECT_TRUE(WaitFor([&] { return arrivals.m_Arrived.load() == kCount; }, 30000))
        << arrivals.m_Arrived.load() << " of " << kCount << " samples arrived";
    {
        std::lock_guard<std::mutex> lock(relaying.m_Mutex);
        EXPECT_EQ(relaying.m_Results, std::vector<ReturnCode_t>(kCount, RETCODE_OK));
        EXPECT_LT(relaying.m_Longest, std::chrono::seconds(5));
    }

    DomainParticipant* sourceParticipant = source.participant;
    DomainParticipant* relayParticipant = relay.participant;
    EXPECT_EQ(DomainParticipantFactory::get_instance()->delete_participant(relayParticipant), RETCODE_OK);
    EXPECT_EQ(DomainParticipantFactory::get_instance()->delete_participant(sourceParticipant), RETCODE_OK);
}

} // namespace
} // namespace corvane
