// Deletions that meet operations still running on other threads: a write
// waiting inside its writer, a callback of one participant deleting what
// another participant's callback holds. Real participants: these tests run
// only in the private network namespace (and under the address sanitizer in
// the sanitizer build, which is what makes a use after free fail them).
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dcps/DataReader.h"
#include "dcps/CallbackScope.h"
#include "dcps/DataReaderImpl.h"
#include "dcps/DataReaderListener.h"
#include "dcps/DataWriter.h"
#include "dcps/DataWriterImpl.h"
#include "dcps/DataWriterListener.h"
#include "dcps/DomainParticipant.h"
#include "dcps/DomainParticipantFactory.h"
#include "dcps/DomainParticipantImpl.h"
#include "dcps/Publisher.h"
#include "dcps/Subscriber.h"
#include "dcps/SubscriberImpl.h"
#include "dcps/Topic.h"
#include "rtps/HistoryCache.h"
#include "rtps/Participant.h"
#include "rtps/ReaderProxy.h"
#include "rtps/StatefulWriter.h"
#include "support/AwaitSleep.h"
#include "support/ChildScenario.h"
#include "support/Rendezvous.h"
#include "support/WaitFor.h"

namespace corvane {
namespace {

using testing_support::ExpectScenarioInChild;
using testing_support::Rendezvous;
using testing_support::WaitFor;

constexpr int32_t kDomain = 13;
// Generous: what is bounded here ends within milliseconds.
constexpr auto kPrompt = std::chrono::seconds(10);

DomainParticipant* CreateParticipant(int32_t domain)
{
    DomainParticipantQos qos;
    qos.local_address = "127.0.0.1";
    return DomainParticipantFactory::get_instance()->create_participant(domain, qos, nullptr, 0);
}

// A reader somewhere that never acknowledges anything: its locator is a
// loopback port nobody listens on.
std::shared_ptr<ReaderProxy> SilentReader()
{
    GUID_t guid;
    guid.prefix.value[0] = 0x0C;
    guid.entityId = EntityId_t{{0x00, 0x09, 0x01}, 0x04};
    Locator_t locator;
    locator.kind = LOCATOR_KIND_UDPv4;
    locator.port = 17998;
    locator.address[12] = 127;
    locator.address[15] = 1;
    auto proxy = std::make_shared<ReaderProxy>(guid, std::list<Locator_t>{locator}, std::list<Locator_t>{}, true);
    proxy->setTopicInfo(0, "Blocked");
    return proxy;
}

// A participant with a reliable keep-all writer limited to one sample,
// matched with a reader that never acknowledges: its second write waits
// inside the writer.
struct BlockedWriter {
    DomainParticipant* participant = nullptr;
    Publisher* publisher = nullptr;
    DataWriter* writer = nullptr;

    void Create()
    {
        participant = CreateParticipant(kDomain);
        ASSERT_NE(participant, nullptr);
        ASSERT_EQ(participant->register_type("BlockedType"), RETCODE_OK);
        Topic* topic = participant->create_topic("Blocked", "BlockedType", TOPIC_QOS_DEFAULT, nullptr, 0);
        publisher = participant->create_publisher(PUBLISHER_QOS_DEFAULT, nullptr, 0);
        ASSERT_TRUE(topic != nullptr && publisher != nullptr);
        DataWriterQos qos;
        qos.reliability.kind = RELIABLE_RELIABILITY_QOS;
        qos.history.kind = KEEP_ALL_HISTORY_QOS;
        qos.history.depth = 1;
        qos.resource_limits.max_samples = 1;
        writer = publisher->create_datawriter(topic, qos, nullptr, 0);
        ASSERT_NE(writer, nullptr);
        // Matched as discovery matches: with the writer checked out.
        Participant* engine = participant->getImpl()->GetRTPSParticipant();
        Endpoint* endpoint = engine->takeEndpoint(writer->getGuid().entityId);
        ASSERT_NE(endpoint, nullptr);
        static_cast<StatefulWriter*>(endpoint)->matched_reader_add(SilentReader());
        engine->returnEndpoint(endpoint);
        ASSERT_EQ(writer->write("first", 5, HANDLE_NIL), RETCODE_OK);
    }
};

// The application deletes a writer, or what holds it, while another thread's
// write waits inside it for an acknowledgement that never comes: the write
// returns RETCODE_ERROR at once, the deletion succeeds, and nothing of the
// writer is touched after it is freed.
TEST(DeletionInProgress, AWriteWaitingInsideADeletedWriterReturnsAnError)
{
    const struct {
        const char* what;
        std::function<ReturnCode_t(BlockedWriter&)> remove;
    } cases[] = {
        {"delete_datawriter", [](BlockedWriter& b) { return b.publisher->delete_datawriter(b.writer); }},
        {"delete_publisher", [](BlockedWriter& b) { return b.participant->delete_publisher(b.publisher); }},
        {"delete_contained_entities", [](BlockedWriter& b) { return b.participant->delete_contained_entities(); }},
        {"delete_participant",
         [](BlockedWriter& b) {
             const ReturnCode_t deleted = DomainParticipantFactory::get_instance()->delete_participant(b.participant);
             b.participant = nullptr;
             return deleted;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BlockedWriter blocked;
        blocked.Create();
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
        std::atomic<pid_t> writer{0};
        std::packaged_task<ReturnCode_t()> second([&] {
            writer = gettid();
            return blocked.writer->write("second", 6, HANDLE_NIL);
        });
        std::future<ReturnCode_t> written = second.get_future();
        std::thread writing(std::move(second));
        while (writer.load() == 0) {
            std::this_thread::yield();
        }
        // The write waits inside the writer for an acknowledgement.
        ASSERT_TRUE(testing_support::AwaitSleep(writer.load()));

        EXPECT_EQ(c.remove(blocked), RETCODE_OK);
        if (written.wait_for(kPrompt) != std::future_status::ready) {
            writing.detach();
            FAIL() << "the write still waits inside the deleted writer";
        }
        writing.join();
        EXPECT_EQ(written.get(), RETCODE_ERROR);
        if (blocked.participant != nullptr) {
            EXPECT_EQ(DomainParticipantFactory::get_instance()->delete_participant(blocked.participant), RETCODE_OK);
        }
    }
}

// Holds the thread that calls Hold until released.
class Holder {
public:
    void Hold()
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Holding = true;
        m_Changed.notify_all();
        m_Changed.wait(lock, [this] { return m_Released; });
    }

    bool WaitUntilHolding(std::chrono::milliseconds bound)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Changed.wait_for(lock, bound, [this] { return m_Holding; });
    }

    void Release()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Released = true;
        m_Changed.notify_all();
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    bool m_Holding = false;
    bool m_Released = false;
};

// Holds the dispatch thread in on_data_available until released.
class HoldingListener : public DataReaderListener, public Holder {
public:
    void on_data_available(DataReader*) override { Hold(); }
};

// Holds the reader's deadline timer in on_requested_deadline_missed until
// released; a deletion of the reader waits for it.
class HoldingDeadlineListener : public DataReaderListener, public Holder {
public:
    void on_requested_deadline_missed(DataReader*, const RequestedDeadlineMissedStatus&) override { Hold(); }
};

// A participant whose reader holds kHeldSamples samples of kHeldBytes each,
// from a writer of the same participant, and whose deadline listener holds
// its timer once the samples stopped coming.
struct FilledReader {
    static constexpr int kHeldSamples = 256;
    static constexpr unsigned kHeldBytes = 32 * 1024;

