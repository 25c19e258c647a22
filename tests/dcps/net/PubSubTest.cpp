// Publishers, subscribers, data writers and data readers on a real
// participant, which opens sockets and announces itself: these tests run
// only in the private network namespace.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/CDR.h"
#include "core/CacheChange.h"
#include "dcps/DataReader.h"
#include "dcps/DataReaderImpl.h"
#include "dcps/DataReaderListener.h"
#include "dcps/DataWriter.h"
#include "dcps/DataWriterImpl.h"
#include "dcps/DataWriterListener.h"
#include "dcps/DomainParticipant.h"
#include "dcps/DomainParticipantFactory.h"
#include "dcps/DomainParticipantImpl.h"
#include "dcps/DomainParticipantListener.h"
#include "dcps/Publisher.h"
#include "dcps/PublisherImpl.h"
#include "dcps/Subscriber.h"
#include "dcps/SubscriberImpl.h"
#include "dcps/Topic.h"
#include "dcps/TopicDescriptionImpl.h"
#include "messaging/SubMessages.h"
#include "rtps/HistoryCache.h"
#include "rtps/Participant.h"
#include "rtps/ReaderProxy.h"
#include "rtps/StatefulReader.h"
#include "rtps/StatefulWriter.h"
#include "rtps/StatelessWriter.h"
#include "rtps/WriterProxy.h"

namespace corvane {
namespace {

constexpr int32_t kDomain = 11;

DomainParticipant* CreateParticipant(int32_t domain = kDomain, DomainParticipantListener* listener = nullptr)
{
    DomainParticipantQos qos;
    qos.local_address = "127.0.0.1";
    return DomainParticipantFactory::get_instance()->create_participant(domain, qos, listener, 0);
}

DataWriterQos WriterQos(int32_t reliability, int32_t durability = VOLATILE_DURABILITY_QOS, int32_t depth = 10)
{
    DataWriterQos qos;
    qos.reliability.kind = reliability;
    qos.durability.kind = durability;
    qos.history.kind = KEEP_LAST_HISTORY_QOS;
    qos.history.depth = depth;
    return qos;
}

DataReaderQos ReaderQos(int32_t historyKind, int32_t depth, int32_t maxSamples = -1)
{
    DataReaderQos qos;
    qos.history.kind = historyKind;
    qos.history.depth = depth;
    qos.resource_limits.max_samples = maxSamples;
    return qos;
}

// Waits, with a bound, until the predicate holds.
bool WaitFor(const std::function<bool()>& predicate, std::chrono::milliseconds bound = std::chrono::seconds(10))
{
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// One participant for the whole suite (creating and deleting one takes
// seconds), with the topic "Hello"; each test makes its own publisher and
// subscriber, which it deletes again.
class PubSub : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_Participant = CreateParticipant();
        ASSERT_NE(s_Participant, nullptr);
        ASSERT_EQ(s_Participant->register_type("HelloType"), RETCODE_OK);
        s_Topic = s_Participant->create_topic("Hello", "HelloType", TOPIC_QOS_DEFAULT, nullptr, 0);
        ASSERT_NE(s_Topic, nullptr);
    }

    static void TearDownTestSuite()
    {
        if (s_Participant != nullptr) {
            EXPECT_EQ(DomainParticipantFactory::get_instance()->delete_participant(s_Participant), RETCODE_OK);
        }
    }

    void SetUp() override
    {
        ASSERT_NE(s_Participant, nullptr);
        m_Publisher = s_Participant->create_publisher(PUBLISHER_QOS_DEFAULT, nullptr, 0);
        m_Subscriber = s_Participant->create_subscriber(SUBSCRIBER_QOS_DEFAULT, nullptr, 0);
        ASSERT_NE(m_Publisher, nullptr);
        ASSERT_NE(m_Subscriber, nullptr);
    }

    void TearDown() override
    {
        if (m_Publisher != nullptr) {
            EXPECT_EQ(s_Participant->delete_publisher(m_Publisher), RETCODE_OK);
        }
        if (m_Subscriber != nullptr) {
            EXPECT_EQ(s_Participant->delete_subscriber(m_Subscriber), RETCODE_OK);
        }
    }

    static Participant* Engine() { return s_Participant->getImpl()->GetRTPSParticipant(); }

    static DomainParticipant* s_Participant;
    static Topic* s_Topic;
    Publisher* m_Publisher = nullptr;
    Subscriber* m_Subscriber = nullptr;
};

DomainParticipant* PubSub::s_Participant = nullptr;
Topic* PubSub::s_Topic = nullptr;

struct PrintCase {
    const char* name;
    std::function<void(PubSub&, Publisher*, Subscriber*, DataWriter*)> call;
    const char* printed;
};

TEST_F(PubSub, NullArgumentsArePrintedAndRefused)
{
    DataWriter* writer =
        m_Publisher->create_datawriter(s_Topic, WriterQos(RELIABLE_RELIABILITY_QOS), nullptr, 0);
    ASSERT_NE(writer, nullptr);
    const PrintCase cases[] = {
        {"create_datawriter(NULL)",
         [](PubSub&, Publisher* p, Subscriber*, DataWriter*) {
             EXPECT_EQ(p->create_datawriter(nullptr, DATAWRITER_QOS_DEFAULT, nullptr, 0), nullptr);
         },
         "ERROR:Topic is NULL\n"},
        {"delete_datawriter(NULL)",
         [](PubSub&, Publisher* p, Subscriber*, DataWriter*) { EXPECT_EQ(p->delete_datawriter(nullptr), 1); },
         "ERROR: Invalid Argument\n"},
        {"lookup_datawriter(\"\")",
         [](PubSub&, Publisher* p, Subscriber*, DataWriter*) { EXPECT_TRUE(p->lookup_datawriter("").empty()); },
         "ERROR: Invalid Argument\n"},
        {"write(NULL, 8)",
         [](PubSub&, Publisher*, Subscriber*, DataWriter* w) { EXPECT_EQ(w->write(nullptr, 8, HANDLE_NIL), 1); },
         "ERROR: Invalid Argument\n"},
        {"create_datareader(NULL)",
         [](PubSub&, Publisher*, Subscriber* s, DataWriter*) {
             EXPECT_EQ(s->create_datareader(nullptr, DATAREADER_QOS_DEFAULT, nullptr, 0), nullptr);
         },
         "ERROR: Invalid Argument\n"},
        {"delete_datareader(NULL)",
         [](PubSub&, Publisher*, Subscriber* s, DataWriter*) { EXPECT_EQ(s->delete_datareader(nullptr), 0); },
         "ERROR: Invalid Argument\n"},
        {"lookup_datareader(\"\")",
         [](PubSub&, Publisher*, Subscriber* s, DataWriter*) { EXPECT_EQ(s->lookup_datareader(""), nullptr); },
         "ERROR: Invalid Argument\n"},
    };
    for (const PrintCase& c : cases) {
        ::testing::internal::CaptureStdout();
        c.call(*this, m_Publisher, m_Subscriber, writer);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.printed) << c.name;
    }
}

