// Participants open sockets and announce themselves: these tests run only in
// the private network namespace.
#include "dcps/DomainParticipant.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dcps/DataReader.h"
#include "dcps/DataReaderImpl.h"
#include "dcps/DataWriter.h"
#include "dcps/DataWriterImpl.h"
#include "dcps/DomainParticipantFactory.h"
#include "dcps/DomainParticipantImpl.h"
#include "dcps/Publisher.h"
#include "dcps/Subscriber.h"
#include "dcps/Topic.h"
#include "dcps/TopicDescription.h"
#include "rtps/Participant.h"

namespace corvane {
namespace {

DomainParticipant* Create(int32_t domainId, const char* localAddress = "127.0.0.1")
{
    DomainParticipantQos qos;
    qos.local_address = localAddress;
    return DomainParticipantFactory::get_instance()->create_participant(domainId, qos, nullptr, 0);
}

// Uses EXPECT rather than ASSERT so a failed deletion is recorded without returning early from the
// caller. This matters in the suite teardown, where both participants must still be deleted, and
// in the lookup-and-delete loop.
void Delete(DomainParticipant* participant)
{
    EXPECT_EQ(DomainParticipantFactory::get_instance()->delete_participant(participant), RETCODE_OK);
}

// The GUID comes from the RTPS participant behind the implementation, so the participant must be
// non-null.
GUID_t GuidOf(DomainParticipant* participant)
{
    return participant->getImpl()->GetRTPSParticipant()->getGuid();
}

// Builds the value least significant byte first, whatever the host's byte order. For example,
// bytes {0x01, 0x02, 0x00, 0x00} give 0x0201 = 513.
uint32_t LittleEndianAt(const octet* bytes)
{
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// Checks the GUID prefix layout: bytes 0–3 hold the address, bytes 4–7 hold the domain id
// little-endian, and bytes 8–11 hold the participant id. The log id is also checked against the
// participant's domain and its creation index.
TEST(DomainParticipantLifecycle, GuidHoldsAddressDomainAndParticipantIdAndTheLogIdCountsParticipants)
{
    DomainParticipant* first = Create(7);
    ASSERT_NE(first, nullptr);
    // Read right after each creation, so the bound below compares the id with the counter as it
    // stood once that participant existed.
    const int32_t firstCounter = DomainParticipantImpl::m_ParticipantIdCounter.load();
    DomainParticipant* second = Create(7);
    ASSERT_NE(second, nullptr);
    const int32_t secondCounter = DomainParticipantImpl::m_ParticipantIdCounter.load();
    DomainParticipant* third = Create(5);
    ASSERT_NE(third, nullptr);

    const GUID_t guid = GuidOf(first);
    const octet loopback[4] = {127, 0, 0, 1};
    EXPECT_EQ(std::memcmp(guid.prefix.value, loopback, 4), 0);
    const octet domain[4] = {7, 0, 0, 0};
    EXPECT_EQ(std::memcmp(guid.prefix.value + 4, domain, 4), 0);
    EXPECT_EQ(guid.entityId, ENTITYID_PARTICIPANT);
    // Ports repeat every 32768 ids; the bits above are random.
    const uint32_t participantId = LittleEndianAt(guid.prefix.value + 8) % 32768;
    // For example, if the counter reads 40 after the first creation, the id taken modulo 32768
    // must lie in 41..15040.
    EXPECT_GE(participantId, static_cast<uint32_t>(firstCounter) + 1);
    EXPECT_LE(participantId, static_cast<uint32_t>(firstCounter) + 15000);

    // Made within the same second in the same domain: the counter keeps them
    // apart.
    const uint32_t secondId = LittleEndianAt(GuidOf(second).prefix.value + 8) % 32768;
    // Both share address and domain, so only these bytes can tell the two prefixes apart.
    EXPECT_NE(secondId, participantId);
    EXPECT_GE(secondId, static_cast<uint32_t>(secondCounter) + 1);
    EXPECT_LE(secondId, static_cast<uint32_t>(secondCounter) + 15000);

    // Log id = domain id + index * 65536, the index counting every
    // participant of the process.
    const int32_t firstLogId = first->getImpl()->GetLogId();
    // For example, domain 7 with index 1 gives 7 + 65536 = 65543; then 65543 % 65536 = 7 and 65543
    // / 65536 = 1.
    EXPECT_EQ(firstLogId % 65536, 7);
    EXPECT_GE(firstLogId / 65536, 1);
    // The second participant is the next one the process made, so its index is one higher.
    EXPECT_EQ(second->getImpl()->GetLogId(), firstLogId + 65536);
    // The third participant is two indexes later and in domain 5. With firstLogId 65543, this is
    // 65543 - 7 + 5 + 131072 = 196613.
    EXPECT_EQ(third->getImpl()->GetLogId(), firstLogId - 7 + 5 + 2 * 65536);

    Delete(first);
    Delete(second);
    Delete(third);
}

// Four threads create participants in domain 13 at once. Distinct log ids show that no index is
// handed out twice, and the lookup loop shows that the domain's list holds all four.
TEST(DomainParticipantLifecycle, ConcurrentCreationsGetDistinctLogIdsAndAreAllRecorded)
{
    constexpr int kThreads = 4;
    // Zero-initialised, so a slot whose creation failed stays nullptr and the ASSERT below catches
    // it.
    DomainParticipant* made[kThreads] = {};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // Each thread writes only its own slot. Joining before the slots are read makes those
        // writes visible to this thread.
        threads.emplace_back([&made, i] { made[i] = Create(13); });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }

    std::set<int32_t> logIds;
    std::set<DomainParticipant*> recorded;
    for (DomainParticipant* participant : made) {
        ASSERT_NE(participant, nullptr);
        logIds.insert(participant->getImpl()->GetLogId());
    }
    // The set has four entries only if no two log ids coincide.
    EXPECT_EQ(logIds.size(), static_cast<size_t>(kThreads));
    // Deleting them one by one shows every one of them in the domain's list.
    DomainParticipantFactory* factory = DomainParticipantFactory::get_instance();
    // The lookup gives the oldest live participant of the domain, and it returns nullptr once the
    // last one is deleted, which ends the loop.
    while (DomainParticipant* oldest = factory->lookup_participant(13)) {
        recorded.insert(oldest);
        Delete(oldest);
    }
    // Both sides are compared as sets, so the order of the deletions does not matter.
    EXPECT_EQ(recorded, std::set<DomainParticipant*>(std::begin(made), std::end(made)));
}

// The same seed is set twice: first to learn the sequence, then to check that creating a
// participant between two draws neither consumes values of the C generator nor reseeds it.
TEST(DomainParticipantLifecycle, CreatingAParticipantLeavesTheApplicationsRandomSequenceAlone)
{
    std::srand(4711);
    const int expected[2] = {std::rand(), std::rand()};

    std::srand(4711);
    // The first draw is made before the creation, so the next draw after it can only match if the
    // generator's state was left as it was.
    const int first = std::rand();
    DomainParticipant* participant = Create(8);
    ASSERT_NE(participant, nullptr);
    EXPECT_EQ(first, expected[0]);
    EXPECT_EQ(std::rand(), expected[1]);
    Delete(participant);
}

// Only loopback is up in the namespace: without a local address the
// participants take loopback, say so once each, and still get GUID prefixes
// of their own.
TEST(DomainParticipantLifecycle, ParticipantsWithoutAdapterTakeLoopbackAndStayDistinct)
{
    // The text must match in full, newline included, for a notice to count.
    const std::string notice = "No network adapter is up: using loopback 127.0.0.1, reachable only from this host\n";
    testing::internal::CaptureStdout();
    DomainParticipant* first = Create(12, nullptr);
    DomainParticipant* second = Create(12, nullptr);
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);

