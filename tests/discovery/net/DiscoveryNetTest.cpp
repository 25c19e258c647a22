// Participants announce themselves and send data: these tests run only in the
// private network namespace, on 127.0.0.1.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "dcps/DDSListener.h"
#include "dcps/DataReader.h"
#include "dcps/DataReaderImpl.h"
#include "dcps/DataReaderListener.h"
#include "dcps/DataWriter.h"
#include "dcps/DataWriterImpl.h"
#include "dcps/DomainParticipant.h"
#include "dcps/DomainParticipantFactory.h"
#include "dcps/DomainParticipantImpl.h"
#include "dcps/DomainParticipantListener.h"
#include "dcps/Publisher.h"
#include "dcps/Subscriber.h"
#include "dcps/Topic.h"
#include "discovery/Discovery.h"
#include "discovery/RemoteTable.h"
#include "discovery/DisposeInlineQos.h"
#include "discovery/EndpointDataCodec.h"
#include "discovery/MatchRules.h"
#include "discovery/ParticipantDataCodec.h"
#include "discovery/ParticipantDataReader.h"
#include "discovery/ParticipantDataWriter.h"
#include "discovery/PublicationsDataReader.h"
#include "discovery/PublicationsDataWriter.h"
#include "discovery/SubscriptionsDataReader.h"
#include "discovery/SubscriptionsDataWriter.h"
#include "platform/Clock.h"
#include "platform/Mutex.h"
#include "core/CacheChange.h"
#include "rtps/Endpoint.h"
#include "rtps/HistoryCache.h"
#include "rtps/Participant.h"
#include "rtps/StatefulReader.h"
#include "rtps/Writer.h"
#include "support/WaitFor.h"

extern char** environ;

namespace corvane {
namespace {

using testing_support::WaitFor;

constexpr const char* kChildVariable = "CORVANE_DISCOVERY_CHILD";
constexpr const char* kTypeName = "SampleType";

// What the participant listener heard.
class Recorder : public DomainParticipantListener {
public:
    void on_participant_discovery(SPDPdiscoveredParticipantData*, InstanceHandle_t* handle) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (handle->valid) {
            m_Found.insert(GuidOfHandle(*handle));
        } else {
            ++m_Losses[GuidOfHandle(*handle)];
        }
    }
    void on_subscription_discovery(DiscoveredReaderData* data, InstanceHandle_t* handle) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (handle->valid) {
            m_ReaderMulticast[data->remoteReaderGuid] = data->multicastLocatorList;
        } else if (data->remoteReaderGuid == GuidOfHandle(*handle)) {
            ++m_Losses[GuidOfHandle(*handle)];
        }
    }
    void on_publication_discovery(DiscoveredWriterData* data, InstanceHandle_t* handle) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (handle->valid) {
            m_WritersHeard.insert(data->remoteWriterGuid);
        } else if (data->remoteWriterGuid == GuidOfHandle(*handle)) {
            ++m_Losses[GuidOfHandle(*handle)];
        }
    }
    void on_publication_matched(DataWriter*, const PublicationMatchedStatus& status) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_PublicationStatuses.push_back(status);
        ++m_PublicationMatches;
    }
    void on_subscription_matched(DataReader*, const SubscriptionMatchedStatus& status) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_SubscriptionStatuses.push_back(status);
        ++m_SubscriptionMatches;
    }
    std::vector<PublicationMatchedStatus> PublicationStatuses()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_PublicationStatuses;
    }
    std::vector<SubscriptionMatchedStatus> SubscriptionStatuses()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_SubscriptionStatuses;
    }

    bool Found(const GUID_t& participant)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Found.count(participant) != 0;
    }
    bool Lost(const GUID_t& participant) { return Losses(participant) != 0; }
    // How often the loss of that participant, writer or reader was reported
    // (with its own record and a handle of valid 0).
    int Losses(const GUID_t& entity)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        auto found = m_Losses.find(entity);
        return found != m_Losses.end() ? found->second : 0;
    }

    // The multicast locators a discovered reader announced; false while it
    // is not discovered.
    bool ReaderMulticast(const GUID_t& reader, std::list<Locator_t>& locators)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        auto found = m_ReaderMulticast.find(reader);
        if (found == m_ReaderMulticast.end()) {
            return false;
        }
        locators = found->second;
        return true;
    }

    // The remote writers and readers of that participant ever reported.
    std::set<GUID_t> WritersHeard(const GUID_t& participant)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        std::set<GUID_t> heard;
        for (const GUID_t& guid : m_WritersHeard) {
            if (SamePrefix(guid, participant)) {
                heard.insert(guid);
            }
        }
        return heard;
    }
    std::set<GUID_t> ReadersHeard(const GUID_t& participant)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        std::set<GUID_t> heard;
        for (const auto& entry : m_ReaderMulticast) {
            if (SamePrefix(entry.first, participant)) {
                heard.insert(entry.first);
            }
        }
        return heard;
    }

    std::atomic<int> m_PublicationMatches{0};
    std::atomic<int> m_SubscriptionMatches{0};

private:
    std::mutex m_Mutex;
    std::set<GUID_t> m_Found;
    std::map<GUID_t, int> m_Losses;
    std::map<GUID_t, std::list<Locator_t>> m_ReaderMulticast;
    std::set<GUID_t> m_WritersHeard;
    std::vector<PublicationMatchedStatus> m_PublicationStatuses;
    std::vector<SubscriptionMatchedStatus> m_SubscriptionStatuses;
};

// Takes every sample as it arrives and keeps its first four bytes, the
// sender's running number.
class Collector : public DataReaderListener {
public:
    void on_data_available(DataReader* reader) override
    {
        std::vector<UserData> samples;
        reader->take(samples, sequence<SampleInfo>(), -1, 0, 0, 0);
        std::lock_guard<std::mutex> lock(m_Mutex);
        for (const UserData& sample : samples) {
            if (sample.length >= 4) {
                uint32_t number = 0;
                std::memcpy(&number, sample.data, 4);
                m_Numbers.push_back(number);
                m_Bytes += static_cast<size_t>(sample.length);
            }
        }
        reader->return_loan(samples);
    }

    std::vector<uint32_t> Numbers()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Numbers;
    }
    size_t Bytes()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Bytes;
    }

private:
    std::mutex m_Mutex;
    std::vector<uint32_t> m_Numbers;
    size_t m_Bytes = 0;
};

DomainParticipant* CreateParticipant(int32_t domainId, DomainParticipantListener* listener)
{
    DomainParticipantQos qos;
    qos.local_address = "127.0.0.1";
    DomainParticipant* participant =
        DomainParticipantFactory::get_instance()->create_participant(domainId, qos, listener, 0);
    if (participant != nullptr) {
        participant->register_type(kTypeName);
    }
    return participant;
}

void DeleteParticipant(DomainParticipant*& participant)
{
    if (participant != nullptr) {
        participant->delete_contained_entities();
        DomainParticipantFactory::get_instance()->delete_participant(participant);
        participant = nullptr;
    }
}

GUID_t ParticipantGuid(DomainParticipant* participant)
{
    GUID_t guid = participant->getImpl()->GetRTPSParticipant()->getGuid();
    guid.entityId = ENTITYID_PARTICIPANT;
    return guid;
}

Discovery* DiscoveryOf(DomainParticipant* participant)
{
    return participant->getImpl()->GetDiscovery();
}

// The handles the observer lists for that participant, and how many of them
// are valid.
struct Listing {
    int entries = 0;
    int valid = 0;
};

Listing ListingOf(DomainParticipant* observer, const GUID_t& participant)
{
    sequence<InstanceHandle_t> handles;
    DiscoveryOf(observer)->GetDiscoveredParticipants(handles);
    Listing listing;
    for (uint32_t i = 0; i < handles.length(); ++i) {
        if (GuidOfHandle(handles[i]) == participant) {
            ++listing.entries;
            listing.valid += handles[i].valid == 1 ? 1 : 0;
        }
    }
    return listing;
}

// Listed once, as a participant known now.
bool Lists(DomainParticipant* observer, const GUID_t& participant)
{
    const Listing listing = ListingOf(observer, participant);
    return listing.entries == 1 && listing.valid == 1;
}

// Not listed at all: a lost participant leaves no handle behind.
bool Forgot(DomainParticipant* observer, const GUID_t& participant)
{
    return ListingOf(observer, participant).entries == 0;
}

// Handles of remote writers (or readers) of that participant still valid.
int ValidEndpoints(DomainParticipant* observer, const GUID_t& participant, bool writers)
{
    sequence<InstanceHandle_t> handles;
    if (writers) {
        DiscoveryOf(observer)->GetPublications(handles);
    } else {
        DiscoveryOf(observer)->GetSubscriptions(handles);
    }
    int count = 0;
    for (uint32_t i = 0; i < handles.length(); ++i) {
        if (handles[i].valid == 1 && SamePrefix(GuidOfHandle(handles[i]), participant)) {
            ++count;
        }
    }
    return count;
}

