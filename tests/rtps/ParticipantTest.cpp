// The RTPS participant without the network: ports, entity ids, the endpoint
// check-out between threads, deletion, the worker threads. Nothing here calls
// initParticipant, so no socket is opened.
#include "rtps/Participant.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "messaging/MessageProcessor.h"
#include "messaging/MessageTransmitterUDP.h"
#include "platform/Clock.h"
#include "rtps/AcknackMessageRequest.h"
#include "rtps/EndpointCheckout.h"
#include "rtps/ImmeditRequestScheduler.h"
#include "rtps/FakeParticipantOwner.h"
#include "rtps/StatefulReader.h"
#include "rtps/StatefulWriter.h"
#include "rtps/StatelessWriter.h"
#include "rtps/Writer.h"
#include "rtps/WriterProxy.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

// Waits for work that must end; a deadlock aborts the run at once instead of
// hanging it until the test timeout.
template <class T>
T Await(std::future<T>& future, std::chrono::milliseconds limit, const char* what)
{
    // wait_for leaves the future valid, so the get below is its first and only get; an exception
    // thrown inside the task comes out of that get and fails the calling test.
    if (future.wait_for(limit) != std::future_status::ready) {
        // abort does not flush stdio streams, so the message is flushed first; the label and the
        // limit name the step that hung.
        std::fprintf(stderr, "%s did not finish within %lld ms\n", what, static_cast<long long>(limit.count()));
        std::fflush(stderr);
        std::abort();
    }
    return future.get();
}

// In the expectations below, the first octet is the domain's low byte and the third a per-kind
// counter from 1; writers show 4 and kind 3, readers 9 and kind 4.
EntityId_t Id(octet a, octet b, octet c, octet kind)
{
    return EntityId_t{{a, b, c}, kind};
}

// Only the reliability kind is set and the rest keeps its defaults; WriterQos(0) gives a kind that
// createWriter turns down.
DataWriterQos WriterQos(int32_t reliability)
{
    DataWriterQos qos;
    qos.reliability.kind = reliability;
    return qos;
}

// Reads the Linux per-thread comm files under /proc/self/task, so it sees every thread of this
// process; where that directory cannot be opened the set comes back empty and the name checks
// below fail.
std::set<std::string> ThreadNames()
{
    std::set<std::string> names;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) {
        return names;
    }
    while (dirent* entry = readdir(tasks)) {
        // Skips the "." and ".." entries, which are not thread ids.
        if (entry->d_name[0] == '.') {
            continue;
        }
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        // A thread that exits between readdir and the open leaves an unreadable file; getline
        // fails and that thread is simply not listed.
        if (std::getline(comm, name)) {
            names.insert(name);
        }
    }
    closedir(tasks);
    return names;
}

// Each test gets a fake owner and a participant built on it; tests that need another domain or
// participant id call Make again.
class ParticipantTest : public ::testing::Test {
protected:
    // The participant's GUID comes from the fake owner's ParticipantGuid, and the participant
    // keeps a raw pointer to that owner.
    void Make(int32_t domainId, uint32_t participantId = 1)
    {
        m_Owner = std::make_unique<FakeParticipantOwner>(domainId);
        m_Participant =
            std::make_unique<Participant>(FakeParticipantOwner::ParticipantGuid(domainId, participantId), m_Owner.get());
    }

    void SetUp() override { Make(0); }

    // ENTITYID_UNKNOWN lets the participant number the reader itself.
    StatefulReader* NewReader(EntityId_t id = ENTITYID_UNKNOWN)
    {
        return m_Participant->createReader(DataReaderQos(), id);
    }

    // Declared before the participant, so at teardown the participant is destroyed first while the
    // owner it points to still exists.
    std::unique_ptr<FakeParticipantOwner> m_Owner;
    std::unique_ptr<Participant> m_Participant;
};