    size_t notices = 0;
    // Each search starts one character past the last hit, so every printed notice is counted
    // exactly once.
    for (size_t at = printed.find(notice); at != std::string::npos; at = printed.find(notice, at + 1)) {
        ++notices;
    }
    // Two creations without an address must give exactly two notices, one for each participant.
    EXPECT_EQ(notices, 2u) << printed;
    const octet loopback[4] = {127, 0, 0, 1};
    for (DomainParticipant* participant : {first, second}) {
        EXPECT_EQ(std::memcmp(GuidOf(participant).prefix.value, loopback, 4), 0);
        // In the 16-byte RTPS locator address an IPv4 address takes the last four bytes, hence the
        // offset 12.
        const std::list<Locator_t> unicast = participant->getImpl()->GetRTPSParticipant()->getUnicastLocatorList();
        ASSERT_EQ(unicast.size(), 1u);
        EXPECT_EQ(std::memcmp(&unicast.front().address[12], loopback, 4), 0);
    }
    // The prefixes share address and domain, so they can differ only in the participant id bytes.
    EXPECT_NE(GuidOf(first), GuidOf(second));

    // The participant on loopback still accepts a type, a topic, a publisher and a subscriber. It
    // is then deleted with these entities still in it, while the second participant is deleted
    // empty.
    EXPECT_EQ(first->register_type("ShapeType"), RETCODE_OK);
    EXPECT_NE(first->create_topic("Square", "ShapeType", TOPIC_QOS_DEFAULT, nullptr, 0), nullptr);
    EXPECT_NE(first->create_publisher(PUBLISHER_QOS_DEFAULT, nullptr, 0), nullptr);
    EXPECT_NE(first->create_subscriber(SUBSCRIBER_QOS_DEFAULT, nullptr, 0), nullptr);
    Delete(first);
    Delete(second);
}

// Holds the three pointers that one deletion case passes, so a single case table drives all three
// delete calls.
struct Entities {
    Publisher* publisher;
    Subscriber* subscriber;
    Topic* topic;
};

// One participant for the operations: a participant takes a while to stop.
class DomainParticipantOperations : public ::testing::Test {
protected:
    // Domains 20 and 21 keep the suite's two participants apart from the other tests. The
    // participants are made once for the whole suite rather than once per test.
    static void SetUpTestSuite()
    {
        s_participant = Create(20);
        s_other = Create(21);
    }