DataWriterQos WriterQos(int32_t reliability)
{
    DataWriterQos qos;
    qos.reliability.kind = reliability;
    qos.history.kind = KEEP_ALL_HISTORY_QOS;
    qos.history.depth = 2000;
    return qos;
}

DataReaderQos ReaderQos(int32_t reliability)
{
    DataReaderQos qos;
    qos.reliability.kind = reliability;
    qos.history.kind = KEEP_ALL_HISTORY_QOS;
    qos.history.depth = 2000;
    qos.resource_limits.max_samples = 2000;
    return qos;
}

std::vector<char> Sample(uint32_t number, size_t size)
{
    std::vector<char> sample(size, static_cast<char>('a' + number % 26));
    std::memcpy(sample.data(), &number, 4);
    return sample;
}

// Writes until the writer stops answering "no reader yet" (or limitMs).
bool WriteWhenMatched(DataWriter* writer, uint32_t number, size_t size, int limitMs)
{
    const std::vector<char> sample = Sample(number, size);
    return WaitFor(
        [&] {
            return writer->write(sample.data(), static_cast<unsigned int>(sample.size()), HANDLE_NIL) !=
                   READERPROXY_NOT_EXIST;
        },
        limitMs);
}

class DiscoveryNet : public ::testing::Test {
protected:
    void TearDown() override
    {
        DeleteParticipant(m_A);
        DeleteParticipant(m_B);
    }

    // A and B with the topic "Owned"; on A an exclusive reliable reader of
    // it asking for that durability. Null when something failed.
    DataReaderImpl* ExclusiveReaderOnA(int32_t durability, Topic*& topicB)
    {
        m_A = CreateParticipant(0, &m_RecorderA);
        m_B = CreateParticipant(0, &m_RecorderB);
        if (m_A == nullptr || m_B == nullptr) {
            return nullptr;
        }
        Topic* topicA = m_A->create_topic("Owned", kTypeName, TopicQos(), nullptr, 0);
        topicB = m_B->create_topic("Owned", kTypeName, TopicQos(), nullptr, 0);
        DataReaderQos readerQos = ReaderQos(RELIABLE_RELIABILITY_QOS);
        readerQos.ownership.kind = EXCLUSIVE_OWNERSHIP_QOS;
        readerQos.durability.kind = durability;
        Subscriber* subscriber = m_A->create_subscriber(SubscriberQos(), nullptr, 0);
        DataReader* reader = subscriber->create_datareader(topicA, readerQos, nullptr, 0);
        return reader != nullptr ? reader->getImpl() : nullptr;
    }

    // A listener for an entity of A or B, kept until TearDown has deleted
    // both: their dispatch threads call it until then, for a sample or an
    // announcement still on its way when the test's body ends.
    template <class Listener, class... Arguments>
    Listener& Keep(Arguments&&... arguments)
    {
        auto listener = std::make_unique<Listener>(std::forward<Arguments>(arguments)...);
        Listener& kept = *listener;
        m_Listeners.push_back(std::move(listener));
        return kept;
    }

    DomainParticipant* m_A = nullptr;
    DomainParticipant* m_B = nullptr;
    Recorder m_RecorderA;
    Recorder m_RecorderB;

private:
    std::vector<std::unique_ptr<DDSListener>> m_Listeners;
};

TEST_F(DiscoveryNet, TwoParticipantsMatchDeliverInOrderAndForgetEachOtherOnDelete)
{
    m_A = CreateParticipant(0, &m_RecorderA);
    m_B = CreateParticipant(0, &m_RecorderB);
    ASSERT_NE(m_A, nullptr);
    ASSERT_NE(m_B, nullptr);
    const GUID_t a = ParticipantGuid(m_A);
    const GUID_t b = ParticipantGuid(m_B);

    // Each finds the other, and itself through its own multicast loop.
    EXPECT_TRUE(WaitFor([&] { return m_RecorderA.Found(b) && m_RecorderB.Found(a); }, 3000));
    EXPECT_TRUE(m_RecorderA.Found(a));

    Topic* reliableA = m_A->create_topic("Reliable", kTypeName, TopicQos(), nullptr, 0);
    Topic* bestEffortA = m_A->create_topic("BestEffort", kTypeName, TopicQos(), nullptr, 0);
    Topic* reliableB = m_B->create_topic("Reliable", kTypeName, TopicQos(), nullptr, 0);
    Topic* bestEffortB = m_B->create_topic("BestEffort", kTypeName, TopicQos(), nullptr, 0);
    Publisher* publisher = m_A->create_publisher(PublisherQos(), nullptr, 0);
    Subscriber* subscriber = m_B->create_subscriber(SubscriberQos(), nullptr, 0);
    Collector& reliableSamples = Keep<Collector>();
    Collector& bestEffortSamples = Keep<Collector>();
    DataReader* reliableReader =
        subscriber->create_datareader(reliableB, ReaderQos(RELIABLE_RELIABILITY_QOS), &reliableSamples, 0);
    DataReader* bestEffortReader =
        subscriber->create_datareader(bestEffortB, ReaderQos(BEST_EFFORT_RELIABILITY_QOS), &bestEffortSamples, 0);
    DataWriter* reliableWriter =
        publisher->create_datawriter(reliableA, WriterQos(RELIABLE_RELIABILITY_QOS), nullptr, 0);
    DataWriter* bestEffortWriter =
        publisher->create_datawriter(bestEffortA, WriterQos(BEST_EFFORT_RELIABILITY_QOS), nullptr, 0);
    ASSERT_TRUE(reliableReader && bestEffortReader && reliableWriter && bestEffortWriter);

    EXPECT_TRUE(WaitFor([&] { return m_RecorderA.m_PublicationMatches >= 2 && m_RecorderB.m_SubscriptionMatches >= 2; },
                        5000));
    ASSERT_TRUE(WriteWhenMatched(reliableWriter, 0, 200, 5000));
    // The best-effort writer only knows its locators once the reader is
    // matched; the first samples may go before that.
    ASSERT_TRUE(WaitFor([&] {
        const std::vector<char> probe = Sample(0, 200);
        bestEffortWriter->write(probe.data(), 200, HANDLE_NIL);
        return !bestEffortSamples.Numbers().empty();
    }, 5000));

    constexpr uint32_t kSamples = 1000;
    for (uint32_t number = 1; number < kSamples; ++number) {
        const std::vector<char> sample = Sample(number, 200);
        EXPECT_EQ(reliableWriter->write(sample.data(), 200, HANDLE_NIL), RETCODE_OK);
        bestEffortWriter->write(sample.data(), 200, HANDLE_NIL);
    }
    ASSERT_TRUE(WaitFor([&] { return reliableSamples.Numbers().size() >= kSamples; }, 20000))
        << reliableSamples.Numbers().size() << " of " << kSamples;
    const std::vector<uint32_t> reliable = reliableSamples.Numbers();
    ASSERT_EQ(reliable.size(), kSamples);
    for (uint32_t i = 0; i < kSamples; ++i) {
        ASSERT_EQ(reliable[i], i) << "reliable sample " << i;
    }
    EXPECT_GE(reliableSamples.Bytes(), size_t(200000));
    // Best effort: whatever arrives arrives once and in order.
    const std::vector<uint32_t> bestEffort = bestEffortSamples.Numbers();
    for (size_t i = 1; i < bestEffort.size(); ++i) {
        if (bestEffort[i - 1] != 0 || bestEffort[i] != 0) {
            EXPECT_LT(bestEffort[i - 1], bestEffort[i]) << "best-effort sample " << i;
        }
    }

    EXPECT_EQ(ValidEndpoints(m_B, a, true), 2);
    EXPECT_EQ(ValidEndpoints(m_A, b, false), 2);

    // A clean delete disposes: A forgets B and its readers at once.
    DeleteParticipant(m_B);
    EXPECT_TRUE(WaitFor([&] { return m_RecorderA.Lost(b); }, 3000));
    EXPECT_TRUE(Forgot(m_A, b));
    EXPECT_FALSE(Lists(m_A, b));
    EXPECT_EQ(ValidEndpoints(m_A, b, false), 0);
    // A itself stays known to A.
    EXPECT_TRUE(Lists(m_A, a));
}