// The expected ports follow the RTPS mapping 7400 + 250·domain, plus 10 + 2·participant for
// metatraffic unicast and 11 + 2·participant for default unicast. For domain 113, participant
// 14938, that is 7400 + 28250 + 10 + 29876 = 65536.
TEST(ParticipantPortTest, StandardMappingInThirtyTwoBitsWithTheLowSixteenBound)
{
    struct Case {
        int32_t domain;
        uint32_t participant;
        uint32_t multicast, metatrafficUnicast, defaultUnicast;
    };
    const Case cases[] = {
        {0, 1, 7400, 7412, 7413},
        {1, 1, 7650, 7662, 7663},
        {0, 100, 7400, 7610, 7611},
        {300, 1, 82400, 82412, 82413},       // bound as 16864, 16876, 16877
        {113, 14938, 35650, 65536, 65537},   // the metatraffic unicast port is 0 mod 65536
    };
    // SCOPED_TRACE puts the domain and participant of the failing row into every failure message
    // from this iteration.
    for (const Case& c : cases) {
        SCOPED_TRACE("domain " + std::to_string(c.domain) + " participant " + std::to_string(c.participant));
        const GUID_t guid = FakeParticipantOwner::ParticipantGuid(c.domain, c.participant);
        // Checks that the participant id read back from the prefix is the one ParticipantGuid put
        // in, so the port functions get the intended value.
        const uint32_t p = Participant::ParticipantIdOf(guid.prefix);
        EXPECT_EQ(c.participant, p);
        EXPECT_EQ(c.multicast, Participant::MetatrafficMulticastPort(c.domain));
        EXPECT_EQ(c.metatrafficUnicast, Participant::MetatrafficUnicastPort(c.domain, p));
        EXPECT_EQ(c.defaultUnicast, Participant::DefaultUnicastPort(c.domain, p));
    }
    // The 32-bit result keeps 82400; only its low 16 bits, 82400 − 65536 = 16864, reach the
    // socket.
    EXPECT_EQ(16864u, Participant::MetatrafficMulticastPort(300) & 0xFFFF);
}

TEST_F(ParticipantTest, ProtocolConstants)
{
    EXPECT_EQ(0x3F, m_Participant->getBuiltinEndpointSet());
    EXPECT_EQ(2, m_Participant->getProtocolVersion().major);
    EXPECT_EQ(2, m_Participant->getProtocolVersion().minor);
    EXPECT_EQ(0x08, m_Participant->getVendorId().vendorId[0]);
    EXPECT_EQ(0x08, m_Participant->getVendorId().vendorId[1]);
    // The owner handed over in Make comes back unchanged.
    EXPECT_EQ(m_Owner.get(), m_Participant->getDomainParticipantImpl());
    EXPECT_TRUE(m_Participant->getUnicastLocatorList().empty());
    EXPECT_TRUE(m_Participant->getMulticastLocatorList().empty());
}

// Writers and readers are numbered by separate counters, and a writer QoS that createWriter
// rejects still uses up a number.
TEST_F(ParticipantTest, UserEntityIdsCountPerKindAndAnUnsupportedWriterStillUsesANumber)
{
    Make(2);
    Writer* first = m_Participant->createWriter(WriterQos(RELIABLE_RELIABILITY_QOS), ENTITYID_UNKNOWN);
    Writer* second = m_Participant->createWriter(WriterQos(BEST_EFFORT_RELIABILITY_QOS), ENTITYID_UNKNOWN);
    // The rejected writer has taken number 3, so the next writer gets 4 and not 3.
    EXPECT_EQ(nullptr, m_Participant->createWriter(WriterQos(0), ENTITYID_UNKNOWN));
    Writer* fourth = m_Participant->createWriter(WriterQos(BEST_EFFORT_RELIABILITY_QOS), ENTITYID_UNKNOWN);
    StatefulReader* reader = NewReader();
    StatefulReader* secondReader = NewReader();

    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, second);
    ASSERT_NE(nullptr, fourth);
    EXPECT_EQ(Id(2, 4, 1, 3), first->getEntityId());
    EXPECT_EQ(Id(2, 4, 2, 3), second->getEntityId());
    EXPECT_EQ(Id(2, 4, 4, 3), fourth->getEntityId());
    EXPECT_EQ(Id(2, 9, 1, 4), reader->getEntityId());
    EXPECT_EQ(Id(2, 9, 2, 4), secondReader->getEntityId());

    // Reliability picks the class: the reliable writer is stateful, the best-effort one stateless.
    EXPECT_NE(nullptr, dynamic_cast<StatefulWriter*>(first));
    EXPECT_NE(nullptr, dynamic_cast<StatelessWriter*>(second));
    for (Endpoint* endpoint : std::vector<Endpoint*>{first, second, fourth, reader, secondReader}) {
        const GUID_t guid = endpoint->getGuid();
        // The first 12 bytes of each endpoint GUID are the participant's prefix; only the entity
        // id differs.
        EXPECT_EQ(0, std::memcmp(guid.prefix.value, m_Participant->getGuid().prefix.value, 12));
        EXPECT_TRUE(m_Participant->isEndpointExist(guid.entityId));
    }
}

