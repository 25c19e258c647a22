// Deletions in loops against everything that may still use what they delete:
// writers, readers, publishers, subscribers and participants created and
// deleted over and over while application threads and a listener write on
// the writers and several readers in other participants read them. CTest
// runs it through run_in_netns.sh --rate, loopback paced by tc tbf, so that
// sends take time: the send thread is still sending what a listener handed
// over when the writer's deletion comes. The sanitizer builds judge the
// memory and the locking; the test checks that every call returns as
// documented, that the writes and deliveries really happened, and that
// every thread ends within a bound once the loops stop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "dcps/DataReader.h"
#include "dcps/DataReaderListener.h"
#include "dcps/DataWriter.h"
#include "dcps/DomainParticipant.h"
#include "dcps/DomainParticipantFactory.h"
#include "dcps/Publisher.h"
#include "dcps/Subscriber.h"
#include "dcps/SubscriberImpl.h"
#include "dcps/Topic.h"
#include "support/WaitFor.h"

namespace corvane {
namespace {

using testing_support::WaitFor;

constexpr int32_t kDomain = 19;
// How long the loops run; then every thread ends within kEndBound.
constexpr auto kLoops = std::chrono::seconds(12);
constexpr auto kEndBound = std::chrono::seconds(90);
constexpr int kBoundMs = 20000;
constexpr uint32_t kSampleBytes = 2048;
const char* const kType = "StressType";
const char* const kReliableTopic = "StressReliable";
const char* const kBestEffortTopic = "StressBestEffort";
const char* const kDeadlineTopic = "StressDeadline";

DomainParticipant* CreateParticipant()
{
    DomainParticipantQos qos;
    qos.local_address = "127.0.0.1";
    DomainParticipant* participant = DomainParticipantFactory::get_instance()->create_participant(kDomain, qos, nullptr, 0);
    if (participant != nullptr) {
        participant->register_type(kType);
    }
    return participant;
}

Topic* TopicOf(DomainParticipant* participant, const char* name)
{
    return participant->create_topic(name, kType, TOPIC_QOS_DEFAULT, nullptr, 0);
}

DataWriterQos WriterQos(bool reliable)
{
    DataWriterQos qos;
    qos.reliability.kind = reliable ? RELIABLE_RELIABILITY_QOS : BEST_EFFORT_RELIABILITY_QOS;
    qos.history.kind = KEEP_LAST_HISTORY_QOS;
    qos.history.depth = 8;
    return qos;
}

DataReaderQos ReaderQos(bool reliable)
{
    DataReaderQos qos;
    qos.reliability.kind = reliable ? RELIABLE_RELIABILITY_QOS : BEST_EFFORT_RELIABILITY_QOS;
    qos.history.kind = KEEP_LAST_HISTORY_QOS;
    qos.history.depth = 32;
    return qos;
}

const std::string& Payload()
{
    static const std::string payload(kSampleBytes, 's');
    return payload;
}

// Whether a write was taken as documented: accepted, or (a volatile writer
// no reader is matched with yet) refused with 200.
bool WriteOne(DataWriter* writer)
{
    const ReturnCode_t written = writer->write(Payload().data(), static_cast<int32_t>(Payload().size()), HANDLE_NIL);
    return written == RETCODE_OK || written == READERPROXY_NOT_EXIST;
}

size_t TakeAll(DataReader* reader)
{
    std::vector<UserData> samples;
    reader->take(samples, sequence<SampleInfo>(), -1, 0, 0, 0);
    const size_t taken = samples.size();
    reader->return_loan(samples);
    return taken;
}

// The writers the writer loop makes and deletes, shared with the listener
// that writes on them: the listener only tries the mutex (a dispatch thread
// does not wait), and the loop empties the slot before it deletes them.
struct WriterSlot {
    std::mutex mutex;
    DataWriter* reliable = nullptr;
    DataWriter* bestEffort = nullptr;
};

// On the dispatch thread of the participant it reads in: takes what came
// and writes a few samples on each writer of the slot.
class EchoListener : public DataReaderListener {
public:
    static constexpr int kEchoes = 3;