TEST_F(DiscoveryNet, ExclusiveOwnerIsTheStrongestWriterWhicheverIsMatchedFirst)
{
    Topic* topicB = nullptr;
    DataReaderImpl* readerImpl = ExclusiveReaderOnA(VOLATILE_DURABILITY_QOS, topicB);
    ASSERT_NE(readerImpl, nullptr);

    for (int order = 0; order < 2; ++order) {
        SCOPED_TRACE(order == 0 ? "5 then 10" : "10 then 5");
        Publisher* publisher = m_B->create_publisher(PublisherQos(), nullptr, 0);
        DataWriter* writers[2] = {};
        const int32_t strengths[2] = {order == 0 ? 5 : 10, order == 0 ? 10 : 5};
        for (int i = 0; i < 2; ++i) {
            DataWriterQos qos = WriterQos(RELIABLE_RELIABILITY_QOS);
            qos.ownership.kind = EXCLUSIVE_OWNERSHIP_QOS;
            qos.ownership_strength.value = strengths[i];
            writers[i] = publisher->create_datawriter(topicB, qos, nullptr, 0);
            ASSERT_NE(writers[i], nullptr);
        }
        DataWriter* strong = strengths[0] == 10 ? writers[0] : writers[1];
        DataWriter* weak = strengths[0] == 10 ? writers[1] : writers[0];
        const GUID_t strongGuid = strong->getGuid();
        const GUID_t weakGuid = weak->getGuid();
        EXPECT_TRUE(WaitFor([&] { return readerImpl->GetOwnerGuid() == strongGuid; }, 5000));

        // The strong one leaves: the weak one owns the topic.
        publisher->delete_datawriter(strong);
        EXPECT_TRUE(WaitFor([&] { return readerImpl->GetOwnerGuid() == weakGuid; }, 3000));
        publisher->delete_datawriter(weak);
        m_B->delete_publisher(publisher);
    }
}

// A writer the reader never matched (here: one that offers less durability
// than the reader asks for) must not own the topic for it: the reader would
// drop everything its matched writers send.
TEST_F(DiscoveryNet, ExclusiveOwnershipGoesOnlyToWritersMatchedToTheReader)
{
    Topic* topicB = nullptr;
    DataReaderImpl* readerImpl = ExclusiveReaderOnA(TRANSIENT_LOCAL_DURABILITY_QOS, topicB);
    ASSERT_NE(readerImpl, nullptr);

    Publisher* publisher = m_B->create_publisher(PublisherQos(), nullptr, 0);
    const auto create = [&](int32_t strength, int32_t durability) {
        DataWriterQos qos = WriterQos(RELIABLE_RELIABILITY_QOS);
        qos.ownership.kind = EXCLUSIVE_OWNERSHIP_QOS;
        qos.ownership_strength.value = strength;
        qos.durability.kind = durability;
        return publisher->create_datawriter(topicB, qos, nullptr, 0);
    };
    DataWriter* unmatched = create(20, VOLATILE_DURABILITY_QOS);
    DataWriter* weak = create(5, TRANSIENT_LOCAL_DURABILITY_QOS);
    ASSERT_TRUE(unmatched && weak);
    const GUID_t weakGuid = weak->getGuid();
    EXPECT_TRUE(WaitFor([&] { return readerImpl->GetOwnerGuid() == weakGuid; }, 5000));

    // The owner is recomputed among the matched writers when one leaves.
    DataWriter* strong = create(10, TRANSIENT_LOCAL_DURABILITY_QOS);
    ASSERT_NE(strong, nullptr);
    const GUID_t strongGuid = strong->getGuid();
    EXPECT_TRUE(WaitFor([&] { return readerImpl->GetOwnerGuid() == strongGuid; }, 5000));
    publisher->delete_datawriter(strong);
    EXPECT_TRUE(WaitFor([&] { return readerImpl->GetOwnerGuid() == weakGuid; }, 5000));
}

// A matched status counts the remote endpoints matched now and ever: the
// reader matched by two writers reports one, then two. A remote endpoint
// announced while the local one is being created is matched once, by
// whichever of the two comes second, so each side hears of exactly two
// matches whatever is created first.
class EachMatchOnce : public DiscoveryNet, public ::testing::WithParamInterface<bool> {};

TEST_P(EachMatchOnce, CountsTheMatchesAndReportsTheRemotePrefix)
{
    const bool readerFirst = GetParam();
    m_A = CreateParticipant(0, &m_RecorderA);
    m_B = CreateParticipant(0, &m_RecorderB);
    ASSERT_TRUE(m_A && m_B);
    Topic* topicA = m_A->create_topic("Counted", kTypeName, TopicQos(), nullptr, 0);
    Topic* topicB = m_B->create_topic("Counted", kTypeName, TopicQos(), nullptr, 0);
    Subscriber* subscriber = m_A->create_subscriber(SubscriberQos(), nullptr, 0);
    Publisher* publisher = m_B->create_publisher(PublisherQos(), nullptr, 0);
    const auto createReader = [&] {
        return subscriber->create_datareader(topicA, ReaderQos(RELIABLE_RELIABILITY_QOS), nullptr, 0) != nullptr;
    };
    if (readerFirst) {
        ASSERT_TRUE(createReader());
    }
    DataWriter* writers[2] = {};
    for (DataWriter*& writer : writers) {
        writer = publisher->create_datawriter(topicB, WriterQos(RELIABLE_RELIABILITY_QOS), nullptr, 0);
        ASSERT_NE(writer, nullptr);
    }
    if (!readerFirst) {
        // Created as the writers' announcements come in, the first heard.
        ASSERT_TRUE(WaitFor([&] { return !m_RecorderA.WritersHeard(ParticipantGuid(m_B)).empty(); }, 5000));
        ASSERT_TRUE(createReader());
    }
    // A second report of a pair comes at the latest when the creation that
    // makes it returns, so once both are in, none is still on its way.
    ASSERT_TRUE(WaitFor([&] { return m_RecorderA.SubscriptionStatuses().size() >= 2; }, 5000));
    ASSERT_TRUE(WaitFor([&] { return m_RecorderB.PublicationStatuses().size() >= 2; }, 5000));
    ASSERT_EQ(m_RecorderA.SubscriptionStatuses().size(), 2u);
    ASSERT_EQ(m_RecorderB.PublicationStatuses().size(), 2u);
    const GUID_t a = ParticipantGuid(m_A);
    const GUID_t b = ParticipantGuid(m_B);
    int32_t nth = 0;
    for (const SubscriptionMatchedStatus& status : m_RecorderA.SubscriptionStatuses()) {
        ++nth;
        EXPECT_EQ(status.total_count, nth);
        EXPECT_EQ(status.total_count_change, 1);
        EXPECT_EQ(status.current_count, nth);
        EXPECT_EQ(status.current_count_change, 1);
        EXPECT_EQ(status.last_publication_handle.valid, 1);
        EXPECT_EQ(std::memcmp(status.last_publication_handle.value, b.prefix.value, 4), 0);
        const octet zeros[12] = {};
        EXPECT_EQ(std::memcmp(status.last_publication_handle.value + 4, zeros, 12), 0);
    }
    // Each writer is matched by the one reader.
    for (const PublicationMatchedStatus& status : m_RecorderB.PublicationStatuses()) {
        EXPECT_EQ(status.total_count, 1);
        EXPECT_EQ(status.total_count_change, 1);
        EXPECT_EQ(status.current_count, 1);
        EXPECT_EQ(status.current_count_peak, 1);
        EXPECT_EQ(status.last_subscription_handle.valid, 1);
        EXPECT_EQ(std::memcmp(status.last_subscription_handle.value, a.prefix.value, 4), 0);
    }

    // A writer that leaves is no longer counted: the next match is the
    // second current one and the third ever.
    ASSERT_EQ(publisher->delete_datawriter(writers[0]), RETCODE_OK);
    ASSERT_TRUE(WaitFor([&] { return ValidEndpoints(m_A, b, true) == 1; }, 5000));
    ASSERT_NE(publisher->create_datawriter(topicB, WriterQos(RELIABLE_RELIABILITY_QOS), nullptr, 0), nullptr);
    ASSERT_TRUE(WaitFor([&] { return m_RecorderA.SubscriptionStatuses().size() >= 3; }, 5000));
    const SubscriptionMatchedStatus third = m_RecorderA.SubscriptionStatuses().back();
    EXPECT_EQ(third.total_count, 3);
    EXPECT_EQ(third.total_count_change, 1);
    EXPECT_EQ(third.current_count, 2);
    // One left unreported and one came since the last report.
    EXPECT_EQ(third.current_count_change, 0);
}

INSTANTIATE_TEST_SUITE_P(WhicheverComesFirst, EachMatchOnce, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "ReaderFirst" : "WritersFirst";
                         });