TEST_F(ParticipantTest, DomainIdsAboveAByteKeepTheirLowByteAndExplicitIdsAreKept)
{
    // 300 does not fit in an octet; its low byte, 300 − 256 = 44, becomes the first octet of each
    // generated id.
    Make(300);
    EXPECT_EQ(Id(44, 4, 1, 3),
              m_Participant->createWriter(WriterQos(RELIABLE_RELIABILITY_QOS), ENTITYID_UNKNOWN)->getEntityId());
    EXPECT_EQ(Id(44, 9, 1, 4), NewReader()->getEntityId());
    Writer* spdp = m_Participant->createWriter(WriterQos(BEST_EFFORT_RELIABILITY_QOS),
                                               ENTITYID_SPDP_BUILTIN_PARTICIPANT_WRITER);
    EXPECT_EQ(ENTITYID_SPDP_BUILTIN_PARTICIPANT_WRITER, spdp->getEntityId());
    // An explicit id does not move the counter.
    EXPECT_EQ(Id(44, 4, 2, 3),
              m_Participant->createWriter(WriterQos(RELIABLE_RELIABILITY_QOS), ENTITYID_UNKNOWN)->getEntityId());
}

TEST_F(ParticipantTest, TakeOfAnUnknownIdGivesNullAndCreatesNothing)
{
    // This id was never created in the fresh participant from SetUp.
    const EntityId_t never = Id(0, 9, 7, 4);
    EXPECT_EQ(nullptr, m_Participant->takeEndpoint(never));
    EXPECT_EQ(nullptr, m_Participant->tryTakeEndpoint(never));
    EXPECT_FALSE(m_Participant->isEndpointExist(never));
}

TEST_F(ParticipantTest, ATakenEndpointIsLentToOneThreadAndStaysRegistered)
{
    StatefulReader* reader = NewReader();
    const EntityId_t id = reader->getEntityId();

    ASSERT_EQ(reader, m_Participant->takeEndpoint(id));
    EXPECT_TRUE(m_Participant->isEndpointExist(id));
    // The other thread must get null from tryTakeEndpoint without blocking; Await aborts the run
    // if it blocks instead.
    auto other = std::async(std::launch::async, [&] { return m_Participant->tryTakeEndpoint(id); });
    EXPECT_EQ(nullptr, Await(other, 2000ms, "tryTakeEndpoint"));
    // The holder itself gets an error instead of waiting for itself.
    EXPECT_EQ(nullptr, m_Participant->takeEndpoint(id));
    EXPECT_EQ(nullptr, m_Participant->tryTakeEndpoint(id));

    // Returning gives 0 and frees the endpoint for other threads.
    EXPECT_EQ(0, m_Participant->returnEndpoint(reader));
    // takeEndpoint in a new thread now gets the same reader and returns it, so the test ends with
    // nothing held.
    auto again = std::async(std::launch::async, [&] {
        Endpoint* taken = m_Participant->takeEndpoint(id);
        m_Participant->returnEndpoint(taken);
        return taken;
    });
    EXPECT_EQ(reader, Await(again, 2000ms, "takeEndpoint after return"));
}