    DomainParticipant* participant = nullptr;
    Subscriber* subscriber = nullptr;
    DataReader* reader = nullptr;
    HoldingDeadlineListener deadline;

    // A case that failed half way leaves the deadline timer held and the
    // participant behind; the process could not end.
    ~FilledReader()
    {
        deadline.Release();
        if (participant != nullptr) {
            participant->delete_contained_entities();
            DomainParticipantFactory::get_instance()->delete_participant(participant);
        }
    }

    void Create()
    {
        participant = CreateParticipant(kDomain);
        ASSERT_NE(participant, nullptr);
        ASSERT_EQ(participant->register_type("FilledType"), RETCODE_OK);
        Topic* topic = participant->create_topic("Filled", "FilledType", TOPIC_QOS_DEFAULT, nullptr, 0);
        Publisher* publisher = participant->create_publisher(PUBLISHER_QOS_DEFAULT, nullptr, 0);
        subscriber = participant->create_subscriber(SUBSCRIBER_QOS_DEFAULT, nullptr, 0);
        ASSERT_TRUE(topic != nullptr && publisher != nullptr && subscriber != nullptr);
        DataReaderQos readerQos;
        readerQos.reliability.kind = RELIABLE_RELIABILITY_QOS;
        readerQos.history.kind = KEEP_LAST_HISTORY_QOS;
        readerQos.history.depth = kHeldSamples;
        readerQos.deadline.period = Time_t{0, 100000000};
        reader = subscriber->create_datareader(topic, readerQos, &deadline, 0);
        DataWriterQos writerQos;
        writerQos.reliability.kind = RELIABLE_RELIABILITY_QOS;
        writerQos.durability.kind = TRANSIENT_LOCAL_DURABILITY_QOS;
        writerQos.history.kind = KEEP_LAST_HISTORY_QOS;
        writerQos.history.depth = kHeldSamples;
        DataWriter* writer = publisher->create_datawriter(topic, writerQos, nullptr, 0);
        ASSERT_TRUE(reader != nullptr && writer != nullptr);
        const std::string payload(kHeldBytes, 'r');
        for (int i = 0; i < kHeldSamples; ++i) {
            ASSERT_EQ(writer->write(payload.data(), kHeldBytes, HANDLE_NIL), RETCODE_OK);
        }
        HistoryCache* history = reader->getImpl()->GetHistoryCache();
        ASSERT_TRUE(WaitFor([&] { return history->GetChangeCount() == kHeldSamples; }, 20000))
            << history->GetChangeCount() << " of " << kHeldSamples << " samples arrived";
    }
};

// The application deletes a reader, or what holds it, while another thread
// reads or takes from it over and over: once the deletion began, the reading
// thread's next call is refused with RETCODE_ERROR, and the reader is freed
// only after the call under way returned. The deletion waits for the reader's
// deadline callback, which the test holds until the refusal came: the reader
// cannot be freed under a call that the reading thread made before it heard
// of the deletion.
TEST(DeletionInProgress, ReadsAndTakesOfAReaderBeingDeletedAreRefused)
{
    // On the implementation, whose results the application's DataReader
    // does not pass on.
    using Operation = std::function<ReturnCode_t(DataReaderImpl*)>;
    const Operation read = [](DataReaderImpl* reader) {
        std::vector<UserData> samples;
        const ReturnCode_t result = reader->read(samples, sequence<SampleInfo>(), -1, 0, 0, 0);
        reader->ReturnLoan(samples);
        return result;
    };
    const Operation take = [](DataReaderImpl* reader) {
        std::vector<UserData> samples;
        const ReturnCode_t result = reader->take(samples, sequence<SampleInfo>(), -1, 0, 0, 0);
        reader->ReturnLoan(samples);
        return result;
    };
    const Operation takeNext = [](DataReaderImpl* reader) {
        UserData sample;
        SampleInfo info;
        return reader->take_next_sample(sample, info);
    };
    using Removal = std::function<ReturnCode_t(FilledReader&)>;
    const Removal deleteReader = [](FilledReader& f) { return f.subscriber->delete_datareader(f.reader); };
    const Removal deleteSubscriber = [](FilledReader& f) { return f.participant->delete_subscriber(f.subscriber); };
    const Removal deleteContained = [](FilledReader& f) { return f.participant->delete_contained_entities(); };
    const Removal deleteParticipant = [](FilledReader& f) {
        const ReturnCode_t deleted = DomainParticipantFactory::get_instance()->delete_participant(f.participant);
        f.participant = nullptr;
        return deleted;
    };
    const struct {
        const char* what;
        const Operation& operation;
        const Removal& remove;
    } cases[] = {
        {"read, delete_datareader", read, deleteReader},
        {"read, delete_subscriber", read, deleteSubscriber},
        {"read, delete_contained_entities", read, deleteContained},
        {"read, delete_participant", read, deleteParticipant},
        {"take, delete_subscriber", take, deleteSubscriber},
        {"take_next_sample, delete_datareader", takeNext, deleteReader},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FilledReader filled;
        filled.Create();
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
        DataReaderImpl* impl = filled.reader->getImpl();
        std::atomic<bool> stop{false};
        std::promise<void> firstDone;
        std::packaged_task<ReturnCode_t()> reading([&] {
            ReturnCode_t result = c.operation(impl);
            firstDone.set_value();
            while (result != RETCODE_ERROR && !stop.load()) {
                result = c.operation(impl);
            }
            return result;
        });
        std::future<ReturnCode_t> refused = reading.get_future();
        std::thread readingThread(std::move(reading));
        ASSERT_EQ(firstDone.get_future().wait_for(kPrompt), std::future_status::ready);
        ASSERT_TRUE(filled.deadline.WaitUntilHolding(kPrompt));

        std::packaged_task<ReturnCode_t()> removal([&] { return c.remove(filled); });
        std::future<ReturnCode_t> removed = removal.get_future();
        std::thread removing(std::move(removal));
        const bool stopped = refused.wait_for(kPrompt) == std::future_status::ready;
        if (!stopped) {
            stop.store(true);
        }
        readingThread.join();
        filled.deadline.Release();
        removing.join();
        EXPECT_TRUE(stopped) << "calls were still admitted after the reader's deletion began";
        EXPECT_EQ(refused.get(), stopped ? RETCODE_ERROR : RETCODE_OK);
        EXPECT_EQ(removed.get(), RETCODE_OK);
        if (filled.participant != nullptr) {
            EXPECT_EQ(DomainParticipantFactory::get_instance()->delete_participant(filled.participant), RETCODE_OK);
            filled.participant = nullptr;
        }
    }
}

// The application deletes a participant while another thread deletes one of
// its subscribers, or everything it contains, and that deletion waits for a
// reader's deadline callback: the participant's deletion waits for it in
// turn, both succeed, and nothing the first deletion still uses (the topics,
// the RTPS participant) is freed under it.
TEST(DeletionInProgress, AParticipantsDeletionWaitsForAContainerDeletionUnderWay)
{
    struct Parts {
        DomainParticipant* participant = nullptr;
        Subscriber* subscriber = nullptr;
    };
    const struct {
        const char* what;
        std::function<ReturnCode_t(Parts&)> remove;
    } cases[] = {
        {"delete_subscriber", [](Parts& p) { return p.participant->delete_subscriber(p.subscriber); }},
        {"delete_contained_entities", [](Parts& p) { return p.participant->delete_contained_entities(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HoldingDeadlineListener deadline;
        Parts parts;
        parts.participant = CreateParticipant(kDomain);
        ASSERT_NE(parts.participant, nullptr);
        ASSERT_EQ(parts.participant->register_type("ContainerType"), RETCODE_OK);
        parts.subscriber = parts.participant->create_subscriber(SUBSCRIBER_QOS_DEFAULT, nullptr, 0);
        ASSERT_NE(parts.subscriber, nullptr);
        // Several readers, the last with a deadline whose callback is held:
        // the subscriber's deletion has deleted the others when it waits.
        constexpr int kReaders = 5;
        for (int i = 0; i < kReaders; ++i) {
            Topic* topic = parts.participant->create_topic("Container" + std::to_string(i), "ContainerType",
                                                           TOPIC_QOS_DEFAULT, nullptr, 0);
            ASSERT_NE(topic, nullptr);
            DataReaderQos qos;
            const bool last = i == kReaders - 1;
            if (last) {
                qos.deadline.period = Time_t{0, 100000000};
            }
            ASSERT_NE(parts.subscriber->create_datareader(topic, qos, last ? &deadline : nullptr, 0), nullptr);
        }
        ASSERT_TRUE(deadline.WaitUntilHolding(kPrompt));

        OperationGate& gate = parts.subscriber->getImpl()->Endpoints().Gate();
        std::future<ReturnCode_t> containerDeleted =
            std::async(std::launch::async, [&] { return c.remove(parts); });
        ASSERT_TRUE(WaitFor([&] { return gate.IsClosed(); }, 10000));
        DomainParticipant* participant = parts.participant;
        std::future<ReturnCode_t> participantDeleted = std::async(std::launch::async, [participant]() mutable {
            return DomainParticipantFactory::get_instance()->delete_participant(participant);
        });
        EXPECT_NE(participantDeleted.wait_for(std::chrono::milliseconds(300)), std::future_status::ready)
            << "the participant was deleted while its container's deletion still ran";
        deadline.Release();
        ASSERT_EQ(containerDeleted.wait_for(kPrompt), std::future_status::ready);
        ASSERT_EQ(participantDeleted.wait_for(kPrompt), std::future_status::ready);
        EXPECT_EQ(containerDeleted.get(), RETCODE_OK);
        EXPECT_EQ(participantDeleted.get(), RETCODE_OK);
    }
}

// A participant whose reliable transient-local writer wrote one sample: kept
// for every reader of the topic, whenever it matches.
struct KeptSample {
    DomainParticipant* participant = nullptr;

    void Create(const char* topicName, const char* typeName)
    {
        participant = CreateParticipant(kDomain);
        ASSERT_NE(participant, nullptr);
        ASSERT_EQ(participant->register_type(typeName), RETCODE_OK);
        Topic* topic = participant->create_topic(topicName, typeName, TOPIC_QOS_DEFAULT, nullptr, 0);
        Publisher* publisher = participant->create_publisher(PUBLISHER_QOS_DEFAULT, nullptr, 0);
        ASSERT_TRUE(topic != nullptr && publisher != nullptr);
        DataWriterQos qos;
        qos.reliability.kind = RELIABLE_RELIABILITY_QOS;
        qos.durability.kind = TRANSIENT_LOCAL_DURABILITY_QOS;
        DataWriter* writer = publisher->create_datawriter(topic, qos, nullptr, 0);
        ASSERT_NE(writer, nullptr);
        ASSERT_EQ(writer->write("kept", 4, HANDLE_NIL), RETCODE_OK);
    }
};

// On its first delivery, once the other participant's reader is in its own
// delivery too, deletes that reader.
class DeletingReaderListener : public DataReaderListener {
public:
    void on_data_available(DataReader* reader) override
    {
        std::vector<UserData> samples;
        reader->take(samples, sequence<SampleInfo>(), -1, 0, 0, 0);
        reader->return_loan(samples);
        if (m_Called.exchange(true)) {
            return;
        }
        m_Met = m_Both->Arrive(std::chrono::seconds(10));
        m_Result.store(m_OtherSubscriber->delete_datareader(m_OtherReader));
    }

    Rendezvous* m_Both = nullptr;
    Subscriber* m_OtherSubscriber = nullptr;
    DataReader* m_OtherReader = nullptr;
    std::atomic<bool> m_Called{false};
    bool m_Met = false;
    std::atomic<int> m_Result{-1};
};

struct MutualSide {
    DomainParticipant* participant = nullptr;
    Topic* topic = nullptr;
    Subscriber* subscriber = nullptr;
    DataReader* reader = nullptr;
    DeletingReaderListener listener;
};

// Two readers in two participants, each of whose on_data_available deletes
// the other while the other's runs: each deletion returns soon, with success
// or the refusal (33) of a deletion that would wait for a thread that waits
// for it, at most one of them succeeds, and the factory keeps working.
TEST(DeletionInProgress, CallbacksOfTwoParticipantsDeletingEachOthersReaders)
{
    Rendezvous both;
    MutualSide sides[2];
    for (MutualSide& side : sides) {
        side.participant = CreateParticipant(kDomain);
        ASSERT_NE(side.participant, nullptr);
        ASSERT_EQ(side.participant->register_type("MutualType"), RETCODE_OK);
        side.topic = side.participant->create_topic("Mutual", "MutualType", TOPIC_QOS_DEFAULT, nullptr, 0);
        side.subscriber = side.participant->create_subscriber(SUBSCRIBER_QOS_DEFAULT, nullptr, 0);
        ASSERT_TRUE(side.topic != nullptr && side.subscriber != nullptr);
        DataReaderQos qos;
        qos.reliability.kind = RELIABLE_RELIABILITY_QOS;
        side.reader = side.subscriber->create_datareader(side.topic, qos, &side.listener, 0);
        ASSERT_NE(side.reader, nullptr);
    }
    for (int i = 0; i < 2; ++i) {
        sides[i].listener.m_Both = &both;
        sides[i].listener.m_OtherSubscriber = sides[1 - i].subscriber;
        sides[i].listener.m_OtherReader = sides[1 - i].reader;
    }
    // The writer's participant is a third one: a participant whose dispatch
    // thread runs the callback discovers nothing meanwhile, so the reader it
    // has not matched yet would never get the sample.
    KeptSample source;
    source.Create("Mutual", "MutualType");
    if (::testing::Test::HasFatalFailure()) {
        return;
    }

    const bool done = WaitFor(
        [&] { return sides[0].listener.m_Result.load() != -1 && sides[1].listener.m_Result.load() != -1; }, 20000);
    if (!done) {
        // Deadlocked: the participants cannot be deleted any more.
        FAIL() << "the deletions did not return: " << sides[0].listener.m_Result.load() << ", "
               << sides[1].listener.m_Result.load();
    }
    int succeeded = 0;
    for (MutualSide& side : sides) {
        EXPECT_TRUE(side.listener.m_Met) << "the two callbacks did not run at the same time";
        const int result = side.listener.m_Result.load();
        EXPECT_TRUE(result == RETCODE_OK || result == RETCODE_NOT_EXIST) << result;
        succeeded += result == RETCODE_OK ? 1 : 0;
    }
    EXPECT_LE(succeeded, 1);

    std::packaged_task<DomainParticipant*()> create([] { return CreateParticipant(kDomain + 1); });
    std::future<DomainParticipant*> created = create.get_future();
    std::thread creating(std::move(create));
    ASSERT_EQ(created.wait_for(kPrompt), std::future_status::ready) << "create_participant hangs";
    creating.join();
    DomainParticipant* extra = created.get();
    EXPECT_NE(extra, nullptr);
    EXPECT_EQ(DomainParticipantFactory::get_instance()->delete_participant(extra), RETCODE_OK);
    EXPECT_EQ(DomainParticipantFactory::get_instance()->delete_participant(source.participant), RETCODE_OK);
    for (MutualSide& side : sides) {
        EXPECT_EQ(DomainParticipantFactory::get_instance()->delete_participant(side.participant), RETCODE_OK);
    }
}

// Meets the other callback, then deletes: on the first delivery to a reader,
// or on the first deadline miss of a writer or reader.
class MeetAndDelete : public DataReaderListener, public DataWriterListener {
public:
    void on_data_available(DataReader*) override { Once(); }
    void on_requested_deadline_missed(DataReader*, const RequestedDeadlineMissedStatus&) override { Once(); }
    void on_offered_deadline_missed(DataWriter*, const OfferedDeadlineMissedStatus&) override { Once(); }

    Rendezvous* m_Both = nullptr;
    std::function<ReturnCode_t()> m_Remove;
    bool m_Met = false;
    std::atomic<int> m_Result{-1};

private:
    void Once()
    {
        if (m_Called.exchange(true)) {
            return;
        }
        m_Met = m_Both->Arrive(std::chrono::seconds(10));
        m_Result.store(m_Remove());
    }

    std::atomic<bool> m_Called{false};
};

// Inside one participant, a reader's on_data_available (the dispatch thread)
// deletes a writer or reader whose deadline callback runs on its timer
// thread, and that callback deletes the first reader: neither waits for the
// other without end, at most one deletion succeeds, and the participant can
// still be deleted.
TEST(DeletionInProgress, ADeliveryAndADeadlineCallbackOfOneParticipantDeletingEachOther)
{
    const Time_t period{0, 100000000};
    const struct {
        const char* what;
        bool writer;
    } cases[] = {{"a writer's deadline", true}, {"a reader's deadline", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DomainParticipant* participant = CreateParticipant(kDomain);
        ASSERT_NE(participant, nullptr);
        ASSERT_EQ(participant->register_type("CycleType"), RETCODE_OK);
        Topic* delivered = participant->create_topic("Cycle", "CycleType", TOPIC_QOS_DEFAULT, nullptr, 0);
        Topic* watched = participant->create_topic("Watched", "CycleType", TOPIC_QOS_DEFAULT, nullptr, 0);
        Subscriber* subscriber = participant->create_subscriber(SUBSCRIBER_QOS_DEFAULT, nullptr, 0);
        Publisher* publisher = participant->create_publisher(PUBLISHER_QOS_DEFAULT, nullptr, 0);
        ASSERT_TRUE(delivered != nullptr && watched != nullptr && subscriber != nullptr && publisher != nullptr);

        Rendezvous both;
        MeetAndDelete delivery;
        MeetAndDelete deadline;
        delivery.m_Both = &both;
        deadline.m_Both = &both;
        DataReaderQos readerQos;
        readerQos.reliability.kind = RELIABLE_RELIABILITY_QOS;
        DataReader* first = subscriber->create_datareader(delivered, readerQos, &delivery, 0);
        ASSERT_NE(first, nullptr);
        if (c.writer) {
            DataWriterQos qos;
            qos.deadline.period = period;
            DataWriter* watching = publisher->create_datawriter(watched, qos, &deadline, 0);
            ASSERT_NE(watching, nullptr);
            delivery.m_Remove = [publisher, watching]() mutable { return publisher->delete_datawriter(watching); };
        } else {
            DataReaderQos qos;
            qos.deadline.period = period;
            DataReader* watching = subscriber->create_datareader(watched, qos, &deadline, 0);
            ASSERT_NE(watching, nullptr);
            delivery.m_Remove = [subscriber, watching] { return subscriber->delete_datareader(watching); };
        }
        deadline.m_Remove = [subscriber, first] { return subscriber->delete_datareader(first); };

        // The sample comes from another participant, whose dispatch thread
        // is not held in the callback.
        KeptSample source;
        source.Create("Cycle", "CycleType");
        if (::testing::Test::HasFatalFailure()) {
            return;
        }

        const bool done =
            WaitFor([&] { return delivery.m_Result.load() != -1 && deadline.m_Result.load() != -1; }, 20000);
        if (!done) {
            FAIL() << "the deletions did not return: " << delivery.m_Result.load() << ", "
                   << deadline.m_Result.load();
        }
        EXPECT_TRUE(delivery.m_Met && deadline.m_Met) << "the two callbacks did not run at the same time";
        int succeeded = 0;
        for (const MeetAndDelete* side : {&delivery, &deadline}) {
            const int result = side->m_Result.load();
            EXPECT_TRUE(result == RETCODE_OK || result == RETCODE_NOT_EXIST) << result;
            succeeded += result == RETCODE_OK ? 1 : 0;
        }
        EXPECT_LE(succeeded, 1);
        EXPECT_EQ(DomainParticipantFactory::get_instance()->delete_participant(source.participant), RETCODE_OK);
        EXPECT_EQ(DomainParticipantFactory::get_instance()->delete_participant(participant), RETCODE_OK);
    }
}

// A topic of a type registered for it; null when either fails.
Topic* RegisteredTopic(DomainParticipant* participant, const char* name, const char* type)
{
    if (participant->register_type(type) != RETCODE_OK) {
        return nullptr;
    }
    return participant->create_topic(name, type, TOPIC_QOS_DEFAULT, nullptr, 0);
}

// Two readers' deadline callbacks, each deleting the other's reader once
// both run, in one participant and across two: neither deletion waits for
// the other's timer thread without end. Each returns soon, with success or
// the refusal (33) of a deletion that would wait for a thread that waits for
// it, at most one succeeds, and the participants can be deleted. A deadlock
// would leave threads blocked for good, so the scenario runs in a child
// process.
TEST(DeletionInProgress, DeadlineCallbacksDeletingEachOthersReaders)
{
    const struct {
        const char* what;
        bool twoParticipants;
    } cases[] = {{"one participant", false}, {"two participants", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ExpectScenarioInChild(60, [&]() -> std::string {
            DomainParticipant* participants[2] = {CreateParticipant(kDomain), nullptr};
            participants[1] = c.twoParticipants ? CreateParticipant(kDomain) : participants[0];
            if (participants[0] == nullptr || participants[1] == nullptr) {
                return "a participant was not created";
            }
            Rendezvous both;
            MeetAndDelete deadlines[2];
            Subscriber* subscribers[2] = {};
            DataReader* readers[2] = {};
            DataReaderQos qos;
            qos.deadline.period = Time_t{0, 100000000};
            for (int i = 0; i < 2; ++i) {
                const std::string name = "Watched" + std::to_string(i);
                Topic* topic = RegisteredTopic(participants[i], name.c_str(), "WatchedType");
                subscribers[i] = participants[i]->create_subscriber(SUBSCRIBER_QOS_DEFAULT, nullptr, 0);
                readers[i] = topic != nullptr && subscribers[i] != nullptr
                                 ? subscribers[i]->create_datareader(topic, qos, &deadlines[i], 0)
                                 : nullptr;
                if (readers[i] == nullptr) {
                    return "a reader was not created";
                }
                deadlines[i].m_Both = &both;
            }
            for (int i = 0; i < 2; ++i) {
                Subscriber* subscriber = subscribers[1 - i];
                DataReader* other = readers[1 - i];
                deadlines[i].m_Remove = [subscriber, other] { return subscriber->delete_datareader(other); };
            }
            if (!WaitFor([&] { return deadlines[0].m_Result.load() != -1 && deadlines[1].m_Result.load() != -1; },
                         20000)) {
                return "the deletions did not return";
            }
            if (!deadlines[0].m_Met || !deadlines[1].m_Met) {
                return "the two callbacks did not run at the same time";
            }
            int succeeded = 0;
            for (const MeetAndDelete& side : deadlines) {
                const int result = side.m_Result.load();
                if (result != RETCODE_OK && result != RETCODE_NOT_EXIST) {
                    return "a deletion returned " + std::to_string(result);
                }
                succeeded += result == RETCODE_OK ? 1 : 0;
            }
            if (succeeded > 1) {
                return "both deletions succeeded";
            }
            for (int i = 0; i < (c.twoParticipants ? 2 : 1); ++i) {
                if (DomainParticipantFactory::get_instance()->delete_participant(participants[i]) != RETCODE_OK) {
                    return "delete_participant failed";
                }
            }
            return "";
        });
    }
}

// Holds the dispatch thread in on_data_available and the deadline timer in
// on_requested_deadline_missed, each until released.
class DeliveryAndDeadlineHolder : public DataReaderListener {
public:
    void on_data_available(DataReader*) override { m_Delivery.Hold(); }
    void on_requested_deadline_missed(DataReader*, const RequestedDeadlineMissedStatus&) override
    {
        m_Deadline.Hold();
    }

    Holder m_Delivery;
    Holder m_Deadline;
};

// Runs a deletion on a thread of its own.
std::future<ReturnCode_t> StartDeletion(std::thread& thread, std::function<ReturnCode_t()> deletion)
{
    std::packaged_task<ReturnCode_t()> task(std::move(deletion));
    std::future<ReturnCode_t> done = task.get_future();
    thread = std::thread(std::move(task));
    return done;
}

// Waits for the callback's deletion to return, then lets the deadline
// callback that holds the application's deletion go on and waits for that
// one too. Joins their threads when both returned; otherwise leaves both and
// fails, since a hang must fail the test and not block it.
bool BothDeletionsReturn(std::future<ReturnCode_t>& callbackDone, std::thread& callbackThread, Holder& deadline,
                         std::future<ReturnCode_t>& applicationDone, std::thread& applicationThread)
{
    const bool callbackReturned = callbackDone.wait_for(kPrompt) == std::future_status::ready;
    deadline.Release();
    const bool applicationReturned = applicationDone.wait_for(kPrompt) == std::future_status::ready;
    if (!callbackReturned || !applicationReturned) {
        callbackThread.detach();
        applicationThread.detach();
        ADD_FAILURE() << "a deletion did not return: the callback's " << callbackReturned << ", the application's "
                      << applicationReturned;
        return false;
    }
    callbackThread.join();
    applicationThread.join();
    return true;
}

// A callback deletes a subscriber, waiting for a delivery to one of its
// readers to end, while the application deletes that reader: the reader goes
// with the deletion that took it out of the subscriber (here the
// application's), and the callback's deletion, which took the reader for
// itself meanwhile, gives it back, so that the application's deletion
// returns.
TEST(DeletionInProgress, ACallbackDeletesASubscriberWhileTheApplicationDeletesItsReader)
{
    DomainParticipant* participant = CreateParticipant(kDomain);
    ASSERT_NE(participant, nullptr);
    Topic* topic = RegisteredTopic(participant, "Claimed", "ClaimedType");
    Subscriber* subscriber = participant->create_subscriber(SUBSCRIBER_QOS_DEFAULT, nullptr, 0);
    ASSERT_TRUE(topic != nullptr && subscriber != nullptr);
    DeliveryAndDeadlineHolder holder;
    DataReaderQos qos;
    qos.reliability.kind = RELIABLE_RELIABILITY_QOS;
    qos.deadline.period = Time_t{0, 100000000};
    DataReader* reader = subscriber->create_datareader(topic, qos, &holder, 0);
    ASSERT_NE(reader, nullptr);
    DataReaderImpl* impl = reader->getImpl();
    KeptSample source;
    source.Create("Claimed", "ClaimedType");
    if (::testing::Test::HasFatalFailure()) {
        return;
    }
    // The dispatch thread holds the reader; its deadline timer is held too.
    ASSERT_TRUE(holder.m_Delivery.WaitUntilHolding(kPrompt));
    ASSERT_TRUE(holder.m_Deadline.WaitUntilHolding(kPrompt));

    std::promise<void> calling;
    std::thread callbackThread;
    std::future<ReturnCode_t> callbackDone = StartDeletion(callbackThread, [&] {
        // As a callback of another participant's endpoint runs it.
        const CallbackScope scope(nullptr, nullptr, nullptr);
        calling.set_value();
        Subscriber* deleted = subscriber;
        return participant->delete_subscriber(deleted);
    });
    calling.get_future().wait();
    std::thread applicationThread;
    std::future<ReturnCode_t> applicationDone =
        StartDeletion(applicationThread, [&] { return subscriber->delete_datareader(reader); });
    // The application's deletion has begun (it refuses the reader's
    // operations) and waits for the deadline callback.
    UserData sample;
    SampleInfo info;
    const bool begun = WaitFor([&] { return impl->take_next_sample(sample, info) == RETCODE_ERROR; }, 10000);
    holder.m_Delivery.Release();
    if (!BothDeletionsReturn(callbackDone, callbackThread, holder.m_Deadline, applicationDone, applicationThread)) {
        return;
    }
    EXPECT_TRUE(begun);
    EXPECT_EQ(applicationDone.get(), RETCODE_OK);
    const ReturnCode_t callbackResult = callbackDone.get();
    EXPECT_TRUE(callbackResult == RETCODE_OK || callbackResult == RETCODE_NOT_EXIST) << callbackResult;
    EXPECT_EQ(DomainParticipantFactory::get_instance()->delete_participant(source.participant), RETCODE_OK);
    EXPECT_EQ(DomainParticipantFactory::get_instance()->delete_participant(participant), RETCODE_OK);
}

// Holds the deadline timer in on_offered_deadline_missed until released.
class OfferedDeadlineHolder : public DataWriterListener {
public:
    void on_offered_deadline_missed(DataWriter*, const OfferedDeadlineMissedStatus&) override { m_Deadline.Hold(); }

    Holder m_Deadline;
};

// The application deletes a writer, which waits for its deadline callback,
// while a callback deletes what holds the writer: the callback's deletion
// waits no longer than a callback may and is refused, since the writer's
// deletion still uses the publisher; the publisher is never freed under it.
TEST(DeletionInProgress, ACallbackDeletesAPublisherWhileTheApplicationDeletesItsWriter)
{
    const struct {
        const char* what;
        std::function<ReturnCode_t(DomainParticipant*, Publisher*)> remove;
    } cases[] = {
        {"delete_publisher",
         [](DomainParticipant* participant, Publisher* publisher) {
             return participant->delete_publisher(publisher);
         }},
        {"delete_contained_entities",
         [](DomainParticipant* participant, Publisher*) { return participant->delete_contained_entities(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DomainParticipant* participant = CreateParticipant(kDomain);
        ASSERT_NE(participant, nullptr);
        Topic* topic = RegisteredTopic(participant, "Held", "HeldType");
        Publisher* publisher = participant->create_publisher(PUBLISHER_QOS_DEFAULT, nullptr, 0);
        ASSERT_TRUE(topic != nullptr && publisher != nullptr);
        OfferedDeadlineHolder holder;
        DataWriterQos qos;
        qos.deadline.period = Time_t{0, 100000000};
        DataWriter* writer = publisher->create_datawriter(topic, qos, &holder, 0);
        ASSERT_NE(writer, nullptr);
        ASSERT_TRUE(holder.m_Deadline.WaitUntilHolding(kPrompt));

        std::thread applicationThread;
        std::future<ReturnCode_t> applicationDone = StartDeletion(applicationThread, [&] {
            DataWriter* deleted = writer;
            return publisher->delete_datawriter(deleted);
        });
        // The application's deletion has begun (it refuses writes) and waits
        // for the deadline callback.
        const bool begun = WaitFor([&] { return writer->write("w", 1, HANDLE_NIL) == RETCODE_ERROR; }, 10000);
        std::thread callbackThread;
        std::future<ReturnCode_t> callbackDone = StartDeletion(callbackThread, [&] {
            // As a callback of another participant's endpoint runs it.
            const CallbackScope scope(nullptr, nullptr, nullptr);
            return c.remove(participant, publisher);
        });
        if (!BothDeletionsReturn(callbackDone, callbackThread, holder.m_Deadline, applicationDone,
                                 applicationThread)) {
            return;
        }
        EXPECT_TRUE(begun);
        EXPECT_EQ(applicationDone.get(), RETCODE_OK);
        EXPECT_EQ(callbackDone.get(), RETCODE_NOT_EXIST);
        // Once the writer's deletion has ended, the publisher goes.
        EXPECT_EQ(c.remove(participant, publisher), RETCODE_OK);
        EXPECT_EQ(DomainParticipantFactory::get_instance()->delete_participant(participant), RETCODE_OK);
    }
}

// A deletion from another participant's callback takes every endpoint it
// deletes first, for a bounded time: also a writer made while it waited for
// the first ones, in a publisher of its own or in the one being deleted (if
// that one still takes it). Here another thread holds the first writer a
// moment and the one made meanwhile for longer: the deletion is refused
// within its bound instead of waiting for as long as that writer is held.
TEST(DeletionInProgress, ACallbacksDeletionTakesTheEndpointsMadeWhileItWaited)
{
    const struct {
        const char* what;
        std::function<ReturnCode_t(DomainParticipant*, Publisher*)> remove;
        bool inAPublisherOfItsOwn;
    } cases[] = {
        {"delete_contained_entities, a publisher made meanwhile",
         [](DomainParticipant* participant, Publisher*) { return participant->delete_contained_entities(); }, true},
        {"delete_contained_entities, a writer added meanwhile",
         [](DomainParticipant* participant, Publisher*) { return participant->delete_contained_entities(); }, false},
        {"delete_publisher, a writer added meanwhile",
         [](DomainParticipant* participant, Publisher* publisher) {
             return participant->delete_publisher(publisher);
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DomainParticipant* participant = CreateParticipant(kDomain);
        ASSERT_NE(participant, nullptr);
        Participant* engine = participant->getImpl()->GetRTPSParticipant();
        Topic* topic = RegisteredTopic(participant, "Claimed", "ClaimedType");
        Publisher* first = participant->create_publisher(PUBLISHER_QOS_DEFAULT, nullptr, 0);
        ASSERT_TRUE(topic != nullptr && first != nullptr);
        DataWriter* firstWriter = first->create_datawriter(topic, DATAWRITER_QOS_DEFAULT, nullptr, 0);
        ASSERT_NE(firstWriter, nullptr);
        Endpoint* heldFirst = engine->takeEndpoint(firstWriter->getGuid().entityId);
        ASSERT_NE(heldFirst, nullptr);

        std::atomic<pid_t> deleter{0};
        std::thread callbackThread;
        std::future<ReturnCode_t> callbackDone = StartDeletion(callbackThread, [&] {
            deleter = gettid();
            // As a callback of another participant's endpoint runs it.
            const CallbackScope scope(nullptr, nullptr, nullptr);
            return c.remove(participant, first);
        });
        while (deleter.load() == 0) {
            std::this_thread::yield();
        }
        // It waits for the first writer.
        EXPECT_TRUE(testing_support::AwaitSleep(deleter.load()));
        Publisher* second = c.inAPublisherOfItsOwn ? participant->create_publisher(PUBLISHER_QOS_DEFAULT, nullptr, 0)
                                                   : first;
        ASSERT_NE(second, nullptr);
        // A publisher whose deletion has begun refuses new writers.
        DataWriter* madeMeanwhile = second->create_datawriter(topic, DATAWRITER_QOS_DEFAULT, nullptr, 0);
        Endpoint* heldMeanwhile =
            madeMeanwhile != nullptr ? engine->takeEndpoint(madeMeanwhile->getGuid().entityId) : nullptr;
        engine->returnEndpoint(heldFirst);

        // Generous: the deletion waits DeletionClaim::CALLBACK_WAIT_MS at most.
        const bool returned = callbackDone.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
        if (heldMeanwhile != nullptr) {
            engine->returnEndpoint(heldMeanwhile);
        }
        if (callbackDone.wait_for(kPrompt) != std::future_status::ready) {
            callbackThread.detach();
            FAIL() << "the deletion did not return once the writer was given back";
        }
        callbackThread.join();
        EXPECT_TRUE(returned) << "the deletion waited for the writer made meanwhile for as long as it was held";
        const ReturnCode_t result = callbackDone.get();
        EXPECT_TRUE(result == RETCODE_NOT_EXIST || result == RETCODE_OK) << result;
        EXPECT_EQ(participant->delete_contained_entities(), RETCODE_OK);
        EXPECT_EQ(DomainParticipantFactory::get_instance()->delete_participant(participant), RETCODE_OK);
    }
}

// While one participant's deletion waits for its dispatch thread (here held
// in a callback), other participants are created and deleted: the factory
// waits for no participant's threads while it keeps the others from it.
TEST(DeletionInProgress, TheFactoryWorksWhileAParticipantsDeletionWaitsForItsThreads)
{
    DomainParticipant* slow = CreateParticipant(kDomain);
    ASSERT_NE(slow, nullptr);
    ASSERT_EQ(slow->register_type("HeldType"), RETCODE_OK);
    Topic* topic = slow->create_topic("Held", "HeldType", TOPIC_QOS_DEFAULT, nullptr, 0);
    Subscriber* subscriber = slow->create_subscriber(SUBSCRIBER_QOS_DEFAULT, nullptr, 0);
    Publisher* publisher = slow->create_publisher(PUBLISHER_QOS_DEFAULT, nullptr, 0);
    ASSERT_TRUE(topic != nullptr && subscriber != nullptr && publisher != nullptr);
    HoldingListener holding;
    DataReaderQos readerQos;
    readerQos.reliability.kind = RELIABLE_RELIABILITY_QOS;
    ASSERT_NE(subscriber->create_datareader(topic, readerQos, &holding, 0), nullptr);
    DataWriterQos writerQos;
    writerQos.reliability.kind = RELIABLE_RELIABILITY_QOS;
    writerQos.durability.kind = TRANSIENT_LOCAL_DURABILITY_QOS;
    DataWriter* writer = publisher->create_datawriter(topic, writerQos, nullptr, 0);
    ASSERT_NE(writer, nullptr);
    ASSERT_EQ(writer->write("hold", 4, HANDLE_NIL), RETCODE_OK);
    ASSERT_TRUE(holding.WaitUntilHolding(kPrompt));

    std::packaged_task<ReturnCode_t()> remove(
        [slow]() mutable { return DomainParticipantFactory::get_instance()->delete_participant(slow); });
    std::future<ReturnCode_t> removed = remove.get_future();
    std::thread removing(std::move(remove));
    std::packaged_task<bool()> createAndDelete([] {
        // Once the deletion under way has taken the participant out of the
        // factory.
        DomainParticipantFactory* factory = DomainParticipantFactory::get_instance();
        if (!WaitFor([factory] { return factory->lookup_participant(kDomain) == nullptr; }, 10000)) {
            return false;
        }
        DomainParticipant* other = CreateParticipant(kDomain + 1);
        return other != nullptr && DomainParticipantFactory::get_instance()->delete_participant(other) == RETCODE_OK;
    });
    std::future<bool> other = createAndDelete.get_future();
    std::thread creating(std::move(createAndDelete));
    const bool prompt = other.wait_for(kPrompt) == std::future_status::ready;
    holding.Release();
    creating.join();
    removing.join();
    EXPECT_TRUE(prompt) << "the factory waited for another participant's deletion";
    EXPECT_TRUE(other.get());
    EXPECT_EQ(removed.get(), RETCODE_OK);
}

// Two writers of one publisher, or two readers of one subscriber, whose
// deadline callbacks the test holds: a deletion of either waits there.
struct HeldPair {
    DomainParticipant* participant = nullptr;
    Publisher* publisher = nullptr;
    Subscriber* subscriber = nullptr;
    DataWriter* writers[2] = {};
    DataReader* readers[2] = {};
    OfferedDeadlineHolder offered[2];
    HoldingDeadlineListener requested[2];
    bool ofReaders = false;

    // A case that failed half way leaves the deadline timers held.
    ~HeldPair()
    {
        for (int i = 0; i < 2; ++i) {
            HolderOf(i).Release();
        }
    }

    void Create(bool readersOnly)
    {
        ofReaders = readersOnly;
        participant = CreateParticipant(kDomain);
        ASSERT_NE(participant, nullptr);
        Topic* topics[2] = {RegisteredTopic(participant, "HeldFirst", "HeldType"),
                            RegisteredTopic(participant, "HeldSecond", "HeldType")};
        ASSERT_TRUE(topics[0] != nullptr && topics[1] != nullptr);
        const Time_t period{0, 100000000};
        if (ofReaders) {
            subscriber = participant->create_subscriber(SUBSCRIBER_QOS_DEFAULT, nullptr, 0);
            ASSERT_NE(subscriber, nullptr);
            DataReaderQos qos;
            qos.deadline.period = period;
            for (int i = 0; i < 2; ++i) {
                readers[i] = subscriber->create_datareader(topics[i], qos, &requested[i], 0);
                ASSERT_NE(readers[i], nullptr);
            }
        } else {
            publisher = participant->create_publisher(PUBLISHER_QOS_DEFAULT, nullptr, 0);
            ASSERT_NE(publisher, nullptr);
            DataWriterQos qos;
            qos.deadline.period = period;
            for (int i = 0; i < 2; ++i) {
                writers[i] = publisher->create_datawriter(topics[i], qos, &offered[i], 0);
                ASSERT_NE(writers[i], nullptr);
            }
        }
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(HolderOf(i).WaitUntilHolding(kPrompt));
        }
    }

    Holder& HolderOf(int i) { return ofReaders ? static_cast<Holder&>(requested[i]) : offered[i].m_Deadline; }

    // Whether the deletion of the i-th endpoint has begun: it refuses
    // operations.
    bool DeletionBegun(int i)
    {
        if (ofReaders) {
            UserData sample;
            SampleInfo info;
            return readers[i]->getImpl()->take_next_sample(sample, info) == RETCODE_ERROR;
        }
        return writers[i]->write("w", 1, HANDLE_NIL) == RETCODE_ERROR;
    }

    ReturnCode_t DeleteSecond()
    {
        return ofReaders ? subscriber->delete_datareader(readers[1]) : publisher->delete_datawriter(writers[1]);
    }
};

// The application deletes a publisher or subscriber (or everything the
// participant contains), which waits in the deletion of its first writer or
// reader, while another thread deletes its second one: that deletion is
// refused (33) or waited for, and the container is freed only once it has
// ended. Under the address sanitizer a container freed under the child's
// deletion fails this.
TEST(DeletionInProgress, AChildDeletionDuringItsContainersDeletion)
{
    using Removal = std::function<ReturnCode_t(HeldPair&)>;
    const Removal deleteContained = [](HeldPair& p) { return p.participant->delete_contained_entities(); };
    const struct {
        const char* what;
        bool ofReaders;
        Removal removeContainer;
    } cases[] = {
        {"delete_subscriber, delete_datareader", true,
         [](HeldPair& p) {
             Subscriber* deleted = p.subscriber;
             return p.participant->delete_subscriber(deleted);
         }},
        {"delete_contained_entities, delete_datareader", true, deleteContained},
        {"delete_publisher, delete_datawriter", false,
         [](HeldPair& p) {
             Publisher* deleted = p.publisher;
             return p.participant->delete_publisher(deleted);
         }},
        {"delete_contained_entities, delete_datawriter", false, deleteContained},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HeldPair pair;
        pair.Create(c.ofReaders);
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
        const auto ready = [](std::future<ReturnCode_t>& done) {
            return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        };
        HeldPair* held = &pair;
        const Removal removeContainer = c.removeContainer;
        std::thread containerThread;
        std::future<ReturnCode_t> containerDone =
            StartDeletion(containerThread, [held, removeContainer] { return removeContainer(*held); });
        const bool containerBegun = WaitFor([&] { return pair.DeletionBegun(0); }, 10000);
        std::thread childThread;
        std::future<ReturnCode_t> childDone = StartDeletion(childThread, [held] { return held->DeleteSecond(); });
        const bool childReturnedOrBegun = WaitFor([&] { return ready(childDone) || pair.DeletionBegun(1); }, 10000);
        // Once the container's deletion has freed the container, or has
        // gone on to the second endpoint, that endpoint's deletion goes on.
        pair.HolderOf(0).Release();
        const bool containerWentOn = WaitFor(
            [&] { return ready(containerDone) || (ready(childDone) && pair.DeletionBegun(1)); }, 10000);
        pair.HolderOf(1).Release();
        const bool returned = containerDone.wait_for(kPrompt) == std::future_status::ready &&
                              childDone.wait_for(kPrompt) == std::future_status::ready;
        if (!returned) {
            containerThread.detach();
            childThread.detach();
            FAIL() << "a deletion did not return";
        }
        containerThread.join();
        childThread.join();
        EXPECT_TRUE(containerBegun);
        EXPECT_TRUE(childReturnedOrBegun);
        EXPECT_TRUE(containerWentOn);
        EXPECT_EQ(containerDone.get(), RETCODE_OK);
        const ReturnCode_t child = childDone.get();
        EXPECT_TRUE(child == RETCODE_OK || child == RETCODE_NOT_EXIST) << child;
        EXPECT_EQ(DomainParticipantFactory::get_instance()->delete_participant(pair.participant), RETCODE_OK);
    }
}

// The application gives samples back while another thread deletes their
// reader: the deletion waits for return_loan as for any operation of the
// reader, and return_loan never reaches into a reader that is gone. Under
// the address sanitizer a reader freed under return_loan fails this.
// The processor time a thread has used so far.
std::chrono::nanoseconds ThreadCpuTime(pthread_t thread)
{
    clockid_t clock;
    timespec used{};
    if (pthread_getcpuclockid(thread, &clock) != 0 || clock_gettime(clock, &used) != 0) {
        return std::chrono::nanoseconds::max();
    }
    return std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
}

TEST(DeletionInProgress, ReturnLoanRacingTheReadersDeletion)
{
    // Enough that giving them back outlasts the deletion.
    constexpr size_t kLoaned = 500000;
    DomainParticipant* participant = CreateParticipant(kDomain);
    ASSERT_NE(participant, nullptr);
    Topic* topic = RegisteredTopic(participant, "Loaned", "LoanedType");
    Subscriber* subscriber = participant->create_subscriber(SUBSCRIBER_QOS_DEFAULT, nullptr, 0);
    ASSERT_TRUE(topic != nullptr && subscriber != nullptr);
    DataReader* reader = subscriber->create_datareader(topic, DataReaderQos(), nullptr, 0);
    ASSERT_NE(reader, nullptr);
    // As take hands samples out: each its own new[] buffer.
    std::vector<UserData> loaned(kLoaned);
    for (UserData& sample : loaned) {
        sample.data = new char[8]();
        sample.length = 8;
    }
    // The deletion starts once return_loan is under way, never before: a
    // reader deleted first would be freed under the call. The returning
    // thread does nothing after its signal but return_loan, so once it has
    // run for a few more milliseconds of its own processor time it is
    // inside the call (or done with it, which is as sound).
    std::promise<std::chrono::nanoseconds> giving;
    std::thread returning([&] {
        giving.set_value(ThreadCpuTime(pthread_self()));
        reader->return_loan(loaned);
    });
    const std::chrono::nanoseconds atSignal = giving.get_future().get();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    const auto inside = [&] {
        const std::chrono::nanoseconds now = ThreadCpuTime(returning.native_handle());
        return atSignal == std::chrono::nanoseconds::max() || now == std::chrono::nanoseconds::max() ||
               now - atSignal >= std::chrono::milliseconds(2);
    };
    while (!inside() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    EXPECT_EQ(subscriber->delete_datareader(reader), RETCODE_OK);
    returning.join();
    EXPECT_TRUE(loaned.empty());
    EXPECT_EQ(DomainParticipantFactory::get_instance()->delete_participant(participant), RETCODE_OK);
}

} // namespace
} // namespace corvane