// A reader created after the remote writer is known is matched at creation,
// not on the writer's next announcement (there is none).
TEST_F(DiscoveryNet, AReaderCreatedAfterTheRemoteWriterIsKnownReceivesItsData)
{
    m_A = CreateParticipant(0, &m_RecorderA);
    m_B = CreateParticipant(0, &m_RecorderB);
    ASSERT_TRUE(m_A && m_B);
    Topic* topicB = m_B->create_topic("Late", kTypeName, TopicQos(), nullptr, 0);
    Publisher* publisher = m_B->create_publisher(PublisherQos(), nullptr, 0);
    DataWriter* writer = publisher->create_datawriter(topicB, WriterQos(RELIABLE_RELIABILITY_QOS), nullptr, 0);
    ASSERT_NE(writer, nullptr);
    ASSERT_TRUE(WaitFor([&] { return ValidEndpoints(m_A, ParticipantGuid(m_B), true) == 1; }, 5000));
    ASSERT_EQ(m_RecorderA.m_SubscriptionMatches, 0);

    Collector& collector = Keep<Collector>();
    Topic* topicA = m_A->create_topic("Late", kTypeName, TopicQos(), nullptr, 0);
    Subscriber* subscriber = m_A->create_subscriber(SubscriberQos(), nullptr, 0);
    ASSERT_NE(subscriber->create_datareader(topicA, ReaderQos(RELIABLE_RELIABILITY_QOS), &collector, 0), nullptr);
    EXPECT_EQ(m_RecorderA.m_SubscriptionMatches, 1);
    ASSERT_TRUE(WriteWhenMatched(writer, 1, 64, 5000));
    EXPECT_TRUE(WaitFor([&] { return collector.Numbers() == std::vector<uint32_t>{1}; }, 5000));
}

// Dispose and unregister marks, handed to discovery as the dispatch thread
// would, from a sender of the given prefix.
TEST_F(DiscoveryNet, OnlyAParticipantsOwnDisposeRemovesIt)
{
    m_A = CreateParticipant(0, &m_RecorderA);
    m_B = CreateParticipant(0, &m_RecorderB);
    ASSERT_TRUE(m_A && m_B);
    const GUID_t a = ParticipantGuid(m_A);
    const GUID_t b = ParticipantGuid(m_B);
    // B announces itself when it first hears of A, and from its timer: once
    // B knows A and its timer is stopped, only the marks below speak for B.
    ASSERT_TRUE(WaitFor([&] { return Lists(m_A, b) && Lists(m_B, a); }, 3000));
    DiscoveryOf(m_B)->StopTimers();
    Discovery* discovery = DiscoveryOf(m_A);

    GUID_t stranger = b;
    stranger.prefix.value[11] ^= 0x5A;
    GUID_t builtinWriter = b;
    builtinWriter.entityId = ENTITYID_SEDP_BUILTIN_PUBLICATIONS_WRITER;
    GUID_t sender = b;
    sender.entityId = ENTITYID_SPDP_BUILTIN_PARTICIPANT_WRITER;

    struct Case {
        const char* name;
        GUID_t disposed;
        uint8_t status;
        GUID_t sender;
    } ignored[] = {
        {"another host's dispose", b, 3, stranger},
        {"disposed without unregistered", b, 1, sender},
        {"a built-in writer's key", builtinWriter, 3, sender},
    };
    for (const Case& c : ignored) {
        SCOPED_TRACE(c.name);
        std::list<Parameter> inlineQos = MakeDisposeInlineQos(c.disposed);
        for (Parameter& parameter : inlineQos) {
            if (parameter.parameterId == 0x71) {
                parameter.value[3] = c.status;
            }
        }
        discovery->ProcessInlineQos(&inlineQos, c.sender);
        EXPECT_TRUE(Lists(m_A, b));
        EXPECT_FALSE(m_RecorderA.Lost(b));
    }

    std::list<Parameter> dispose = MakeDisposeInlineQos(b);
    discovery->ProcessInlineQos(&dispose, sender);
    EXPECT_TRUE(m_RecorderA.Lost(b));
    EXPECT_TRUE(Forgot(m_A, b));
    // A goes on announcing itself; B would be entered anew at its own next
    // announcement.
    discovery->SendParticipantData(0);
}

// narrow replaced the wrapper each implementation made: the built-in object is
// now the one its implementation hands out.
TEST_F(DiscoveryNet, BuiltinEndpointsAreTheWrappersOfTheirImplementations)
{
    m_A = CreateParticipant(0, nullptr);
    ASSERT_NE(m_A, nullptr);
    Discovery* discovery = DiscoveryOf(m_A);
    ASSERT_NE(discovery, nullptr);
    DataWriter* writers[] = {discovery->GetParticipantDataWriter(), discovery->GetPublicationsDataWriter(),
                             discovery->GetSubscriptionsDataWriter()};
    for (DataWriter* writer : writers) {
        ASSERT_NE(writer, nullptr);
        EXPECT_EQ(writer->getImpl()->GetDataWriter(), writer);
    }
    DataReader* readers[] = {discovery->GetParticipantDataReader(), discovery->GetPublicationsDataReader(),
                             discovery->GetSubscriptionsDataReader()};
    for (DataReader* reader : readers) {
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(reader->getImpl()->GetDataReader(), reader);
    }
    EXPECT_EQ(ParticipantDataWriter::narrow(nullptr), nullptr);
    EXPECT_EQ(SubscriptionsDataReader::narrow(nullptr), nullptr);
}

// A participant hears its own announcement: what it announced is what it
// enters for itself.
TEST_F(DiscoveryNet, AnnouncedPortsFollowDomainAndParticipantId)
{
    for (int32_t domain : {0, 1}) {
        SCOPED_TRACE(domain);
        DomainParticipant* participant = CreateParticipant(domain, nullptr);
        ASSERT_NE(participant, nullptr);
        const GUID_t self = ParticipantGuid(participant);
        EXPECT_TRUE(WaitFor([&] { return Lists(participant, self); }, 3000));
        InstanceHandle_t handle;
        std::memcpy(handle.value, self.prefix.value, 12);
        handle.value[15] = 0xc1;
        handle.value[14] = 0x01;
        handle.valid = 1;
        ParticipantBuiltinTopicData data;
        DiscoveryOf(participant)->GetDiscoveredParticipantData(data, handle);
        const uint32_t p = Participant::ParticipantIdOf(self.prefix);
        const uint32_t base = 7400u + 250u * static_cast<uint32_t>(domain);
        ASSERT_EQ(data.metatrafficMulticastLocatorList.size(), 1u);
        EXPECT_EQ(data.metatrafficMulticastLocatorList.front().port, base);
        ASSERT_EQ(data.metatrafficUnicastLocatorList.size(), 1u);
        EXPECT_EQ(data.metatrafficUnicastLocatorList.front().port, (base + 10u + 2u * p) & 0xFFFFu);
        ASSERT_EQ(data.defaultUnicastLocatorList.size(), 1u);
        EXPECT_EQ(data.defaultUnicastLocatorList.front().port, (base + 11u + 2u * p) & 0xFFFFu);
        EXPECT_EQ(data.defaultUnicastLocatorList.front().address[12], 127);
        EXPECT_EQ(data.leaseDuration.sec, 15);
        DeleteParticipant(participant);
    }
}

TEST_F(DiscoveryNet, ReaderMulticastLocatorsComeFromTheExtensionEntries)
{
    m_A = CreateParticipant(0, &m_RecorderA);
    ASSERT_NE(m_A, nullptr);
    Topic* topic = m_A->create_topic("Grouped", kTypeName, TopicQos(), nullptr, 0);
    Subscriber* subscriber = m_A->create_subscriber(SubscriberQos(), nullptr, 0);
    DataReaderQos qos = ReaderQos(BEST_EFFORT_RELIABILITY_QOS);
    // An entry without an address is skipped, not followed.
    qos.extension.entries.maximum(2);
    qos.extension.entries.length(2);
    qos.extension.entries[0].address = nullptr;
    qos.extension.entries[0].value = 1;
    qos.extension.entries[1].address = "239.255.1.2";
    qos.extension.entries[1].value = 1;
    DataReader* reader = subscriber->create_datareader(topic, qos, nullptr, 0);
    ASSERT_NE(reader, nullptr);
    std::list<Locator_t> locators;
    ASSERT_TRUE(WaitFor([&] { return m_RecorderA.ReaderMulticast(reader->getGuid(), locators); }, 3000));
    ASSERT_EQ(locators.size(), 1u);
    const Locator_t& locator = locators.front();
    EXPECT_EQ(locator.kind, 1);
    EXPECT_EQ(locator.port, 0u);
    const octet expected[4] = {0x02, 0x01, 0xFF, 0xEF};
    EXPECT_EQ(std::memcmp(locator.address + 12, expected, 4), 0);

    // Port 0 names no destination: a best-effort writer of this participant
    // still reaches the reader through its unicast locators.
    Publisher* publisher = m_A->create_publisher(PublisherQos(), nullptr, 0);
    DataWriter* writer = publisher->create_datawriter(topic, WriterQos(BEST_EFFORT_RELIABILITY_QOS), nullptr, 0);
    ASSERT_NE(writer, nullptr);
    const std::vector<char> sample = Sample(7, 64);
    EXPECT_TRUE(WaitFor(
        [&] {
            writer->write(sample.data(), 64, HANDLE_NIL);
            std::vector<UserData> samples;
            reader->take(samples, sequence<SampleInfo>(), -1, 0, 0, 0);
            const bool arrived = !samples.empty();
            reader->return_loan(samples);
            return arrived;
        },
        3000));
}

std::atomic<int64_t> g_ClockShiftMs{0};

uint64_t ShiftedClock()
{
    return MonotonicMs() + static_cast<uint64_t>(g_ClockShiftMs.load());
}