TEST_F(PubSub, WriterLifecycle)
{
    DataWriter* reliable = m_Publisher->create_datawriter(s_Topic, WriterQos(RELIABLE_RELIABILITY_QOS), nullptr, 0);
    DataWriter* bestEffort =
        m_Publisher->create_datawriter(s_Topic, WriterQos(BEST_EFFORT_RELIABILITY_QOS), nullptr, 0);
    ASSERT_NE(reliable, nullptr);
    ASSERT_NE(bestEffort, nullptr);
    EXPECT_NE(dynamic_cast<StatefulWriter*>(reliable->getImpl()->GetRTPSWriter()), nullptr);
    EXPECT_NE(dynamic_cast<StatelessWriter*>(bestEffort->getImpl()->GetRTPSWriter()), nullptr);

    // User writers get {domain, 0x04, n, 0x03} in the participant's prefix.
    const GUID_t guid = reliable->getGuid();
    EXPECT_EQ(guid.entityId.entityKey[0], kDomain);
    EXPECT_EQ(guid.entityId.entityKey[1], 0x04);
    EXPECT_EQ(guid.entityId.entityKind, 0x03);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(guid.prefix.value), 12),
              std::string(reinterpret_cast<const char*>(Engine()->getGuid().prefix.value), 12));
    EXPECT_TRUE(Engine()->isEndpointExist(guid.entityId));

    EXPECT_EQ(reliable->get_publisher(), m_Publisher);
    EXPECT_EQ(reliable->get_topic(), s_Topic);
    EXPECT_EQ(m_Publisher->get_participant(), s_Participant);
    EXPECT_EQ(m_Publisher->lookup_datawriter("Hello"), (std::list<DataWriter*>{reliable, bestEffort}));
    EXPECT_TRUE(m_Publisher->lookup_datawriter("Other").empty());

    // Not this publisher's writer: refused, and nothing changes.
    Publisher* other = s_Participant->create_publisher(PUBLISHER_QOS_DEFAULT, nullptr, 0);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->delete_datawriter(reliable), RETCODE_NOT_EXIST);
    EXPECT_TRUE(Engine()->isEndpointExist(guid.entityId));
    EXPECT_EQ(s_Participant->delete_publisher(other), RETCODE_OK);

    EXPECT_EQ(m_Publisher->delete_datawriter(reliable), RETCODE_OK);
    EXPECT_FALSE(Engine()->isEndpointExist(guid.entityId));
    EXPECT_EQ(m_Publisher->lookup_datawriter("Hello"), (std::list<DataWriter*>{bestEffort}));
    // The publisher deletes the writers it still has.
}

// Each refused creation leaves nothing behind: no writer or reader in the
// lists, no endpoint, no reader recorded by the topic.
TEST_F(PubSub, UnusableCreationsAreRefused)
{
    DomainParticipant* foreign = CreateParticipant();
    ASSERT_NE(foreign, nullptr);
    ASSERT_EQ(foreign->register_type("HelloType"), RETCODE_OK);
    Topic* foreignTopic = foreign->create_topic("Hello", "HelloType", TOPIC_QOS_DEFAULT, nullptr, 0);
    ASSERT_NE(foreignTopic, nullptr);

    DataWriterQos noDepth = WriterQos(RELIABLE_RELIABILITY_QOS, VOLATILE_DURABILITY_QOS, 0);
    DataWriterQos negativeKeepLast = WriterQos(RELIABLE_RELIABILITY_QOS, VOLATILE_DURABILITY_QOS, -1);
    DataWriterQos noKind = WriterQos(0);
    EXPECT_EQ(m_Publisher->create_datawriter(s_Topic, noDepth, nullptr, 0), nullptr);
    EXPECT_EQ(m_Publisher->create_datawriter(s_Topic, negativeKeepLast, nullptr, 0), nullptr);
    EXPECT_EQ(m_Publisher->create_datawriter(s_Topic, noKind, nullptr, 0), nullptr);
    EXPECT_EQ(m_Publisher->create_datawriter(foreignTopic, WriterQos(RELIABLE_RELIABILITY_QOS), nullptr, 0),
              nullptr);
    EXPECT_TRUE(m_Publisher->getImpl()->FindDataWritersByTopic("Hello").empty());

    EXPECT_EQ(m_Subscriber->create_datareader(s_Topic, ReaderQos(KEEP_LAST_HISTORY_QOS, 0), nullptr, 0), nullptr);
    EXPECT_EQ(m_Subscriber->create_datareader(s_Topic, ReaderQos(KEEP_ALL_HISTORY_QOS, 1, 0), nullptr, 0), nullptr);
    EXPECT_EQ(m_Subscriber->create_datareader(foreignTopic, ReaderQos(KEEP_LAST_HISTORY_QOS, 1), nullptr, 0),
              nullptr);
    EXPECT_EQ(m_Subscriber->lookup_datareader("Hello"), nullptr);
    EXPECT_EQ(s_Topic->getImpl()->GetDataReaderImpl(), nullptr);
    EXPECT_EQ(foreignTopic->getImpl()->GetDataReaderImpl(), nullptr);

    // Without a depth limit is a usable keep-all history.
    DataReader* unlimited =
        m_Subscriber->create_datareader(s_Topic, ReaderQos(KEEP_ALL_HISTORY_QOS, 1, -1), nullptr, 0);
    EXPECT_NE(unlimited, nullptr);
    DataWriterQos keepAll = WriterQos(RELIABLE_RELIABILITY_QOS, VOLATILE_DURABILITY_QOS, -1);
    keepAll.history.kind = KEEP_ALL_HISTORY_QOS;
    EXPECT_NE(m_Publisher->create_datawriter(s_Topic, keepAll, nullptr, 0), nullptr);
    EXPECT_EQ(DomainParticipantFactory::get_instance()->delete_participant(foreign), RETCODE_OK);
}