    explicit EchoListener(WriterSlot& slot) : m_Slot(slot) {}

    void on_data_available(DataReader* reader) override
    {
        received += TakeAll(reader);
        std::unique_lock<std::mutex> lock(m_Slot.mutex, std::try_to_lock);
        if (!lock) {
            return;
        }
        for (int i = 0; i < kEchoes; ++i) {
            for (DataWriter* writer : {m_Slot.reliable, m_Slot.bestEffort}) {
                if (writer != nullptr) {
                    EXPECT_TRUE(WriteOne(writer));
                    ++written;
                }
            }
        }
    }

    std::atomic<uint64_t> received{0};
    std::atomic<uint64_t> written{0};

private:
    WriterSlot& m_Slot;
};

// A deadline callback that takes its time, as an application's may: it
// holds its timer thread until released (at most kBoundMs), and a deletion
// of its reader waits for it.
class SlowDeadlineListener : public DataReaderListener {
public:
    void on_requested_deadline_missed(DataReader*, const RequestedDeadlineMissedStatus&) override
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Called = true;
        m_Changed.notify_all();
        m_Changed.wait_for(lock, std::chrono::milliseconds(kBoundMs), [this] { return m_Released; });
    }

    void Release()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Released = true;
        m_Changed.notify_all();
    }

    bool WaitUntilCalled(int boundMs)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Changed.wait_for(lock, std::chrono::milliseconds(boundMs), [this] { return m_Called; });
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    bool m_Called = false;
    bool m_Released = false;
};

// Publishers with a reliable and a best-effort writer each, created,
// written on from this thread (and by the listener, through the slot) and
// deleted: most writers one by one, the last of each publisher with it.
void WriterLoop(DomainParticipant* participant, WriterSlot& slot, const std::atomic<bool>& stop,
                std::atomic<int>& rounds)
{
    Topic* reliableTopic = TopicOf(participant, kReliableTopic);
    Topic* bestEffortTopic = TopicOf(participant, kBestEffortTopic);
    ASSERT_TRUE(reliableTopic != nullptr && bestEffortTopic != nullptr);
    while (!stop.load()) {
        Publisher* publisher = participant->create_publisher(PUBLISHER_QOS_DEFAULT, nullptr, 0);
        ASSERT_NE(publisher, nullptr);
        for (int round = 0; round < 4 && !stop.load(); ++round) {
            DataWriter* reliable = publisher->create_datawriter(reliableTopic, WriterQos(true), nullptr, 0);
            DataWriter* bestEffort = publisher->create_datawriter(bestEffortTopic, WriterQos(false), nullptr, 0);
            ASSERT_TRUE(reliable != nullptr && bestEffort != nullptr);
            {
                std::lock_guard<std::mutex> lock(slot.mutex);
                slot.reliable = reliable;
                slot.bestEffort = bestEffort;
            }
            for (int i = 0; i < 5; ++i) {
                EXPECT_TRUE(WriteOne(reliable));
                EXPECT_TRUE(WriteOne(bestEffort));
            }
            {
                std::lock_guard<std::mutex> lock(slot.mutex);
                slot.reliable = nullptr;
                slot.bestEffort = nullptr;
            }
            if (round < 3) {
                EXPECT_EQ(publisher->delete_datawriter(reliable), RETCODE_OK);
                EXPECT_EQ(publisher->delete_datawriter(bestEffort), RETCODE_OK);
            }
        }
        EXPECT_EQ(participant->delete_publisher(publisher), RETCODE_OK);
        ++rounds;
    }
}

