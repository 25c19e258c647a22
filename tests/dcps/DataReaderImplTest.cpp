#include "dcps/DataReaderImpl.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DeadlineRecorder.h"
#include "core/CacheChange.h"
#include "dcps/BuiltinTopicData.h"
#include "dcps/DataReader.h"
#include "dcps/DataReaderListener.h"
#include "dcps/TopicImpl.h"
#include "messaging/SubMessages.h"
#include "rtps/HistoryCache.h"
#include "rtps/StatefulReader.h"
#include "rtps/WriterProxy.h"

// Counts the arrays of 64 KiB or more that a thread allocates while it asks
// to (large_allocations::Counting); every other allocation passes through.
namespace large_allocations {

thread_local bool t_Counting = false;
thread_local long t_Counted = 0;

class Counting {
public:
    explicit Counting(bool on) : m_Previous(t_Counting) { t_Counting = on; }
    ~Counting() { t_Counting = m_Previous; }
    Counting(const Counting&) = delete;
    Counting& operator=(const Counting&) = delete;

private:
    bool m_Previous;
};

long CountedOnThisThread()
{
    return t_Counted;
}

void* Allocate(std::size_t size)
{
    if (t_Counting && size >= 64 * 1024) {
        ++t_Counted;
    }
    return std::malloc(size == 0 ? 1 : size);
}

} // namespace large_allocations

void* operator new[](std::size_t size)
{
    void* block = large_allocations::Allocate(size);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return large_allocations::Allocate(size);
}

void operator delete[](void* block) noexcept
{
    std::free(block);
}

void operator delete[](void* block, std::size_t) noexcept
{
    std::free(block);
}

namespace corvane {
namespace {

GUID_t MakeGuid(uint8_t prefixByte, uint8_t key, uint8_t kind)
{
    GUID_t guid;
    guid.prefix.value[0] = prefixByte;
    guid.entityId.entityKey[2] = key;
    guid.entityId.entityKind = kind;
    return guid;
}

const GUID_t kWriter = MakeGuid(0x0A, 1, 0x03);
const GUID_t kReader = MakeGuid(0x0B, 1, 0x04);

std::string Text(const UserData& sample)
{
    return sample.data != nullptr ? std::string(sample.data, static_cast<size_t>(sample.length)) : std::string();
}

std::vector<std::string> Texts(const std::vector<UserData>& samples)
{
    std::vector<std::string> texts;
    for (const UserData& sample : samples) {
        texts.push_back(Text(sample));
    }
    return texts;
}

DataReaderQos KeepLast(int32_t depth)
{
    DataReaderQos qos;
    qos.history.kind = KEEP_LAST_HISTORY_QOS;
    qos.history.depth = depth;
    return qos;
}

class CountingListener : public DataReaderListener {
public:
    void on_data_available(DataReader* reader) override
    {
        m_LastReader.store(reader);
        m_Available.fetch_add(1);
    }
    void on_requested_deadline_missed(DataReader*, const RequestedDeadlineMissedStatus& status) override
    {
        m_Missed.Record(status.total_count);
    }

    std::atomic<int> m_Available{0};
    std::atomic<DataReader*> m_LastReader{nullptr};
    testing_support::DeadlineRecorder m_Missed;
};

// A data reader fed the way the dispatch thread feeds it: a best-effort RTPS
// reader matched to one remote writer receives DATA submessages, stores them
// in the data reader's history and tells the data reader.
class ReaderFeed : public ::testing::Test {
protected:
    void Make(const DataReaderQos& qos, DataReaderListener* listener = nullptr)
    {
        m_Topic = std::make_unique<TopicImpl>("Hello", "HelloType", nullptr, TOPIC_QOS_DEFAULT, nullptr);
        m_Impl = std::make_unique<DataReaderImpl>(nullptr, m_Topic.get(), qos, 0, listener);
        m_Reader = std::make_unique<StatefulReader>(kReader, qos, RequestSchedulers{});
        m_Reader->setDataReaderImpl(m_Impl.get());
        m_Impl->SetRTPSReader(m_Reader.get());
        ASSERT_EQ(0, m_Reader->matched_writer_add(new WriterProxy(kWriter, {}, {})));
    }