GUID_t Prefixed(uint8_t tag, const EntityId_t& entity)
{
    GUID_t guid = GUID_UNKNOWN;
    guid.prefix.value[0] = 0xEE;
    guid.prefix.value[11] = tag;
    guid.entityId = entity;
    return guid;
}

SPDPdiscoveredParticipantData Peer(uint8_t tag, const Time_t& lease)
{
    SPDPdiscoveredParticipantData data;
    data.participantGuid = Prefixed(tag, ENTITYID_PARTICIPANT);
    data.leaseDuration = lease;
    return data;
}

TEST_F(DiscoveryNet, LeasesExpireAfterThreeSilentPeriodsOnAnInjectedClock)
{
    m_A = CreateParticipant(0, &m_RecorderA);
    ASSERT_NE(m_A, nullptr);
    Discovery* discovery = DiscoveryOf(m_A);
    g_ClockShiftMs = 0;
    discovery->SetClock(&ShiftedClock);

    SPDPdiscoveredParticipantData fifteen = Peer(1, {15, 0});
    SPDPdiscoveredParticipantData infinite = Peer(2, DURATION_INFINITE);
    SPDPdiscoveredParticipantData defaulted = Peer(3, DEFAULT_PARTICIPANT_LEASE);
    SPDPdiscoveredParticipantData refreshed = Peer(4, {15, 0});
    for (SPDPdiscoveredParticipantData* data : {&fifteen, &infinite, &defaulted, &refreshed}) {
        SPDPdiscoveredParticipantData copy = *data;
        discovery->ProcessParticipantData(&copy);
        EXPECT_TRUE(m_RecorderA.Found(data->participantGuid));
    }

    // The clock moves in steps well above the test's own running time.
    g_ClockShiftMs = 44000;
    SPDPdiscoveredParticipantData again = refreshed;
    discovery->ProcessParticipantData(&again);
    discovery->CheckParticipantLease();
    EXPECT_TRUE(Lists(m_A, fifteen.participantGuid));

    g_ClockShiftMs = 46000;
    discovery->CheckParticipantLease();
    EXPECT_TRUE(Forgot(m_A, fifteen.participantGuid));
    EXPECT_TRUE(m_RecorderA.Lost(fifteen.participantGuid));
    EXPECT_TRUE(Lists(m_A, refreshed.participantGuid));

    g_ClockShiftMs = 299000;
    discovery->CheckParticipantLease();
    EXPECT_TRUE(Lists(m_A, defaulted.participantGuid));
    g_ClockShiftMs = 301000;
    discovery->CheckParticipantLease();
    EXPECT_TRUE(Forgot(m_A, defaulted.participantGuid));
    EXPECT_TRUE(Forgot(m_A, refreshed.participantGuid));

    // Past 2^32 ms nothing wraps, and an infinite lease never runs out.
    g_ClockShiftMs = int64_t(1) << 33;
    discovery->CheckParticipantLease();
    EXPECT_TRUE(Lists(m_A, infinite.participantGuid));

    // A participant that comes back is entered anew, with one handle.
    SPDPdiscoveredParticipantData back = fifteen;
    discovery->ProcessParticipantData(&back);
    EXPECT_TRUE(Lists(m_A, fifteen.participantGuid));
    discovery->SetClock(&MonotonicMs);
}

uint32_t Length(Discovery* discovery, int (Discovery::*list)(sequence<InstanceHandle_t>&))
{
    sequence<InstanceHandle_t> handles;
    (discovery->*list)(handles);
    return handles.length();
}

// Twenty visitors, each with a writer and a reader, come and go in the three
// ways a peer leaves; the second ten under the GUIDs of the first. Each loss
// is reported when it happens, and afterwards the participant lists what it
// listed before they came: itself and its own best-effort writer, which
// sends to no visitor's address any more.
TEST_F(DiscoveryNet, VisitorsThatComeAndGoLeaveNoHandleBehind)
{
    m_A = CreateParticipant(0, &m_RecorderA);
    ASSERT_NE(m_A, nullptr);
    const GUID_t a = ParticipantGuid(m_A);
    Topic* topic = m_A->create_topic("Visited", kTypeName, TopicQos(), nullptr, 0);
    Publisher* publisher = m_A->create_publisher(PublisherQos(), nullptr, 0);
    DataWriter* own = publisher->create_datawriter(topic, WriterQos(BEST_EFFORT_RELIABILITY_QOS), nullptr, 0);
    ASSERT_NE(own, nullptr);
    Writer* ownRtps = own->getImpl()->GetRTPSWriter();
    ASSERT_TRUE(WaitFor([&] { return Lists(m_A, a) && ValidEndpoints(m_A, a, true) == 1; }, 3000));
    Discovery* discovery = DiscoveryOf(m_A);
    g_ClockShiftMs = 0;
    discovery->SetClock(&ShiftedClock);

    const EntityId_t writerId = {{0x00, 0x02, 0x01}, 0x03};
    const EntityId_t readerId = {{0x00, 0x02, 0x01}, 0x04};
    enum class Goodbye { Dispose, EndpointsFirst, Silence };
    const Goodbye goodbyes[] = {Goodbye::Dispose, Goodbye::EndpointsFirst, Goodbye::Silence};
    const auto dispose = [&](const GUID_t& entity, const EntityId_t& sender) {
        std::list<Parameter> inlineQos = MakeDisposeInlineQos(entity);
        GUID_t from = entity;
        from.entityId = sender;
        discovery->ProcessInlineQos(&inlineQos, from);
    };
    for (int visitor = 0; visitor < 20; ++visitor) {
        SCOPED_TRACE(visitor);
        const uint8_t tag = static_cast<uint8_t>(0x40 + visitor % 10);
        SPDPdiscoveredParticipantData participant = Peer(tag, {15, 0});
        Locator_t address;
        address.kind = LOCATOR_KIND_UDPv4;
        address.port = 20000u + tag;
        address.address[12] = 127;
        address.address[15] = 1;
        participant.defaultUnicastLocatorList = {address};
        const GUID_t guid = participant.participantGuid;
        DiscoveredWriterData writer;
        writer.remoteWriterGuid = Prefixed(tag, writerId);
        writer.topic_name = "Visited";
        writer.type_name = kTypeName;
        DiscoveredReaderData reader;
        reader.remoteReaderGuid = Prefixed(tag, readerId);
        reader.topic_name = "Visited";
        reader.type_name = kTypeName;
        reader.reliability.kind = BEST_EFFORT_RELIABILITY_QOS;
        const int lossesBefore = m_RecorderA.Losses(guid);
        discovery->ProcessParticipantData(&participant);
        discovery->ProcessPublicationData(&writer);
        discovery->ProcessSubscriptionData(&reader);
        ASSERT_TRUE(Lists(m_A, guid));
        ASSERT_EQ(ValidEndpoints(m_A, guid, true), 1);
        ASSERT_EQ(ValidEndpoints(m_A, guid, false), 1);
        ASSERT_EQ(ownRtps->getMatchedReaderCount(), 1);

        switch (goodbyes[visitor % 3]) {
        case Goodbye::EndpointsFirst:
            dispose(writer.remoteWriterGuid, ENTITYID_SEDP_BUILTIN_PUBLICATIONS_WRITER);
            dispose(reader.remoteReaderGuid, ENTITYID_SEDP_BUILTIN_SUBSCRIPTIONS_WRITER);
            EXPECT_EQ(Length(discovery, &Discovery::GetPublications), 1u);
            EXPECT_EQ(Length(discovery, &Discovery::GetSubscriptions), 0u);
            dispose(guid, ENTITYID_SPDP_BUILTIN_PARTICIPANT_WRITER);
            break;
        case Goodbye::Dispose:
            dispose(guid, ENTITYID_SPDP_BUILTIN_PARTICIPANT_WRITER);
            break;
        case Goodbye::Silence: {
            g_ClockShiftMs += 46000;
            // A itself stays: its own announcement just came in.
            SPDPdiscoveredParticipantData self;
            self.participantGuid = a;
            discovery->ProcessParticipantData(&self);
            discovery->CheckParticipantLease();
            break;
        }
        }
        EXPECT_TRUE(Forgot(m_A, guid));
        EXPECT_EQ(ownRtps->getMatchedReaderCount(), 0);
        EXPECT_EQ(m_RecorderA.Losses(guid), lossesBefore + 1);
        EXPECT_EQ(m_RecorderA.Losses(writer.remoteWriterGuid), visitor / 10 + 1);
        EXPECT_EQ(m_RecorderA.Losses(reader.remoteReaderGuid), visitor / 10 + 1);
        PublicationBuiltinTopicData gone;
        discovery->GetPublicationData(gone, HandleOfGuid(writer.remoteWriterGuid));
        EXPECT_TRUE(gone.topic_name.empty());
    }
    EXPECT_EQ(Length(discovery, &Discovery::GetDiscoveredParticipants), 1u);
    EXPECT_TRUE(Lists(m_A, a));
    EXPECT_EQ(Length(discovery, &Discovery::GetPublications), 1u);
    EXPECT_EQ(ValidEndpoints(m_A, a, true), 1);
    EXPECT_EQ(Length(discovery, &Discovery::GetSubscriptions), 0u);
    discovery->SetClock(&MonotonicMs);
}