// Subscribers with several readers each, created, read and deleted: one
// reader by itself, the rest with their subscriber, or everything the
// participant holds at once (its topics too).
void ReaderLoop(DomainParticipant* participant, const std::atomic<bool>& stop, std::atomic<int>& rounds)
{
    for (int round = 0; !stop.load(); ++round) {
        Topic* reliableTopic = TopicOf(participant, kReliableTopic);
        Topic* bestEffortTopic = TopicOf(participant, kBestEffortTopic);
        ASSERT_TRUE(reliableTopic != nullptr && bestEffortTopic != nullptr);
        Subscriber* subscriber = participant->create_subscriber(SUBSCRIBER_QOS_DEFAULT, nullptr, 0);
        Subscriber* other = participant->create_subscriber(SUBSCRIBER_QOS_DEFAULT, nullptr, 0);
        ASSERT_TRUE(subscriber != nullptr && other != nullptr);
        DataReader* reliable = subscriber->create_datareader(reliableTopic, ReaderQos(true), nullptr, 0);
        DataReader* bestEffort = subscriber->create_datareader(bestEffortTopic, ReaderQos(false), nullptr, 0);
        DataReader* second = other->create_datareader(reliableTopic, ReaderQos(true), nullptr, 0);
        ASSERT_TRUE(reliable != nullptr && bestEffort != nullptr && second != nullptr);
        for (int i = 0; i < 20 && !stop.load(); ++i) {
            TakeAll(reliable);
            TakeAll(bestEffort);
            TakeAll(second);
        }
        EXPECT_EQ(subscriber->delete_datareader(bestEffort), RETCODE_OK);
        if (round % 2 == 0) {
            EXPECT_EQ(participant->delete_subscriber(subscriber), RETCODE_OK);
            EXPECT_EQ(participant->delete_subscriber(other), RETCODE_OK);
        } else {
            EXPECT_EQ(participant->delete_contained_entities(), RETCODE_OK);
        }
        ++rounds;
    }
}

// Participants that write to the readers of the others and read their
// writers, deleted while another thread deletes one of their subscribers,
// whose deletion waits for a slow deadline callback.
void ParticipantLoop(const std::atomic<bool>& stop, std::atomic<int>& rounds)
{
    while (!stop.load()) {
        SlowDeadlineListener deadline;
        DomainParticipant* participant = CreateParticipant();
        ASSERT_NE(participant, nullptr);
        Topic* reliableTopic = TopicOf(participant, kReliableTopic);
        Topic* deadlineTopic = TopicOf(participant, kDeadlineTopic);
        Subscriber* subscriber = participant->create_subscriber(SUBSCRIBER_QOS_DEFAULT, nullptr, 0);
        Publisher* publisher = participant->create_publisher(PUBLISHER_QOS_DEFAULT, nullptr, 0);
        ASSERT_TRUE(reliableTopic != nullptr && deadlineTopic != nullptr && subscriber != nullptr &&
                    publisher != nullptr);
        ASSERT_NE(subscriber->create_datareader(reliableTopic, ReaderQos(true), nullptr, 0), nullptr);
        DataReaderQos deadlineQos = ReaderQos(true);
        deadlineQos.deadline.period = Time_t{0, 100000000};
        ASSERT_NE(subscriber->create_datareader(deadlineTopic, deadlineQos, &deadline, 0), nullptr);
        DataWriter* writer = publisher->create_datawriter(reliableTopic, WriterQos(true), nullptr, 0);
        ASSERT_NE(writer, nullptr);
        for (int i = 0; i < 20; ++i) {
            EXPECT_TRUE(WriteOne(writer));
        }
        ASSERT_TRUE(deadline.WaitUntilCalled(kBoundMs));

        // The subscriber's deletion waits for the held callback; the
        // participant's deletion comes meanwhile, and the callback is let go
        // a moment later.
        OperationGate& gate = subscriber->getImpl()->Endpoints().Gate();
        std::future<ReturnCode_t> subscriberDeleted = std::async(
            std::launch::async, [participant, subscriber]() mutable { return participant->delete_subscriber(subscriber); });
        EXPECT_TRUE(WaitFor([&] { return gate.IsClosed(); }, kBoundMs));
        std::future<ReturnCode_t> participantDeleted = std::async(std::launch::async, [participant]() mutable {
            return DomainParticipantFactory::get_instance()->delete_participant(participant);
        });
        participantDeleted.wait_for(std::chrono::milliseconds(100));
        deadline.Release();
        ASSERT_EQ(subscriberDeleted.wait_for(std::chrono::milliseconds(kBoundMs)), std::future_status::ready);
        ASSERT_EQ(participantDeleted.wait_for(std::chrono::milliseconds(kBoundMs)), std::future_status::ready);
        EXPECT_EQ(subscriberDeleted.get(), RETCODE_OK);
        EXPECT_EQ(participantDeleted.get(), RETCODE_OK);
        ++rounds;
    }
}