TEST_F(PubSub, OneReaderPerTopicInAParticipant)
{
    DataReader* first = m_Subscriber->create_datareader(s_Topic, ReaderQos(KEEP_LAST_HISTORY_QOS, 1), nullptr, 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->get_subscriber(), m_Subscriber);
    EXPECT_EQ(m_Subscriber->get_participant(), s_Participant);
    EXPECT_EQ(first->get_topicdescription(), s_Topic);
    const GUID_t guid = first->getGuid();
    EXPECT_EQ(guid.entityId.entityKey[0], kDomain);
    EXPECT_EQ(guid.entityId.entityKey[1], 0x09);
    EXPECT_EQ(guid.entityId.entityKind, 0x04);

    Subscriber* other = s_Participant->create_subscriber(SUBSCRIBER_QOS_DEFAULT, nullptr, 0);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->create_datareader(s_Topic, ReaderQos(KEEP_ALL_HISTORY_QOS, 1, 5), nullptr, 0), first)
        << "a second reader of the topic is the first one, whatever the subscriber and QoS";
    DataReaderQos qos;
    first->get_qos(qos);
    EXPECT_EQ(qos.history.kind, KEEP_LAST_HISTORY_QOS);
    EXPECT_EQ(other->lookup_datareader("Hello"), nullptr) << "the reader stays with the subscriber that made it";

    // Deleting through the wrong subscriber fails and the topic keeps its
    // reader: another reader of the topic would take the samples.
    EXPECT_EQ(other->delete_datareader(first), RETCODE_NOT_EXIST);
    EXPECT_EQ(other->create_datareader(s_Topic, ReaderQos(KEEP_LAST_HISTORY_QOS, 1), nullptr, 0), first);

    EXPECT_EQ(m_Subscriber->delete_datareader(first), RETCODE_OK);
    EXPECT_FALSE(Engine()->isEndpointExist(guid.entityId));
    DataReader* second = other->create_datareader(s_Topic, ReaderQos(KEEP_LAST_HISTORY_QOS, 1), nullptr, 0);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(other->lookup_datareader("Hello"), second);
    EXPECT_EQ(s_Participant->delete_subscriber(other), RETCODE_OK);
    EXPECT_EQ(s_Topic->getImpl()->GetDataReaderImpl(), nullptr);
}