// A lease runs out on one side only: A's clock jumps here, as if B's
// announcements had been lost for 45 s or A's threads had stood still. B never
// forgot A, so it sends A nothing of its own accord. Once A hears B's next
// announcement, A's readers ask B's writers what they have (the discovery
// readers as well as A's own), so A's reader is matched with B's writer again
// and soon receives what B writes.
TEST_F(DiscoveryNet, APeerFoundAgainAfterItsLeaseRanOutOnOneSideIsMatchedAgain)
{
    m_A = CreateParticipant(0, &m_RecorderA);
    m_B = CreateParticipant(0, &m_RecorderB);
    ASSERT_NE(m_A, nullptr);
    ASSERT_NE(m_B, nullptr);
    const GUID_t b = ParticipantGuid(m_B);
    Topic* topicA = m_A->create_topic("Again", kTypeName, TopicQos(), nullptr, 0);
    Topic* topicB = m_B->create_topic("Again", kTypeName, TopicQos(), nullptr, 0);
    Collector& collector = Keep<Collector>();
    DataReader* reader = m_A->create_subscriber(SubscriberQos(), nullptr, 0)
                             ->create_datareader(topicA, ReaderQos(RELIABLE_RELIABILITY_QOS), &collector, 0);
    DataWriter* writer = m_B->create_publisher(PublisherQos(), nullptr, 0)
                             ->create_datawriter(topicB, WriterQos(RELIABLE_RELIABILITY_QOS), nullptr, 0);
    ASSERT_TRUE(reader && writer);

    std::atomic<bool> running{true};
    std::atomic<uint32_t> written{0};
    std::thread sender([&] {
        while (running) {
            const std::vector<char> sample = Sample(written, 100);
            if (writer->write(sample.data(), 100, HANDLE_NIL) == RETCODE_OK) {
                ++written;
            }
            // A steady writer, not a blast: B's history is never full.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    const auto newest = [&] {
        const std::vector<uint32_t> numbers = collector.Numbers();
        return numbers.empty() ? -1 : static_cast<int64_t>(numbers.back());
    };
    EXPECT_TRUE(WaitFor([&] { return newest() >= 0; }, 5000));

    Discovery* discovery = DiscoveryOf(m_A);
    g_ClockShiftMs = 0;
    discovery->SetClock(&ShiftedClock);
    g_ClockShiftMs = 50000;
    discovery->CheckParticipantLease();
    EXPECT_TRUE(Forgot(m_A, b));
    EXPECT_EQ(ValidEndpoints(m_A, b, true), 0);

    // B's next announcement, without waiting for B's timer.
    EXPECT_EQ(0, DiscoveryOf(m_B)->SendParticipantData(0));
    EXPECT_TRUE(WaitFor([&] { return Lists(m_A, b); }, 5000));
    const uint64_t found = MonotonicMs();
    const int64_t before = newest();
    const size_t receivedBefore = collector.Numbers().size();
    const uint32_t writtenBefore = written;
    EXPECT_TRUE(WaitFor([&] { return ValidEndpoints(m_A, b, true) == 1 && newest() > before; }, 5000))
        << "received up to " << newest() << ", B wrote " << written;
    const uint64_t elapsed = MonotonicMs() - found;
    // Generous against a heartbeat period of 500 ms; without the readers
    // asking, nothing arrives at all.
    EXPECT_LT(elapsed, 2000u);
    std::printf("matched again and receiving %llu ms after finding the peer again\n",
                static_cast<unsigned long long>(elapsed));
    EXPECT_TRUE(WaitFor([&] { return newest() > static_cast<int64_t>(writtenBefore); }, 5000));

    running = false;
    sender.join();
    discovery->SetClock(&MonotonicMs);
    // Whatever B kept unacknowledged arrives in order. A found a new writer
    // and may get again what it had received but not yet acknowledged.
    const std::vector<uint32_t> numbers = collector.Numbers();
    for (size_t i = receivedBefore + 1; i < numbers.size(); ++i) {
        ASSERT_LT(numbers[i - 1], numbers[i]) << "sample " << i;
    }
}

// Tries deletions from the report of a lost participant, which the lease
// check makes with discovery's tables held.
class DeletingOnLoss : public DomainParticipantListener {
public:
    void on_participant_discovery(SPDPdiscoveredParticipantData*, InstanceHandle_t* handle) override
    {
        if (handle->valid != 0 || m_Participant == nullptr || !m_Results.empty()) {
            return;
        }
        Publisher* publisher = m_Publisher;
        DomainParticipant* participant = m_Participant;
        m_Results = {m_Participant->delete_publisher(publisher), m_Participant->delete_contained_entities(),
                     DomainParticipantFactory::get_instance()->delete_participant(participant)};
    }

    DomainParticipant* m_Participant = nullptr;
    Publisher* m_Publisher = nullptr;
    std::vector<ReturnCode_t> m_Results;
};

// The participant listener cannot delete anything of its participant while
// the lease check reports a loss: each deletion is refused and everything
// stays.
TEST_F(DiscoveryNet, DeletionsFromTheLeaseChecksReportsAreRefused)
{
    DeletingOnLoss& listener = Keep<DeletingOnLoss>();
    m_A = CreateParticipant(0, &listener);
    ASSERT_NE(m_A, nullptr);
    Publisher* publisher = m_A->create_publisher(PublisherQos(), nullptr, 0);
    ASSERT_NE(publisher, nullptr);
    Discovery* discovery = DiscoveryOf(m_A);
    g_ClockShiftMs = 0;
    discovery->SetClock(&ShiftedClock);
    SPDPdiscoveredParticipantData peer = Peer(1, {15, 0});
    discovery->ProcessParticipantData(&peer);
    listener.m_Publisher = publisher;
    listener.m_Participant = m_A;

    g_ClockShiftMs = 46000;
    discovery->CheckParticipantLease();
    EXPECT_EQ(listener.m_Results, (std::vector<ReturnCode_t>{RETCODE_NOT_EXIST, RETCODE_NOT_EXIST, RETCODE_ERROR}));
    listener.m_Participant = nullptr;
    discovery->SetClock(&MonotonicMs);
    EXPECT_EQ(m_A->delete_publisher(publisher), RETCODE_OK);
}

// The helper process of the next test: a participant with a writer, until it
// is killed.
// A listener may call back into its participant while the lease timer runs:
// both must take the participant's locks in one order.
class CallingBackListener : public DomainParticipantListener {
public:
    void on_participant_discovery(SPDPdiscoveredParticipantData*, InstanceHandle_t* handle) override
    {
        if (!handle->valid || m_Participant == nullptr || m_Called.exchange(true)) {
            return;
        }
        Mutex& entities = m_Participant->getImpl()->GetEntityMutex();
        std::thread leaseCheck([this] { DiscoveryOf(m_Participant)->CheckParticipantLease(); });
        // Until the lease check holds the participant's entity mutex, or long
        // enough to tell that it cannot get it.
        WaitFor(
            [&] {
                if (entities.Lock(0) != 0) {
                    return true;
                }
                entities.Unlock();
                return false;
            },
            1000);
        // What create_topic does first; bounded here, so that a wrong lock
        // order fails the test instead of hanging it.
        m_CouldCallBack = entities.Lock(2000) == 0;
        if (m_CouldCallBack) {
            entities.Unlock();
            m_Topic = m_Participant->create_topic("CalledBack", kTypeName, TopicQos(), nullptr, 0);
        }
        m_LeaseCheck = std::move(leaseCheck);
    }

    DomainParticipant* m_Participant = nullptr;
    std::atomic<bool> m_Called{false};
    bool m_CouldCallBack = false;
    Topic* m_Topic = nullptr;
    std::thread m_LeaseCheck;
};

TEST_F(DiscoveryNet, AListenerCallsBackIntoItsParticipantWhileLeasesAreChecked)
{
    CallingBackListener& listener = Keep<CallingBackListener>();
    m_A = CreateParticipant(0, nullptr);
    ASSERT_NE(m_A, nullptr);
    listener.m_Participant = m_A;
    m_A->set_listener(&listener, 0);
    SPDPdiscoveredParticipantData peer = Peer(9, {15, 0});
    DiscoveryOf(m_A)->ProcessParticipantData(&peer);
    ASSERT_TRUE(listener.m_Called);
    listener.m_LeaseCheck.join();
    EXPECT_TRUE(listener.m_CouldCallBack);
    EXPECT_NE(listener.m_Topic, nullptr);
}

// Holds the report of one participant until released, and notes whether
// set_listener had returned meanwhile: an application frees a listener once
// set_listener has replaced it.
class HeldListener : public DomainParticipantListener {
public:
    explicit HeldListener(const GUID_t& held) : m_Held(held) {}

    void on_participant_discovery(SPDPdiscoveredParticipantData* data, InstanceHandle_t* handle) override
    {
        if (!handle->valid || !(data->participantGuid == m_Held) || m_Entered.exchange(true)) {
            return;
        }
        WaitFor([this] { return m_Released.load(); }, 10000);
        m_ReplacedWhileRunning = m_Replaced.load();
    }

    const GUID_t m_Held;
    std::atomic<bool> m_Entered{false};
    std::atomic<bool> m_Released{false};
    std::atomic<bool> m_Replaced{false};
    bool m_ReplacedWhileRunning = false;
};

TEST_F(DiscoveryNet, SetListenerReturnsOnlyOnceTheOldListenerIsNoLongerCalled)
{
    SPDPdiscoveredParticipantData peer = Peer(9, {15, 0});
    HeldListener& listener = Keep<HeldListener>(peer.participantGuid);
    m_A = CreateParticipant(0, &listener);
    ASSERT_NE(m_A, nullptr);
    std::thread reporting([&] { DiscoveryOf(m_A)->ProcessParticipantData(&peer); });
    ASSERT_TRUE(WaitFor([&] { return listener.m_Entered.load(); }, 5000));

    std::thread replacing([&] {
        m_A->set_listener(nullptr, 0);
        listener.m_Replaced = true;
    });
    // Nothing to await here but the absence of an event: long enough for a
    // set_listener that does not wait to have returned.
    EXPECT_FALSE(WaitFor([&] { return listener.m_Replaced.load(); }, 500));
    listener.m_Released = true;
    reporting.join();
    replacing.join();
    EXPECT_TRUE(listener.m_Replaced);
    EXPECT_FALSE(listener.m_ReplacedWhileRunning);
}

// Replaces its participant's listener from inside its own callback on the
// report of one participant, which must not wait for itself.
class ReplacingListener : public DomainParticipantListener {
public:
    void on_participant_discovery(SPDPdiscoveredParticipantData* data, InstanceHandle_t* handle) override
    {
        if (handle->valid && data->participantGuid == m_Trigger && m_Participant != nullptr) {
            m_Participant->set_listener(m_Next, 0);
        }
    }

    GUID_t m_Trigger = GUID_UNKNOWN;
    DomainParticipant* m_Participant = nullptr;
    DomainParticipantListener* m_Next = nullptr;
};

TEST_F(DiscoveryNet, AListenerReplacesItselfFromItsOwnCallback)
{
    SPDPdiscoveredParticipantData first = Peer(9, {15, 0});
    SPDPdiscoveredParticipantData second = Peer(10, {15, 0});
    ReplacingListener& listener = Keep<ReplacingListener>();
    listener.m_Trigger = first.participantGuid;
    listener.m_Next = &m_RecorderA;
    m_A = CreateParticipant(0, &listener);
    ASSERT_NE(m_A, nullptr);
    listener.m_Participant = m_A;
    std::atomic<bool> done{false};
    std::thread reporting([&] {
        DiscoveryOf(m_A)->ProcessParticipantData(&first);
        done = true;
    });
    const bool returned = WaitFor([&] { return done.load(); }, 5000);
    if (!returned) {
        reporting.detach();
        FAIL() << "set_listener from inside the listener's own callback did not return";
    }
    reporting.join();
    EXPECT_EQ(m_A->getImpl()->get_listener(), &m_RecorderA);
    DiscoveryOf(m_A)->ProcessParticipantData(&second);
    EXPECT_TRUE(m_RecorderA.Found(second.participantGuid));
}

// Hands a built-in reader a sample from sender as the dispatch thread would:
// with the RTPS reader checked out of the participant, into its history, then
// to discovery through handOver. The participant's own announcements reach
// the same reader on the dispatch thread meanwhile; the checkout makes that
// thread wait, as it makes a test thread wait while the dispatch thread
// delivers, so the two never take from the reader's lent sample at once.
template <class Builtin, class HandOver>
void DeliverBuiltinSample(DomainParticipant* owner, Builtin* reader, const std::vector<char>& payload,
                          const GUID_t& sender, HandOver handOver)
{
    Participant* engine = owner->getImpl()->GetRTPSParticipant();
    std::unique_ptr<Endpoint, std::function<void(Endpoint*)>> checkedOut(
        engine->takeEndpoint(reader->getImpl()->GetRTPSReader()->getEntityId()),
        [engine](Endpoint* endpoint) { engine->returnEndpoint(endpoint); });
    ASSERT_NE(checkedOut, nullptr);
    HistoryCache* history = reader->getImpl()->GetHistoryCache();
    auto* change = new _CACHE_CHANGE;
    const SequenceNumber_t newest = history->GetChangeCount() > 0 ? history->GetSeqNumMax() : SequenceNumber_t(0, 0);
    change->sequenceNumber = SequenceNumber_t(newest.high, newest.low + 1);
    change->writerGuid = sender;
    change->dataLength = static_cast<uint32_t>(payload.size());
    change->pDatavalue = new char[payload.size()];
    std::memcpy(change->pDatavalue, payload.data(), payload.size());
    ASSERT_EQ(history->AddChangeKeepLast(change), 0);
    handOver();
}

// Every SPDP and SEDP sample names the entity it describes; only the entity's
// own participant may speak of it.
TEST_F(DiscoveryNet, DiscoveryDataAreBelievedOnlyFromTheParticipantTheyDescribe)
{
    m_A = CreateParticipant(0, &m_RecorderA);
    ASSERT_NE(m_A, nullptr);
    Discovery* discovery = DiscoveryOf(m_A);
    const GUID_t spdpWriter = Prefixed(1, ENTITYID_SPDP_BUILTIN_PARTICIPANT_WRITER);
    const GUID_t publicationsWriter = Prefixed(1, ENTITYID_SEDP_BUILTIN_PUBLICATIONS_WRITER);
    const GUID_t subscriptionsWriter = Prefixed(1, ENTITYID_SEDP_BUILTIN_SUBSCRIPTIONS_WRITER);

    struct ParticipantCase {
        const char* name;
        GUID_t described;
        bool entered;
    } participants[] = {
        {"no participant GUID", GUID_UNKNOWN, false},
        {"another participant's GUID", Prefixed(2, ENTITYID_PARTICIPANT), false},
        {"its own GUID", Prefixed(1, ENTITYID_PARTICIPANT), true},
    };
    for (const ParticipantCase& c : participants) {
        SCOPED_TRACE(c.name);
        SPDPdiscoveredParticipantData data;
        data.participantGuid = c.described;
        data.leaseDuration = {15, 0};
        std::vector<char> payload;
        ASSERT_TRUE(EncodeParticipantData(data, payload));
        DeliverBuiltinSample(m_A, discovery->GetParticipantDataReader(), payload, spdpWriter,
                             [&] { discovery->OnParticipantDataAvailable(spdpWriter); });
        EXPECT_EQ(m_RecorderA.Found(c.described), c.entered);
        EXPECT_EQ(Lists(m_A, c.described), c.entered);
    }

    const EntityId_t writerId = {{0x00, 0x01, 0x01}, 0x03};
    const EntityId_t readerId = {{0x00, 0x01, 0x01}, 0x04};
    struct EndpointCase {
        const char* name;
        uint8_t describedPrefix;
        bool entered;
    } endpoints[] = {
        {"another participant's endpoint", 2, false},
        {"its own endpoint", 1, true},
    };
    for (const EndpointCase& c : endpoints) {
        SCOPED_TRACE(c.name);
        DiscoveredWriterData writer;
        writer.remoteWriterGuid = Prefixed(c.describedPrefix, writerId);
        writer.topic_name = "Told";
        writer.type_name = kTypeName;
        std::vector<char> payload;
        ASSERT_TRUE(EncodePublicationData(writer, payload));
        DeliverBuiltinSample(m_A, discovery->GetPublicationsDataReader(), payload, publicationsWriter,
                             [&] { discovery->OnPublicationsDataAvailable(publicationsWriter); });
        EXPECT_EQ(m_RecorderA.WritersHeard(writer.remoteWriterGuid).size(), c.entered ? 1u : 0u);

        DiscoveredReaderData reader;
        reader.remoteReaderGuid = Prefixed(c.describedPrefix, readerId);
        reader.topic_name = "Told";
        reader.type_name = kTypeName;
        ASSERT_TRUE(EncodeSubscriptionData(reader, payload));
        DeliverBuiltinSample(m_A, discovery->GetSubscriptionsDataReader(), payload, subscriptionsWriter,
                             [&] { discovery->OnSubscriptionsDataAvailable(subscriptionsWriter); });
        EXPECT_EQ(m_RecorderA.ReadersHeard(reader.remoteReaderGuid).size(), c.entered ? 1u : 0u);
    }
}

TEST(DiscoveryChildProcess, RunsUntilKilled)
{
    const char* domain = std::getenv(kChildVariable);
    if (domain == nullptr) {
        GTEST_SKIP() << "runs only as the helper process of the lease test";
    }
    DomainParticipant* participant = CreateParticipant(std::atoi(domain), nullptr);
    ASSERT_NE(participant, nullptr);
    Topic* topic = participant->create_topic("Killed", kTypeName, TopicQos(), nullptr, 0);
    Publisher* publisher = participant->create_publisher(PublisherQos(), nullptr, 0);
    publisher->create_datawriter(topic, WriterQos(RELIABLE_RELIABILITY_QOS), nullptr, 0);
    for (;;) {
        pause();
    }
}

TEST_F(DiscoveryNet, AKilledProcessIsForgottenWhenItsLeaseRunsOut)
{
    constexpr int32_t kDomain = 3;
    m_A = CreateParticipant(kDomain, &m_RecorderA);
    ASSERT_NE(m_A, nullptr);
    Topic* topic = m_A->create_topic("Killed", kTypeName, TopicQos(), nullptr, 0);
    Subscriber* subscriber = m_A->create_subscriber(SubscriberQos(), nullptr, 0);
    ASSERT_NE(subscriber->create_datareader(topic, ReaderQos(RELIABLE_RELIABILITY_QOS), nullptr, 0), nullptr);

    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
    std::string filter = "--gtest_filter=DiscoveryChildProcess.RunsUntilKilled";
    char* argv[] = {self, filter.data(), nullptr};
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        environment.emplace_back(*entry);
    }
    environment.push_back(std::string(kChildVariable) + "=" + std::to_string(kDomain));
    std::vector<char*> envp;
    for (std::string& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, self, nullptr, nullptr, argv, envp.data()), 0);

    // The child's writer shows who it is.
    GUID_t childGuid = GUID_UNKNOWN;
    const GUID_t a = ParticipantGuid(m_A);
    const bool seen = WaitFor(
        [&] {
            sequence<InstanceHandle_t> handles;
            DiscoveryOf(m_A)->GetPublications(handles);
            for (uint32_t i = 0; i < handles.length(); ++i) {
                if (handles[i].valid == 1 && !SamePrefix(GuidOfHandle(handles[i]), a)) {
                    childGuid = GuidOfHandle(handles[i]);
                    return true;
                }
            }
            return false;
        },
        10000);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(seen);
    childGuid.entityId = ENTITYID_PARTICIPANT;
    EXPECT_TRUE(Lists(m_A, childGuid));

    // Silent now: gone once three leases have passed, and its writer with it.
    Discovery* discovery = DiscoveryOf(m_A);
    g_ClockShiftMs = 0;
    discovery->SetClock(&ShiftedClock);
    discovery->CheckParticipantLease();
    EXPECT_TRUE(Lists(m_A, childGuid));
    g_ClockShiftMs = 46000;
    discovery->CheckParticipantLease();
    EXPECT_TRUE(Forgot(m_A, childGuid));
    EXPECT_EQ(ValidEndpoints(m_A, childGuid, true), 0);
    EntityId_t matched;
    GUID_t childWriter = childGuid;
    childWriter.entityId = {{static_cast<octet>(kDomain), 0x04, 0x01}, 0x03};
    EXPECT_EQ(discovery->LookupMatchedReaderEntity(matched, childWriter), ENTITYID_UNKNOWN);
    discovery->SetClock(&MonotonicMs);
}