TEST_F(ParticipantTest, ManyThreadsTakingOneEndpointNeverHoldItTogether)
{
    StatefulReader* reader = NewReader();
    const EntityId_t id = reader->getEntityId();
    // Even-numbered threads use the blocking takeEndpoint, odd ones tryTakeEndpoint, so both paths
    // compete for the same endpoint.
    constexpr int kThreads = 6;
    constexpr int kRounds = 300;
    std::atomic<int> holders{0};
    std::atomic<int> overlaps{0};
    int unguarded = 0;  // touched only by the holder

    std::vector<std::future<void>> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.push_back(std::async(std::launch::async, [&, t] {
            for (int round = 0; round < kRounds; ++round) {
                Endpoint* taken = (t % 2 == 0) ? m_Participant->takeEndpoint(id) : m_Participant->tryTakeEndpoint(id);
                if (taken == nullptr) {
                    std::this_thread::yield();
                    continue;
                }
                // fetch_add returns the count before this thread joined; anything but 0 means
                // another thread held the endpoint at the same time.
                if (holders.fetch_add(1) != 0) {
                    overlaps.fetch_add(1);
                }
                // unguarded is a plain int, so its final count adds up only when holders never
                // overlap.
                ++unguarded;
                holders.fetch_sub(1);
                m_Participant->returnEndpoint(taken);
            }
        }));
    }
    for (auto& worker : workers) {
        Await(worker, 20000ms, "a taking thread");
    }
    EXPECT_EQ(0, overlaps.load());
    // The three blocking threads get the endpoint in each of their rounds, giving at least 6 / 2 ×
    // 300 = 900 increments; the trying threads may add more or none.
    EXPECT_GE(unguarded, kThreads / 2 * kRounds);
    // After every worker has returned it, an immediate try succeeds, so no worker left it held.
    EXPECT_EQ(reader, m_Participant->tryTakeEndpoint(id));
    m_Participant->returnEndpoint(reader);
}

TEST_F(ParticipantTest, DeleteWaitsForTheHolderAndLaterTakersFindNothing)
{
    Writer* writer = m_Participant->createWriter(WriterQos(RELIABLE_RELIABILITY_QOS), ENTITYID_UNKNOWN);
    const EntityId_t id = writer->getEntityId();
    ASSERT_EQ(writer, m_Participant->takeEndpoint(id));

    // deleteWriter runs in another thread because it blocks while this thread holds the writer.
    auto deletion = std::async(std::launch::async, [&] { return m_Participant->deleteWriter(writer); });
    // Still pending after 100 ms shows that the deletion is waiting for the holder.
    EXPECT_EQ(std::future_status::timeout, deletion.wait_for(100ms));
    // Still ours to use: the deletion has not freed it.
    EXPECT_EQ(id, writer->getEntityId());
    EXPECT_EQ(0, writer->getMatchedReaderCount());
    EXPECT_EQ(0, m_Participant->returnEndpoint(writer));

    // Returning the writer lets the deletion finish with 0; after that the id is unregistered and
    // take finds nothing.
    EXPECT_EQ(0, Await(deletion, 2000ms, "deleteWriter"));
    EXPECT_FALSE(m_Participant->isEndpointExist(id));
    EXPECT_EQ(nullptr, m_Participant->takeEndpoint(id));
}

TEST_F(ParticipantTest, ARetryLoopEndsWhenItsEndpointIsDeleted)
{
    StatefulReader* reader = NewReader();
    const EntityId_t id = reader->getEntityId();
    ASSERT_EQ(reader, m_Participant->takeEndpoint(id));

    // A request's acquisition: send lock, then one try, and around again.
    auto request = std::async(std::launch::async, [&] {
        // checkout.get() gives the reader or null; which one depends on whether the request or the
        // deletion wins, so the result below is not checked.
        EndpointCheckout checkout(m_Participant->getMessageProcessor(), m_Participant.get(), id);
        return checkout.get() != nullptr;
    });
    // The deletion starts while the reader is still held, so it and the request both wait for the
    // return on the next line.
    auto deletion = std::async(std::launch::async, [&] { return m_Participant->deleteReader(reader); });
    EXPECT_EQ(0, m_Participant->returnEndpoint(reader));

    // Whichever gets the reader first, both end: the request with the reader
    // (and the deletion after it) or with nothing once the reader is gone.
    Await(request, 2000ms, "the request's check-out");
    EXPECT_EQ(0, Await(deletion, 2000ms, "deleteReader"));
    EXPECT_FALSE(m_Participant->isEndpointExist(id));
}