    void Deliver(int64_t sn, const std::string& payload)
    {
        MessageReceiver receiver;
        receiver.sourceGuidPrefix = kWriter.prefix;
        DataSubMessage data;
        data.writerId = kWriter.entityId;
        data.writerSN = Int64ToSequenceNumber(sn);
        std::string bytes = payload;
        m_Reader->DataMessageReceive(&receiver, &data, nullptr, bytes.empty() ? nullptr : &bytes[0],
                                     static_cast<uint32_t>(bytes.size()));
    }

    std::vector<std::string> Read()
    {
        std::vector<UserData> samples;
        EXPECT_EQ(RETCODE_OK, Wrapper()->read(samples, sequence<SampleInfo>(), -1, 0, 0, 0));
        std::vector<std::string> texts = Texts(samples);
        Wrapper()->return_loan(samples);
        return texts;
    }

    std::vector<std::string> Take()
    {
        std::vector<UserData> samples;
        EXPECT_EQ(RETCODE_OK, Wrapper()->take(samples, sequence<SampleInfo>(), -1, 0, 0, 0));
        std::vector<std::string> texts = Texts(samples);
        Wrapper()->return_loan(samples);
        return texts;
    }

    DataReader* Wrapper() { return m_Impl->GetDataReader(); }

    // Declared in this order so the RTPS reader, which points at the data
    // reader, goes first.
    std::unique_ptr<TopicImpl> m_Topic;
    std::unique_ptr<DataReaderImpl> m_Impl;
    std::unique_ptr<StatefulReader> m_Reader;
};

TEST_F(ReaderFeed, ReadCopiesAndTakeEmptiesTheHistory)
{
    CountingListener listener;
    Make(KeepLast(10), &listener);
    Deliver(1, "one");
    Deliver(2, "two");
    Deliver(3, "three");
    EXPECT_EQ(listener.m_Available.load(), 3);
    EXPECT_EQ(listener.m_LastReader.load(), Wrapper());

    const std::vector<std::string> all = {"one", "two", "three"};
    EXPECT_EQ(Read(), all);
    EXPECT_EQ(Read(), all) << "read leaves the samples cached";
    EXPECT_EQ(Take(), all);
    EXPECT_EQ(m_Impl->GetHistoryCache()->GetChangeCount(), 0);
    EXPECT_TRUE(Take().empty());

    Deliver(4, "four");
    EXPECT_EQ(Read(), std::vector<std::string>{"four"}) << "after take only later samples are read";
}

// Whatever the vector held before is dropped without being released (it is
// not the reader's), and nothing stale is left for a second release.
TEST_F(ReaderFeed, ReadAndTakeOnAnEmptyHistoryClearTheVector)
{
    Make(KeepLast(10));
    char stale[4] = {'x', 'y', 'z', 0};
    UserData leftover;
    leftover.data = stale;
    leftover.length = 3;

    std::vector<UserData> samples{leftover, leftover};
    EXPECT_EQ(RETCODE_NO_DATA, m_Impl->read(samples, sequence<SampleInfo>(), -1, 0, 0, 0));
    EXPECT_TRUE(samples.empty());

    samples = {leftover};
    EXPECT_EQ(RETCODE_NO_DATA, m_Impl->take(samples, sequence<SampleInfo>(), -1, 0, 0, 0));
    EXPECT_TRUE(samples.empty());

    samples = {leftover};
    EXPECT_EQ(RETCODE_OK, Wrapper()->take(samples, sequence<SampleInfo>(), -1, 0, 0, 0))
        << "the application interface reports no data as an empty result";
    EXPECT_TRUE(samples.empty());
}

TEST_F(ReaderFeed, TakeNextSampleGivesTheNewestAndLeavesItCached)
{
    Make(KeepLast(10));
    UserData sample;
    SampleInfo info;
    EXPECT_EQ(RETCODE_NO_DATA, m_Impl->take_next_sample(sample, info));
    EXPECT_EQ(sample.data, nullptr);
    EXPECT_EQ(sample.length, 0);

    Deliver(1, "older");
    Deliver(2, "newest");
    EXPECT_EQ(RETCODE_OK, Wrapper()->take_next_sample(sample, info));
    EXPECT_EQ(Text(sample), "newest");
    UserData again;
    EXPECT_EQ(RETCODE_OK, Wrapper()->take_next_sample(again, info));
    EXPECT_EQ(Text(again), "newest");
    EXPECT_EQ(m_Impl->GetHistoryCache()->GetChangeCount(), 2);

    EXPECT_EQ(Take().size(), 2u);
    UserData untouched;
    untouched.length = 77;
    EXPECT_EQ(RETCODE_NO_DATA, m_Impl->take_next_sample(untouched, info));
    EXPECT_EQ(untouched.data, nullptr);
    EXPECT_EQ(untouched.length, 77) << "nothing there leaves the sample as it was";
}

// The bytes handed out stay the application's to look at until its next
// call, even when the dispatch thread drops that sample from the history
// meanwhile (the address sanitizer reports any read of freed bytes).
TEST_F(ReaderFeed, LentSampleOutlivesItsEvictionFromTheHistory)
{
    Make(KeepLast(1));
    Deliver(1, std::string(64, 'a'));
    UserData sample;
    SampleInfo info;
    ASSERT_EQ(RETCODE_OK, Wrapper()->take_next_sample(sample, info));
    Deliver(2, std::string(64, 'b'));
    Deliver(3, std::string(64, 'c'));
    EXPECT_EQ(Text(sample), std::string(64, 'a'));
}

TEST_F(ReaderFeed, EmptyPayloadIsASampleWithoutBytes)
{
    Make(KeepLast(10));
    Deliver(1, "");
    std::vector<UserData> samples;
    ASSERT_EQ(RETCODE_OK, m_Impl->take(samples, sequence<SampleInfo>(), -1, 0, 0, 0));
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(samples[0].data, nullptr);
    EXPECT_EQ(samples[0].length, 0);
    Wrapper()->return_loan(samples);
}

struct DepthCase {
    const char* name;
    int32_t historyKind;
    int32_t depth;
    int32_t maxSamples;
    int delivered;
    std::vector<std::string> kept;
};

class ReaderDepth : public ReaderFeed, public ::testing::WithParamInterface<DepthCase> {};

TEST_P(ReaderDepth, KeepsWhatTheHistoryAllows)
{
    const DepthCase& c = GetParam();
    DataReaderQos qos;
    qos.history.kind = c.historyKind;
    qos.history.depth = c.depth;
    qos.resource_limits.max_samples = c.maxSamples;
    Make(qos);
    for (int i = 1; i <= c.delivered; ++i) {
        Deliver(i, std::to_string(i));
    }
    const std::vector<std::string> taken = Take();
    if (c.kept.empty()) {
        ASSERT_EQ(taken.size(), static_cast<size_t>(c.delivered));
        for (int i = 1; i <= c.delivered; ++i) {
            EXPECT_EQ(taken[static_cast<size_t>(i - 1)], std::to_string(i));
        }
    } else {
        EXPECT_EQ(taken, c.kept);
    }
}

INSTANTIATE_TEST_SUITE_P(
    History, ReaderDepth,
    ::testing::Values(DepthCase{"KeepLastOne", KEEP_LAST_HISTORY_QOS, 1, -1, 5, {"5"}},
                      DepthCase{"KeepLastThree", KEEP_LAST_HISTORY_QOS, 3, -1, 5, {"3", "4", "5"}},
                      DepthCase{"KeepAllBoundedByMaxSamples", KEEP_ALL_HISTORY_QOS, 1, 2, 5, {"4", "5"}},
                      // kept empty: every sample delivered is expected.
                      DepthCase{"KeepAllWithoutLimit", KEEP_ALL_HISTORY_QOS, 1, -1, 100, {}}),
    [](const ::testing::TestParamInfo<DepthCase>& info) { return std::string(info.param.name); });

// A reader without a depth limit that is taken from keeps nothing of what
// was taken.
TEST_F(ReaderFeed, TakenSamplesLeaveNoEntriesBehind)
{
    DataReaderQos qos;
    qos.history.kind = KEEP_ALL_HISTORY_QOS;
    qos.resource_limits.max_samples = -1;
    Make(qos);
    for (int i = 1; i <= 50; ++i) {
        Deliver(i, "x");
        ASSERT_EQ(Take().size(), 1u);
    }
    EXPECT_EQ(m_Impl->GetHistoryCache()->GetSeqNumMin(), SEQUENCENUMBER_UNKNOWN);
}

// A steady stream of large samples, received on one thread and taken and
// handed back on another as an application does, is received into buffers
// handed back before, not into new ones: the allocator gives large freed
// buffers back to the system, and new ones are faulted in again page by page
// for every sample, which costs more than receiving it.
TEST_F(ReaderFeed, LargeSamplesHandedBackAreReceivedIntoTheSameBuffers)
{
    Make(KeepLast(8));
    const std::string payload(64 * 1024, 'x');
    const int perRound = 4;
    const int warmRounds = 2;
    const int rounds = 20;
    std::mutex mutex;
    std::condition_variable changed;
    int delivered = 0;
    int taken = 0;
    long allocated = 0;
    std::thread receiving([&] {
        for (int r = 0; r < warmRounds + rounds; ++r) {
            large_allocations::Counting counting(r >= warmRounds);
            for (int i = 0; i < perRound; ++i) {
                Deliver(r * perRound + i + 1, payload);
            }
            std::unique_lock<std::mutex> lock(mutex);
            delivered = r + 1;
            changed.notify_all();
            changed.wait(lock, [&] { return taken == r + 1; });
        }
        allocated = large_allocations::CountedOnThisThread();
    });
    for (int r = 0; r < warmRounds + rounds; ++r) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [&] { return delivered == r + 1; });
        }
        std::vector<UserData> samples;
        EXPECT_EQ(RETCODE_OK, Wrapper()->take(samples, sequence<SampleInfo>(), -1, 0, 0, 0));
        EXPECT_EQ(samples.size(), static_cast<size_t>(perRound));
        for (const UserData& sample : samples) {
            EXPECT_EQ(Text(sample), payload);
        }
        Wrapper()->return_loan(samples);
        std::lock_guard<std::mutex> lock(mutex);
        taken = r + 1;
        changed.notify_all();
    }
    receiving.join();
    EXPECT_EQ(allocated, 0) << "buffers of 64 KiB allocated for " << rounds * perRound << " samples";
}

