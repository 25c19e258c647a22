// A participant's writer and reader of one topic find each other through the
// participant's own discovery, and samples of every size travel between
// them: the whole path from write to take. Runs only in the private network
// namespace.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "dcps/Corvane.h"

namespace corvane {
namespace {

// Passed as the participant's listener. The count is atomic because the callback runs on another
// thread than the one polling it.
class MatchCounter : public DomainParticipantListener {
public:
    void on_publication_matched(DataWriter*, const PublicationMatchedStatus&) override { m_Matched.fetch_add(1); }

    std::atomic<int> m_Matched{0};
};

// Counts callbacks, not samples; the test waits for one per written sample.
class ArrivalCounter : public DataReaderListener {
public:
    void on_data_available(DataReader*) override { m_Arrived.fetch_add(1); }

    std::atomic<int> m_Arrived{0};
};

// Takes every sample as it arrives, on the dispatch thread.
class Taker : public DataReaderListener {
public:
    // Takes what the reader holds and returns the loan before the callback ends, so the reader's
    // history never fills up.
    void on_data_available(DataReader* reader) override
    {
        std::vector<UserData> samples;
        reader->take(samples, sequence<SampleInfo>(), -1, 0, 0, 0);
        m_Taken.fetch_add(static_cast<int>(samples.size()));
        reader->return_loan(samples);
    }