TEST_F(ParticipantTest, TheHolderCannotDeleteItsOwnEndpoint)
{
    StatefulReader* reader = NewReader();
    const EntityId_t id = reader->getEntityId();
    ASSERT_EQ(reader, m_Participant->takeEndpoint(id));
    // The holder's own delete gives 1 instead of waiting for itself, and the reader stays
    // registered.
    EXPECT_EQ(1, m_Participant->deleteReader(reader));
    EXPECT_TRUE(m_Participant->isEndpointExist(id));
    EXPECT_EQ(0, m_Participant->returnEndpoint(reader));
    // Once returned, the same call deletes it and gives 0.
    EXPECT_EQ(0, m_Participant->deleteReader(reader));
    EXPECT_FALSE(m_Participant->isEndpointExist(id));
}

TEST_F(ParticipantTest, ReturningAnEndpointWithoutAnEntryIsAnError)
{
    // The reader lives on the stack and is never registered with the participant, so the
    // participant has no entry for its id.
    StatefulReader stranger(GUID_t(m_Participant->getGuid().prefix, Id(0, 9, 9, 4)), DataReaderQos(),
                            m_Participant->getSchedulers());
    EXPECT_EQ(1, m_Participant->returnEndpoint(&stranger));
    EXPECT_FALSE(m_Participant->isEndpointExist(stranger.getEntityId()));
}

TEST_F(ParticipantTest, DestructionWaitsForEndpointsStillTaken)
{
    StatefulReader* reader = NewReader();
    const EntityId_t id = reader->getEntityId();
    // The fixture gives up ownership so that the delete below runs in its own thread and the
    // fixture does not destroy the participant a second time.
    Participant* participant = m_Participant.release();
    std::promise<void> taken;
    std::promise<void> release;
    auto holder = std::async(std::launch::async, [&, released = release.get_future()]() mutable {
        Endpoint* endpoint = participant->takeEndpoint(id);
        taken.set_value();
        released.wait();
        // Used after the destruction began: it must still be alive.
        const bool same = endpoint->getEntityId() == id;
        participant->returnEndpoint(endpoint);
        return same;
    });
    // Destruction starts only after the holder has the endpoint, so it is sure to meet an endpoint
    // still taken.
    taken.get_future().wait();

    auto destruction = std::async(std::launch::async, [&] { delete participant; });
    // Still running after 100 ms shows that destruction is waiting for the return.
    EXPECT_EQ(std::future_status::timeout, destruction.wait_for(100ms));
    release.set_value();
    EXPECT_TRUE(Await(holder, 2000ms, "the holder"));
    Await(destruction, 2000ms, "the destruction");
}

// The dispatch thread holds reader R checked out and, in a listener, takes the
// send lock, while the send thread runs an ACKNACK request for R: neither may
// wait for the other.
TEST_F(ParticipantTest, DispatchHoldingAReaderAndAnAckNackRequestForItBothFinish)
{
    DataReaderQos qos;
    qos.reliability.kind = RELIABLE_RELIABILITY_QOS;
    StatefulReader* reader = m_Participant->createReader(qos, ENTITYID_UNKNOWN);
    const EntityId_t id = reader->getEntityId();
    GUID_t remoteWriter = FakeParticipantOwner::ParticipantGuid(0, 77);
    remoteWriter.entityId = Id(0, 4, 1, 3);
    // No local address, so the ACKNACK is encoded but has no source to go from.
    ASSERT_EQ(0, reader->matched_writer_add(new WriterProxy(remoteWriter, {}, {})));
    MessageProcessor* processor = m_Participant->getMessageProcessor();
    const Time_t now = m_Participant->getSchedulers().immediate->Now();
    SequenceNumberSet missing;
    // The bitmap's first bit stands for bitmapBase, so with one bit set this set asks for sequence
    // number 1 only.
    missing.bitmapBase = SequenceNumber_t{0, 1};
    missing.numBits = 1;
    missing.bitmap[0] = 0x80000000u;
    // Both timestamps come from the immediate scheduler's clock, so the request is due at once.
    AcknackMessageRequest request(id, remoteWriter, missing, processor, m_Participant->getMessageTransmitter(),
                                  m_Participant.get(), now, now);

    std::promise<void> requestStarted;
    auto dispatch = std::async(std::launch::async, [&] {
        Endpoint* held = m_Participant->takeEndpoint(id);
        auto sending = std::async(std::launch::async, [&] {
            requestStarted.set_value();
            return request.Execute();
        });
        // The send lock is taken only after the sending thread has started, so Execute and the
        // lock can run at the same time.
        requestStarted.get_future().wait();
        // A listener writes: the send lock while R is out.
        processor->Lock();
        processor->Unlock();
        // The reader is given back before waiting for the request, so a request that waits for the
        // reader can finish.
        m_Participant->returnEndpoint(held);
        return Await(sending, 2000ms, "the ACKNACK request for the held reader");
    });
    // Execute's result has to be 0, and the reader must then be free again for a try.
    EXPECT_EQ(0, Await(dispatch, 2000ms, "the dispatch thread"));
    EXPECT_EQ(reader, m_Participant->tryTakeEndpoint(id));
    m_Participant->returnEndpoint(reader);
}

