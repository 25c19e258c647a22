#include "rtps/WriterProxy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "EngineFakes.h"
#include "ReaderFakes.h"
#include "core/CacheChange.h"
#include "support/AllocatedBytes.h"
#include "rtps/AcknackMessageRequest.h"
#include "rtps/NackFragMessageRequest.h"
#include "rtps/Endpoint.h"
#include "rtps/RequestClock.h"

namespace corvane {
namespace {

using testing_support::AllFragmentsBut;
using testing_support::CapturingScheduler;
using testing_support::Guid;
using testing_support::Fragments;
using testing_support::Sn;
using testing_support::TextChange;

struct EntryCase {
    int64_t sn;
    ChangeFromWriterStatusKind status;
    bool holdsChange;
};

// A proxy whose maxAvailableNum is max and whose entries are as given.
// What an answer sent at now asks for by NACK_FRAG.
std::vector<WriterProxy::FragmentRequest> TakeFragmentRequests(WriterProxy& proxy, const Time_t& now, size_t most)
{
    std::vector<WriterProxy::FragmentRequest> requests = proxy.fragmentRequests(now, most);
    proxy.requestsWent(SequenceNumberSet{}, requests, now);
    return requests;
}

std::unique_ptr<WriterProxy> ProxyWith(int64_t max, std::initializer_list<EntryCase> entries)
{
    auto proxy = std::make_unique<WriterProxy>(Guid(7, 1), std::list<Locator_t>(), std::list<Locator_t>());
    proxy->lost_changes_update(Sn(max + 1));
    for (const EntryCase& entry : entries) {
        if (entry.holdsChange && entry.status == RECEIVED) {
            proxy->storeChange(TextChange(entry.sn, "x"));
        } else if (entry.holdsChange) {
            Fragments(*proxy, entry.sn, 2000, 1000, {1});
        }
        proxy->getChangeFromWriter(Sn(entry.sn))->status = entry.status;
    }
    return proxy;
}

std::vector<int64_t> Keys(const WriterProxy& proxy, int64_t from, int64_t to)
{
    std::vector<int64_t> keys;
    for (int64_t sn = from; sn <= to; ++sn) {
        if (proxy.findChange(Sn(sn)) != nullptr) {
            keys.push_back(sn);
        }
    }
    return keys;
}

TEST(WriterProxyTest, MissingSets)
{
    struct Case {
        const char* name;
        int64_t max;
        std::initializer_list<EntryCase> entries;
        int64_t base;
        uint32_t numBits;
        uint32_t word0;
        uint32_t word7;
    };
    const Case cases[] = {
        {"fresh proxy: next expected, nothing missing", 0, {}, 1, 0, 0, 0},
        {"6 missing, 7 received", 4, {{6, MISSING, false}, {7, RECEIVED, true}}, 6, 1, 0x80000000u, 0},
        {"nothing missing: max + 1", 9, {{11, RECEIVED, true}, {12, UNKNOWN, false}}, 10, 0, 0, 0},
        {"1 to 3 missing", 0, {{1, MISSING, false}, {2, MISSING, false}, {3, MISSING, false}}, 1, 3, 0xE0000000u, 0},
        {"a gap inside the set", 0, {{2, MISSING, false}, {3, RECEIVED, true}, {5, MISSING, false}}, 2, 4,
         0x90000000u, 0},
        {"offset 255 is the last bit", 0, {{1, MISSING, false}, {256, MISSING, false}}, 1, 256, 0x80000000u, 1},
        {"offset 256 and what follows are left out",
         0,
         {{1, MISSING, false}, {257, MISSING, false}, {258, MISSING, false}},
         1,
         1,
         0x80000000u,
         0},
        {"300 above the first one", 0, {{1, MISSING, false}, {301, MISSING, false}}, 1, 1, 0x80000000u, 0},
        // Its missing fragments are asked for by NACK_FRAG: named whole, it
        // would be sent again whole.
        {"a reassembly under way is never named", 1, {{2, MISSING, true}, {3, MISSING, false}}, 2, 2, 0x40000000u,
         0},
        {"a reassembly alone: the base on it, nothing named", 4, {{5, MISSING, true}}, 5, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto proxy = ProxyWith(c.max, c.entries);
        SequenceNumberSet set;
        EXPECT_EQ(0, proxy->missing_changes(set));
        EXPECT_EQ(c.base, SequenceNumberToInt64(set.bitmapBase));
        EXPECT_EQ(c.numBits, set.numBits);
        EXPECT_EQ(c.word0, set.bitmap[0]);
        EXPECT_EQ(c.word7, set.bitmap[7]);
    }
}

TEST(WriterProxyTest, AvailableChangesLeaveInOrder)
{
    auto fresh = ProxyWith(0, {});
    EXPECT_EQ(0, SequenceNumberToInt64(fresh->available_changes_max()));
    EXPECT_EQ(nullptr, fresh->getAvailableChanges(Sn(0)));

    auto proxy = ProxyWith(4, {{5, RECEIVED, true}, {6, RECEIVED, true}});
    const SequenceNumber_t max = proxy->available_changes_max();
    EXPECT_EQ(6, SequenceNumberToInt64(max));
    for (int64_t expected : {5, 6}) {
        std::unique_ptr<_CACHE_CHANGE> change(proxy->getAvailableChanges(max));
        ASSERT_NE(nullptr, change);
        EXPECT_EQ(expected, SequenceNumberToInt64(change->sequenceNumber));
    }
    EXPECT_EQ(nullptr, proxy->getAvailableChanges(max));

    // A gap stops the walk; nothing above it leaves.
    auto gap = ProxyWith(4, {{6, MISSING, false}, {7, RECEIVED, true}});
    EXPECT_EQ(4, SequenceNumberToInt64(gap->available_changes_max()));
    EXPECT_EQ(nullptr, gap->getAvailableChanges(Sn(4)));
    EXPECT_EQ(2u, gap->getChangeCount());
}

TEST(WriterProxyTest, HeartbeatRangesAndGivingUp)
{
    // checkCacheChange(3, 8), max 5, 7 received: only 6 and 8 are new.
    auto proxy = ProxyWith(5, {{7, RECEIVED, true}});
    proxy->checkCacheChange(Sn(3), Sn(8));
    EXPECT_EQ((std::vector<int64_t>{6, 7, 8}), Keys(*proxy, 0, 20));
    EXPECT_EQ(MISSING, proxy->findChange(Sn(6))->status);
    EXPECT_EQ(RECEIVED, proxy->findChange(Sn(7))->status);
    EXPECT_EQ(MISSING, proxy->findChange(Sn(8))->status);

    // lost_changes_update(10), max 4, entries 6, 7 (received whole), 8 (a
    // partial sample), 11: 6 and 8 are given up, 7 is handed over in order.
    auto lost = ProxyWith(4, {{6, MISSING, false}, {7, RECEIVED, true}, {8, MISSING, true}, {11, UNKNOWN, false}});
    lost->lost_changes_update(Sn(10));
    EXPECT_EQ(9, SequenceNumberToInt64(lost->getMaxAvailableNum()));
    EXPECT_EQ((std::vector<int64_t>{7, 11}), Keys(*lost, 0, 20));
    std::unique_ptr<_CACHE_CHANGE> seven(lost->getAvailableChanges(lost->available_changes_max()));
    ASSERT_NE(nullptr, seven);
    EXPECT_EQ(7, SequenceNumberToInt64(seven->sequenceNumber));
    EXPECT_EQ(nullptr, lost->getAvailableChanges(lost->available_changes_max()));
    EXPECT_EQ((std::vector<int64_t>{11}), Keys(*lost, 0, 20));
    // A lower first number moves nothing back.
    lost->lost_changes_update(Sn(3));
    EXPECT_EQ(9, SequenceNumberToInt64(lost->getMaxAvailableNum()));

    // UNKNOWN up to lastSN becomes MISSING; above it stays UNKNOWN.
    auto unknown = ProxyWith(0, {{2, UNKNOWN, false}, {3, RECEIVED, true}, {5, UNKNOWN, false}});
    unknown->missing_changes_update(Sn(4));
    EXPECT_EQ(MISSING, unknown->findChange(Sn(2))->status);
    EXPECT_EQ(RECEIVED, unknown->findChange(Sn(3))->status);
    EXPECT_EQ(UNKNOWN, unknown->findChange(Sn(5))->status);
}

TEST(WriterProxyTest, HugeHeartbeatRangeStaysBounded)
{
    const SequenceNumber_t highest(0x7FFFFFFF, 0xFFFFFFFFu);
    auto proxy = ProxyWith(0, {});
    proxy->checkCacheChange(Sn(1), highest);
    EXPECT_EQ(WriterProxy::MAX_HEARTBEAT_RANGE, proxy->getChangeCount());
    EXPECT_NE(nullptr, proxy->findChange(Sn(256)));
    EXPECT_EQ(nullptr, proxy->findChange(Sn(257)));

    // Repeated and sliding announcements do not add up without bound.
    for (int64_t first = 1; first < 100000; first += 97) {
        proxy->checkCacheChange(Sn(first), highest);
        proxy->lost_changes_update(Sn(first));
    }
    EXPECT_LE(proxy->getChangeCount(), WriterProxy::MAX_HEARTBEAT_RANGE);

    // The range starting at the very top ends there, without wrapping.
    auto top = ProxyWith(0, {});
    top->checkCacheChange(highest - 2u, highest);
    EXPECT_EQ(3u, top->getChangeCount());
}

TEST(WriterProxyTest, ParkedChangesStayBoundedAndTheLowestAreKept)
{
    auto proxy = ProxyWith(0, {});
    const int64_t far = 1000000;
    for (int64_t i = 0; i < int64_t{WriterProxy::MAX_TRACKED_CHANGES} + 100; ++i) {
        proxy->storeChange(TextChange(far + i, "x"));
    }
    EXPECT_EQ(WriterProxy::MAX_TRACKED_CHANGES, proxy->getChangeCount());
    EXPECT_NE(nullptr, proxy->findChange(Sn(far)));
    EXPECT_EQ(nullptr, proxy->findChange(Sn(far + WriterProxy::MAX_TRACKED_CHANGES)));

    // The number delivery waits for still gets in, pushing out the highest.
    EXPECT_EQ(0, proxy->storeChange(TextChange(1, "next")));
    EXPECT_EQ(WriterProxy::MAX_TRACKED_CHANGES, proxy->getChangeCount());
    EXPECT_EQ(nullptr, proxy->findChange(Sn(far + WriterProxy::MAX_TRACKED_CHANGES - 1)));
    EXPECT_EQ(1, SequenceNumberToInt64(proxy->available_changes_max()));

    // A HEARTBEAT's missing numbers below the parked ones get in too.
    proxy->checkCacheChange(Sn(2), Sn(10));
    EXPECT_EQ(MISSING, proxy->findChange(Sn(10))->status);
    EXPECT_EQ(WriterProxy::MAX_TRACKED_CHANGES, proxy->getChangeCount());
}

// Run under the address sanitizer, these also show that nothing leaks.
TEST(WriterProxyTest, OneChangePerEntry)
{
    auto proxy = ProxyWith(0, {});

    // A second copy of a parked change is dropped; the first stays.
    EXPECT_EQ(0, proxy->storeChange(TextChange(3, "first")));
    EXPECT_EQ(1, proxy->storeChange(TextChange(3, "second")));
    const WriterProxy::Entry* parked = proxy->findChange(Sn(3));
    ASSERT_NE(nullptr, parked->change);
    EXPECT_EQ(0, std::memcmp("first", parked->change->pDatavalue, 5));

    // A whole sample replaces a reassembly; fragments of a sample that is
    // whole are not taken.
    EXPECT_EQ(WriterProxy::FragmentResult::Taken, Fragments(*proxy, 4, 100000, 50000, {1}));
    EXPECT_EQ(UNKNOWN, proxy->findChange(Sn(4))->status);
    EXPECT_NE(nullptr, proxy->findChange(Sn(4))->reassembly);
    EXPECT_EQ(0, proxy->storeChange(TextChange(4, "whole")));
    EXPECT_EQ(RECEIVED, proxy->findChange(Sn(4))->status);
    EXPECT_EQ(5u, proxy->findChange(Sn(4))->change->dataLength);
    EXPECT_EQ(nullptr, proxy->findChange(Sn(4))->reassembly);
    EXPECT_EQ(0u, proxy->getReassemblyOctets());
    EXPECT_EQ(WriterProxy::FragmentResult::Taken, Fragments(*proxy, 3, 100000, 50000, {1}));
    EXPECT_EQ(nullptr, proxy->findChange(Sn(3))->reassembly);
    // The last fragment hands the sample over and leaves the entry.
    EXPECT_EQ(WriterProxy::FragmentResult::Completed, Fragments(*proxy, 5, 100000, 50000, {2, 1}));
    EXPECT_EQ(nullptr, proxy->findChange(Sn(5))->reassembly);
    EXPECT_EQ(0u, proxy->getReassemblyOctets());

    EXPECT_EQ(1, proxy->received_change_set(Sn(9)));
    EXPECT_EQ(0, proxy->received_change_set(Sn(5)));

    // Stepping over an entry deletes what it held.
    auto step = ProxyWith(0, {});
    Fragments(*step, 1, 100000, 50000, {1});
    EXPECT_NE(0u, step->getReassemblyOctets());
    EXPECT_EQ(1, step->advanceAvailableMax());
    EXPECT_EQ(0u, step->getReassemblyOctets());
    EXPECT_EQ(0u, step->getChangeCount());
    EXPECT_EQ(1, SequenceNumberToInt64(step->getMaxAvailableNum()));
    EXPECT_EQ(0, step->advanceAvailableMax());

    // trimChanges(3) on five entries deletes the two lowest.
    auto trim = ProxyWith(0, {});
    for (int64_t sn = 1; sn <= 5; ++sn) {
        trim->storeChange(TextChange(sn, "x"));
    }
    trim->trimChanges(3);
    EXPECT_EQ((std::vector<int64_t>{3, 4, 5}), Keys(*trim, 0, 10));

    // Handing a change over erases its entry but leaves the change alive.
    std::unique_ptr<_CACHE_CHANGE> detached(trim->detachChange(Sn(4)));
    ASSERT_NE(nullptr, detached);
    EXPECT_EQ(nullptr, trim->findChange(Sn(4)));
    EXPECT_EQ(nullptr, trim->detachChange(Sn(4)));
}

TEST(WriterProxyTest, NackFragSets)
{
    constexpr size_t ANY_NUMBER_OF_SETS = 100;
    // One NACK_FRAG names at most 256 fragments from its base: a reassembly
    // that lacks fragments further apart is asked for with one set per
    // stretch of 256 from each next missing fragment, all in one answer.
    struct Window {
        uint32_t base;
        uint32_t numBits;
        uint32_t word0;
    };
    struct Case {
        const char* name;
        uint32_t sampleSize;
        uint32_t fragmentSize;
        std::vector<uint32_t> received;
        std::vector<Window> windows;
    };
    const Case cases[] = {
        {"2 of 4 received", 4 * 64512, 64512, {2}, {{1, 4, 0xB0000000u}}},
        {"1 of 2 received", 129024, 64512, {1}, {{2, 1, 0x80000000u}}},
        {"a small sample of a foreign writer", 5000, 1000, {1}, {{2, 4, 0xF0000000u}}},
        {"1 and 3 of 300 received: a second set from 258", 300 * 1000, 1000, {1, 3},
         {{2, 256, 0xBFFFFFFFu}, {258, 43, 0xFFFFFFFFu}}},
        {"three losses of 815 fragments far apart: a set for each", 815 * 1288, 1288, AllFragmentsBut(815, {10, 400, 800}),
         {{10, 1, 0x80000000u}, {400, 1, 0x80000000u}, {800, 1, 0x80000000u}}},
        {"losses within 256 of each other share a set", 815 * 1288, 1288, AllFragmentsBut(815, {10, 265, 700}),
         {{10, 256, 0x80000000u}, {700, 1, 0x80000000u}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto proxy = ProxyWith(0, {});
        proxy->setTopicInfo(5, "T");
        Fragments(*proxy, 1, c.sampleSize, c.fragmentSize, c.received);
        proxy->missing_changes_update(Sn(1));
        // Not yet announced: not asked for.
        Fragments(*proxy, 2, c.sampleSize, c.fragmentSize, c.received);

        EXPECT_TRUE(TakeFragmentRequests(*proxy, Time_t{0, 0}, 0).empty()) << "none wanted";
        testing::internal::CaptureStdout();
        const auto requests = TakeFragmentRequests(*proxy, Time_t{0, 0}, ANY_NUMBER_OF_SETS);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(c.windows.size(), requests.size());
        for (size_t i = 0; i < requests.size(); ++i) {
            SCOPED_TRACE(i);
            const WriterProxy::FragmentRequest& request = requests[i];
            EXPECT_EQ(1, SequenceNumberToInt64(request.sn));
            EXPECT_EQ(c.windows[i].base, request.fragments.bitmapBase);
            EXPECT_EQ(c.windows[i].numBits, request.fragments.numBits);
            EXPECT_EQ(c.windows[i].word0, request.fragments.bitmap[0]);
        }
        // The reassembly's own bookkeeping is left as it was.
        for (uint32_t number : c.received) {
            EXPECT_TRUE(proxy->findChange(Sn(1))->reassembly->isReceived(number));
        }
        // Asked for now: not again until the writer could have answered
        // (with no request answered yet, a heartbeat period).
        EXPECT_TRUE(TakeFragmentRequests(*proxy, Time_t{0, 0}, ANY_NUMBER_OF_SETS).empty());
        const Time_t waited = MillisecondsToTime(WriterProxy::MAX_REPAIR_WAIT_MS);
        EXPECT_EQ(c.windows.size(),
                  TakeFragmentRequests(*proxy, waited, ANY_NUMBER_OF_SETS).size());
    }
}

// An answer carries as many NACK_FRAGs as its datagram holds: the sets of
// the lowest reassemblies first, the rest asked for by a later answer.
TEST(WriterProxyTest, NackFragSetsOfOneAnswerFitOneDatagram)
{
    EXPECT_EQ(21u, AcknackMessageRequest::NackFragsPerAnswer(1500 - 28)) << "an Ethernet link";
    EXPECT_EQ(998u, AcknackMessageRequest::NackFragsPerAnswer(64000)) << "loopback";
    EXPECT_EQ(1u, AcknackMessageRequest::NackFragsPerAnswer(100)) << "never none";

    auto proxy = ProxyWith(0, {});
    for (int64_t sn = 1; sn <= 2; ++sn) {
        Fragments(*proxy, sn, 815 * 1288, 1288, AllFragmentsBut(815, {10, 400, 800}));
    }
    proxy->missing_changes_update(Sn(2));
    testing::internal::CaptureStdout();
    const auto requests = TakeFragmentRequests(*proxy, Time_t{0, 0}, 4);
    testing::internal::GetCapturedStdout();
    std::vector<std::pair<int64_t, uint32_t>> asked;
    for (const WriterProxy::FragmentRequest& request : requests) {
        asked.emplace_back(SequenceNumberToInt64(request.sn), request.fragments.bitmapBase);
    }
    EXPECT_EQ((std::vector<std::pair<int64_t, uint32_t>>{{1, 10}, {1, 400}, {1, 800}, {2, 10}}), asked);
}

// A reader asks again for a reassembly's fragments only when a repair could
// have come: about a round trip after it asked, as measured from a request
// to the first fragment that came for it after, and never sooner than
// REPAIR_WAIT_MS. On a link whose round trip is 40 ms, asking again every
// 5 ms had each lost fragment sent several times. Before any request was
// answered, the round trip is longer than all that has passed since the
// first: asked again only after a heartbeat period.
TEST(WriterProxyTest, AReassemblyIsAskedForAgainAboutARoundTripAfter)
{
    auto proxy = ProxyWith(0, {});
    Fragments(*proxy, 1, 815 * 1288, 1288, AllFragmentsBut(815, {10, 400}));
    Fragments(*proxy, 2, 815 * 1288, 1288, AllFragmentsBut(815, {20, 30, 40}));
    proxy->missing_changes_update(Sn(2));
    const auto asked = [&](uint64_t atMs) {
        std::vector<int64_t> numbers;
        testing::internal::CaptureStdout();
        for (const WriterProxy::FragmentRequest& request :
             TakeFragmentRequests(*proxy, MillisecondsToTime(atMs), 100)) {
            if (numbers.empty() || numbers.back() != SequenceNumberToInt64(request.sn)) {
                numbers.push_back(SequenceNumberToInt64(request.sn));
            }
        }
        testing::internal::GetCapturedStdout();
        return numbers;
    };
    const uint64_t start = 100000;
    EXPECT_EQ((std::vector<int64_t>{1, 2}), asked(start));
    // No round trip known yet.
    EXPECT_TRUE(asked(start + WriterProxy::REPAIR_WAIT_MS).empty());
    // The repair of change 1 starts to come 40 ms after it was asked for.
    Fragments(*proxy, 1, 815 * 1288, 1288, {10}, MillisecondsToTime(start + 40));
    EXPECT_EQ(40u, proxy->repairRoundTripMs());
    EXPECT_TRUE(asked(start + 45).empty()) << "a repair could still be on its way";
    // Only the first fragment after a request measures; the estimate moves
    // an eighth of the way to each new measurement.
    Fragments(*proxy, 2, 815 * 1288, 1288, {20}, MillisecondsToTime(start + 56));
    Fragments(*proxy, 2, 815 * 1288, 1288, {30}, MillisecondsToTime(start + 58));
    EXPECT_EQ(42u, proxy->repairRoundTripMs());
    EXPECT_TRUE(asked(start + 62).empty()) << "one and a half round trips have not passed";
    EXPECT_EQ((std::vector<int64_t>{1, 2}), asked(start + 63));

    // On a LAN, the floor.
    auto lan = ProxyWith(0, {});
    Fragments(*lan, 1, 815 * 1288, 1288, AllFragmentsBut(815, {10, 20}));
    lan->missing_changes_update(Sn(1));
    testing::internal::CaptureStdout();
    EXPECT_EQ(1u, TakeFragmentRequests(*lan, MillisecondsToTime(start), 100).size());
    testing::internal::GetCapturedStdout();
    Fragments(*lan, 1, 815 * 1288, 1288, {10}, MillisecondsToTime(start));
    EXPECT_EQ(0u, lan->repairRoundTripMs());
    EXPECT_TRUE(TakeFragmentRequests(*lan, MillisecondsToTime(start + WriterProxy::REPAIR_WAIT_MS - 1), 100).empty());
    EXPECT_EQ(1u, TakeFragmentRequests(*lan, MillisecondsToTime(start + WriterProxy::REPAIR_WAIT_MS), 100).size());
}

// The console's record of the fragments it named as lost is part of the
// reassembly: within the reader's bound, and gone with it. Kept beside it,
// it outlived the reassembly in the entry (up to 8 KiB each, for as many
// entries as are tracked).
TEST(WriterProxyTest, TheRecordOfFragmentsNamedAsLostGoesWithTheReassembly)
{
    const uint32_t fragments = 60000;
    const uint32_t fragmentSize = 16;
    const size_t record = fragments / 8;
    if (!testing_support::AllocatedBytesAreReported(record)) {
        GTEST_SKIP() << "the allocator does not report what it hands out";
    }
    auto proxy = ProxyWith(0, {});
    proxy->checkCacheChange(Sn(1), Sn(2));
    proxy->missing_changes_update(Sn(2));
    // The capture of the console holds on to what it allocates until it
    // ends (about 16 KiB under the thread sanitizer): it begins before the
    // count does.
    testing::internal::CaptureStdout();
    const size_t before = testing_support::AllocatedBytes();
    Fragments(*proxy, 1, fragments * fragmentSize, fragmentSize, {1});
    EXPECT_EQ(1u, proxy->fragmentRequests(Time_t{0, 0}, 1).size());
    EXPECT_LE(testing_support::AllocatedBytes(), before + proxy->getReassemblyOctets() + record / 4)
        << "the reassembly's octets count the record";
    EXPECT_EQ(0, proxy->storeChange(TextChange(1, "whole")));
    EXPECT_EQ(0u, proxy->getReassemblyOctets());
    EXPECT_LE(testing_support::AllocatedBytes(), before + record / 4) << "the record went with the reassembly";
    testing::internal::GetCapturedStdout();
}

TEST(WriterProxyTest, BestEffortDuplicateFilterForgetsOldNumbers)
{
    auto proxy = ProxyWith(0, {});
    EXPECT_FALSE(proxy->wasDelivered(Sn(5)));
    proxy->setDelivered(Sn(5));
    proxy->setDelivered(Sn(3));
    EXPECT_TRUE(proxy->wasDelivered(Sn(5)));
    EXPECT_TRUE(proxy->wasDelivered(Sn(3)));
    EXPECT_FALSE(proxy->wasDelivered(Sn(4)));
    for (int64_t sn = 100; sn < 100 + int64_t{WriterProxy::MAX_TRACKED_CHANGES}; ++sn) {
        proxy->setDelivered(Sn(sn));
    }
    EXPECT_FALSE(proxy->wasDelivered(Sn(5)));
    EXPECT_TRUE(proxy->wasDelivered(Sn(100)));
}

} // namespace
} // namespace corvane
