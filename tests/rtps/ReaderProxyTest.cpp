#include "rtps/ReaderProxy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>

#include "WriterFakes.h"
#include "core/CacheChange.h"
#include "rtps/HistoryCache.h"

namespace corvane {
namespace {

using testing_support::Guid;
using testing_support::Udp;

_CACHE_CHANGE* Change(uint32_t sn, uint32_t length = 8)
{
    auto* change = new _CACHE_CHANGE;
    change->sequenceNumber = SequenceNumber_t(0, sn);
    change->dataLength = length;
    if (length != 0) {
        change->pDatavalue = new char[length]();
    }
    return change;
}

SequenceNumber_t Sn(uint32_t low)
{
    return SequenceNumber_t(0, low);
}

SequenceNumberSet Set(uint32_t base, uint32_t numBits, std::initializer_list<uint32_t> bits)
{
    SequenceNumberSet set;
    set.bitmapBase = Sn(base);
    set.numBits = numBits;
    for (uint32_t bit : bits) {
        set.bitmap[bit / 32] |= 0x80000000u >> (bit % 32);
    }
    return set;
}

class ReaderProxyTest : public ::testing::Test {
protected:
    ReaderProxyTest() : m_Proxy(Guid(7, 1, 0x04), {Udp(10, 0, 0, 7, 7411)}, {}, true), m_History(-1) {}

    // The proxy matched to a writer whose history holds first..last.
    void MatchWithHistory(uint32_t first, uint32_t last)
    {
        for (uint32_t sn = first; sn <= last; ++sn) {
            ASSERT_EQ(0, m_History.AddChange(Change(sn)));
        }
        m_Proxy.initChangesFromHistory(&m_History);
    }

    // Status of each entry, -1 for none.
    std::map<uint32_t, int> Statuses(uint32_t first, uint32_t last)
    {
        std::map<uint32_t, int> statuses;
        for (uint32_t sn = first; sn <= last; ++sn) {
            ChangeForReaderStatusKind status = UNSENT;
            statuses[sn] = m_Proxy.getChangeStatus(Sn(sn), status) ? static_cast<int>(status) : -1;
        }
        return statuses;
    }

