#include "rtps/HistoryCache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/CacheChange.h"

namespace corvane {
namespace {

const SequenceNumber_t kUnknown = SEQUENCENUMBER_UNKNOWN;

SequenceNumber_t Sn(uint32_t low)
{
    return SequenceNumber_t(0, low);
}

_CACHE_CHANGE* Change(uint32_t low, const char* text = "")
{
    auto* change = new _CACHE_CHANGE;
    change->kind = 1;
    change->sequenceNumber = Sn(low);
    change->dataLength = static_cast<uint32_t>(std::strlen(text));
    if (change->dataLength != 0) {
        change->pDatavalue = new char[change->dataLength];
        std::memcpy(change->pDatavalue, text, change->dataLength);
    }
    return change;
}

struct Getters {
    SequenceNumber_t min, max, availableMin, availableMax;
    int32_t count;
    bool full;
};

Getters Read(HistoryCache& cache)
{
    return {cache.GetSeqNumMin(),          cache.GetSeqNumMax(),  cache.GetAvailableSeqNumMin(),
            cache.GetAvailableSeqNumMax(), cache.GetChangeCount(), cache.IsFull()};
}

void ExpectGetters(const Getters& expected, HistoryCache& cache, const char* what)
{
    const Getters actual = Read(cache);
    EXPECT_EQ(expected.min, actual.min) << what;
    EXPECT_EQ(expected.max, actual.max) << what;
    EXPECT_EQ(expected.availableMin, actual.availableMin) << what;
    EXPECT_EQ(expected.availableMax, actual.availableMax) << what;
    EXPECT_EQ(expected.count, actual.count) << what;
    EXPECT_EQ(expected.full, actual.full) << what;
}

TEST(HistoryCacheTest, GettersFollowEntriesAndCheckOuts)
{
    HistoryCache cache(2);
    ExpectGetters({kUnknown, kUnknown, kUnknown, kUnknown, 0, false}, cache, "empty");
    EXPECT_EQ(nullptr, cache.GetFirstChange());
    EXPECT_EQ(nullptr, cache.GetChange(Sn(5)));
    EXPECT_EQ(nullptr, cache.takeChange(Sn(5)));
    EXPECT_EQ(-1, cache.RemoveChange(Sn(5)));

    _CACHE_CHANGE* five = Change(5);
    _CACHE_CHANGE* six = Change(6);
    ASSERT_EQ(0, cache.AddChange(five));
    ASSERT_EQ(0, cache.AddChange(six));
    ExpectGetters({Sn(5), Sn(6), Sn(5), Sn(6), 2, true}, cache, "5 and 6");
    EXPECT_EQ(five, cache.GetFirstChange());

    ASSERT_EQ(five, cache.takeChange(Sn(5)));
    ExpectGetters({Sn(5), Sn(6), Sn(6), Sn(6), 1, true}, cache, "5 checked out");
    EXPECT_EQ(nullptr, cache.GetChange(Sn(5)));
    EXPECT_EQ(nullptr, cache.takeChange(Sn(5))) << "a second take of a checked-out entry";
    EXPECT_EQ(six, cache.GetFirstChange());

    ASSERT_EQ(six, cache.takeChange(Sn(6)));
    ExpectGetters({Sn(5), Sn(6), kUnknown, kUnknown, 0, true}, cache, "both checked out");
    EXPECT_EQ(nullptr, cache.GetFirstChange());

    EXPECT_EQ(0, cache.returnChange(five));
    EXPECT_EQ(0, cache.returnChange(six));
    ExpectGetters({Sn(5), Sn(6), Sn(5), Sn(6), 2, true}, cache, "both returned");
    EXPECT_EQ(five, cache.GetChange(Sn(5)));
}

TEST(HistoryCacheTest, RemovingACheckedOutEntryLeavesTheChangeToItsTaker)
{
    HistoryCache cache(2);
    ASSERT_EQ(0, cache.AddChange(Change(5, "five")));
    ASSERT_EQ(0, cache.AddChange(Change(6)));
    _CACHE_CHANGE* taken = cache.takeChange(Sn(5));
    ASSERT_NE(nullptr, taken);

    EXPECT_EQ(0, cache.RemoveChange(Sn(5)));
    ExpectGetters({Sn(6), Sn(6), Sn(6), Sn(6), 1, false}, cache, "checked-out 5 removed");
    // The taker still holds a live change.
    EXPECT_EQ(0, std::memcmp(taken->pDatavalue, "five", 4));

    // Its entry is gone: returning deletes it (the leak checker and the
    // address sanitizer tell if it did not, or did twice).
    EXPECT_EQ(0, cache.returnChange(taken));
    ExpectGetters({Sn(6), Sn(6), Sn(6), Sn(6), 1, false}, cache, "after the late return");
    EXPECT_EQ(0, cache.returnChange(nullptr));
}

// How acknowledged changes leave: every entry up to a number, checked out or
// not, at once; a number gone already is no fault and prints nothing.
TEST(HistoryCacheTest, RemovingThroughANumberTakesEveryEntryUpToItOnce)
{
    HistoryCache cache(4);
    ASSERT_EQ(0, cache.AddChange(Change(5)));
    ASSERT_EQ(0, cache.AddChange(Change(6, "six")));
    ASSERT_EQ(0, cache.AddChange(Change(8)));
    EXPECT_EQ(Sn(6), cache.GetSeqNumAfter(Sn(5)));
    EXPECT_EQ(Sn(8), cache.GetSeqNumAfter(Sn(6)));
    EXPECT_EQ(kUnknown, cache.GetSeqNumAfter(Sn(8)));
    _CACHE_CHANGE* taken = cache.takeChange(Sn(6));
    ASSERT_NE(nullptr, taken);

    ::testing::internal::CaptureStdout();
    // 5 for the caller to free, 6 for its taker.
    EXPECT_EQ(1u, cache.RemoveChangesThrough(Sn(7)).size());
    ExpectGetters({Sn(8), Sn(8), Sn(8), Sn(8), 1, false}, cache, "5 and checked-out 6 removed");
    EXPECT_EQ(0, std::memcmp(taken->pDatavalue, "six", 3));
    EXPECT_EQ(0, cache.returnChange(taken));
    EXPECT_TRUE(cache.RemoveChangesThrough(Sn(7)).empty());
    EXPECT_EQ("", ::testing::internal::GetCapturedStdout());
    ExpectGetters({Sn(8), Sn(8), Sn(8), Sn(8), 1, false}, cache, "nothing more below 8");
}

// A reader's take: the changes present leave in number order, entries and
// all, up to the limit; a checked-out entry stays with its taker, and the
// room made lets a waiting adder in.
TEST(HistoryCacheTest, TakingChangesRemovesThePresentOnesInOrder)
{
    HistoryCache cache(4);
    for (uint32_t low : {3u, 4u, 6u, 9u}) {
        ASSERT_EQ(0, cache.AddChange(Change(low, low == 6 ? "six" : "")));
    }
    _CACHE_CHANGE* out = cache.takeChange(Sn(4));
    ASSERT_NE(nullptr, out);
    std::future<int32_t> add = std::async(std::launch::async, [&cache] { return cache.AddChange(Change(10)); });

    std::vector<std::unique_ptr<_CACHE_CHANGE>> taken = cache.TakeChanges(2);
    ASSERT_EQ(2u, taken.size());
    EXPECT_EQ(Sn(3), taken[0]->sequenceNumber);
    EXPECT_EQ(Sn(6), taken[1]->sequenceNumber);
    EXPECT_EQ(0, std::memcmp(taken[1]->pDatavalue, "six", 3));
    ASSERT_EQ(std::future_status::ready, add.wait_for(std::chrono::seconds(10))) << "the adder was not let in";
    EXPECT_EQ(0, add.get());
    ExpectGetters({Sn(4), Sn(10), Sn(9), Sn(10), 2, false}, cache, "3 and 6 taken, 4 checked out, 10 added");

    taken = cache.TakeChanges(SIZE_MAX);
    ASSERT_EQ(2u, taken.size());
    EXPECT_EQ(Sn(10), taken[1]->sequenceNumber);
    EXPECT_TRUE(cache.TakeChanges(SIZE_MAX).empty());
    ExpectGetters({Sn(4), Sn(4), kUnknown, kUnknown, 0, false}, cache, "only the checked-out 4 left");
    EXPECT_EQ(0, cache.returnChange(out));
    EXPECT_EQ(1u, cache.TakeChanges(SIZE_MAX).size());

    // A take of everything with nothing checked out hands the entries over
    // whole; the cache fills and empties as before.
    for (uint32_t low : {11u, 12u, 13u, 14u}) {
        ASSERT_EQ(0, cache.AddChange(Change(low)));
    }
    EXPECT_TRUE(cache.IsFull());
    taken = cache.TakeChanges(SIZE_MAX);
    ASSERT_EQ(4u, taken.size());
    EXPECT_EQ(Sn(11), taken.front()->sequenceNumber);
    EXPECT_EQ(Sn(14), taken.back()->sequenceNumber);
    EXPECT_FALSE(cache.IsFull());
    ASSERT_EQ(0, cache.AddChange(Change(15)));
    ExpectGetters({Sn(15), Sn(15), Sn(15), Sn(15), 1, false}, cache, "15 added after the whole take");
}

TEST(HistoryCacheTest, AbsentNumberOfANonEmptyCacheIsPrinted)
{
    HistoryCache cache(-1);
    ASSERT_EQ(0, cache.AddChange(Change(1)));
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(nullptr, cache.GetChange(Sn(9)));
    EXPECT_EQ(-1, cache.RemoveChange(Sn(9)));
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, printed.find(" HistoryCache::GetChange Error\n")) << printed;
    EXPECT_NE(std::string::npos, printed.find(" HistoryCache::RemoveChange Error\n")) << printed;

