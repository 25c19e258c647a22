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

TEST_F(PubSub, SubscriberListenerIsStoredButNotReported)
{
    DataReaderListener readerListener;
    SubscriberListener* listener = reinterpret_cast<SubscriberListener*>(&readerListener);
    EXPECT_EQ(m_Subscriber->set_listener(listener, 0), RETCODE_OK);
    EXPECT_EQ(m_Subscriber->get_listener(), nullptr);
    EXPECT_EQ(m_Subscriber->get_participant(), s_Participant);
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
        if (m_DeleteFrom != nullptr && m_DeleteResult.load() == -1) {
            m_DeleteResult.store(m_DeleteFrom->delete_datareader(reader));
        }
    }

    std::atomic<int> m_Taken{0};
    Subscriber* m_DeleteFrom = nullptr;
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

// A reader cannot be deleted from its own delivery, which still uses it; it
// stays intact and can be deleted afterwards.
TEST_F(PubSub, ReaderIsNotDeletedFromItsOwnDelivery)
{
    TakingListener listener;
    listener.m_DeleteFrom = m_Subscriber;
    DataReader* reader =
        m_Subscriber->create_datareader(s_Topic, ReaderQos(KEEP_LAST_HISTORY_QOS, 4), &listener, 0);
    ASSERT_NE(reader, nullptr);
    Dispatch dispatch(Engine(), reader->getGuid().entityId);
    dispatch.Match();
    ASSERT_TRUE(dispatch.Deliver(1, "one"));
    EXPECT_EQ(listener.m_DeleteResult.load(), RETCODE_ERROR);
    EXPECT_EQ(m_Subscriber->lookup_datareader("Hello"), reader);
    ASSERT_TRUE(dispatch.Deliver(2, "two"));
    EXPECT_EQ(listener.m_Taken.load(), 2);
    EXPECT_EQ(m_Subscriber->delete_datareader(reader), RETCODE_OK);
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

// A participant's writer and reader of one topic find each other through the
// participant's own discovery, and samples of every size travel between
// them: the whole path from write to take.
TEST(HelloExchange, SamplesOfEverySizeReachTheReaderInOrder)
{
    MatchCounter matches;
    DomainParticipant* participant = CreateParticipant(0, &matches);
    ASSERT_NE(participant, nullptr);
    ASSERT_EQ(participant->register_type("HelloType"), RETCODE_OK);
    Topic* topic = participant->create_topic("Hello", "HelloType", TOPIC_QOS_DEFAULT, nullptr, 0);
    Publisher* publisher = participant->create_publisher(PUBLISHER_QOS_DEFAULT, nullptr, 0);
    Subscriber* subscriber = participant->create_subscriber(SUBSCRIBER_QOS_DEFAULT, nullptr, 0);
    ASSERT_TRUE(topic != nullptr && publisher != nullptr && subscriber != nullptr);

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
    DomainParticipant* participant = CreateParticipant(0);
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

} // namespace
} // namespace corvane