    ReaderProxy m_Proxy;
    HistoryCache m_History;
};

TEST_F(ReaderProxyTest, MatchedReaderStartsWithTheHistoryUnsent)
{
    MatchWithHistory(3, 7);
    EXPECT_EQ((std::map<uint32_t, int>{{2, -1}, {3, UNSENT}, {4, UNSENT}, {5, UNSENT}, {6, UNSENT}, {7, UNSENT},
                                       {8, -1}}),
              Statuses(2, 8));
    EXPECT_EQ(Sn(3), m_Proxy.getUnacknowledgedMinSeq());
    EXPECT_EQ(Sn(7), m_Proxy.getMaxSeq());
}

TEST_F(ReaderProxyTest, MatchedReaderKeepsEntriesItHasAlready)
{
    m_Proxy.setChangeUnacknowledged(Sn(4));
    MatchWithHistory(3, 5);
    EXPECT_EQ((std::map<uint32_t, int>{{3, UNSENT}, {4, UNACKNOWLEDGED}, {5, UNSENT}}), Statuses(3, 5));
}

// The send thread checks a change out of the history while it sends it; a
// reader matched meanwhile must still get an entry for it, or it never hears
// of that change and never acknowledges it.
TEST_F(ReaderProxyTest, MatchedReaderGetsAnEntryForAChangeCheckedOutForASend)
{
    ASSERT_EQ(0, m_History.AddChange(Change(1)));
    _CACHE_CHANGE* sending = m_History.takeChange(Sn(1));
    ASSERT_NE(nullptr, sending);
    ASSERT_EQ(0, m_History.GetChangeCount());
    m_Proxy.initChangesFromHistory(&m_History);
    m_History.returnChange(sending);
    EXPECT_EQ((std::map<uint32_t, int>{{1, UNSENT}}), Statuses(1, 1));
}

TEST_F(ReaderProxyTest, EmptyHistoryGivesAnEmptyProxy)
{
    m_Proxy.initChangesFromHistory(&m_History);
    EXPECT_EQ(0u, m_Proxy.getChangeCount());
    EXPECT_EQ(SEQUENCENUMBER_UNKNOWN, m_Proxy.getMaxSeq());
    EXPECT_EQ(SEQUENCENUMBER_UNKNOWN, m_Proxy.getUnacknowledgedMinSeq());
}

TEST_F(ReaderProxyTest, AcknackMarksAcknowledgedThenRequested)
{
    struct Case {
        const char* name;
        uint32_t base;
        SequenceNumberSet set;
        std::map<uint32_t, int> expected;  // entries 3..7
        SequenceNumber_t unackedMin;
    };
    const Case cases[] = {
        {"base 5 acknowledges 3 and 4", 5, Set(5, 0, {}),
         {{3, ACKNOWLEDGED}, {4, ACKNOWLEDGED}, {5, UNSENT}, {6, UNSENT}, {7, UNSENT}}, Sn(5)},
        {"bits 0 and 2 request 5 and 7", 5, Set(5, 3, {0, 2}),
         {{3, ACKNOWLEDGED}, {4, ACKNOWLEDGED}, {5, REQUESTED}, {6, UNSENT}, {7, REQUESTED}}, Sn(5)},
        {"bits beyond the entries add nothing", 7, Set(7, 5, {0, 1, 4}),
         {{3, ACKNOWLEDGED}, {4, ACKNOWLEDGED}, {5, ACKNOWLEDGED}, {6, ACKNOWLEDGED}, {7, REQUESTED}}, Sn(7)},
        {"base past everything", 100, Set(100, 0, {}),
         {{3, ACKNOWLEDGED}, {4, ACKNOWLEDGED}, {5, ACKNOWLEDGED}, {6, ACKNOWLEDGED}, {7, ACKNOWLEDGED}},
         SEQUENCENUMBER_UNKNOWN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReaderProxy proxy(Guid(7, 1, 0x04), {}, {}, true);
        HistoryCache history(-1);
        for (uint32_t sn = 3; sn <= 7; ++sn) {
            history.AddChange(Change(sn));
        }
        proxy.initChangesFromHistory(&history);
        proxy.acked_changes_set(Sn(c.base));
        proxy.requested_changes_set(c.set);
        std::map<uint32_t, int> statuses;
        for (uint32_t sn = 3; sn <= 7; ++sn) {
            ChangeForReaderStatusKind status = UNSENT;
            ASSERT_TRUE(proxy.getChangeStatus(Sn(sn), status));
            statuses[sn] = status;
        }
        EXPECT_EQ(c.expected, statuses);
        EXPECT_EQ(c.unackedMin, proxy.getUnacknowledgedMinSeq());
    }
}

TEST_F(ReaderProxyTest, RequestedChangesAreListedInOrderAndStayRequested)
{
    MatchWithHistory(1, 6);
    m_Proxy.requested_changes_set(Set(2, 5, {4, 0, 2}));
    auto requested = m_Proxy.requested_changes();
    ASSERT_EQ(3u, requested.size());
    EXPECT_EQ(Sn(2), requested.front().sequenceNumber);
    EXPECT_EQ(Sn(6), requested.back().sequenceNumber);
    EXPECT_EQ(3u, m_Proxy.requested_changes().size());
    // An acknowledgement that passes a requested change ends the request.
    m_Proxy.acked_changes_set(Sn(5));
    requested = m_Proxy.requested_changes();
    ASSERT_EQ(1u, requested.size());
    EXPECT_EQ(Sn(6), requested.front().sequenceNumber);
}

// A clear bit inside the ACKNACK's range means the reader has that change:
// it is no longer requested (and not resent again), but only the base
// acknowledges it. A number beyond the range keeps its request.
TEST_F(ReaderProxyTest, ClearBitEndsARequestWithoutAcknowledging)
{
    MatchWithHistory(1, 6);
    m_Proxy.requested_changes_set(Set(2, 4, {0, 1, 2, 3}));
    m_Proxy.acked_changes_set(Sn(2));
    m_Proxy.requested_changes_set(Set(2, 3, {0, 2}));
    EXPECT_EQ((std::map<uint32_t, int>{{1, ACKNOWLEDGED},
                                       {2, REQUESTED},
                                       {3, UNACKNOWLEDGED},
                                       {4, REQUESTED},
                                       {5, REQUESTED},
                                       {6, UNSENT}}),
              Statuses(1, 6));
}

TEST_F(ReaderProxyTest, FragmentRepairOwnsItsChangeUntilAcknowledged)
{
    MatchWithHistory(1, 3);
    EXPECT_TRUE(m_Proxy.setChangeUnderway(Sn(2)));
    m_Proxy.requested_changes_set(Set(1, 3, {0, 1, 2}));
    EXPECT_EQ((std::map<uint32_t, int>{{1, REQUESTED}, {2, UNDERWAY}, {3, REQUESTED}}), Statuses(1, 3));
    m_Proxy.acked_changes_set(Sn(3));
    EXPECT_TRUE(m_Proxy.isAcked(Sn(2)));
}

// A NACK_FRAG that arrives after the reader's acknowledgement (sent before
// it, or delayed) asks for nothing: the entry stays acknowledged, so that a
// writer that keeps acknowledged changes does not wait for them again.
TEST_F(ReaderProxyTest, LateFragmentRequestLeavesAnAcknowledgedChangeAlone)
{
    MatchWithHistory(1, 3);
    m_Proxy.acked_changes_set(Sn(3));
    EXPECT_FALSE(m_Proxy.setChangeUnderway(Sn(2)));
    EXPECT_TRUE(m_Proxy.isAcked(Sn(2)));
    EXPECT_TRUE(m_Proxy.setChangeUnderway(Sn(3)));
    EXPECT_EQ((std::map<uint32_t, int>{{1, ACKNOWLEDGED}, {2, ACKNOWLEDGED}, {3, UNDERWAY}}), Statuses(1, 3));
}

TEST_F(ReaderProxyTest, UnacknowledgedMakesTheEntryOrReplacesUnderway)
{
    MatchWithHistory(9, 9);
    m_Proxy.setChangeUnderway(Sn(9));
    m_Proxy.setChangeUnacknowledged(Sn(9));
    m_Proxy.setChangeUnacknowledged(Sn(10));
    EXPECT_EQ((std::map<uint32_t, int>{{9, UNACKNOWLEDGED}, {10, UNACKNOWLEDGED}}), Statuses(9, 10));
}

// Changes 1 to 4 went to the reader, 5 and 6 were held back (QUEUED): a
// heartbeat announces what went, never what is still to go; with nothing
// that went left to acknowledge, an owed answer names the empty range that
// starts at the first change still to go. A request for a QUEUED change
// leaves it QUEUED (it goes anyway), and so does a NACK_FRAG.
TEST_F(ReaderProxyTest, HeartbeatsAnnounceOnlyWhatWentToTheReader)
{
    const struct {
        const char* name;
        uint32_t ackBase;
        bool answerOwed;
        bool announces;
        uint32_t first;
        uint32_t last;
        bool final;
    } cases[] = {
        {"nothing acknowledged", 1, false, true, 1, 4, false},
        {"some acknowledged", 3, false, true, 3, 4, false},
        {"all that went acknowledged", 5, false, false, 0, 0, false},
        {"all that went acknowledged, an answer owed", 5, true, true, 5, 4, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReaderProxy proxy(Guid(7, 1, 0x04), {Udp(10, 0, 0, 7, 7411)}, {}, true);
        for (uint32_t sn = 1; sn <= 6; ++sn) {
            proxy.setChangeUnacknowledged(Sn(sn));
        }
        proxy.setChangeQueued(Sn(5));
        proxy.setChangeQueued(Sn(6));
        proxy.acked_changes_set(Sn(c.ackBase));
        proxy.ackNackReceived(Sn(c.ackBase), !c.answerOwed, false, Time_t{1, 0});
        proxy.requested_changes_set(Set(c.ackBase, 6, {0, 1, 2, 3, 4, 5}));
        EXPECT_FALSE(proxy.setChangeUnderway(Sn(6)));
        ChangeForReaderStatusKind status = UNSENT;
        ASSERT_TRUE(proxy.getChangeStatus(Sn(5), status));
        EXPECT_EQ(QUEUED, status);
        ASSERT_TRUE(proxy.getChangeStatus(Sn(6), status));
        EXPECT_EQ(QUEUED, status);

        SequenceNumber_t first;
        SequenceNumber_t last;
        bool final = false;
        ASSERT_EQ(c.announces, proxy.heartbeatRange(first, last, final));
        if (c.announces) {
            EXPECT_EQ(Sn(c.first), first);
            EXPECT_EQ(Sn(c.last), last);
            EXPECT_EQ(c.final, final);
        }
        // The send that resumes them marks them as gone.
        proxy.setChangeUnacknowledged(Sn(5));
        proxy.setChangeUnacknowledged(Sn(6));
        ASSERT_TRUE(proxy.heartbeatRange(first, last, final));
        EXPECT_EQ(Sn(std::min<uint32_t>(c.ackBase, 5)), first);
        EXPECT_EQ(Sn(6), last);
    }
}

TEST_F(ReaderProxyTest, AbsentNumbersAreLeftAlone)
{
    MatchWithHistory(1, 2);
    m_Proxy.removeChange(Sn(5));
    EXPECT_FALSE(m_Proxy.setChangeUnderway(Sn(5)));
    EXPECT_FALSE(m_Proxy.isAcked(Sn(5)));
    EXPECT_EQ((std::map<uint32_t, int>{{1, UNSENT}, {2, UNSENT}, {3, -1}, {4, -1}, {5, -1}}), Statuses(1, 5));
    EXPECT_EQ(2u, m_Proxy.getChangeCount());
    m_Proxy.removeChange(Sn(1));
    EXPECT_EQ(1u, m_Proxy.getChangeCount());
    EXPECT_EQ(Sn(2), m_Proxy.getUnacknowledgedMinSeq());
}

// Whatever waits for the reader again after a newer acknowledgement (a late
// ACKNACK's request, a repair, a change written anew) is the lowest
// unacknowledged number until an acknowledgement passes it once more.
TEST_F(ReaderProxyTest, WhatWaitsAgainBelowTheLastAcknowledgementCountsAsUnacknowledged)
{
    MatchWithHistory(1, 10);
    m_Proxy.acked_changes_set(Sn(8));
    EXPECT_EQ(Sn(8), m_Proxy.getUnacknowledgedMinSeq());
    struct Step {
        const char* name;
        std::function<void()> act;
        SequenceNumber_t unackedMin;
    };
    const Step steps[] = {
        {"a late ACKNACK asks for 4", [&] { m_Proxy.requested_changes_set(Set(3, 2, {1})); }, Sn(4)},
        {"a newer one acknowledges it again", [&] { m_Proxy.acked_changes_set(Sn(9)); }, Sn(9)},
        {"everything acknowledged", [&] { m_Proxy.acked_changes_set(Sn(11)); }, SEQUENCENUMBER_UNKNOWN},
        {"a late repair of 2, acknowledged already, is ignored", [&] { m_Proxy.setChangeUnderway(Sn(2)); },
         SEQUENCENUMBER_UNKNOWN},
        {"a late ACKNACK asks for 2", [&] { m_Proxy.requested_changes_set(Set(2, 1, {0})); }, Sn(2)},
        {"a repair of 2", [&] { m_Proxy.setChangeUnderway(Sn(2)); }, Sn(2)},
        {"acknowledged behind the base already", [&] { m_Proxy.acked_changes_set(Sn(5)); }, SEQUENCENUMBER_UNKNOWN},
        {"3 written anew", [&] { m_Proxy.setChangeUnacknowledged(Sn(3)); }, Sn(3)},
        {"3 leaves", [&] { m_Proxy.removeChange(Sn(3)); }, SEQUENCENUMBER_UNKNOWN},
        {"11 comes", [&] { m_Proxy.setChangeUnacknowledged(Sn(11)); }, Sn(11)},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        EXPECT_EQ(step.unackedMin, m_Proxy.getUnacknowledgedMinSeq());
    }
    EXPECT_TRUE(m_Proxy.isAcked(Sn(4)));
    EXPECT_FALSE(m_Proxy.isAcked(Sn(11)));
}

// numBits comes from the network; the set holds 256 bits whatever it says.
TEST_F(ReaderProxyTest, OversizedBitCountReadsOnlyTheBitmap)
{
    for (uint32_t sn = 1; sn <= 300; ++sn) {
        m_Proxy.setChangeUnacknowledged(Sn(sn));
    }
    SequenceNumberSet set;
    set.bitmapBase = Sn(1);
    set.numBits = 0xFFFFFFFFu;
    for (uint32_t& word : set.bitmap) {
        word = 0xFFFFFFFFu;
    }
    m_Proxy.requested_changes_set(set);
    const auto requested = m_Proxy.requested_changes();
    ASSERT_EQ(256u, requested.size());
    EXPECT_EQ(Sn(256), requested.back().sequenceNumber);
}

TEST_F(ReaderProxyTest, RequestedNumbersCarryIntoTheHighWord)
{
    const SequenceNumber_t carried(1, 0);
    m_Proxy.setChangeUnacknowledged(carried);
    SequenceNumberSet set;
    set.bitmapBase = SequenceNumber_t(0, 0xFFFFFFFFu);
    set.numBits = 2;
    set.bitmap[0] = 0x40000000u;
    m_Proxy.requested_changes_set(set);
    ChangeForReaderStatusKind status = UNSENT;
    ASSERT_TRUE(m_Proxy.getChangeStatus(carried, status));
    EXPECT_EQ(REQUESTED, status);
}

} // namespace
} // namespace corvane

namespace corvane {
namespace {

// What passes between the writer and the reader, at a millisecond of the
// request clock: a heartbeat that asks for an answer (or a final one), an
// ACKNACK (acknowledging up to base), or a look at the follow-up delay.
struct LinkEvent {
    enum Kind { Heartbeat, FinalHeartbeat, AckNack, FollowUp } kind;
    uint64_t atMs;
    uint32_t base = 1;          // AckNack
    int64_t followUpMs = 0;     // FollowUp: the delay, -1 for none
};

// The round trip is measured from a heartbeat that asks for an answer to the
// first ACKNACK after it, from the first heartbeat since the last ACKNACK
// (a later one is not what the reader answered) unless that one is overdue
// (lost: the next one starts the measurement; a quarter of a second at
// least, so that heartbeats a millisecond apart never cut one short); it moves an eighth of the way
// to each measurement, and never goes below the LAN's floor. Heartbeats
// follow two round trips after the last while the reader answers, and once
// it is silent as long after as it has been silent, until that reaches the
// periodic heartbeat's period.
TEST_F(ReaderProxyTest, RoundTripAndFollowUpsFollowTheReadersAnswers)
{
    using E = LinkEvent;
    const uint64_t period = 500;
    struct Case {
        const char* name;
        std::vector<LinkEvent> events;
        uint64_t roundTripMs;
    };
    const Case cases[] = {
        {"nothing measured: the floor", {}, ReaderProxy::ROUND_TRIP_FLOOR_MS},
        {"a loopback answer: the floor", {{E::Heartbeat, 0}, {E::AckNack, 0, 2}}, ReaderProxy::ROUND_TRIP_FLOOR_MS},
        {"a final heartbeat measures nothing", {{E::FinalHeartbeat, 0}, {E::AckNack, 50, 2}},
         ReaderProxy::ROUND_TRIP_FLOOR_MS},
        {"from the first heartbeat unanswered", {{E::Heartbeat, 0}, {E::Heartbeat, 10}, {E::AckNack, 50, 2}}, 50},
        {"a lost heartbeat is not counted in",
         {{E::Heartbeat, 0}, {E::AckNack, 50, 2}, {E::Heartbeat, 100}, {E::Heartbeat, 400}, {E::AckNack, 450, 3}},
         50},
        {"an eighth of the way to each measurement",
         {{E::Heartbeat, 0}, {E::AckNack, 50, 2}, {E::Heartbeat, 100}, {E::AckNack, 230, 3}}, 60},
        {"follow-ups two round trips apart while the reader answers, then doubling",
         {{E::Heartbeat, 0},
          {E::AckNack, 50, 2},
          {E::Heartbeat, 60},
          {E::FollowUp, 60, 1, 100},
          {E::Heartbeat, 160},
          {E::FollowUp, 160, 1, 100},
          {E::Heartbeat, 260},
          {E::FollowUp, 260, 1, 200},
          {E::Heartbeat, 460},
          {E::FollowUp, 460, 1, 400},
          {E::Heartbeat, 860},
          {E::FollowUp, 860, 1, -1},
          {E::AckNack, 910, 3},
          {E::Heartbeat, 920},
          {E::FollowUp, 920, 1, 100}},
         50},
        {"an answer that neither acknowledges more nor asks leaves the reader silent",
         {{E::Heartbeat, 0}, {E::AckNack, 50, 2}, {E::Heartbeat, 60}, {E::AckNack, 110, 2}, {E::Heartbeat, 260},
          {E::FollowUp, 260, 1, 200}},
         50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReaderProxy proxy(Guid(7, 1, 0x04), {Udp(10, 0, 0, 7, 7411)}, {}, true);
        for (const LinkEvent& event : c.events) {
            SCOPED_TRACE(event.atMs);
            const Time_t at = MillisecondsToTime(event.atMs);
            switch (event.kind) {
            case E::Heartbeat:
            case E::FinalHeartbeat:
                proxy.heartbeatSent(at, event.kind == E::FinalHeartbeat, true);
                break;
            case E::AckNack:
                proxy.ackNackReceived(Sn(event.base), false, false, at);
                break;
            case E::FollowUp: {
                Time_t delay{0, 0};
                const bool due = proxy.followUpDelay(at, MillisecondsToTime(period), delay);
                EXPECT_EQ(event.followUpMs, due ? static_cast<int64_t>(delay.sec) * 1000 + delay.nanosec / 1000000
                                                : -1);
                break;
            }
            }
        }
        const Time_t roundTrip = proxy.roundTrip();
        EXPECT_EQ(c.roundTripMs, static_cast<uint64_t>(roundTrip.sec) * 1000 + roundTrip.nanosec / 1000000);
    }
}

} // namespace
} // namespace corvane