TEST(DataReaderHistoryDepth, FollowsTheHistoryKind)
{
    DataReaderQos qos;
    qos.history.kind = KEEP_LAST_HISTORY_QOS;
    qos.history.depth = 4;
    qos.resource_limits.max_samples = 9;
    EXPECT_EQ(DataReaderImpl::HistoryDepth(qos), 4);
    qos.history.kind = KEEP_ALL_HISTORY_QOS;
    EXPECT_EQ(DataReaderImpl::HistoryDepth(qos), 9);
    qos.history.kind = 7;
    EXPECT_EQ(DataReaderImpl::HistoryDepth(qos), 0);
}

struct OwnerStep {
    uint8_t writer;
    int32_t strength;
    uint8_t ownerAfter;
};

// Writers named by one prefix byte; 0 stands for no owner.
GUID_t OwnerGuid(uint8_t writer)
{
    return writer == 0 ? GUID_UNKNOWN : MakeGuid(writer, 2, 0x03);
}

TEST(DataReaderOwnership, StrongerWriterTakesOverAndATieKeepsTheOwner)
{
    TopicImpl topic("Hello", "HelloType", nullptr, TOPIC_QOS_DEFAULT, nullptr);
    DataReaderImpl impl(nullptr, &topic, KeepLast(1), 0, nullptr);
    EXPECT_EQ(impl.GetOwnerGuid(), GUID_UNKNOWN);

    const OwnerStep steps[] = {
        {1, 10, 1},  // no owner yet: the first writer owns
        {2, 10, 1},  // a tie keeps the owner
        {3, 5, 1},   // weaker
        {4, 11, 4},  // stronger
        {5, -1, 5},  // strengths compare unsigned: 0xFFFFFFFF is the strongest
        {6, 2000, 5},
    };
    for (const OwnerStep& step : steps) {
        DiscoveredWriterData writer;
        writer.remoteWriterGuid = OwnerGuid(step.writer);
        writer.ownership_strength.value = step.strength;
        impl.UpdateOwner(&writer);
        EXPECT_EQ(impl.GetOwnerGuid(), OwnerGuid(step.ownerAfter)) << "after writer " << int(step.writer);
    }
    impl.ResetOwner();
    EXPECT_EQ(impl.GetOwnerGuid(), GUID_UNKNOWN);
    DiscoveredWriterData weak;
    weak.remoteWriterGuid = OwnerGuid(7);
    weak.ownership_strength.value = 0;
    impl.UpdateOwner(&weak);
    EXPECT_EQ(impl.GetOwnerGuid(), OwnerGuid(7)) << "after a reset any writer owns";
}

