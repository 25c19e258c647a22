#include "rtps/Endpoint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "EngineFakes.h"
#include "support/AllocatedBytes.h"
#include "core/CacheChange.h"
#include "rtps/Reader.h"
#include "rtps/Writer.h"

namespace corvane {
namespace {

using testing_support::AllocatedBytes;
using testing_support::AllocatedBytesAreReported;
using testing_support::Guid;

class TestReader : public Reader {
public:
    using Reader::Reader;
    int32_t DataMessageReceive(MessageReceiver*, DataSubMessage*, std::list<Parameter>*, char*, uint32_t) override
    {
        return 0;
    }
    int32_t DataFragMessageReceive(MessageReceiver*, DataSubMessage*, DataFragSubMessage*, std::list<Parameter>*,
                                   char*, uint32_t) override
    {
        return 0;
    }
    int32_t HeartBeatMessageReceive(MessageReceiver*, HeartBeatSubMessage*) override { return 0; }
};

class TestWriter : public Writer {
public:
    TestWriter() : Writer(Guid(3, 1, 0x03), DataWriterQos(), RequestSchedulers()) { m_ReliabilityKind = 2; }
    int32_t getMatchedReaderCount() override { return 0; }
    int32_t DataSend(_CACHE_CHANGE*) override { return 0; }
    int32_t removeChange(const SequenceNumber_t&) override { return 0; }
    void SetLastSequenceNumber(const SequenceNumber_t& sn) { m_LastChangeSequenceNumber = sn; }
};

bool SameTime(const Time_t& a, const Time_t& b)
{
    return a.sec == b.sec && a.nanosec == b.nanosec;
}

TEST(EndpointTest, DurationAndReliability)
{
    Endpoint endpoint(Guid(1, 1));
    Time_t duration{1, 1};
    endpoint.getDurationValue(duration);
    EXPECT_TRUE(SameTime(DURATION_INFINITE, duration));
    EXPECT_EQ(0, endpoint.reservedHook());

    for (int32_t kind : {1, 2}) {
        DataReaderQos qos;
        qos.reliability.kind = kind;
        TestReader reader(Guid(1, 2, 0x04), qos, RequestSchedulers());
        EXPECT_EQ(kind, reader.getReliabilityKind());
        reader.getDurationValue(duration);
        EXPECT_TRUE(SameTime(Time_t{0, 0}, duration));
        EXPECT_EQ(0, reader.onCreated());
        EXPECT_EQ(nullptr, reader.getHistoryCache());
        EXPECT_EQ(nullptr, reader.getDataReaderImpl());
    }

    TestWriter writer;
    duration = Time_t{1, 1};
    writer.getDurationValue(duration);
    EXPECT_TRUE(SameTime(Time_t{0, 0}, duration));
    EXPECT_EQ(nullptr, writer.getHistoryCache());
    EXPECT_EQ(nullptr, writer.getDataWriterImpl());
}

TEST(EndpointTest, LocatorListIsCopied)
{
    Endpoint endpoint(Guid(1, 1));
    Locator_t locator;
    locator.kind = 1;
    locator.port = 7411;
    endpoint.setUnicastLocatorList({locator});
    std::list<Locator_t> copy = endpoint.getUnicastLocatorList();
    ASSERT_EQ(1u, copy.size());
    copy.clear();
    EXPECT_EQ(1u, endpoint.getUnicastLocatorList().size());
}

TEST(WriterTest, SequenceNumbers)
{
    struct Step {
        bool consume; // nextSequenceNumber, else NewChange
        SequenceNumber_t expected;
    };
    struct Case {
        const char* what;
        SequenceNumber_t start;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"first change is 1", {0, 0}, {{false, {0, 1}}, {false, {0, 2}}}},
        {"a consumed number leaves a gap", {0, 0}, {{true, {0, 0}}, {false, {0, 2}}, {true, {0, 2}}, {false, {0, 4}}}},
        {"low word carries into high", {0, 0xFFFFFFFFu}, {{false, {1, 0}}}},
        {"consuming carries too", {0, 0xFFFFFFFFu}, {{true, {0, 0xFFFFFFFFu}}, {false, {1, 1}}}},
    };
    for (const Case& c : cases) {
        TestWriter writer;
        writer.SetLastSequenceNumber(c.start);
        for (const Step& step : c.steps) {
            if (step.consume) {
                EXPECT_EQ(step.expected, writer.nextSequenceNumber()) << c.what;
            } else {
                std::unique_ptr<_CACHE_CHANGE> change(writer.NewChange("ab", 2, 1, HANDLE_NIL));
                ASSERT_NE(nullptr, change) << c.what;
                EXPECT_EQ(step.expected, change->sequenceNumber) << c.what;
            }
        }
    }
}

TEST(WriterTest, NewChangeCopiesTheSample)
{
    TestWriter writer;
    InstanceHandle_t handle;
    handle.value[0] = 42;
    handle.valid = 1;
    char data[] = {'a', 'b', 'c'};
    std::unique_ptr<_CACHE_CHANGE> change(writer.NewChange(data, 3, 1, handle));
    ASSERT_NE(nullptr, change);
    EXPECT_EQ(1, change->kind);
    EXPECT_EQ(writer.getGuid(), change->writerGuid);
    EXPECT_EQ(42, change->instanceHandle.value[0]);
    EXPECT_EQ(1, change->instanceHandle.valid);
    EXPECT_EQ(3u, change->dataLength);
    ASSERT_NE(nullptr, change->pDatavalue);
    EXPECT_NE(data, change->pDatavalue);
    data[0] = 'z';
    EXPECT_EQ(0, std::memcmp(change->pDatavalue, "abc", 3));
    EXPECT_TRUE(change->inlineQos.empty());

    std::unique_ptr<_CACHE_CHANGE> empty(writer.NewChange(nullptr, 0, 1, HANDLE_NIL));
    ASSERT_NE(nullptr, empty);
    EXPECT_EQ(0u, empty->dataLength);
    EXPECT_EQ(nullptr, empty->pDatavalue);
    EXPECT_EQ(SequenceNumber_t(0, 2), empty->sequenceNumber);
}

TEST(WriterTest, ARecycledChangeComesBackAsANewOne)
{
    TestWriter writer;
    InstanceHandle_t handle;
    handle.value[0] = 7;
    handle.valid = 1;
    std::unique_ptr<_CACHE_CHANGE> used(writer.NewChange("abcdef", 6, 2, handle));
    ASSERT_NE(nullptr, used);
    // What a change picks up on its way: inline QoS on the write.
    used->inlineQos.push_back(Parameter{});
    const _CACHE_CHANGE* address = used.get();
    writer.RecycleChange(std::move(used));

    std::unique_ptr<_CACHE_CHANGE> change(writer.NewChange("xy", 2, 1, HANDLE_NIL));
    ASSERT_NE(nullptr, change);
    EXPECT_EQ(address, change.get()) << "the kept change serves the next write";
    EXPECT_EQ(1, change->kind);
    EXPECT_EQ(0, change->instanceHandle.valid);
    EXPECT_EQ(SequenceNumber_t(0, 2), change->sequenceNumber);
    EXPECT_EQ(2u, change->dataLength);
    EXPECT_EQ(0, std::memcmp(change->pDatavalue, "xy", 2));
    EXPECT_TRUE(change->inlineQos.empty());
}

// The payload pool's byte bound holds for the memory its buffers really take.
// A sample shorter than the kept buffer it is written into gives that buffer
// back with all of its bytes, not with the sample's length: else a shelf
// full of such buffers holds up to twice the bound.
TEST(WriterTest, PayloadsKeptForReuseStayWithinThePoolsBoundInRealBytes)
{
    constexpr uint32_t kMiB = 1024 * 1024;
    if (!AllocatedBytesAreReported(4 * kMiB)) {
        GTEST_SKIP() << "this allocator does not report the bytes it hands out";
    }
    TestWriter writer;
    const std::vector<char> data(2 * kMiB, 'p');
    const size_t before = AllocatedBytes();
    auto write = [&](uint32_t length, size_t count) {
        std::vector<std::unique_ptr<_CACHE_CHANGE>> changes;
        for (size_t i = 0; i < count; ++i) {
            changes.emplace_back(writer.NewChange(data.data(), static_cast<int32_t>(length), 1, HANDLE_NIL));
            EXPECT_NE(nullptr, changes.back());
        }
        return changes;
    };
    auto recycle = [&](std::vector<std::unique_ptr<_CACHE_CHANGE>>& changes) {
        for (std::unique_ptr<_CACHE_CHANGE>& change : changes) {
            writer.RecycleChange(std::move(change));
        }
    };
    const size_t fill = PayloadPool::MAX_KEPT_BYTES / (2 * kMiB);
    // Buffers of 2 MiB fill the pool, then serve samples of just over half
    // their size, and more 2 MiB buffers come back after them.
    std::vector<std::unique_ptr<_CACHE_CHANGE>> full = write(2 * kMiB, fill);
    recycle(full);
    std::vector<std::unique_ptr<_CACHE_CHANGE>> halves = write(kMiB + 1, fill);
    std::vector<std::unique_ptr<_CACHE_CHANGE>> more = write(2 * kMiB, fill / 2);
    recycle(halves);
    recycle(more);

    const size_t held = AllocatedBytes() - before;
    EXPECT_LE(held, PayloadPool::MAX_KEPT_BYTES + kMiB) << "bytes held by the writer's pool";
}

TEST(WriterTest, NewChangeRefusesBadSamplesWithoutUsingANumber)
{
    TestWriter writer;
    EXPECT_EQ(nullptr, writer.NewChange("abc", -1, 1, HANDLE_NIL));
    EXPECT_EQ(nullptr, writer.NewChange(nullptr, 5, 1, HANDLE_NIL));
    std::unique_ptr<_CACHE_CHANGE> change(writer.NewChange("a", 1, 1, HANDLE_NIL));
    ASSERT_NE(nullptr, change);
    EXPECT_EQ(SequenceNumber_t(0, 1), change->sequenceNumber);
}

TEST(WriterTest, ConcurrentWritersNeverShareANumber)
{
    TestWriter writer;
    constexpr int kPerThread = 5000;
    std::vector<SequenceNumber_t> numbers[2];
    auto write = [&](int index) {
        for (int i = 0; i < kPerThread; ++i) {
            if (i % 10 == 0) {
                numbers[index].push_back(writer.nextSequenceNumber() + 1u);
                continue;
            }
            std::unique_ptr<_CACHE_CHANGE> change(writer.NewChange("x", 1, 1, HANDLE_NIL));
            numbers[index].push_back(change->sequenceNumber);
        }
    };
    std::thread first(write, 0);
    std::thread second(write, 1);
    first.join();
    second.join();

    std::vector<SequenceNumber_t> all(numbers[0]);
    all.insert(all.end(), numbers[1].begin(), numbers[1].end());
    std::sort(all.begin(), all.end());
    ASSERT_EQ(2u * kPerThread, all.size());
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(SequenceNumber_t(0, static_cast<uint32_t>(i + 1)), all[i]);
    }
}

} // namespace
} // namespace corvane