TEST_F(ParticipantTest, DirectoryHandsOutOnlyTheClassTheCodecAsksFor)
{
    Writer* bestEffort = m_Participant->createWriter(WriterQos(BEST_EFFORT_RELIABILITY_QOS), ENTITYID_UNKNOWN);
    Writer* reliable = m_Participant->createWriter(WriterQos(RELIABLE_RELIABILITY_QOS), ENTITYID_UNKNOWN);
    StatefulReader* reader = NewReader(ENTITYID_SPDP_BUILTIN_PARTICIPANT_READER);

    // The wrong class is put back at once.
    EXPECT_EQ(nullptr, m_Participant->TakeStatefulWriter(bestEffort->getEntityId()));
    EXPECT_EQ(nullptr, m_Participant->TakeBuiltinReader(reliable->getEntityId()));
    EXPECT_EQ(bestEffort, m_Participant->tryTakeEndpoint(bestEffort->getEntityId()));
    m_Participant->returnEndpoint(bestEffort);

    WriterMessageSink* writerSink = m_Participant->TakeStatefulWriter(reliable->getEntityId());
    // Both sides are cast to the sink interface first, because that base subobject may sit at
    // another address than the writer itself.
    EXPECT_EQ(static_cast<WriterMessageSink*>(dynamic_cast<StatefulWriter*>(reliable)), writerSink);
    // Between TakeStatefulWriter and ReturnWriter the writer counts as checked out.
    EXPECT_EQ(nullptr, m_Participant->tryTakeEndpoint(reliable->getEntityId()));
    m_Participant->ReturnWriter(writerSink);
    EXPECT_EQ(reliable, m_Participant->tryTakeEndpoint(reliable->getEntityId()));
    m_Participant->returnEndpoint(reliable);

    ReaderMessageSink* readerSink = m_Participant->TakeBuiltinReader(ENTITYID_SPDP_BUILTIN_PARTICIPANT_READER);
    EXPECT_EQ(static_cast<ReaderMessageSink*>(reader), readerSink);
    m_Participant->ReturnReader(readerSink);

    // Matched readers come from the owner's (discovery's) table.
    GUID_t remoteWriter = FakeParticipantOwner::ParticipantGuid(0, 77);
    remoteWriter.entityId = Id(0, 4, 1, 3);
    // No match has been recorded yet, so the lookup finds nothing.
    EXPECT_EQ(nullptr, m_Participant->TakeMatchedReader(remoteWriter));
    m_Owner->Match(remoteWriter, reader->getEntityId());
    readerSink = m_Participant->TakeMatchedReader(remoteWriter);
    EXPECT_EQ(static_cast<ReaderMessageSink*>(reader), readerSink);
    m_Participant->ReturnReader(readerSink);
    // A match naming a writer, or a reader that is gone, gives nothing.
    m_Owner->Match(remoteWriter, reliable->getEntityId());
    EXPECT_EQ(nullptr, m_Participant->lookupMatchedReader(remoteWriter));
    EXPECT_EQ(reliable, m_Participant->tryTakeEndpoint(reliable->getEntityId()));
    m_Participant->returnEndpoint(reliable);
    m_Owner->Match(remoteWriter, reader->getEntityId());
    // The match still names the deleted reader's id, but the lookup after the deletion finds no
    // endpoint for it.
    EXPECT_EQ(0, m_Participant->deleteReader(reader));
    EXPECT_EQ(nullptr, m_Participant->lookupMatchedReader(remoteWriter));
    EXPECT_EQ(0, std::memcmp(m_Participant->getGuid().prefix.value, m_Participant->GetLocalGuidPrefix().value, 12));
}