    std::atomic<int> m_Taken{0};
};

// Polls every 5 ms until the predicate holds, and returns false once the bound has passed. The
// predicate is tried before the first sleep, so an already true condition returns at once.
template <class Predicate>
bool WaitFor(Predicate predicate, std::chrono::milliseconds bound)
{
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A CDR sample {long index; string text}.
std::vector<char> Encode(int32_t index, const char* text)
{
    // Zeroed 256 bytes are enough for one long and a short string. The result is trimmed to the
    // bytes the CDR actually wrote.
    unsigned char buffer[256] = {};
    CDR cdr(buffer, sizeof(buffer));
    EXPECT_EQ(cdr.PutLong(index), 1);
    EXPECT_EQ(cdr.PutString(text), 1);
    return std::vector<char>(buffer, buffer + cdr.GetContentLen());
}

bool Decode(const UserData& sample, int32_t& index, std::string& text)
{
    // The bytes are copied into a mutable buffer for the CDR. Setting the content length to the
    // full size bounds the reads by the sample.
    std::vector<unsigned char> bytes(sample.data, sample.data + sample.length);
    CDR cdr(bytes.data(), static_cast<unsigned int>(bytes.size()));
    cdr.SetContentLen(bytes.size());
    char* decoded = nullptr;
    if (cdr.GetLong(index) != 1 || cdr.GetString(decoded) != 1) {
        return false;
    }
    text = decoded;
    // GetString allocated the text, so it is freed here with delete[].
    delete[] decoded;
    return true;
}

DomainParticipant* CreateParticipant(DomainParticipantListener* listener)
{
    DomainParticipantQos qos;
    qos.local_address = "127.0.0.1";
    return DomainParticipantFactory::get_instance()->create_participant(0, qos, listener, 0);
}

TEST(HelloExchange, SamplesOfEverySizeReachTheReaderInOrder)
{
    MatchCounter matches;
    DomainParticipant* participant = CreateParticipant(&matches);
    ASSERT_NE(participant, nullptr);
    ASSERT_EQ(participant->register_type("HelloType"), RETCODE_OK);
    Topic* topic = participant->create_topic("Hello", "HelloType", TOPIC_QOS_DEFAULT, nullptr, 0);
    Publisher* publisher = participant->create_publisher(PUBLISHER_QOS_DEFAULT, nullptr, 0);
    Subscriber* subscriber = participant->create_subscriber(SUBSCRIBER_QOS_DEFAULT, nullptr, 0);
    ASSERT_TRUE(topic != nullptr && publisher != nullptr && subscriber != nullptr);

    // A reliable reader with keep-all history and unlimited samples, so none of the eleven samples
    // is dropped.
    DataReaderQos readerQos;
    readerQos.reliability.kind = RELIABLE_RELIABILITY_QOS;
    readerQos.history.kind = KEEP_ALL_HISTORY_QOS;
    readerQos.resource_limits.max_samples = -1;
    ArrivalCounter arrivals;
    DataReader* reader = subscriber->create_datareader(topic, readerQos, &arrivals, 0);
    DataWriterQos writerQos;
    writerQos.reliability.kind = RELIABLE_RELIABILITY_QOS;
    writerQos.history.kind = KEEP_LAST_HISTORY_QOS;
    // A depth of 100 keeps all eleven samples on the writer.
    writerQos.history.depth = 100;
    DataWriter* writer = publisher->create_datawriter(topic, writerQos, nullptr, 0);
    ASSERT_TRUE(reader != nullptr && writer != nullptr);
    // Writing starts only after the match, so the reader is known when the first sample goes out.
    ASSERT_TRUE(WaitFor([&] { return matches.m_Matched.load() > 0; }, std::chrono::seconds(5)))
        << "the writer never matched its participant's reader";

    constexpr int kSmall = 10;
    for (int32_t i = 0; i < kSmall; ++i) {
        const std::vector<char> sample = Encode(i, "Hello World");
        EXPECT_EQ(writer->write(sample.data(), static_cast<unsigned int>(sample.size()), HANDLE_NIL), RETCODE_OK);
    }
    // Beyond one datagram: sent as a series of fragments.
    std::vector<char> large(100 * 1024);
    for (size_t i = 0; i < large.size(); ++i) {
        // The pattern varies with both i and i / 251, so misplaced fragments show up in the
        // memcmp. For example, at i = 251 the value is 1758, stored as 222.
        large[i] = static_cast<char>(i * 7 + i / 251);
    }
    EXPECT_EQ(writer->write(large.data(), static_cast<unsigned int>(large.size()), HANDLE_NIL), RETCODE_OK);

    ASSERT_TRUE(WaitFor([&] { return arrivals.m_Arrived.load() >= kSmall + 1; }, std::chrono::seconds(10)))
        << arrivals.m_Arrived.load() << " samples arrived";
    std::vector<UserData> samples;
    EXPECT_EQ(reader->take(samples, sequence<SampleInfo>(), -1, 0, 0, 0), RETCODE_OK);
    ASSERT_EQ(samples.size(), static_cast<size_t>(kSmall + 1));
    for (int32_t i = 0; i < kSmall; ++i) {
        int32_t index = -1;
        std::string text;
        ASSERT_TRUE(Decode(samples[static_cast<size_t>(i)], index, text)) << "sample " << i;
        EXPECT_EQ(index, i);
        EXPECT_EQ(text, "Hello World");
    }
    ASSERT_EQ(samples.back().length, static_cast<int32_t>(large.size()));
    EXPECT_EQ(std::memcmp(samples.back().data, large.data(), large.size()), 0);
    // Returning the loan empties the vector.
    EXPECT_EQ(reader->return_loan(samples), RETCODE_OK);
    EXPECT_TRUE(samples.empty());

    EXPECT_EQ(DomainParticipantFactory::get_instance()->delete_participant(participant), RETCODE_OK);
}

// Readers are deleted while the dispatch thread delivers to them, and the
// writer while acknowledgements and heartbeats for it are handled: each
// deletion waits for what is under way, and nothing of a deleted endpoint is
// used afterwards (address and thread sanitizers).
TEST(HelloExchange, ReadersAndWritersGoWhileSamplesFlow)
{
    DomainParticipant* participant = CreateParticipant(nullptr);
    ASSERT_NE(participant, nullptr);
    ASSERT_EQ(participant->register_type("HelloType"), RETCODE_OK);
    Topic* topic = participant->create_topic("Flow", "HelloType", TOPIC_QOS_DEFAULT, nullptr, 0);
    Publisher* publisher = participant->create_publisher(PUBLISHER_QOS_DEFAULT, nullptr, 0);
    Subscriber* subscriber = participant->create_subscriber(SUBSCRIBER_QOS_DEFAULT, nullptr, 0);
    ASSERT_TRUE(topic != nullptr && publisher != nullptr && subscriber != nullptr);
    DataWriterQos writerQos;
    writerQos.reliability.kind = RELIABLE_RELIABILITY_QOS;
    writerQos.history.depth = 50;
    DataWriter* writer = publisher->create_datawriter(topic, writerQos, nullptr, 0);
    ASSERT_NE(writer, nullptr);
    DataReaderQos readerQos;
    readerQos.reliability.kind = RELIABLE_RELIABILITY_QOS;
    readerQos.history.depth = 10;

    std::atomic<bool> sending{true};
    // Writes every millisecond until stopped. Return codes are ignored because the writes overlap
    // the reader deletions.
    std::thread sender([&] {
        const std::vector<char> sample(200, 's');
        while (sending.load()) {
            writer->write(sample.data(), static_cast<unsigned int>(sample.size()), HANDLE_NIL);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    for (int round = 0; round < 3; ++round) {
        // Declared before the reader, so the listener outlives the deletion of the reader that
        // calls it.
        Taker taker;
        DataReader* reader = subscriber->create_datareader(topic, readerQos, &taker, 0);
        ASSERT_NE(reader, nullptr);
        EXPECT_TRUE(WaitFor([&] { return taker.m_Taken.load() >= 20; }, std::chrono::seconds(10)))
            << "round " << round << ": " << taker.m_Taken.load() << " samples";
        // The reader is deleted while the sender is still writing.
        EXPECT_EQ(subscriber->delete_datareader(reader), RETCODE_OK);
    }
    sending.store(false);
    sender.join();

    Taker taker;
    DataReader* reader = subscriber->create_datareader(topic, readerQos, &taker, 0);
    ASSERT_NE(reader, nullptr);
    const std::vector<char> sample(200, 'w');
    ASSERT_TRUE(WaitFor(
        [&] {
            // Each poll writes again, so samples keep coming until the new reader has taken one.
            writer->write(sample.data(), static_cast<unsigned int>(sample.size()), HANDLE_NIL);
            return taker.m_Taken.load() > 0;
        },
        std::chrono::seconds(10)));
    // A burst just before the writer's deletion leaves acknowledgements and heartbeats for it
    // still being handled.
    for (int i = 0; i < 100; ++i) {
        writer->write(sample.data(), static_cast<unsigned int>(sample.size()), HANDLE_NIL);
    }
    EXPECT_EQ(publisher->delete_datawriter(writer), RETCODE_OK);
    EXPECT_EQ(DomainParticipantFactory::get_instance()->delete_participant(participant), RETCODE_OK);
}

} // namespace
} // namespace corvane