    HistoryCache empty(-1);
    ::testing::internal::CaptureStdout();
    empty.GetChange(Sn(9));
    empty.RemoveChange(Sn(9));
    EXPECT_EQ("", ::testing::internal::GetCapturedStdout()) << "an empty cache only logs";
}

TEST(HistoryCacheTest, DuplicateNumberIsRefusedAndStaysTheCallers)
{
    HistoryCache cache(-1);
    _CACHE_CHANGE* first = Change(7, "first");
    std::unique_ptr<_CACHE_CHANGE> second(Change(7, "second"));
    ASSERT_EQ(0, cache.AddChange(first));
    EXPECT_EQ(-1, cache.AddChange(second.get()));
    EXPECT_EQ(-1, cache.AddChangeKeepLast(second.get()));
    EXPECT_EQ(-1, cache.AddChange(nullptr));
    EXPECT_EQ(1, cache.GetChangeCount());
    EXPECT_EQ(first, cache.GetChange(Sn(7)));
}

TEST(HistoryCacheTest, DuplicateIsRefusedAtOnceEvenWhenFull)
{
    HistoryCache cache(1);
    ASSERT_EQ(0, cache.AddChange(Change(1)));
    std::unique_ptr<_CACHE_CHANGE> duplicate(Change(1));
    auto add = std::async(std::launch::async, [&] { return cache.AddChange(duplicate.get()); });
    ASSERT_EQ(std::future_status::ready, add.wait_for(std::chrono::seconds(10)));
    EXPECT_EQ(-1, add.get());
}

TEST(HistoryCacheTest, DepthDecidesWhenTheCacheIsFull)
{
    struct Case {
        int32_t depth;
        int32_t effectiveDepth;
        int adds;
        bool full;
    };
    const Case cases[] = {
        {-1, -1, 1000, false}, // no limit
        {0, 1, 1, true},       // taken as 1
        {1, 1, 1, true},
        {2, 2, 1, false},
        {2, 2, 2, true},
    };
    for (const Case& c : cases) {
        HistoryCache cache(c.depth);
        EXPECT_EQ(c.effectiveDepth, cache.GetDepth()) << c.depth;
        for (int i = 1; i <= c.adds; ++i) {
            ASSERT_EQ(0, cache.AddChange(Change(static_cast<uint32_t>(i)))) << c.depth;
        }
        EXPECT_EQ(c.full, cache.IsFull()) << "depth " << c.depth << " after " << c.adds;
    }
}

// Adds on a full cache wait for a remove; the bound keeps a faulty cache
// from hanging the suite.
void ExpectAddWaitsForRemove(int32_t depth)
{
    HistoryCache cache(depth);
    const int32_t places = cache.GetDepth();
    for (int32_t i = 1; i <= places; ++i) {
        ASSERT_EQ(0, cache.AddChange(Change(static_cast<uint32_t>(i))));
    }
    ASSERT_TRUE(cache.IsFull());

    auto add = std::async(std::launch::async, [&] { return cache.AddChange(Change(100)); });
    EXPECT_EQ(std::future_status::timeout, add.wait_for(std::chrono::milliseconds(100)))
        << "depth " << depth << ": an add on a full cache must wait";

    // Neither a check-out nor a failed remove makes room.
    _CACHE_CHANGE* taken = cache.takeChange(Sn(1));
    EXPECT_EQ(-1, cache.RemoveChange(Sn(99)));
    cache.returnChange(taken);
    EXPECT_EQ(std::future_status::timeout, add.wait_for(std::chrono::milliseconds(50)));

    ASSERT_EQ(0, cache.RemoveChange(Sn(1)));
    ASSERT_EQ(std::future_status::ready, add.wait_for(std::chrono::seconds(10)));
    EXPECT_EQ(0, add.get());
    EXPECT_EQ(Sn(100), cache.GetSeqNumMax());
    EXPECT_TRUE(cache.IsFull());
}

TEST(HistoryCacheTest, AddOnAFullCacheWaitsForARemove)
{
    ExpectAddWaitsForRemove(2);
    ExpectAddWaitsForRemove(0);
}

TEST(HistoryCacheTest, KeepLastEvictsTheLowestEntryWithoutWaiting)
{
    HistoryCache cache(2);
    SequenceNumber_t evicted;
    ASSERT_EQ(0, cache.AddChangeKeepLast(Change(1), &evicted));
    EXPECT_EQ(kUnknown, evicted);
    ASSERT_EQ(0, cache.AddChangeKeepLast(Change(2), &evicted));
    EXPECT_EQ(kUnknown, evicted);

    ASSERT_EQ(0, cache.AddChangeKeepLast(Change(3), &evicted));
    EXPECT_EQ(Sn(1), evicted);
    ExpectGetters({Sn(2), Sn(3), Sn(2), Sn(3), 2, true}, cache, "after evicting 1");

    // A checked-out lowest entry is evicted too; its taker's return then
    // deletes the change.
    _CACHE_CHANGE* taken = cache.takeChange(Sn(2));
    ASSERT_EQ(0, cache.AddChangeKeepLast(Change(4), &evicted));
    EXPECT_EQ(Sn(2), evicted);
    ExpectGetters({Sn(3), Sn(4), Sn(3), Sn(4), 2, true}, cache, "after evicting checked-out 2");
    cache.returnChange(taken);
    EXPECT_EQ(2, cache.GetChangeCount());

    HistoryCache unlimited(-1);
    for (uint32_t i = 1; i <= 100; ++i) {
        ASSERT_EQ(0, unlimited.AddChangeKeepLast(Change(i), &evicted));
    }
    EXPECT_EQ(kUnknown, evicted);
    EXPECT_EQ(100, unlimited.GetChangeCount());
}

// Beyond its depth the cache stays full until enough entries left to bring
// it below the depth: only then may a waiting add go in.
TEST(HistoryCacheTest, AddWithoutWaitingGoesBeyondTheDepth)
{
    HistoryCache cache(2);
    for (uint32_t i = 1; i <= 4; ++i) {
        ASSERT_EQ(0, cache.AddChangeWithoutWaiting(Change(i)));
    }
    ExpectGetters({Sn(1), Sn(4), Sn(1), Sn(4), 4, true}, cache, "4 entries at depth 2");
    std::unique_ptr<_CACHE_CHANGE> duplicate(Change(4));
    EXPECT_EQ(-1, cache.AddChangeWithoutWaiting(duplicate.get()));
    EXPECT_EQ(-1, cache.AddChangeWithoutWaiting(nullptr));
    // Twice the depth is the limit: the cache takes nothing more, and the
    // caller keeps the change.
    EXPECT_EQ(4, cache.GetLimit());
    EXPECT_TRUE(cache.IsAtLimit());
    std::unique_ptr<_CACHE_CHANGE> beyond(Change(5));
    EXPECT_EQ(-2, cache.AddChangeWithoutWaiting(beyond.get()));
    EXPECT_EQ(4, cache.GetChangeCount());

    auto add = std::async(std::launch::async, [&] { return cache.AddChange(beyond.release()); });
    ASSERT_EQ(0, cache.RemoveChange(Sn(1)));
    ASSERT_EQ(0, cache.RemoveChange(Sn(2)));
    EXPECT_TRUE(cache.IsFull()) << "2 entries at depth 2";
    EXPECT_EQ(std::future_status::timeout, add.wait_for(std::chrono::milliseconds(50)))
        << "an add went in while the cache held its depth";
    ASSERT_EQ(0, cache.RemoveChange(Sn(3)));
    ASSERT_EQ(std::future_status::ready, add.wait_for(std::chrono::seconds(10)));
    EXPECT_EQ(0, add.get());
    ExpectGetters({Sn(4), Sn(5), Sn(4), Sn(5), 2, true}, cache, "after the waiting add");
}

TEST(HistoryCacheTest, LimitIsTwiceTheDepth)
{
    const struct {
        int32_t depth;
        int32_t limit;
    } cases[] = {{1, 2}, {0, 2}, {4, 8}, {512, 1024}, {-1, -1}, {INT32_MAX, INT32_MAX}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.limit, HistoryCache(c.depth).GetLimit()) << "depth " << c.depth;
    }
    HistoryCache unlimited(-1);
    for (uint32_t i = 1; i <= 100; ++i) {
        ASSERT_EQ(0, unlimited.AddChangeWithoutWaiting(Change(i)));
    }
    EXPECT_FALSE(unlimited.IsAtLimit());
}