TEST(DeletionStress, DeletionsInLoopsAgainstWritesAndReads)
{
    DomainParticipant* writing = CreateParticipant();
    DomainParticipant* echoing = CreateParticipant();
    DomainParticipant* reading = CreateParticipant();
    ASSERT_TRUE(writing != nullptr && echoing != nullptr && reading != nullptr);

    // The echoing participant's reader hears the writer loop's writers and
    // writes on them from its dispatch thread.
    WriterSlot slot;
    EchoListener echo(slot);
    Subscriber* echoSubscriber = echoing->create_subscriber(SUBSCRIBER_QOS_DEFAULT, nullptr, 0);
    ASSERT_NE(echoSubscriber, nullptr);
    Topic* echoTopic = TopicOf(echoing, kReliableTopic);
    Topic* echoBestEffortTopic = TopicOf(echoing, kBestEffortTopic);
    ASSERT_TRUE(echoTopic != nullptr && echoBestEffortTopic != nullptr);
    ASSERT_NE(echoSubscriber->create_datareader(echoTopic, ReaderQos(true), &echo, 0), nullptr);
    DataReader* bestEffortReader = echoSubscriber->create_datareader(echoBestEffortTopic, ReaderQos(false), nullptr, 0);
    ASSERT_NE(bestEffortReader, nullptr);

    std::atomic<bool> stop{false};
    std::atomic<int> writerRounds{0};
    std::atomic<int> readerRounds{0};
    std::atomic<int> participantRounds{0};
    std::vector<std::future<void>> loops;
    loops.push_back(std::async(std::launch::async, [&] { WriterLoop(writing, slot, stop, writerRounds); }));
    loops.push_back(std::async(std::launch::async, [&] { ReaderLoop(reading, stop, readerRounds); }));
    loops.push_back(std::async(std::launch::async, [&] { ParticipantLoop(stop, participantRounds); }));
    // The loops stop early when one of them failed.
    const auto end = std::chrono::steady_clock::now() + kLoops;
    while (std::chrono::steady_clock::now() < end && !::testing::Test::HasFailure()) {
        if (loops.front().wait_for(std::chrono::milliseconds(100)) == std::future_status::ready) {
            break;
        }
    }
    stop.store(true);
    for (std::future<void>& loop : loops) {
        if (loop.wait_for(kEndBound) != std::future_status::ready) {
            // A thread that never ends cannot be joined; a deadlock ends the
            // process.
            ADD_FAILURE() << "a loop did not end within " << kEndBound.count() << " s of the stop";
            std::fflush(stdout);
            std::abort();
        }
    }
    TakeAll(bestEffortReader);
    std::printf("deletion stress: %d publisher rounds, %d subscriber rounds, %d participant rounds, %llu listener "
                "writes\n",
                writerRounds.load(), readerRounds.load(), participantRounds.load(),
                static_cast<unsigned long long>(echo.written.load()));
    EXPECT_GT(participantRounds.load(), 0);
    EXPECT_GT(echo.received.load(), 0u) << "the writer loop's samples reached the echoing reader";
    EXPECT_GT(echo.written.load(), 0u) << "the listener wrote on the writer loop's writers";

    for (DomainParticipant* participant : {writing, echoing, reading}) {
        EXPECT_EQ(DomainParticipantFactory::get_instance()->delete_participant(participant), RETCODE_OK);
    }
}

} // namespace
} // namespace corvane
