#include "rtps/PayloadPool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace corvane {
namespace {

constexpr uint32_t kLarge = 64 * 1024;

TEST(PayloadPoolTest, ALargeBufferGivenBackServesTheNextWriteOfALikeSize)
{
    PayloadPool pool;
    uint32_t capacity = 0;
    char* first = pool.Take(kLarge, capacity);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(capacity, kLarge);
    pool.Give(first, capacity);
    EXPECT_EQ(pool.KeptCount(), 1u);
    // A sample a little smaller fits; the buffer leaves the pool, with all
    // of its bytes.
    char* again = pool.Take(kLarge - 100, capacity);
    EXPECT_EQ(again, first);
    EXPECT_EQ(capacity, kLarge);
    EXPECT_EQ(pool.KeptCount(), 0u);
    delete[] again;
}

TEST(PayloadPoolTest, KeepsOnlyBuffersThatFitTheBounds)
{
    struct Case {
        const char* name;
        uint32_t given;
        uint32_t taken;
        bool reused;
    };
    const Case cases[] = {
        {"an empty buffer is freed at once", 0, 0, false},
        {"a small buffer serves a sample of its size", 16, 16, true},
        {"a buffer too small for the sample", kLarge, kLarge + 1, false},
        {"a buffer more than twice the sample", kLarge, kLarge / 2 - 1, false},
        {"a buffer exactly twice the sample", kLarge, kLarge / 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PayloadPool pool;
        char* given = new char[c.given];
        pool.Give(given, c.given);
        if (c.given < PayloadPool::MIN_KEPT_BYTES) {
            // Freed: the allocator may hand the same address out again.
            EXPECT_EQ(pool.KeptCount(), 0u);
            continue;
        }
        uint32_t capacity = 0;
        char* taken = pool.Take(c.taken, capacity);
        EXPECT_EQ(capacity, c.reused ? c.given : c.taken);
        EXPECT_EQ(taken == given, c.reused);
        EXPECT_EQ(pool.KeptCount(), c.reused ? 0u : 1u);
        delete[] taken;
    }
}

// An acknowledgement gives a window back at once: the shelf's bound holds
// across the run (the oldest of it freed), an empty entry is passed over,
// and the newest buffer serves the next write.
TEST(PayloadPoolTest, AWindowGivenBackAtOnceKeepsTheShelfBound)
{
    constexpr uint32_t kSmall = 16;
    const size_t count = PayloadPool::MAX_KEPT_SMALL_BUFFERS + 3;
    std::vector<PayloadPool::Given> window;
    for (size_t i = 0; i < count; ++i) {
        window.push_back(PayloadPool::Given{new char[kSmall], kSmall});
    }
    window.insert(window.begin() + 1, PayloadPool::Given{nullptr, 0});
    PayloadPool pool;
    pool.Give(window.data(), window.size());
    EXPECT_EQ(pool.KeptCount(), PayloadPool::MAX_KEPT_SMALL_BUFFERS);
    uint32_t capacity = 0;
    char* taken = pool.Take(kSmall, capacity);
    EXPECT_EQ(taken, window.back().buffer);
    EXPECT_EQ(capacity, kSmall);
    delete[] taken;
}

// A reader lends its buffers to the application, which gives them back with
// the sample's length only: those must be exactly that long, or the pool
// would count less than they hold.
TEST(PayloadPoolTest, AnExactTakeServesOnlyABufferOfThatLength)
{
    PayloadPool pool;
    char* kept = new char[kLarge];
    pool.Give(kept, kLarge);
    char* shorter = pool.TakeExact(kLarge - 1);
    EXPECT_NE(shorter, kept);
    EXPECT_EQ(pool.KeptCount(), 1u);
    char* same = pool.TakeExact(kLarge);
    EXPECT_EQ(same, kept);
    EXPECT_EQ(pool.KeptCount(), 0u);
    delete[] shorter;
    delete[] same;
}

// A writer whose samples grow: the pool full of the old size's buffers
// keeps the new size's, the oldest giving way.
TEST(PayloadPoolTest, ANewSizeDisplacesTheOldestBuffers)
{
    const uint32_t big = 1024 * 1024;
    PayloadPool pool;
    for (size_t i = 0; i < PayloadPool::MAX_KEPT_LARGE_BUFFERS; ++i) {
        pool.Give(new char[kLarge], kLarge);
    }
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        char* given = new char[big];
        pool.Give(given, big);
        EXPECT_EQ(pool.KeptCount(), PayloadPool::MAX_KEPT_LARGE_BUFFERS);
        uint32_t capacity = 0;
        char* taken = pool.Take(big, capacity);
        EXPECT_EQ(taken, given);
        delete[] taken;
    }
    // Within the byte bound too: 4 MiB buffers push the 1 MiB ones out.
    const uint32_t huge = 4 * 1024 * 1024;
    for (size_t i = 0; i < PayloadPool::MAX_KEPT_BYTES / huge; ++i) {
        pool.Give(new char[huge], huge);
    }
    EXPECT_EQ(pool.KeptCount(), PayloadPool::MAX_KEPT_BYTES / huge);
}

// A stream of small samples with a large one now and then: the small
// buffers must not push the large ones out, or every large sample would be
// allocated, faulted in and freed again.
TEST(PayloadPoolTest, SmallBuffersNeverDisplaceLargeOnes)
{
    PayloadPool pool;
    std::vector<char*> large;
    for (size_t i = 0; i < PayloadPool::MAX_KEPT_LARGE_BUFFERS; ++i) {
        large.push_back(new char[kLarge]);
        pool.Give(large.back(), kLarge);
    }
    for (size_t i = 0; i < PayloadPool::MAX_KEPT_SMALL_BUFFERS + 5; ++i) {
        pool.Give(new char[100], 100);
    }
    EXPECT_EQ(pool.KeptCount(), PayloadPool::MAX_KEPT_LARGE_BUFFERS + PayloadPool::MAX_KEPT_SMALL_BUFFERS);
    uint32_t capacity = 0;
    char* taken = pool.Take(kLarge, capacity);
    EXPECT_EQ(taken, large.back());
    delete[] taken;
}

// A writer whose samples shrink for good: the large shelf, full of buffers of
// the old size that no sample of the new size can use, must give them back
// rather than hold them for as long as the writer lives. Sizes that keep
// coming back keep their buffers.
TEST(PayloadPoolTest, BuffersOfASizeNoLongerWrittenAreGivenBack)
{
    const uint32_t big = 1024 * 1024;
    struct Case {
        const char* name;
        std::vector<uint32_t> sizes;  // written in turn, each given back at once
        size_t kept;
    };
    const Case cases[] = {
        {"samples shrink to a smaller large size", {kLarge}, 1},
        {"samples shrink below the large shelf", {100}, 1},
        {"samples alternate between a small and the large size", {100, big}, PayloadPool::MAX_KEPT_LARGE_BUFFERS + 1},
        {"samples alternate between two large sizes", {kLarge, big}, PayloadPool::MAX_KEPT_LARGE_BUFFERS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PayloadPool pool;
        for (size_t i = 0; i < PayloadPool::MAX_KEPT_LARGE_BUFFERS; ++i) {
            pool.Give(new char[big], big);
        }
        for (int write = 0; write < 1000; ++write) {
            const uint32_t size = c.sizes[static_cast<size_t>(write) % c.sizes.size()];
            uint32_t capacity = 0;
            char* buffer = pool.Take(size, capacity);
            pool.Give(buffer, capacity);
        }
        EXPECT_EQ(pool.KeptCount(), c.kept);
    }
}

TEST(PayloadPoolTest, StopsKeepingAtItsCountAndByteBounds)
{
    struct Shelf {
        const char* name;
        uint32_t bytes;
        size_t limit;
    };
    const Shelf shelves[] = {
        {"small", PayloadPool::MIN_KEPT_BYTES, PayloadPool::MAX_KEPT_SMALL_BUFFERS},
        {"large", PayloadPool::LARGE_BYTES, PayloadPool::MAX_KEPT_LARGE_BUFFERS},
    };
    for (const Shelf& shelf : shelves) {
        SCOPED_TRACE(shelf.name);
        PayloadPool byCount;
        for (size_t i = 0; i <= shelf.limit; ++i) {
            byCount.Give(new char[shelf.bytes], shelf.bytes);
        }
        EXPECT_EQ(byCount.KeptCount(), shelf.limit);
    }

    PayloadPool byBytes;
    const uint32_t big = 4 * 1024 * 1024;
    for (size_t i = 0; i < PayloadPool::MAX_KEPT_BYTES / big + 2; ++i) {
        byBytes.Give(new char[big], big);
    }
    EXPECT_EQ(byBytes.KeptCount(), PayloadPool::MAX_KEPT_BYTES / big);
    uint32_t capacity = 1;
    EXPECT_EQ(byBytes.Take(0, capacity), nullptr);
    EXPECT_EQ(capacity, 0u);
}

} // namespace
} // namespace corvane