template <class Builtin>
int32_t HistorySize(Builtin* builtin)
{
    return builtin->getImpl()->GetHistoryCache()->GetChangeCount();
}

// An application that creates and deletes endpoints for ever must not grow
// the SEDP histories for ever, and a participant that joins later must not be
// told of endpoints that are gone.
TEST_F(DiscoveryNet, ALateJoinerHearsOnlyOfTheEndpointsThatStillExist)
{
    m_A = CreateParticipant(0, &m_RecorderA);
    ASSERT_NE(m_A, nullptr);
    const GUID_t a = ParticipantGuid(m_A);
    Topic* topic = m_A->create_topic("Churned", kTypeName, TopicQos(), nullptr, 0);
    Publisher* publisher = m_A->create_publisher(PublisherQos(), nullptr, 0);
    Subscriber* subscriber = m_A->create_subscriber(SubscriberQos(), nullptr, 0);
    for (int i = 0; i < 40; ++i) {
        DataWriter* writer = publisher->create_datawriter(topic, WriterQos(RELIABLE_RELIABILITY_QOS), nullptr, 0);
        DataReader* reader = subscriber->create_datareader(topic, ReaderQos(RELIABLE_RELIABILITY_QOS), nullptr, 0);
        ASSERT_TRUE(writer && reader);
        publisher->delete_datawriter(writer);
        subscriber->delete_datareader(reader);
    }
    DataWriter* kept = publisher->create_datawriter(topic, WriterQos(RELIABLE_RELIABILITY_QOS), nullptr, 0);
    ASSERT_NE(kept, nullptr);

    // The participant hears its own announcements: once it has acknowledged
    // them, the histories hold the live writer alone, on both sides.
    Discovery* discovery = DiscoveryOf(m_A);
    EXPECT_TRUE(WaitFor(
        [&] {
            discovery->PruneAnnouncements();
            return HistorySize(discovery->GetPublicationsDataWriter()) == 1 &&
                   HistorySize(discovery->GetSubscriptionsDataWriter()) == 0;
        },
        5000));
    EXPECT_TRUE(WaitFor([&] { return HistorySize(discovery->GetPublicationsDataReader()) == 1; }, 5000));
    EXPECT_EQ(HistorySize(discovery->GetSubscriptionsDataReader()), 0);

    m_B = CreateParticipant(0, &m_RecorderB);
    ASSERT_NE(m_B, nullptr);
    ASSERT_TRUE(WaitFor([&] { return m_RecorderB.WritersHeard(a).count(kept->getGuid()) != 0; }, 5000));
    EXPECT_EQ(m_RecorderB.WritersHeard(a), std::set<GUID_t>{kept->getGuid()});
    EXPECT_TRUE(m_RecorderB.ReadersHeard(a).empty());
    EXPECT_EQ(HistorySize(DiscoveryOf(m_B)->GetPublicationsDataReader()), 1);
}

