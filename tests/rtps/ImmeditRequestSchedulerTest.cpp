#include "rtps/ImmeditRequestScheduler.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "EngineFakes.h"
#include "platform/Thread.h"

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
        {"equal due times run newest first", {{"a", "Data", 1, 10}, {"b", "Acknack", 2, 10}, {"c", "Data", 1, 10}},
         100, {"c", "b", "a"}, {}},
        {"only what is due strictly before now", {{"a", "Data", 1, 99}, {"b", "Data", 1, 100}, {"c", "Data", 1, 101}},
         100, {"a"}, {}},
        {"heartbeat of the same writer merges into the queued one",
         {{"hb1", "HeartBeat", 1, 10}, {"hb1-again", "HeartBeat", 1, 50}}, 100, {"hb1"}, {"hb1-again"}},
        {"heartbeat never overtakes another writer's heartbeat",
         {{"w1", "HeartBeat", 1, 30}, {"w2", "HeartBeat", 2, 10}}, 100, {"w1", "w2"}, {}},
        {"other kinds overtake a heartbeat", {{"w1", "HeartBeat", 1, 30}, {"data", "Data", 1, 10}}, 100,
         {"data", "w1"}, {}},
        {"a heartbeat goes before a later request of another kind",
         {{"data", "Data", 1, 30}, {"w1", "HeartBeat", 1, 10}}, 100, {"w1", "data"}, {}},
        {"kind names other than HeartBeat never merge", {{"a", "Acknack", 1, 10}, {"b", "Acknack", 1, 10}}, 100,
         {"b", "a"}, {}},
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

TEST(ImmeditRequestSchedulerTest, MergedHeartbeatTakesTheNewDueTime)
{
    RecordingRequest::Journal journal;
    ManualClock clock(0);
    ImmeditRequestScheduler scheduler(nullptr, nullptr, nullptr, &clock);
    auto* queued = new RecordingRequest(&journal, "queued", "HeartBeat", Entity(1), Ms(10));
    scheduler.RequestAdd(queued);
    scheduler.RequestAdd(new RecordingRequest(&journal, "new", "HeartBeat", Entity(1), Ms(500)));
    EXPECT_EQ(1u, scheduler.GetQueueSize());
    EXPECT_EQ(Ms(500).sec, queued->getEndTime().sec);
    EXPECT_EQ(Ms(500).nanosec, queued->getEndTime().nanosec);

    // Due at 10 no longer: it waits for its new time.
    clock.Set(100);
    scheduler.ProcessRequests();
    EXPECT_TRUE(journal.Executed().empty());
    EXPECT_EQ(1u, scheduler.GetQueueSize());
}

// A request not yet due stays queued until a pass that a later add wakes.
TEST(ImmeditRequestSchedulerTest, NotYetDueWaitsForTheNextAdd)
{
    RecordingRequest::Journal journal;
    ManualClock clock(100);
    ImmeditRequestScheduler scheduler(nullptr, nullptr, nullptr, &clock);
    scheduler.RequestAdd(new RecordingRequest(&journal, "due-now", "HeartBeat", Entity(1), Ms(100)));
    scheduler.ProcessRequests();
    EXPECT_TRUE(journal.Executed().empty()) << "due time equal to now is not yet due";

    clock.Set(200);
    const int readsBefore = clock.Reads();
    scheduler.ProcessRequests(); // no add since: times out after 1 s
    EXPECT_EQ(readsBefore, clock.Reads()) << "a pass without a signal looks at nothing";
    EXPECT_TRUE(journal.Executed().empty());

    scheduler.RequestAdd(new RecordingRequest(&journal, "later", "Data", Entity(2), Ms(150)));
    scheduler.ProcessRequests();
    EXPECT_EQ((Names{"due-now", "later"}), journal.Executed());
    EXPECT_EQ(0u, scheduler.GetQueueSize());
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