TEST(HistoryCacheTest, CopyChangeDataCopiesUnderTheLock)
{
    HistoryCache cache(-1);
    ASSERT_EQ(0, cache.AddChange(Change(1, "payload")));
    ASSERT_EQ(0, cache.AddChange(Change(2)));
    std::vector<char> data{'x'};
    ASSERT_TRUE(cache.CopyChangeData(Sn(1), data));
    EXPECT_EQ(std::string("payload"), std::string(data.begin(), data.end()));
    ASSERT_TRUE(cache.CopyChangeData(Sn(2), data));
    EXPECT_TRUE(data.empty());
    EXPECT_FALSE(cache.CopyChangeData(Sn(3), data));
    _CACHE_CHANGE* taken = cache.takeChange(Sn(1));
    EXPECT_FALSE(cache.CopyChangeData(Sn(1), data));
    cache.returnChange(taken);
}

// Writers, a reader and a resend racing on one cache: run under the thread
// sanitizer, this shows the cache's own locking is enough.
TEST(HistoryCacheTest, ConcurrentWritersReadersAndResendsKeepTheDepth)
{
    HistoryCache cache(8);
    constexpr uint32_t kPerWriter = 2000;
    std::atomic<bool> writing{true};
    auto writer = [&](uint32_t first) {
        for (uint32_t i = 0; i < kPerWriter; ++i) {
            cache.AddChangeKeepLast(Change(first + i, "sample"));
        }
    };
    std::thread reader([&] {
        std::vector<char> data;
        while (writing.load()) {
            const SequenceNumber_t sn = cache.GetAvailableSeqNumMax();
            cache.CopyChangeData(sn, data);
            EXPECT_LE(cache.GetChangeCount(), 8);
        }
    });
    std::thread resender([&] {
        while (writing.load()) {
            const SequenceNumber_t sn = cache.GetSeqNumMin();
            if (_CACHE_CHANGE* change = cache.takeChange(sn)) {
                cache.returnChange(change);
            }
        }
    });
    std::thread first(writer, 1u);
    std::thread second(writer, 1u + kPerWriter);
    first.join();
    second.join();
    writing.store(false);
    reader.join();
    resender.join();
    EXPECT_TRUE(cache.IsFull());
    EXPECT_EQ(8, cache.GetChangeCount());
}

} // namespace
} // namespace corvane
