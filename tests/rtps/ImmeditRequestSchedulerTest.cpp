#include "rtps/ImmeditRequestScheduler.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "EngineFakes.h"
#include "platform/Thread.h"
#include "rtps/HeartbeatMessageRequest.h"

namespace corvane {
namespace {

using testing_support::Entity;
using testing_support::ManualClock;
using testing_support::Ms;
using testing_support::RecordingRequest;
using testing_support::Signal;

using Names = std::vector<std::string>;

struct Add {
    const char* name;
    const char* kind;
    uint8_t writer;
    uint64_t dueMs;
};

struct OrderCase {
    const char* what;
    std::vector<Add> adds;
    uint64_t nowMs;
    Names executed;
    Names deletedUnrun; // merged away when added
};

TEST(ImmeditRequestSchedulerTest, PassRunsDueRequestsInQueueOrder)
{
    const OrderCase cases[] = {
        {"ascending due times", {{"b", "Data", 1, 20}, {"a", "Data", 1, 10}, {"c", "Data", 1, 30}}, 100,
         {"a", "b", "c"}, {}},
        {"equal due times run in the order added",
         {{"a", "Data", 1, 10}, {"b", "Acknack", 2, 10}, {"c", "Data", 1, 10}}, 100, {"a", "b", "c"}, {}},
        {"acknacks queued together leave oldest first",
         {{"ack1", "Acknack", 1, 10}, {"ack2", "Acknack", 1, 10}, {"ack3", "Acknack", 1, 10}}, 100,
         {"ack1", "ack2", "ack3"}, {}},
        {"an earlier due time still goes first", {{"late", "Acknack", 1, 20}, {"early", "Acknack", 1, 10}}, 100,
         {"early", "late"}, {}},
        {"only what is due strictly before now", {{"a", "Data", 1, 99}, {"b", "Data", 1, 100}, {"c", "Data", 1, 101}},
         100, {"a"}, {}},
        {"heartbeat of the same writer merges into the queued one",
         {{"hb1", "HeartBeat", 1, 10}, {"hb1-again", "HeartBeat", 1, 50}}, 100, {"hb1"}, {"hb1-again"}},
        {"heartbeats of two writers run by their due times",
         {{"w1", "HeartBeat", 1, 30}, {"w2", "HeartBeat", 2, 10}}, 100, {"w2", "w1"}, {}},
        {"a heartbeat merged to an earlier due time runs then, behind what was due then already",
         {{"data", "Data", 1, 10}, {"hb", "HeartBeat", 1, 30}, {"hb-sooner", "HeartBeat", 1, 10},
          {"later", "Data", 2, 20}},
         100, {"data", "hb", "later"}, {"hb-sooner"}},
        {"other kinds overtake a heartbeat", {{"w1", "HeartBeat", 1, 30}, {"data", "Data", 1, 10}}, 100,
         {"data", "w1"}, {}},
        {"a heartbeat goes before a later request of another kind",
         {{"data", "Data", 1, 30}, {"w1", "HeartBeat", 1, 10}}, 100, {"w1", "data"}, {}},
        {"kind names other than HeartBeat never merge", {{"a", "Acknack", 1, 10}, {"b", "Acknack", 1, 10}}, 100,
         {"a", "b"}, {}},
    };
    for (const OrderCase& c : cases) {
        RecordingRequest::Journal journal;
        ManualClock clock(0);
        {
            ImmeditRequestScheduler scheduler(nullptr, nullptr, nullptr, &clock);
            for (const Add& add : c.adds) {
                EXPECT_EQ(0, scheduler.RequestAdd(
                                 new RecordingRequest(&journal, add.name, add.kind, Entity(add.writer), Ms(add.dueMs))));
            }
            EXPECT_EQ(c.deletedUnrun, journal.Deleted()) << c.what;
            clock.Set(c.nowMs);
            EXPECT_EQ(0, scheduler.ProcessRequests());
            EXPECT_EQ(c.executed, journal.Executed()) << c.what;
        }
    }
}

// A heartbeat merged into a queued one of the same writer: the queued one
// announces to the readers of both (an empty set meaning every reader), and
// keeps the earlier due time, so that a stream of writes cannot put off what
// is due already.
TEST(ImmeditRequestSchedulerTest, MergedHeartbeatCoversBothAndKeepsTheEarlierDueTime)
{
    const GUID_t a = testing_support::Guid(0xA1, 1, 0x07);
    const GUID_t b = testing_support::Guid(0xB2, 1, 0x07);
    struct Case {
        const char* what;
        RemoteGuidSet queuedReaders;
        uint64_t queuedDueMs;
        RemoteGuidSet newReaders;
        uint64_t newDueMs;
        RemoteGuidSet readers;
        uint64_t dueMs;
    };
    const Case cases[] = {
        {"every reader stays every reader", {}, 10, {a}, 50, {}, 10},
        {"a new one for every reader widens the queued one", {a}, 10, {}, 50, {}, 10},
        {"two readers", {a}, 50, {b}, 10, {a, b}, 10},
        {"the same reader", {a}, 10, {a}, 10, {a}, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ManualClock clock(0);
        ImmeditRequestScheduler scheduler(nullptr, nullptr, nullptr, &clock);
        auto* queued = new HeartbeatMessageRequest(Entity(1), c.queuedReaders, nullptr, nullptr, nullptr,
                                                   Time_t{0, 0}, Ms(c.queuedDueMs));
        scheduler.RequestAdd(queued);
        scheduler.RequestAdd(new HeartbeatMessageRequest(Entity(1), c.newReaders, nullptr, nullptr, nullptr,
                                                         Time_t{0, 0}, Ms(c.newDueMs)));
        EXPECT_EQ(1u, scheduler.GetQueueSize());
        EXPECT_EQ(c.readers, queued->getReaders());
        EXPECT_EQ(Ms(c.dueMs).sec, queued->getEndTime().sec);
        EXPECT_EQ(Ms(c.dueMs).nanosec, queued->getEndTime().nanosec);
        scheduler.RequestRemove(queued);
    }
}

// A writer skips making a heartbeat when the queue already holds one that
// the new one would only be merged into unchanged; anything else (a wider
// reader set, an earlier due time, a request that the add would stop at)
// must still reach RequestAdd, or a heartbeat would go unsent or late.
TEST(ImmeditRequestSchedulerTest, CoversHeartbeatExactlyWhenAnAddWouldChangeNothing)
{
    const GUID_t a = testing_support::Guid(0xA1, 1, 0x07);
    const GUID_t b = testing_support::Guid(0xB2, 1, 0x07);
    struct Queued {
        const char* kind; // "HeartBeat" is a real heartbeat, others record only
        uint8_t writer;
        RemoteGuidSet readers;
        uint64_t dueMs;
    };
    struct Case {
        const char* what;
        std::vector<Queued> queue;
        RemoteGuidSet readers; // of writer 1's new heartbeat
        uint64_t dueMs;
        bool covered;
    };
    const Case cases[] = {
        {"nothing queued", {}, {a}, 20, false},
        {"queued for every reader, due sooner", {{"HeartBeat", 1, {}, 10}}, {a}, 20, true},
        {"queued for every reader, due at the same time", {{"HeartBeat", 1, {}, 20}}, {}, 20, true},
        {"queued for more readers", {{"HeartBeat", 1, {a, b}, 10}}, {b}, 20, true},
        {"the new one names a reader the queued one lacks", {{"HeartBeat", 1, {a}, 10}}, {a, b}, 20, false},
        {"the new one is for every reader", {{"HeartBeat", 1, {a}, 10}}, {}, 20, false},
        {"the new one is due sooner", {{"HeartBeat", 1, {}, 30}}, {a}, 20, false},
        {"only another writer's heartbeat", {{"HeartBeat", 2, {}, 10}}, {a}, 20, false},
        {"behind another writer's heartbeat", {{"HeartBeat", 2, {}, 30}, {"HeartBeat", 1, {}, 10}}, {a}, 20, true},
        {"a request of another kind due in between changes nothing",
         {{"HeartBeat", 2, {}, 30}, {"HeartBeat", 1, {}, 10}, {"Data", 1, {}, 25}}, {a}, 20, true},
        {"a request of another kind due at the same time stays ahead",
         {{"HeartBeat", 2, {}, 30}, {"HeartBeat", 1, {}, 10}, {"Data", 1, {}, 20}}, {a}, 20, true},
        {"a request of another kind due sooner comes first", {{"Data", 1, {}, 5}, {"HeartBeat", 1, {}, 10}}, {a}, 20,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingRequest::Journal journal;
        ManualClock clock(0);
        ImmeditRequestScheduler scheduler(nullptr, nullptr, nullptr, &clock);
        std::vector<HeartbeatMessageRequest*> heartbeats;
        for (const Queued& q : c.queue) {
            if (std::string(q.kind) == HeartbeatMessageRequest::KIND_NAME) {
                heartbeats.push_back(new HeartbeatMessageRequest(Entity(q.writer), q.readers, nullptr, nullptr,
                                                                 nullptr, Time_t{0, 0}, Ms(q.dueMs)));
                scheduler.RequestAdd(heartbeats.back());
            } else {
                scheduler.RequestAdd(new RecordingRequest(&journal, q.kind, q.kind, Entity(q.writer), Ms(q.dueMs)));
            }
        }
        EXPECT_EQ(c.covered, scheduler.CoversHeartbeat(Entity(1), c.readers, Ms(c.dueMs)));

        // What the add does instead: covered means the queue stays as it is.
        std::vector<std::pair<RemoteGuidSet, uint64_t>> before;
        for (const HeartbeatMessageRequest* heartbeat : heartbeats) {
            before.emplace_back(heartbeat->getReaders(), heartbeat->getEndTime().nanosec);
        }
        const size_t size = scheduler.GetQueueSize();
        scheduler.RequestAdd(new HeartbeatMessageRequest(Entity(1), c.readers, nullptr, nullptr, nullptr,
                                                         Time_t{0, 0}, Ms(c.dueMs)));
        bool unchanged = scheduler.GetQueueSize() == size;
        for (size_t i = 0; i < heartbeats.size(); ++i) {
            unchanged = unchanged && before[i].first == heartbeats[i]->getReaders() &&
                        before[i].second == heartbeats[i]->getEndTime().nanosec;
        }
        EXPECT_EQ(c.covered, unchanged);
    }
}

// A request not yet due runs in the pass the send thread makes when its
// time has come, without another add to wake it.
TEST(ImmeditRequestSchedulerTest, NotYetDueRunsOnceDueWithoutAnotherAdd)
{
    RecordingRequest::Journal journal;
    ManualClock clock(100);
    ImmeditRequestScheduler scheduler(nullptr, nullptr, nullptr, &clock);
    scheduler.RequestAdd(new RecordingRequest(&journal, "due-now", "HeartBeat", Entity(1), Ms(100)));
    scheduler.ProcessRequests();
    EXPECT_TRUE(journal.Executed().empty()) << "due time equal to now is not yet due";

    clock.Set(101);
    scheduler.ProcessRequests();
    EXPECT_EQ((Names{"due-now"}), journal.Executed());
    EXPECT_EQ(0u, scheduler.GetQueueSize());
}

// The same on the send thread with the system clock: it wakes by itself when
// the queued request falls due.
TEST(ImmeditRequestSchedulerTest, SendThreadWakesWhenAQueuedRequestFallsDue)
{
    RecordingRequest::Journal journal;
    Signal ran;
    ImmeditRequestScheduler scheduler(nullptr, nullptr);
    Thread thread("0_SEND");
    ASSERT_TRUE(thread.Start(&ImmeditRequestScheduler::SendThread, &scheduler, 0, ""));
    // The pass the add wakes finds it not yet due.
    auto* request =
        new RecordingRequest(&journal, "soon", "Data", Entity(1), scheduler.Now() + Time_t{0, 30000000});
    request->SetAction([&] { ran.Notify(); });
    scheduler.RequestAdd(request);
    EXPECT_TRUE(ran.WaitFor(1));
    scheduler.SetRunning(false);
    scheduler.Wake();
    for (int i = 0; i < 1000 && !scheduler.IsStopped(); ++i) {
        SleepMs(10);
    }
    EXPECT_EQ((Names{"soon"}), journal.Executed());
}

// The send thread sleeps until the pass it planned for the earliest queued
// request; an add due before that pass must wake it, or the new request
// would wait for the later one. So must an add that merges into a queued
// request and moves it earlier (a heartbeat queued for later, then one of
// the same writer due now): the queued one then runs at once.
TEST(ImmeditRequestSchedulerTest, AddDueBeforeThePlannedPassWakesTheSendThread)
{
    struct Case {
        const char* name;
        const char* kind;
        uint8_t writer;
        Names executed;
    } cases[] = {
        {"a request of its own", "Acknack", 2, {"urgent"}},
        {"merged into the queued one", "HeartBeat", 1, {"later"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingRequest::Journal journal;
        Signal ran;
        ManualClock clock(100);
        ImmeditRequestScheduler scheduler(nullptr, nullptr, nullptr, &clock);
        auto* later = new RecordingRequest(&journal, "later", "HeartBeat", Entity(1), Ms(100000));
        later->SetAction([&] { ran.Notify(); });
        scheduler.RequestAdd(later);
        Thread thread("0_SEND");
        ASSERT_TRUE(thread.Start(&ImmeditRequestScheduler::SendThread, &scheduler, 0, ""));
        // The thread reads the clock as it plans its pass, under the queue
        // lock that the next add takes: then it sleeps MAX_WAIT_MS.
        for (int i = 0; i < 1000000 && clock.Reads() == 0; ++i) {
            std::this_thread::yield();
        }
        ASSERT_GT(clock.Reads(), 0);
        auto* urgent = new RecordingRequest(&journal, "urgent", c.kind, Entity(c.writer), Ms(0));
        urgent->SetAction([&] { ran.Notify(); });
        scheduler.RequestAdd(urgent);
        EXPECT_TRUE(ran.WaitFor(1, std::chrono::milliseconds(400)));
        EXPECT_EQ(c.executed, journal.Executed());
        scheduler.SetRunning(false);
        scheduler.Wake();
        for (int i = 0; i < 1000 && !scheduler.IsStopped(); ++i) {
            SleepMs(10);
        }
    }
}

TEST(ImmeditRequestSchedulerTest, RemoveDeletesOnlyQueuedRequests)
{
    RecordingRequest::Journal journal;
    ManualClock clock(0);
    ImmeditRequestScheduler scheduler(nullptr, nullptr, nullptr, &clock);
    auto* queued = new RecordingRequest(&journal, "queued", "Data", Entity(1), Ms(10));
    scheduler.RequestAdd(queued);
    EXPECT_EQ(0, scheduler.RequestRemove(queued));
    EXPECT_EQ((Names{"queued"}), journal.Deleted());

    RecordingRequest stranger(&journal, "stranger", "Data", Entity(1), Ms(10));
    EXPECT_EQ(DELETEREQUEST_NOT_EXIST, scheduler.RequestRemove(&stranger));
    EXPECT_EQ(997, scheduler.RequestRemove(&stranger));
    EXPECT_EQ((Names{"queued"}), journal.Deleted());
}

TEST(ImmeditRequestSchedulerTest, DestructorDeletesQueuedRequestsUnrun)
{
    RecordingRequest::Journal journal;
    ManualClock clock(0);
    {
        ImmeditRequestScheduler scheduler(nullptr, nullptr, nullptr, &clock);
        scheduler.RequestAdd(new RecordingRequest(&journal, "a", "Data", Entity(1), Ms(10)));
        scheduler.RequestAdd(new RecordingRequest(&journal, "b", "HeartBeat", Entity(1), Ms(20)));
    }
    EXPECT_TRUE(journal.Executed().empty());
    EXPECT_EQ((Names{"a", "b"}), journal.Deleted());
}

// Execute runs outside the queue lock, so a request may queue another.
TEST(ImmeditRequestSchedulerTest, RunningRequestMayQueueAnother)
{
    RecordingRequest::Journal journal;
    ManualClock clock(0);
    ImmeditRequestScheduler scheduler(nullptr, nullptr, nullptr, &clock);
    auto* first = new RecordingRequest(&journal, "first", "Acknack", Entity(1), Ms(10));
    first->SetAction([&] {
        scheduler.RequestAdd(new RecordingRequest(&journal, "follow-up", "Data", Entity(1), Ms(10)));
    });
    scheduler.RequestAdd(first);
    clock.Set(100);
    scheduler.ProcessRequests();
    scheduler.ProcessRequests();
    EXPECT_EQ((Names{"first", "follow-up"}), journal.Executed());
}

TEST(ImmeditRequestSchedulerTest, SendThreadRunsRequestsUntilStopped)
{
    RecordingRequest::Journal journal;
    ManualClock clock(100);
    ImmeditRequestScheduler scheduler(nullptr, nullptr, nullptr, &clock);
    Signal ran;
    Thread thread("0_SEND");
    ASSERT_TRUE(thread.Start(&ImmeditRequestScheduler::SendThread, &scheduler, 0, ""));

    auto* request = new RecordingRequest(&journal, "a", "Data", Entity(1), Ms(10));
    request->SetAction([&] { ran.Notify(); });
    scheduler.RequestAdd(request);
    ASSERT_TRUE(ran.WaitFor(1));

    scheduler.SetRunning(false);
    for (int i = 0; i < 1000 && !scheduler.IsStopped(); ++i) {
        SleepMs(10);
    }
    EXPECT_TRUE(scheduler.IsStopped());
    EXPECT_EQ((Names{"a"}), journal.Deleted());
}

} // namespace
} // namespace corvane