TEST_F(ParticipantTest, WorkerThreadsAreNamedByTheDomainAndStopWithinAboutASecond)
{
    Make(12);
    const std::set<std::string> expected{"12_SEND", "12_RECV", "12_DIST"};
    // startThreads gives 0 and starts the threads named below, each with the domain number in
    // front of SEND, RECV or DIST.
    ASSERT_EQ(0, m_Participant->startThreads());
    std::set<std::string> names = ThreadNames();
    for (const std::string& name : expected) {
        EXPECT_EQ(1u, names.count(name)) << name;
    }

    using StopOperation = int (Participant::*)();
    // Each stop function is called through a member pointer, so one loop checks the time limit and
    // the second stop for all three threads.
    for (StopOperation stop :
         {&Participant::stopReceiveThread, &Participant::stopProcessThread, &Participant::stopSendThread}) {
        const uint64_t start = MonotonicMs();
        EXPECT_EQ(0, (m_Participant.get()->*stop)());
        // Each worker looks at its flag once a second.
        EXPECT_LT(MonotonicMs() - start, 3000u);
        // A second stop has nothing to wait for.
        EXPECT_EQ(0, (m_Participant.get()->*stop)());
    }
    // After all three stops, none of the named threads is still in the process.
    names = ThreadNames();
    for (const std::string& name : expected) {
        EXPECT_EQ(0u, names.count(name)) << name;
    }
}

TEST_F(ParticipantTest, DestructionStopsThreadsTheOwnerLeftRunning)
{
    Make(7);
    ASSERT_EQ(0, m_Participant->startThreads());
    // Only the receive thread is stopped; the dispatch and send threads are left for the
    // destructor.
    m_Participant->stopReceiveThread();
    auto destruction = std::async(std::launch::async, [&] { m_Participant.reset(); });
    Await(destruction, 10000ms, "the destruction");
    // Once destruction has finished, the dispatch thread is gone.
    EXPECT_EQ(0u, ThreadNames().count("7_DIST"));
}

} // namespace
} // namespace corvane

namespace corvane {
namespace {

// A thread that still holds an endpoint returns it through the participant's
// map mutex and uses its processor until then: destruction must not free
// them under it, however long it holds on.
TEST(ParticipantShutdown, DestructionWaitsForAnEndpointAnotherThreadStillHolds)
{
    FakeParticipantOwner owner(0);
    // This test builds its own owner and participant instead of using the fixture, so the
    // participant can be reset from another thread.
    auto participant = std::make_unique<Participant>(FakeParticipantOwner::ParticipantGuid(0, 1), &owner);
    // The raw pointer lets the holder thread reach the participant while another thread resets the
    // unique_ptr.
    Participant* raw = participant.get();
    const EntityId_t id = raw->createReader(DataReaderQos(), ENTITYID_UNKNOWN)->getEntityId();

    std::promise<void> taken;
    std::promise<void> release;
    std::thread holder([&] {
        Endpoint* endpoint = raw->takeEndpoint(id);
        taken.set_value();
        release.get_future().wait();
        raw->returnEndpoint(endpoint);
    });
    taken.get_future().wait();
    std::future<void> deleted = std::async(std::launch::async, [&] { participant.reset(); });
    // Longer than any limit destruction could give a holder.
    EXPECT_EQ(deleted.wait_for(std::chrono::milliseconds(Participant::ENDPOINT_RETURN_LIMIT_MS + 1000)),
              std::future_status::timeout);
    release.set_value();
    deleted.wait();
    // The holder is joined before the owner and the promises it uses go out of scope.
    holder.join();
}

} // namespace
} // namespace corvane