    static void TearDownTestSuite()
    {
        Delete(s_participant);
        Delete(s_other);
    }

    // If creation failed, each test fails here instead of dereferencing null.
    void SetUp() override
    {
        ASSERT_NE(s_participant, nullptr);
        ASSERT_NE(s_other, nullptr);
    }

    // Each test starts with no topics, publishers or subscribers. Registered types survive this
    // cleanup, so tests may register "ShapeType" again, which returns OK.
    void TearDown() override
    {
        s_participant->delete_contained_entities();
        s_other->delete_contained_entities();
    }

    static DomainParticipant* s_participant;
    static DomainParticipant* s_other;
};

// Static members need out-of-class definitions. They start as nullptr until SetUpTestSuite runs.
DomainParticipant* DomainParticipantOperations::s_participant = nullptr;
DomainParticipant* DomainParticipantOperations::s_other = nullptr;

TEST_F(DomainParticipantOperations, TopicsNeedARegisteredTypeAndKeepTheirFirstTypeAndQos)
{
    DomainParticipant& p = *s_participant;
    // Refused only while no test of the suite has yet registered "ShapeType", because types
    // outlive TearDown.
    EXPECT_EQ(p.create_topic("Square", "ShapeType", TOPIC_QOS_DEFAULT, nullptr, 0), nullptr);

    EXPECT_EQ(p.register_type("ShapeType"), RETCODE_OK);
    EXPECT_EQ(p.register_type("ShapeType"), RETCODE_OK);
    TopicQos firstQos = TOPIC_QOS_DEFAULT;
    // A depth of 9 marks the first QoS, so the later check can tell that it was kept.
    firstQos.history.depth = 9;
    Topic* topic = p.create_topic("Square", "ShapeType", firstQos, nullptr, 0);
    ASSERT_NE(topic, nullptr);
    EXPECT_EQ(topic->get_name(), "Square");
    EXPECT_EQ(topic->get_type_name(), "ShapeType");
    EXPECT_EQ(topic->get_participant(), &p);

    // The same name and type: the same topic, with the first QoS.
    EXPECT_EQ(p.create_topic("Square", "ShapeType", TOPIC_QOS_DEFAULT, nullptr, 0), topic);
    // The reported QoS starts from the default, so a depth of 9 can only have come from get_qos.
    TopicQos reported = TOPIC_QOS_DEFAULT;
    EXPECT_EQ(topic->get_qos(reported), RETCODE_OK);
    EXPECT_EQ(reported.history.depth, 9);

    // The same name with another type, even a registered one: refused.
    EXPECT_EQ(p.register_type("CircleType"), RETCODE_OK);
    EXPECT_EQ(p.create_topic("Square", "CircleType", TOPIC_QOS_DEFAULT, nullptr, 0), nullptr);

    TopicDescription* found = p.lookup_topicdescription("Square");
    EXPECT_EQ(found, topic);
    // The description found is the Topic object itself, not a separate wrapper.
    EXPECT_EQ(dynamic_cast<Topic*>(found), topic);
    EXPECT_EQ(p.lookup_topicdescription("Circle"), nullptr);

    // Registered types are per participant.
    EXPECT_EQ(s_other->create_topic("Square", "ShapeType", TOPIC_QOS_DEFAULT, nullptr, 0), nullptr);
}

TEST_F(DomainParticipantOperations, DeletionsAcceptOnlyThisParticipantsOwnLiveEntitiesAndClearThePointer)
{
    DomainParticipant& p = *s_participant;
    ASSERT_EQ(p.register_type("ShapeType"), RETCODE_OK);
    ASSERT_EQ(s_other->register_type("ShapeType"), RETCODE_OK);

    // Both participants get the same kinds of entities and the same topic name, so a refusal can
    // only come from ownership.
    Publisher* publisher = p.create_publisher(PUBLISHER_QOS_DEFAULT, nullptr, 0);
    Subscriber* subscriber = p.create_subscriber(SUBSCRIBER_QOS_DEFAULT, nullptr, 0);
    Topic* topic = p.create_topic("Square", "ShapeType", TOPIC_QOS_DEFAULT, nullptr, 0);
    Publisher* otherPublisher = s_other->create_publisher(PUBLISHER_QOS_DEFAULT, nullptr, 0);
    Subscriber* otherSubscriber = s_other->create_subscriber(SUBSCRIBER_QOS_DEFAULT, nullptr, 0);
    Topic* otherTopic = s_other->create_topic("Square", "ShapeType", TOPIC_QOS_DEFAULT, nullptr, 0);
    ASSERT_NE(publisher, nullptr);
    ASSERT_NE(subscriber, nullptr);
    ASSERT_NE(topic, nullptr);
    ASSERT_NE(otherPublisher, nullptr);
    ASSERT_NE(otherSubscriber, nullptr);
    ASSERT_NE(otherTopic, nullptr);

    // In this order: another participant's entities, null, the own ones,
    // and the own ones again once they are gone (the stale wrappers are not
    // read: the address sanitizer watches).
    const Entities own{publisher, subscriber, topic};
    // The order matters: the "own" case deletes the entities, and the "stale" case then passes the
    // very same pointers again.
    const struct {
        const char* what;
        Entities entities;
        ReturnCode_t expected;
    } cases[] = {
        {"another participant's", {otherPublisher, otherSubscriber, otherTopic}, RETCODE_NOT_EXIST},
        {"null", {nullptr, nullptr, nullptr}, RETCODE_ERROR},
        {"own", own, RETCODE_OK},
        {"stale", own, RETCODE_NOT_EXIST},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A copy is made because the delete calls take the pointer by reference and null it. The
        // case table stays intact for the "stale" case.
        Entities cleared = c.entities;
        EXPECT_EQ(p.delete_publisher(cleared.publisher), c.expected);
        EXPECT_EQ(p.delete_subscriber(cleared.subscriber), c.expected);
        EXPECT_EQ(p.delete_topic(cleared.topic), c.expected);
        // Cleared whatever the result.
        EXPECT_EQ(cleared.publisher, nullptr);
        EXPECT_EQ(cleared.subscriber, nullptr);
        EXPECT_EQ(cleared.topic, nullptr);
    }
    // The refused foreign pointers left the other participant's topic in place.
    EXPECT_EQ(p.lookup_topicdescription("Square"), nullptr);
    EXPECT_EQ(s_other->lookup_topicdescription("Square"), otherTopic);
}

TEST_F(DomainParticipantOperations, ATopicInUseByAWriterOrAReaderIsNotDeleted)
{
    DomainParticipant& p = *s_participant;
    ASSERT_EQ(p.register_type("ShapeType"), RETCODE_OK);
    Topic* const square = p.create_topic("Square", "ShapeType", TOPIC_QOS_DEFAULT, nullptr, 0);
    ASSERT_NE(square, nullptr);
    Publisher* publisher = p.create_publisher(PUBLISHER_QOS_DEFAULT, nullptr, 0);
    Subscriber* subscriber = p.create_subscriber(SUBSCRIBER_QOS_DEFAULT, nullptr, 0);
    ASSERT_NE(publisher, nullptr);
    ASSERT_NE(subscriber, nullptr);

    // Whoever uses the topic: a writer, a reader of a user subscriber, or a
    // reader the application made on the built-in subscriber.
    struct Use {
        const char* what;
        std::function<void()> make;
        std::function<void()> remove;
    };
    // Captured by reference in the lambdas, so each "make" sets them and each "remove" deletes
    // what that round made.
    DataWriter* writer = nullptr;
    DataReader* reader = nullptr;
    Subscriber* builtin = p.get_builtin_subscriber();
    ASSERT_NE(builtin, nullptr);
    const Use uses[] = {
        {"writer", [&] { writer = publisher->create_datawriter(square, DATAWRITER_QOS_DEFAULT, nullptr, 0); },
         [&] { EXPECT_EQ(publisher->delete_datawriter(writer), RETCODE_OK); }},
        {"reader", [&] { reader = subscriber->create_datareader(square, DATAREADER_QOS_DEFAULT, nullptr, 0); },
         [&] { EXPECT_EQ(subscriber->delete_datareader(reader), RETCODE_OK); }},
        {"built-in subscriber's reader",
         [&] { reader = builtin->create_datareader(square, DATAREADER_QOS_DEFAULT, nullptr, 0); },
         [&] { EXPECT_EQ(builtin->delete_datareader(reader), RETCODE_OK); }},
    };
    for (const Use& use : uses) {
        SCOPED_TRACE(use.what);
        // Reset each round, so the ASSERT below shows that this round's "make" produced something.
        writer = nullptr;
        reader = nullptr;
        use.make();
        ASSERT_TRUE(writer != nullptr || reader != nullptr);

        // delete_topic nulls its argument, so a copy is passed and square stays usable for the
        // lookup check.
        Topic* topic = square;
        EXPECT_EQ(p.delete_topic(topic), RETCODE_NOT_EXIST);
        EXPECT_EQ(topic, nullptr);
        EXPECT_EQ(p.lookup_topicdescription("Square"), square);
        // The user is removed before the next round, so that round's refusal comes only from its
        // own user.
        use.remove();
    }

    Topic* topic = square;
    // With every user gone, the same topic now deletes.
    EXPECT_EQ(p.delete_topic(topic), RETCODE_OK);
    EXPECT_EQ(p.lookup_topicdescription("Square"), nullptr);
}

TEST_F(DomainParticipantOperations, WritersAndReadersAreFoundByTopicInTheApplicationsEntitiesOnly)
{
    DomainParticipant& p = *s_participant;
    DomainParticipantImpl& impl = *p.getImpl();
    ASSERT_EQ(p.register_type("ShapeType"), RETCODE_OK);
    Topic* square = p.create_topic("Square", "ShapeType", TOPIC_QOS_DEFAULT, nullptr, 0);
    Topic* circle = p.create_topic("Circle", "ShapeType", TOPIC_QOS_DEFAULT, nullptr, 0);
    Publisher* first = p.create_publisher(PUBLISHER_QOS_DEFAULT, nullptr, 0);
    Publisher* second = p.create_publisher(PUBLISHER_QOS_DEFAULT, nullptr, 0);
    Subscriber* subscriber = p.create_subscriber(SUBSCRIBER_QOS_DEFAULT, nullptr, 0);
    ASSERT_TRUE(square && circle && first && second && subscriber);

    DataWriter* a = first->create_datawriter(square, DATAWRITER_QOS_DEFAULT, nullptr, 0);
    DataWriter* b = second->create_datawriter(square, DATAWRITER_QOS_DEFAULT, nullptr, 0);
    DataWriter* c = first->create_datawriter(circle, DATAWRITER_QOS_DEFAULT, nullptr, 0);
    DataReader* reader = subscriber->create_datareader(circle, DATAREADER_QOS_DEFAULT, nullptr, 0);
    ASSERT_TRUE(a && b && c && reader);

    // The list comparison checks order as well: writers of both publishers in creation order, a
    // before b.
    const std::list<DataWriterImpl*> squareWriters = {a->getImpl(), b->getImpl()};
    EXPECT_EQ(impl.FindDataWritersByTopic("Square"), squareWriters);
    EXPECT_EQ(impl.FindDataWritersByTopic("Circle"), std::list<DataWriterImpl*>{c->getImpl()});
    // Only a single reader or nullptr comes back.
    EXPECT_EQ(impl.FindDataReaderByTopic("Circle"), reader->getImpl());
    EXPECT_EQ(impl.FindDataReaderByTopic("Square"), nullptr);

    // A reader on the built-in subscriber is none of the application's lists.
    DataReader* builtinReader =
        p.get_builtin_subscriber()->create_datareader(square, DATAREADER_QOS_DEFAULT, nullptr, 0);
    ASSERT_NE(builtinReader, nullptr);
    EXPECT_EQ(impl.FindDataReaderByTopic("Square"), nullptr);
    EXPECT_EQ(p.get_builtin_subscriber()->delete_datareader(builtinReader), RETCODE_OK);

    // A publisher goes with its writers.
    EXPECT_EQ(p.delete_publisher(first), RETCODE_OK);
    EXPECT_EQ(impl.FindDataWritersByTopic("Square"), std::list<DataWriterImpl*>{b->getImpl()});
    EXPECT_TRUE(impl.FindDataWritersByTopic("Circle").empty());
}

TEST_F(DomainParticipantOperations, DeleteContainedEntitiesLeavesOnlyTheBuiltinEntities)
{
    DomainParticipant& p = *s_participant;
    Subscriber* builtin = p.get_builtin_subscriber();
    ASSERT_NE(builtin, nullptr);
    ASSERT_EQ(p.register_type("ShapeType"), RETCODE_OK);
    Publisher* publisher = p.create_publisher(PUBLISHER_QOS_DEFAULT, nullptr, 0);
    Subscriber* subscriber = p.create_subscriber(SUBSCRIBER_QOS_DEFAULT, nullptr, 0);
    Topic* square = p.create_topic("Square", "ShapeType", TOPIC_QOS_DEFAULT, nullptr, 0);
    ASSERT_NE(square, nullptr);
    ASSERT_NE(p.create_topic("Circle", "ShapeType", TOPIC_QOS_DEFAULT, nullptr, 0), nullptr);
    // The user subscriber must be a different object from the built-in one, or the check that the
    // built-in survives would prove nothing.
    EXPECT_NE(subscriber, builtin);
    // Writers and readers go first, before the topic they use.
    ASSERT_NE(publisher->create_datawriter(square, DATAWRITER_QOS_DEFAULT, nullptr, 0), nullptr);
    ASSERT_NE(subscriber->create_datareader(square, DATAREADER_QOS_DEFAULT, nullptr, 0), nullptr);

    EXPECT_EQ(p.delete_contained_entities(), RETCODE_OK);

    EXPECT_EQ(p.lookup_topicdescription("Square"), nullptr);
    EXPECT_EQ(p.lookup_topicdescription("Circle"), nullptr);
    // The pointers are now stale: the deletions are refused and not acted on.
    EXPECT_EQ(p.delete_publisher(publisher), RETCODE_NOT_EXIST);
    EXPECT_EQ(p.delete_subscriber(subscriber), RETCODE_NOT_EXIST);
    // The built-in subscriber survives as the same object.
    EXPECT_EQ(p.get_builtin_subscriber(), builtin);
    // Types stay registered.
    EXPECT_NE(p.create_topic("Square", "ShapeType", TOPIC_QOS_DEFAULT, nullptr, 0), nullptr);
}

TEST_F(DomainParticipantOperations, ContainsEntityComparesTheGuidPrefixOnly)
{
    const GUID_t own = GuidOf(s_participant);
    InstanceHandle_t handle;
    // The 12-byte prefix is copied first, followed by the entity id.
    std::memcpy(handle.value, &own, sizeof(own));
    EXPECT_TRUE(s_participant->contains_entity(handle));

    // Any entity of the participant, whatever the handle's flags say.
    handle.value[15] = 0x03;
    handle.valid = 0;
    EXPECT_TRUE(s_participant->contains_entity(handle));

    const GUID_t other = GuidOf(s_other);
    // Only the prefix now differs from the participant's own.
    std::memcpy(handle.value, &other, sizeof(other));
    EXPECT_FALSE(s_participant->contains_entity(handle));
    EXPECT_TRUE(s_other->contains_entity(handle));
}

// Discovery's own readers and topics stay whatever the application asks:
// without them the participant would stop discovering without a word.
TEST_F(DomainParticipantOperations, DiscoveryReadersAndTopicsCannotBeDeleted)
{
    DomainParticipant& p = *s_participant;
    Subscriber* builtin = p.get_builtin_subscriber();
    ASSERT_NE(builtin, nullptr);
    for (const char* name : {"DCPSParticipant", "DCPSPublication", "DCPSSubscription"}) {
        SCOPED_TRACE(name);
        DataReader* reader = builtin->lookup_datareader(name);
        ASSERT_NE(reader, nullptr);
        // Taken before the attempt, so the RTPS layer can be asked afterwards whether the endpoint
        // still exists.
        const EntityId_t id = reader->getGuid().entityId;
        EXPECT_EQ(builtin->delete_datareader(reader), RETCODE_NOT_EXIST);
        EXPECT_EQ(builtin->lookup_datareader(name), reader);
        EXPECT_TRUE(p.getImpl()->GetRTPSParticipant()->isEndpointExist(id));

        Topic* const topic = dynamic_cast<Topic*>(p.lookup_topicdescription(name));
        ASSERT_NE(topic, nullptr);
        // A copy, because delete_topic clears the pointer it is given.
        Topic* deleted = topic;
        EXPECT_EQ(p.delete_topic(deleted), RETCODE_NOT_EXIST);
        EXPECT_EQ(p.lookup_topicdescription(name), topic);
    }
    // The bulk deletion spares the discovery readers as well.
    EXPECT_EQ(p.delete_contained_entities(), RETCODE_OK);
    for (const char* name : {"DCPSParticipant", "DCPSPublication", "DCPSSubscription"}) {
        EXPECT_NE(builtin->lookup_datareader(name), nullptr) << name;
    }
}

// A reader the application made on the built-in subscriber keeps its topic
// alive as one of its own subscribers would: neither delete_contained_entities
// nor the participant's destructor frees the topic under it (address
// sanitizer).
TEST_F(DomainParticipantOperations, ATopicUsedOnTheBuiltinSubscriberOutlivesDeleteContainedEntities)
{
    DomainParticipant& p = *s_participant;
    ASSERT_EQ(p.register_type("ShapeType"), RETCODE_OK);
    Topic* square = p.create_topic("Square", "ShapeType", TOPIC_QOS_DEFAULT, nullptr, 0);
    ASSERT_NE(square, nullptr);
    Subscriber* builtin = p.get_builtin_subscriber();
    DataReader* reader = builtin->create_datareader(square, DATAREADER_QOS_DEFAULT, nullptr, 0);
    ASSERT_NE(reader, nullptr);

    // The built-in subscriber is not emptied, and its reader still uses Square, so the topic
    // stays.
    EXPECT_EQ(p.delete_contained_entities(), RETCODE_OK);
    EXPECT_EQ(p.lookup_topicdescription("Square"), square);
    EXPECT_EQ(reader->get_topicdescription(), square);
    EXPECT_EQ(builtin->delete_datareader(reader), RETCODE_OK);
    // With its reader gone, the topic is removed this time.
    EXPECT_EQ(p.delete_contained_entities(), RETCODE_OK);
    EXPECT_EQ(p.lookup_topicdescription("Square"), nullptr);
}

TEST(DomainParticipantLifecycle, ParticipantWithAReaderOnItsBuiltinSubscriberIsDeleted)
{
    DomainParticipant* participant = Create(22);
    ASSERT_NE(participant, nullptr);
    ASSERT_EQ(participant->register_type("ShapeType"), RETCODE_OK);
    Topic* square = participant->create_topic("Square", "ShapeType", TOPIC_QOS_DEFAULT, nullptr, 0);
    ASSERT_NE(square, nullptr);
    ASSERT_NE(participant->get_builtin_subscriber()->create_datareader(square, DATAREADER_QOS_DEFAULT, nullptr, 0),
              nullptr);
    // The reader and the topic are not deleted first; the participant's deletion must take them
    // with it and still return OK.
    Delete(participant);
}

} // namespace
} // namespace corvane