// A deleted writer or reader is found in no list: deleting it again is
// refused, and its wrapper, freed by the first deletion, is never read
// (address sanitizer).
TEST_F(PubSub, ASecondDeletionOfAWriterOrReaderIsRefused)
{
    const struct {
        const char* what;
        std::function<ReturnCode_t()> remove;
    } cases[] = {
        {"writer",
         [&, writer = m_Publisher->create_datawriter(s_Topic, WriterQos(RELIABLE_RELIABILITY_QOS), nullptr, 0)] {
             return m_Publisher->delete_datawriter(writer);
         }},
        {"reader",
         [&, reader = m_Subscriber->create_datareader(s_Topic, ReaderQos(KEEP_LAST_HISTORY_QOS, 1), nullptr, 0)] {
             return m_Subscriber->delete_datareader(reader);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.remove(), RETCODE_OK);
        EXPECT_EQ(c.remove(), RETCODE_NOT_EXIST);
    }
    EXPECT_TRUE(m_Publisher->lookup_datawriter("Hello").empty());
    EXPECT_EQ(m_Subscriber->lookup_datareader("Hello"), nullptr);
}

GUID_t RemoteWriter()
{
    GUID_t guid;
    guid.prefix.value[0] = 0x0A;
    guid.entityId = EntityId_t{{0x00, 0x04, 0x01}, 0x03};
    return guid;
}

// Stands in for the dispatch thread: delivers DATA from one remote writer to
// a reader, with the reader checked out as the dispatch thread has it, until
// the reader is gone.
class Dispatch {
public:
    Dispatch(Participant* engine, const EntityId_t& reader) : m_Engine(engine), m_Reader(reader) {}

    void Match()
    {
        Endpoint* endpoint = m_Engine->takeEndpoint(m_Reader);
        ASSERT_NE(endpoint, nullptr);
        static_cast<StatefulReader*>(endpoint)->matched_writer_add(new WriterProxy(RemoteWriter(), {}, {}));
        m_Engine->returnEndpoint(endpoint);
    }

    // False once the reader is gone.
    bool Deliver(int64_t sn, std::string payload)
    {
        MessageReceiver receiver;
        receiver.sourceGuidPrefix = RemoteWriter().prefix;
        DataSubMessage data;
        data.writerId = RemoteWriter().entityId;
        data.writerSN = Int64ToSequenceNumber(sn);
        Endpoint* endpoint = m_Engine->takeEndpoint(m_Reader);
        if (endpoint == nullptr) {
            return false;
        }
        static_cast<StatefulReader*>(endpoint)->DataMessageReceive(&receiver, &data, nullptr, &payload[0],
                                                                   static_cast<uint32_t>(payload.size()));
        m_Engine->returnEndpoint(endpoint);
        return true;
    }

private:
    Participant* const m_Engine;
    const EntityId_t m_Reader;
};

class TakingListener : public DataReaderListener {
public:
    void on_data_available(DataReader* reader) override
    {
        std::vector<UserData> samples;
        reader->take(samples, sequence<SampleInfo>(), -1, 0, 0, 0);
        m_Taken.fetch_add(static_cast<int>(samples.size()));
        reader->return_loan(samples);
        if (m_Delete && m_DeleteResult.load() == -1) {
            m_DeleteResult.store(m_Delete(reader));
        }
    }

    std::atomic<int> m_Taken{0};
    // A deletion made from the first delivery, and what it returned.
    std::function<ReturnCode_t(DataReader*)> m_Delete;
    std::atomic<int> m_DeleteResult{-1};
};

// The application deletes a reader while the dispatch thread delivers to it
// and its listener takes: the deletion waits for the delivery under way and
// nothing of the reader is used afterwards (address and thread sanitizers).
TEST_F(PubSub, DeletingAReaderWhileSamplesArrive)
{
    TakingListener listener;
    DataReader* reader =
        m_Subscriber->create_datareader(s_Topic, ReaderQos(KEEP_LAST_HISTORY_QOS, 4), &listener, 0);
    ASSERT_NE(reader, nullptr);
    const EntityId_t id = reader->getGuid().entityId;
    Dispatch dispatch(Engine(), id);
    dispatch.Match();

    std::atomic<int> delivered{0};
    std::thread thread([&] {
        for (int64_t sn = 1; dispatch.Deliver(sn, std::string(100, 'x')); ++sn) {
            delivered.fetch_add(1);
            std::this_thread::yield();
        }
    });
    ASSERT_TRUE(WaitFor([&] { return listener.m_Taken.load() >= 50; }));
    EXPECT_EQ(m_Subscriber->delete_datareader(reader), RETCODE_OK);
    thread.join();
    EXPECT_FALSE(Engine()->isEndpointExist(id));
    EXPECT_GE(delivered.load(), 50);
}

// From a reader's own delivery (here on the test's thread, which holds the
// reader checked out as the dispatch thread does) neither the reader nor
// anything that holds it can go: each such deletion is refused and the reader
// keeps working, its subscriber with it. Other entities can be deleted there.
TEST_F(PubSub, DeletionsFromAReadersOwnDelivery)
{
    ASSERT_EQ(s_Participant->register_type("OtherType"), RETCODE_OK);
    struct Case {
        const char* what;
        std::function<ReturnCode_t(DataReader*)> remove;
        ReturnCode_t expected;
    };
    const Case cases[] = {
        {"the reader", [&](DataReader* reader) { return m_Subscriber->delete_datareader(reader); },
         RETCODE_NOT_EXIST},
        {"its subscriber",
         [&](DataReader*) {
             Subscriber* subscriber = m_Subscriber;
             return s_Participant->delete_subscriber(subscriber);
         },
         RETCODE_NOT_EXIST},
        {"everything in the participant", [&](DataReader*) { return s_Participant->delete_contained_entities(); },
         RETCODE_NOT_EXIST},
        {"the participant",
         [&](DataReader*) {
             DomainParticipant* participant = s_Participant;
             return DomainParticipantFactory::get_instance()->delete_participant(participant);
         },
         RETCODE_ERROR},
        {"a writer",
         [&](DataReader*) {
             DataWriter* writer =
                 m_Publisher->create_datawriter(s_Topic, WriterQos(BEST_EFFORT_RELIABILITY_QOS), nullptr, 0);
             return m_Publisher->delete_datawriter(writer);
         },
         RETCODE_OK},
        {"another reader of the subscriber and its topic",
         [&](DataReader*) {
             Topic* topic = s_Participant->create_topic("Other", "OtherType", TOPIC_QOS_DEFAULT, nullptr, 0);
             DataReader* reader =
                 m_Subscriber->create_datareader(topic, ReaderQos(KEEP_LAST_HISTORY_QOS, 1), nullptr, 0);
             const ReturnCode_t deleted = m_Subscriber->delete_datareader(reader);
             return deleted != RETCODE_OK ? deleted : s_Participant->delete_topic(topic);
         },
         RETCODE_OK},
        {"another subscriber",
         [&](DataReader*) {
             Subscriber* subscriber = s_Participant->create_subscriber(SUBSCRIBER_QOS_DEFAULT, nullptr, 0);
             return s_Participant->delete_subscriber(subscriber);
         },
         RETCODE_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TakingListener listener;
        listener.m_Delete = c.remove;
        DataReader* reader =
            m_Subscriber->create_datareader(s_Topic, ReaderQos(KEEP_LAST_HISTORY_QOS, 4), &listener, 0);
        ASSERT_NE(reader, nullptr);
        Dispatch dispatch(Engine(), reader->getGuid().entityId);
        dispatch.Match();
        ASSERT_TRUE(dispatch.Deliver(1, "one"));
        EXPECT_EQ(listener.m_DeleteResult.load(), c.expected);

        ASSERT_TRUE(dispatch.Deliver(2, "two"));
        EXPECT_EQ(listener.m_Taken.load(), 2);
        EXPECT_EQ(reader->get_subscriber(), m_Subscriber);
        EXPECT_EQ(m_Subscriber->lookup_datareader("Hello"), reader);
        EXPECT_EQ(s_Participant->lookup_topicdescription("Hello"), s_Topic);
        EXPECT_EQ(m_Subscriber->delete_datareader(reader), RETCODE_OK);
    }
}

// The application deletes a subscriber while one of its readers' listener,
// on the delivering thread, deletes something else: the subscriber's
// destruction waits for the delivery under way, so the deletion made there
// must not wait for the subscriber's, or each waits for the other for ever.
TEST_F(PubSub, ListenerDeletesWhileItsSubscriberIsDeleted)
{
    ASSERT_EQ(s_Participant->register_type("OtherType"), RETCODE_OK);
    const struct {
        const char* what;
        std::function<ReturnCode_t()> remove;
    } cases[] = {
        {"a topic",
         [] {
             Topic* topic = s_Participant->create_topic("Unused", "OtherType", TOPIC_QOS_DEFAULT, nullptr, 0);
             return s_Participant->delete_topic(topic);
         }},
        {"a publisher",
         [] {
             Publisher* publisher = s_Participant->create_publisher(PUBLISHER_QOS_DEFAULT, nullptr, 0);
             return s_Participant->delete_publisher(publisher);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Subscriber* subscriber = s_Participant->create_subscriber(SUBSCRIBER_QOS_DEFAULT, nullptr, 0);
        ASSERT_NE(subscriber, nullptr);
        std::atomic<bool> entered{false};
        TakingListener listener;
        listener.m_Delete = [&](DataReader*) {
            entered.store(true);
            // Until the application's deletion has taken the reader from
            // the subscriber and waits for this delivery to end.
            EXPECT_TRUE(WaitFor([&] { return subscriber->lookup_datareader("Hello") == nullptr; }));
            return c.remove();
        };
        DataReader* reader =
            subscriber->create_datareader(s_Topic, ReaderQos(KEEP_LAST_HISTORY_QOS, 4), &listener, 0);
        ASSERT_NE(reader, nullptr);
        Dispatch dispatch(Engine(), reader->getGuid().entityId);
        dispatch.Match();
        std::thread delivering([&] { dispatch.Deliver(1, "one"); });
        ASSERT_TRUE(WaitFor([&] { return entered.load(); }));
        Subscriber* deleted = subscriber;
        EXPECT_EQ(s_Participant->delete_subscriber(deleted), RETCODE_OK);
        delivering.join();
        EXPECT_EQ(listener.m_DeleteResult.load(), RETCODE_OK);
    }
}

// Deletes from its first deadline call, on the timer thread.
class DeletingDeadlineListener : public DataWriterListener {
public:
    explicit DeletingDeadlineListener(std::function<ReturnCode_t(DataWriter*)> remove) : m_Remove(std::move(remove))
    {
    }

    void on_offered_deadline_missed(DataWriter* writer, const OfferedDeadlineMissedStatus&) override
    {
        if (m_Result.load() == -1) {
            m_Result.store(m_Remove(writer));
        }
    }

    const std::function<ReturnCode_t(DataWriter*)> m_Remove;
    std::atomic<int> m_Result{-1};
};

// A writer's deadline listener can delete another writer, but not the writer
// it reports on nor its publisher.
TEST_F(PubSub, DeletionsFromAWritersDeadlineListener)
{
    DataWriter* other = m_Publisher->create_datawriter(s_Topic, WriterQos(BEST_EFFORT_RELIABILITY_QOS), nullptr, 0);
    ASSERT_NE(other, nullptr);
    // The publisher case has a publisher of its own. A deletion from a
    // callback holds the endpoints it claimed while it waits for the others,
    // and a publisher's deletion waits for the callbacks of all its writers:
    // in the same publisher, it and the deletion of `other` would wait for
    // each other, and which one is refused would be a race.
    Publisher* lone = s_Participant->create_publisher(PUBLISHER_QOS_DEFAULT, nullptr, 0);
    ASSERT_NE(lone, nullptr);
    struct Case {
        const char* what;
        Publisher* publisher;
        std::function<ReturnCode_t(DataWriter*)> remove;
        ReturnCode_t expected;
    };
    const Case cases[] = {
        {"the writer", m_Publisher, [&](DataWriter* writer) { return m_Publisher->delete_datawriter(writer); },
         RETCODE_NOT_EXIST},
        {"its publisher", lone,
         [&](DataWriter*) {
             Publisher* publisher = lone;
             return s_Participant->delete_publisher(publisher);
         },
         RETCODE_NOT_EXIST},
        {"another writer", m_Publisher, [&](DataWriter*) { return m_Publisher->delete_datawriter(other); },
         RETCODE_OK},
    };
    // All at once: the first deadline check comes 2 s after creation.
    DataWriterQos qos = WriterQos(BEST_EFFORT_RELIABILITY_QOS);
    qos.deadline.period = Time_t{0, 100000000};
    std::list<DeletingDeadlineListener> listeners;
    std::vector<DataWriter*> writers;
    for (const Case& c : cases) {
        listeners.emplace_back(c.remove);
        writers.push_back(c.publisher->create_datawriter(s_Topic, qos, &listeners.back(), 0));
        ASSERT_NE(writers.back(), nullptr);
    }
    auto listener = listeners.begin();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(WaitFor([&] { return listener->m_Result.load() != -1; }));
        EXPECT_EQ(listener->m_Result.load(), c.expected);
        ++listener;
    }
    EXPECT_EQ(m_Publisher->lookup_datawriter("Hello"), (std::list<DataWriter*>{writers[0], writers[2]}));
    EXPECT_EQ(lone->lookup_datawriter("Hello"), (std::list<DataWriter*>{writers[1]}));
    // A publisher goes with its writers, once no callback of theirs runs,
    // and before their listeners do.
    EXPECT_EQ(s_Participant->delete_publisher(lone), RETCODE_OK);
    EXPECT_EQ(s_Participant->delete_publisher(m_Publisher), RETCODE_OK);
}

// The application deletes a topic over and over while other threads create
// writers and readers of it: an endpoint is made only on a topic that is
// still there and then keeps it from being deleted, and a topic deleted
// before the creation began is never read (address and thread sanitizers).
TEST_F(PubSub, WritersAndReadersAreCreatedWhileTheirTopicIsDeleted)
{
    constexpr int kTurns = 50;
    const struct {
        const char* what;
        // Creates an endpoint of the topic and deletes it again; false when
        // none was made.
        std::function<bool(Topic*)> createAndDelete;
    } cases[] = {
        {"writer",
         [&](Topic* topic) {
             DataWriter* writer =
                 m_Publisher->create_datawriter(topic, WriterQos(BEST_EFFORT_RELIABILITY_QOS), nullptr, 0);
             if (writer == nullptr) {
                 return false;
             }
             EXPECT_EQ(writer->get_topic()->get_name(), "Churn");
             EXPECT_EQ(m_Publisher->delete_datawriter(writer), RETCODE_OK);
             return true;
         }},
        {"reader",
         [&](Topic* topic) {
             DataReader* reader =
                 m_Subscriber->create_datareader(topic, ReaderQos(KEEP_LAST_HISTORY_QOS, 1), nullptr, 0);
             if (reader == nullptr) {
                 return false;
             }
             EXPECT_EQ(reader->get_topicdescription()->get_name(), "Churn");
             EXPECT_EQ(m_Subscriber->delete_datareader(reader), RETCODE_OK);
             return true;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto create = [] { return s_Participant->create_topic("Churn", "HelloType", TOPIC_QOS_DEFAULT, nullptr, 0); };
        std::atomic<Topic*> topic{create()};
        ASSERT_NE(topic.load(), nullptr);
        std::atomic<bool> creating{true};
        std::atomic<int> deletions{0};
        std::thread deleter([&] {
            while (creating.load()) {
                Topic* current = topic.load();
                if (s_Participant->delete_topic(current) == RETCODE_OK) {
                    deletions.fetch_add(1);
                    topic.store(create());
                }
            }
        });
        // Until both sides had their turns often enough, within a bound.
        int created = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while ((created < kTurns || deletions.load() < kTurns) && std::chrono::steady_clock::now() < end) {
            created += c.createAndDelete(topic.load()) ? 1 : 0;
        }
        creating.store(false);
        deleter.join();
        EXPECT_GE(created, kTurns);
        EXPECT_GE(deletions.load(), kTurns);
        Topic* last = topic.load();
        EXPECT_EQ(s_Participant->delete_topic(last), RETCODE_OK);
    }
}

// Writes from the deadline listener, on the timer thread.
class WritingDeadlineListener : public DataWriterListener {
public:
    void on_offered_deadline_missed(DataWriter* writer, const OfferedDeadlineMissedStatus&) override
    {
        m_Entered.store(true);
        for (int i = 0; i < 200; ++i) {
            writer->write("late", 4, HANDLE_NIL);
        }
        m_Calls.fetch_add(1);
    }

    std::atomic<bool> m_Entered{false};
    std::atomic<int> m_Calls{0};
};

GUID_t RemoteReader()
{
    GUID_t guid;
    guid.prefix.value[0] = 0x0B;
    guid.entityId = EntityId_t{{0x00, 0x09, 0x01}, 0x04};
    return guid;
}

// The application deletes a reliable writer while its deadline listener
// writes on the timer thread and the dispatch thread handles the reader's
// acknowledgements: the deletion waits for both, and nothing of the writer
// is used afterwards (address and thread sanitizers).
TEST_F(PubSub, DeletingAWriterWhileItsDeadlineListenerWritesAndAcknowledgementsArrive)
{
    WritingDeadlineListener listener;
    DataWriterQos qos = WriterQos(RELIABLE_RELIABILITY_QOS, VOLATILE_DURABILITY_QOS, 50);
    qos.deadline.period = Time_t{0, 100000000};
    DataWriter* writer = m_Publisher->create_datawriter(s_Topic, qos, &listener, 0);
    ASSERT_NE(writer, nullptr);
    const EntityId_t id = writer->getGuid().entityId;
    {
        // Matched as discovery matches: with the writer checked out. The
        // reader's locator is a loopback port nobody listens on.
        Locator_t locator;
        locator.kind = LOCATOR_KIND_UDPv4;
        locator.port = 17999;
        locator.address[12] = 127;
        locator.address[15] = 1;
        Endpoint* endpoint = Engine()->takeEndpoint(id);
        ASSERT_NE(endpoint, nullptr);
        auto proxy = std::make_shared<ReaderProxy>(RemoteReader(), std::list<Locator_t>{locator},
                                                   std::list<Locator_t>{}, true);
        proxy->setTopicInfo(0, "Hello");
        static_cast<StatefulWriter*>(endpoint)->matched_reader_add(proxy);
        Engine()->returnEndpoint(endpoint);
    }
    std::thread acknowledging([&] {
        for (uint32_t base = 1;; ++base) {
            MessageReceiver receiver;
            receiver.sourceGuidPrefix = RemoteReader().prefix;
            AckNackSubMessage ackNack;
            ackNack.readerId = RemoteReader().entityId;
            ackNack.writerId = id;
            ackNack.readerSNState.bitmapBase = SequenceNumber_t(0, base);
            ackNack.readerSNState.numBits = 1;
            ackNack.readerSNState.bitmap[0] = 0x80000000u;
            Endpoint* endpoint = Engine()->takeEndpoint(id);
            if (endpoint == nullptr) {
                return;
            }
            static_cast<StatefulWriter*>(endpoint)->AckNackMessageReceive(&receiver, &ackNack);
            Engine()->returnEndpoint(endpoint);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(writer->write("hello", 5, HANDLE_NIL), RETCODE_OK);
    }
    // The first deadline check comes 2 s after creation.
    ASSERT_TRUE(WaitFor([&] { return listener.m_Entered.load(); }));
    EXPECT_EQ(m_Publisher->delete_datawriter(writer), RETCODE_OK);
    const int calls = listener.m_Calls.load();
    EXPECT_GE(calls, 1) << "the deletion returned while the listener still wrote";
    acknowledging.join();
    EXPECT_FALSE(Engine()->isEndpointExist(id));
}

// Deleting the publisher and subscriber deletes what they contain, timers
// and endpoints included.
TEST_F(PubSub, ContainersDeleteTheirWritersAndReaders)
{
    DataWriterQos writerQos = WriterQos(RELIABLE_RELIABILITY_QOS, TRANSIENT_LOCAL_DURABILITY_QOS);
    writerQos.deadline.period = Time_t{0, 50000000};
    DataReaderQos readerQos = ReaderQos(KEEP_LAST_HISTORY_QOS, 1);
    readerQos.deadline.period = Time_t{0, 50000000};
    DataWriterListener writerListener;
    DataReaderListener readerListener;
    DataWriter* writer = m_Publisher->create_datawriter(s_Topic, writerQos, &writerListener, 0);
    DataReader* reader = m_Subscriber->create_datareader(s_Topic, readerQos, &readerListener, 0);
    ASSERT_NE(writer, nullptr);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(writer->write("kept", 4, HANDLE_NIL), RETCODE_OK);
    const EntityId_t writerId = writer->getGuid().entityId;
    const EntityId_t readerId = reader->getGuid().entityId;

    EXPECT_EQ(s_Participant->delete_publisher(m_Publisher), RETCODE_OK);
    EXPECT_EQ(s_Participant->delete_subscriber(m_Subscriber), RETCODE_OK);
    EXPECT_FALSE(Engine()->isEndpointExist(writerId));
    EXPECT_FALSE(Engine()->isEndpointExist(readerId));
    EXPECT_EQ(s_Topic->getImpl()->GetDataReaderImpl(), nullptr);
}

class MatchCounter : public DomainParticipantListener {
public:
    void on_publication_matched(DataWriter*, const PublicationMatchedStatus&) override { m_Matched.fetch_add(1); }

    std::atomic<int> m_Matched{0};
};

class ArrivalCounter : public DataReaderListener {
public:
    void on_data_available(DataReader*) override { m_Arrived.fetch_add(1); }

    std::atomic<int> m_Arrived{0};
};

// A CDR sample {long index; string text}.
std::vector<char> Encode(int32_t index, const char* text)
{
    unsigned char buffer[256] = {};
    CDR cdr(buffer, sizeof(buffer));
    EXPECT_EQ(cdr.PutLong(index), 1);
    EXPECT_EQ(cdr.PutString(text), 1);
    return std::vector<char>(buffer, buffer + cdr.GetContentLen());
}

bool Decode(const UserData& sample, int32_t& index, std::string& text)
{
    std::vector<unsigned char> bytes(sample.data, sample.data + sample.length);
    CDR cdr(bytes.data(), static_cast<unsigned int>(bytes.size()));
    cdr.SetContentLen(bytes.size());
    char* decoded = nullptr;
    if (cdr.GetLong(index) != 1 || cdr.GetString(decoded) != 1) {
        return false;
    }
    text = decoded;
    delete[] decoded;
    return true;
}

// A participant of its own with a topic of HelloType, a publisher and a
// subscriber; all null when any of them could not be made.
struct OwnParticipant {
    DomainParticipant* participant = nullptr;
    Topic* topic = nullptr;
    Publisher* publisher = nullptr;
    Subscriber* subscriber = nullptr;
};

OwnParticipant CreateOwnParticipant(int32_t domain, DomainParticipantListener* listener, const char* topicName)
{
    OwnParticipant own;
    own.participant = CreateParticipant(domain, listener);
    if (own.participant == nullptr || own.participant->register_type("HelloType") != RETCODE_OK) {
        return OwnParticipant();
    }
    own.topic = own.participant->create_topic(topicName, "HelloType", TOPIC_QOS_DEFAULT, nullptr, 0);
    own.publisher = own.participant->create_publisher(PUBLISHER_QOS_DEFAULT, nullptr, 0);
    own.subscriber = own.participant->create_subscriber(SUBSCRIBER_QOS_DEFAULT, nullptr, 0);
    if (own.topic == nullptr || own.publisher == nullptr || own.subscriber == nullptr) {
        DomainParticipantFactory::get_instance()->delete_participant(own.participant);
        return OwnParticipant();
    }
    return own;
}

// A participant's writer and reader of one topic find each other through the
// participant's own discovery, and samples of every size travel between
// them: the whole path from write to take.
TEST(HelloExchange, SamplesOfEverySizeReachTheReaderInOrder)
{
    MatchCounter matches;
    const OwnParticipant own = CreateOwnParticipant(0, &matches, "Hello");
    ASSERT_NE(own.participant, nullptr);
    DomainParticipant* participant = own.participant;
    Topic* topic = own.topic;
    Publisher* publisher = own.publisher;
    Subscriber* subscriber = own.subscriber;

    DataReaderQos readerQos;
    readerQos.reliability.kind = RELIABLE_RELIABILITY_QOS;
    readerQos.history.kind = KEEP_ALL_HISTORY_QOS;
    readerQos.resource_limits.max_samples = -1;
    ArrivalCounter arrivals;
    DataReader* reader = subscriber->create_datareader(topic, readerQos, &arrivals, 0);
    DataWriterQos writerQos;
    writerQos.reliability.kind = RELIABLE_RELIABILITY_QOS;
    writerQos.history.kind = KEEP_LAST_HISTORY_QOS;
    writerQos.history.depth = 100;
    DataWriter* writer = publisher->create_datawriter(topic, writerQos, nullptr, 0);
    ASSERT_TRUE(reader != nullptr && writer != nullptr);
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
    const OwnParticipant own = CreateOwnParticipant(0, nullptr, "Flow");
    ASSERT_NE(own.participant, nullptr);
    DomainParticipant* participant = own.participant;
    Topic* topic = own.topic;
    Publisher* publisher = own.publisher;
    Subscriber* subscriber = own.subscriber;
    DataWriterQos writerQos;
    writerQos.reliability.kind = RELIABLE_RELIABILITY_QOS;
    writerQos.history.depth = 50;
    DataWriter* writer = publisher->create_datawriter(topic, writerQos, nullptr, 0);
    ASSERT_NE(writer, nullptr);
    DataReaderQos readerQos;
    readerQos.reliability.kind = RELIABLE_RELIABILITY_QOS;
    readerQos.history.depth = 10;

    std::atomic<bool> sending{true};
    std::thread sender([&] {
        const std::vector<char> sample(200, 's');
        while (sending.load()) {
            writer->write(sample.data(), static_cast<unsigned int>(sample.size()), HANDLE_NIL);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    for (int round = 0; round < 3; ++round) {
        TakingListener taker;
        DataReader* reader = subscriber->create_datareader(topic, readerQos, &taker, 0);
        ASSERT_NE(reader, nullptr);
        EXPECT_TRUE(WaitFor([&] { return taker.m_Taken.load() >= 20; }, std::chrono::seconds(10)))
            << "round " << round << ": " << taker.m_Taken.load() << " samples";
        EXPECT_EQ(subscriber->delete_datareader(reader), RETCODE_OK);
    }
    sending.store(false);
    sender.join();

    TakingListener taker;
    DataReader* reader = subscriber->create_datareader(topic, readerQos, &taker, 0);
    ASSERT_NE(reader, nullptr);
    const std::vector<char> sample(200, 'w');
    ASSERT_TRUE(WaitFor(
        [&] {
            writer->write(sample.data(), static_cast<unsigned int>(sample.size()), HANDLE_NIL);
            return taker.m_Taken.load() > 0;
        },
        std::chrono::seconds(10)));
    for (int i = 0; i < 100; ++i) {
        writer->write(sample.data(), static_cast<unsigned int>(sample.size()), HANDLE_NIL);
    }
    EXPECT_EQ(publisher->delete_datawriter(writer), RETCODE_OK);
    EXPECT_EQ(DomainParticipantFactory::get_instance()->delete_participant(participant), RETCODE_OK);
}

// Deletes from the first matching report it gets of each kind. Set from the
// test's thread, called on the creating or the dispatch thread.
class DeletingMatchListener : public DomainParticipantListener {
public:
    void on_publication_matched(DataWriter* writer, const PublicationMatchedStatus&) override
    {
        Run(m_OnWriterMatched, writer, m_WriterResult);
    }
    void on_subscription_matched(DataReader* reader, const SubscriptionMatchedStatus&) override
    {
        Run(m_OnReaderMatched, reader, m_ReaderResult);
    }

    void DeleteMatchedWriters(std::function<ReturnCode_t(DataWriter*)> remove)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_OnWriterMatched = std::move(remove);
    }
    void DeleteMatchedReaders(std::function<ReturnCode_t(DataReader*)> remove)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_OnReaderMatched = std::move(remove);
    }

    std::atomic<int> m_WriterResult{-1};
    std::atomic<int> m_ReaderResult{-1};

private:
    template <typename Endpoint>
    void Run(const std::function<ReturnCode_t(Endpoint*)>& remove, Endpoint* endpoint, std::atomic<int>& result)
    {
        std::function<ReturnCode_t(Endpoint*)> call;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            call = remove;
        }
        if (call && result.load() == -1) {
            result.store(call(endpoint));
        }
    }

    std::mutex m_Mutex;
    std::function<ReturnCode_t(DataWriter*)> m_OnWriterMatched;
    std::function<ReturnCode_t(DataReader*)> m_OnReaderMatched;
};

bool Discovered(const std::function<ReturnCode_t(sequence<InstanceHandle_t>&)>& get)
{
    sequence<InstanceHandle_t> handles;
    get(handles);
    return handles.length() > 0;
}

// A writer or reader matches the endpoints its participant already knows
// while it is being created, and the participant listener hears of it on the
// creating thread: neither the endpoint under construction nor what holds it
// can be deleted from there, and creation hands the endpoint out intact.
TEST(MatchedListener, AnEndpointCannotBeDeletedWhileItIsBeingMatched)
{
    DeletingMatchListener listener;
    const OwnParticipant own = CreateOwnParticipant(12, &listener, "Hello");
    ASSERT_NE(own.participant, nullptr);
    DomainParticipant* participant = own.participant;
    Topic* topic = own.topic;
    Publisher* publisher = own.publisher;
    Subscriber* subscriber = own.subscriber;
    DataReaderQos readerQos = ReaderQos(KEEP_LAST_HISTORY_QOS, 1);
    readerQos.reliability.kind = RELIABLE_RELIABILITY_QOS;

    // The participant discovers its own reader, then the writer is made.
    DataReader* reader = subscriber->create_datareader(topic, readerQos, nullptr, 0);
    ASSERT_NE(reader, nullptr);
    ASSERT_TRUE(WaitFor([&] {
        return Discovered([&](sequence<InstanceHandle_t>& h) { return participant->get_subscriptions(h, false); });
    }));
    listener.DeleteMatchedWriters([&](DataWriter* writer) { return publisher->delete_datawriter(writer); });
    DataWriter* writer = publisher->create_datawriter(topic, WriterQos(RELIABLE_RELIABILITY_QOS), nullptr, 0);
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(listener.m_WriterResult.load(), RETCODE_NOT_EXIST);
    EXPECT_EQ(publisher->lookup_datawriter("Hello"), std::list<DataWriter*>{writer});
    EXPECT_EQ(writer->get_topic(), topic);

    // The same for a reader, once the writer is known.
    ASSERT_TRUE(WaitFor([&] {
        return Discovered([&](sequence<InstanceHandle_t>& h) { return participant->get_publications(h, false); });
    }));
    EXPECT_EQ(subscriber->delete_datareader(reader), RETCODE_OK);
    listener.DeleteMatchedReaders([&](DataReader*) {
        Subscriber* owner = subscriber;
        return participant->delete_subscriber(owner);
    });
    reader = subscriber->create_datareader(topic, readerQos, nullptr, 0);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(listener.m_ReaderResult.load(), RETCODE_NOT_EXIST);
    EXPECT_EQ(subscriber->lookup_datareader("Hello"), reader);
    EXPECT_EQ(reader->get_subscriber(), subscriber);

    listener.DeleteMatchedWriters(nullptr);
    listener.DeleteMatchedReaders(nullptr);
    EXPECT_EQ(DomainParticipantFactory::get_instance()->delete_participant(participant), RETCODE_OK);
}

} // namespace
} // namespace corvane
