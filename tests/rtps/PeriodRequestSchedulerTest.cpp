#include "rtps/PeriodRequestScheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

#include "EngineFakes.h"
#include "messaging/MessageProcessor.h"
#include "platform/Clock.h"

namespace corvane {
namespace {

using testing_support::Entity;
using testing_support::ManualClock;
using testing_support::Ms;
using testing_support::Signal;

// Counts its runs; can be held inside Execute until the test lets it go.
class TickRequest : public Request {
public:
    explicit TickRequest(const Time_t& endTime)
        : Request(Entity(1), nullptr, nullptr, nullptr, Time_t{0, 0}, endTime, "HeartBeat")
    {
    }
    int32_t Execute() override
    {
        m_Marked.store(MessageProcessor::OnDispatchThread());
        m_Entered.Notify();
        if (m_Hold.load()) {
            m_Release.wait();
        }
        m_Runs.fetch_add(1);
        m_Finished.Notify();
        return 0;
    }
    void HoldInExecute() { m_Hold.store(true); }
    void ReleaseExecute() { m_ReleasePromise.set_value(); }
    Signal& Entered() { return m_Entered; }
    Signal& Finished() { return m_Finished; }
    int Runs() const { return m_Runs.load(); }
    // Whether the last run was on a thread marked as one that never waits.
    bool RanMarked() const { return m_Marked.load(); }

private:
    std::atomic<bool> m_Hold{false};
    std::promise<void> m_ReleasePromise;
    std::shared_future<void> m_Release{m_ReleasePromise.get_future().share()};
    std::atomic<int> m_Runs{0};
    std::atomic<bool> m_Marked{false};
    Signal m_Entered;
    Signal m_Finished;
};

// Generous: timer periods are only checked against gross errors.
constexpr uint64_t kFirstTickMinMs = PeriodRequestScheduler::PERIOD_MS - 100;
// A timer's first tick used to come 2 s after the add.
constexpr uint64_t kFirstTickMaxMs = 1500;

// A writer adds its heartbeat when it has something to be acknowledged, so
// the first tick comes one period later, not after the 2 s a timer waits
// before its first tick otherwise.
TEST(PeriodRequestSchedulerTest, DueRequestRunsEveryTickFromOnePeriodOn)
{
    ManualClock clock(1000);
    PeriodRequestScheduler scheduler(nullptr, nullptr, nullptr, &clock);
    TickRequest request(Time_t{0, 0});
    const uint64_t start = MonotonicMs();
    ASSERT_EQ(0, scheduler.RequestAdd(&request));
    ASSERT_TRUE(request.Finished().WaitFor(1));
    EXPECT_GE(MonotonicMs() - start, kFirstTickMinMs);
    EXPECT_LT(MonotonicMs() - start, kFirstTickMaxMs);
    ASSERT_TRUE(request.Finished().WaitFor(3));
    // Three ticks span at least two periods after the first.
    EXPECT_GE(MonotonicMs() - start, kFirstTickMinMs + 2 * 400);
    // The timer thread serves every writer: it sends only without waiting.
    EXPECT_TRUE(request.RanMarked());
    EXPECT_EQ(0, scheduler.RequestRemove(&request));
}

TEST(PeriodRequestSchedulerTest, TicksSkipARequestUntilItIsDue)
{
    ManualClock clock(1000);
    PeriodRequestScheduler scheduler(nullptr, nullptr, nullptr, &clock);
    TickRequest request(Ms(5000));
    ASSERT_EQ(0, scheduler.RequestAdd(&request));

    // Every tick reads the clock; two ticks passed without a run.
    for (int i = 0; i < 1000 && clock.Reads() < 2; ++i) {
        SleepMs(10);
    }
    ASSERT_GE(clock.Reads(), 2);
    EXPECT_EQ(0, request.Runs());

    // Due time equal to now is due for the periodic scheduler.
    clock.Set(5000);
    EXPECT_TRUE(request.Finished().WaitFor(1));
    scheduler.RequestRemove(&request);
}

TEST(PeriodRequestSchedulerTest, RemoveWaitsForARunningTickAndEndsTheTicks)
{
    ManualClock clock(1000);
    PeriodRequestScheduler scheduler(nullptr, nullptr, nullptr, &clock);
    auto request = std::make_unique<TickRequest>(Time_t{0, 0});
    request->HoldInExecute();
    ASSERT_EQ(0, scheduler.RequestAdd(request.get()));
    // A second add of the same request must not leave a second timer.
    ASSERT_EQ(0, scheduler.RequestAdd(request.get()));
    ASSERT_TRUE(request->Entered().WaitFor(1));

    auto remove = std::async(std::launch::async, [&] { return scheduler.RequestRemove(request.get()); });
    EXPECT_EQ(std::future_status::timeout, remove.wait_for(std::chrono::milliseconds(200)))
        << "remove returned while the tick was still running";
    request->ReleaseExecute();
    ASSERT_EQ(std::future_status::ready, remove.wait_for(std::chrono::seconds(10)));
    EXPECT_EQ(0, remove.get());

    // Nothing runs any more: the owner may delete the request at once, and
    // a leftover timer would touch freed memory below.
    const int runs = request->Runs();
    const int reads = clock.Reads();
    request.reset();
    SleepMs(1200);
    EXPECT_EQ(reads, clock.Reads());
    EXPECT_EQ(1, runs);
}

TEST(PeriodRequestSchedulerTest, RemovingAnUnknownRequestDoesNothing)
{
    PeriodRequestScheduler scheduler(nullptr, nullptr);
    TickRequest request(Time_t{0, 0});
    EXPECT_EQ(0, scheduler.RequestRemove(&request));
    EXPECT_EQ(0, scheduler.RequestAdd(nullptr));
}

TEST(PeriodRequestSchedulerTest, DestructorStopsTimersOfRequestsLeftAdded)
{
    ManualClock clock(1000);
    auto request = std::make_unique<TickRequest>(Time_t{0, 0});
    {
        PeriodRequestScheduler scheduler(nullptr, nullptr, nullptr, &clock);
        scheduler.RequestAdd(request.get());
        ASSERT_TRUE(request->Finished().WaitFor(1));
    }
    const int reads = clock.Reads();
    request.reset();
    SleepMs(1200);
    EXPECT_EQ(reads, clock.Reads());
}

} // namespace
} // namespace corvane