// The application reads, takes and looks at the newest sample while the
// dispatch thread keeps delivering into a small history, which drops a
// sample at every delivery. Meant for the address and thread sanitizers.
TEST_F(ReaderFeed, ApplicationReadsWhileTheDispatchThreadDelivers)
{
    CountingListener listener;
    Make(KeepLast(2), &listener);
    constexpr int kSamples = 3000;
    std::atomic<bool> done{false};
    std::thread dispatch([&] {
        for (int i = 1; i <= kSamples; ++i) {
            Deliver(i, std::string(static_cast<size_t>(32 + i % 64), static_cast<char>('a' + i % 26)));
        }
        done.store(true);
    });

    // Every payload is one letter repeated: a sample whose bytes differ was
    // changed or freed under the application.
    auto uniform = [](const UserData& sample) {
        return sample.length == 0 || std::string(sample.data, static_cast<size_t>(sample.length)) ==
                                         std::string(static_cast<size_t>(sample.length), sample.data[0]);
    };
    int damaged = 0;
    while (!done.load()) {
        UserData newest;
        SampleInfo info;
        Wrapper()->take_next_sample(newest, info);
        damaged += uniform(newest) ? 0 : 1;
        std::vector<UserData> samples;
        Wrapper()->read(samples, sequence<SampleInfo>(), -1, 0, 0, 0);
        Wrapper()->return_loan(samples);
        Wrapper()->take(samples, sequence<SampleInfo>(), -1, 0, 0, 0);
        for (const UserData& sample : samples) {
            damaged += sample.length >= 32 && uniform(sample) ? 0 : 1;
        }
        Wrapper()->return_loan(samples);
    }
    dispatch.join();
    EXPECT_EQ(damaged, 0);
    EXPECT_EQ(listener.m_Available.load(), kSamples);
    EXPECT_LE(m_Impl->GetHistoryCache()->GetChangeCount(), 2);
}