// Run under the thread sanitizer: participants come and go, leases are
// checked and data flow, all at once.
TEST_F(DiscoveryNet, ChurnWhileDataFlows)
{
    m_A = CreateParticipant(0, &m_RecorderA);
    ASSERT_NE(m_A, nullptr);
    Topic* topic = m_A->create_topic("Churn", kTypeName, TopicQos(), nullptr, 0);
    Publisher* publisher = m_A->create_publisher(PublisherQos(), nullptr, 0);
    DataWriter* writer = publisher->create_datawriter(topic, WriterQos(RELIABLE_RELIABILITY_QOS), nullptr, 0);
    DataWriter* bestEffort = publisher->create_datawriter(topic, WriterQos(BEST_EFFORT_RELIABILITY_QOS), nullptr, 0);
    ASSERT_TRUE(writer && bestEffort);
    Discovery* discovery = DiscoveryOf(m_A);
    g_ClockShiftMs = 0;
    discovery->SetClock(&ShiftedClock);

    std::atomic<bool> running{true};
    std::thread sender([&] {
        uint32_t number = 0;
        while (running) {
            const std::vector<char> sample = Sample(number++, 100);
            writer->write(sample.data(), 100, HANDLE_NIL);
            bestEffort->write(sample.data(), 100, HANDLE_NIL);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // Leases are checked all along; a peer expires once the clock jumps.
    std::thread leases([&] {
        while (running) {
            discovery->CheckParticipantLease();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });

    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        Collector collector;
        DomainParticipant* peer = CreateParticipant(0, nullptr);
        EXPECT_NE(peer, nullptr);
        if (peer == nullptr) {
            break;
        }
        const GUID_t peerGuid = ParticipantGuid(peer);
        Topic* peerTopic = peer->create_topic("Churn", kTypeName, TopicQos(), nullptr, 0);
        Subscriber* subscriber = peer->create_subscriber(SubscriberQos(), nullptr, 0);
        subscriber->create_datareader(peerTopic, ReaderQos(BEST_EFFORT_RELIABILITY_QOS), &collector, 0);
        EXPECT_TRUE(WaitFor([&] { return !collector.Numbers().empty(); }, 5000));
        // An announcement of the peer that lands between a jump and the next
        // lease check is fresh by the shifted clock, so the clock jumps until
        // A drops the peer. The listener hears of the loss for good; the
        // table may list the peer again at its next announcement.
        EXPECT_TRUE(WaitFor(
            [&] {
                g_ClockShiftMs += 50000;
                return m_RecorderA.Lost(peerGuid);
            },
            5000));
        DeleteParticipant(peer);
    }
    running = false;
    sender.join();
    leases.join();
    discovery->SetClock(&MonotonicMs);
}

} // namespace
} // namespace corvane