// The first check comes 2 s after creation, whatever the period; with no
// sample at all it reports the first miss.
TEST_F(ReaderFeed, DeadlineMissedWithoutSamples)
{
    CountingListener listener;
    DataReaderQos qos = KeepLast(1);
    qos.deadline.period = Time_t{0, 300000000};
    const auto start = std::chrono::steady_clock::now();
    Make(qos, &listener);
    const std::vector<int32_t> missed = listener.m_Missed.WaitFor(1, std::chrono::seconds(10));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(missed.empty());
    EXPECT_EQ(missed.front(), 1);
    EXPECT_GE(elapsed, std::chrono::milliseconds(1900));
}

// Samples arriving far more often than the period keep the deadline met.
TEST_F(ReaderFeed, SamplesWithinThePeriodMeetTheDeadline)
{
    CountingListener listener;
    DataReaderQos qos = KeepLast(1);
    qos.deadline.period = Time_t{1, 0};
    Make(qos, &listener);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(4500);
    for (int i = 1; std::chrono::steady_clock::now() < end; ++i) {
        Deliver(i, "tick");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(listener.m_Missed.WaitFor(1, {}).empty());
}

TEST(DataReaderWrapper, LaterWrapperReplacesTheFirst)
{
    TopicImpl topic("Hello", "HelloType", nullptr, TOPIC_QOS_DEFAULT, nullptr);
    DataReaderImpl impl(nullptr, &topic, KeepLast(1), 0, nullptr);
    DataReader* first = impl.GetDataReader();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->getImpl(), &impl);
    // The first wrapper is freed here and the new one by the implementation.
    auto* second = new DataReader(&impl);
    EXPECT_EQ(impl.GetDataReader(), second);
    EXPECT_EQ(second->get_topicdescription(), topic.GetTopicDescription());
    EXPECT_EQ(second->get_subscriber(), nullptr);
    EXPECT_EQ(second->getGuid(), GUID_UNKNOWN);
}

} // namespace
} // namespace corvane
