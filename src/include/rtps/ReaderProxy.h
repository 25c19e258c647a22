#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/CacheChange.h"
#include "core/RTPSTypes.h"
#include "core/SpareMapNodes.h"
#include "platform/AdaptiveMutex.h"

namespace corvane {

class HistoryCache;

// What a reliable writer knows of one matched remote reader: where to send
// to it and the state of every change of the writer's history towards it.
//
// Shared by std::shared_ptr: the writer's map holds one reference, and a
// request that runs after discovery removed the reader still holds a valid
// proxy (requests keep the reader's GUID and look the proxy up when they run).
//
// The GUID, the locator lists and the reliable flag never change; the log
// information is set once, before the proxy is handed to a writer. The mutex
// guards the change map only. In the engine's lock order it comes after the
// writer's matched-reader mutex and before a history cache's mutex.
class ReaderProxy {
public:
    ReaderProxy(const GUID_t& remoteReaderGuid, const std::list<Locator_t>& unicastLocatorList,
                const std::list<Locator_t>& multicastLocatorList, bool reliable);

    ReaderProxy(const ReaderProxy&) = delete;
    ReaderProxy& operator=(const ReaderProxy&) = delete;

    int32_t setTopicInfo(int32_t logId, const std::string& topicName);

    GUID_t getGuid() const { return remoteReaderGuid; }
    std::list<Locator_t> getUnicastLocatorList() const { return unicastLocatorList; }
    // The same without a copy, valid while the proxy lives.
    const std::list<Locator_t>& unicastLocators() const { return unicastLocatorList; }
    std::list<Locator_t> getMulticastLocatorList() const { return multicastLocatorList; }
    // Only reliable readers acknowledge, so only they get HEARTBEATs.
    bool isReliable() const { return reliable; }

    // Every number from the history's lowest to its highest becomes UNSENT,
    // existing entries left as they are. Returns 0.
    int32_t initChangesFromHistory(HistoryCache* history);
    // Creates the entry when absent. Returns 0.
    int32_t setChangeUnacknowledged(const SequenceNumber_t& sn);
    // Only an existing entry that is UNACKNOWLEDGED: its send was held back
    // before it reached the reader (QUEUED) until the send that resumes it
    // marks it again (setChangeUnacknowledged).
    void setChangeQueued(const SequenceNumber_t& sn);
    // Only an existing entry; the change is under fragment repair from the
    // current heartbeat round on. False when sn has no entry (it left, or
    // was never written), the reader acknowledged it already, or it is
    // QUEUED (the rest of it goes anyway).
    bool setChangeUnderway(const SequenceNumber_t& sn);
    // A HEARTBEAT went to the reader at now: a new heartbeat round begins,
    // and an answer owed (see ackNackReceived) is given. final: its F flag
    // (the reader need not answer); announcesChanges: it names changes the
    // reader has not acknowledged. A heartbeat that asks for an answer starts
    // a round-trip measurement unless one is under way.
    void heartbeatSent(const Time_t& now, bool final, bool announcesChanges);
    // Every entry below base becomes ACKNOWLEDGED. An ACKNOWLEDGED entry at or
    // above base becomes UNACKNOWLEDGED again: the reader no longer has it
    // (it forgot the writer and found it again). Returns 0.
    int32_t acked_changes_set(const SequenceNumber_t& base);
    // Notes an ACKNACK with that base; final is its F flag. True when the
    // reader is owed a HEARTBEAT in answer: it cleared the flag, each time it
    // does (a reader that matched the writer asks what there is, one that
    // lost an answer asks again). A reader sets the flag when it asks for
    // nothing, so answering every other one never bounces.
    // asks: the ACKNACK names changes to send again. At now: the first
    // ACKNACK after a heartbeat that asked for an answer measures the round
    // trip (see roundTrip).
    bool ackNackReceived(const SequenceNumber_t& base, bool final, bool asks, const Time_t& now);

    // The round trip to the reader: from a HEARTBEAT that asks for an answer
    // to the first ACKNACK after it (the reader's response delay included,
    // as it is part of every repair), an estimate that moves an eighth of
    // the way to each measurement; never below ROUND_TRIP_FLOOR_MS (the
    // spacing a LAN or loopback works with) and never above
    // LONGEST_ROUND_TRIP_MS. The floor until the first measurement.
    Time_t roundTrip();
    static constexpr uint64_t ROUND_TRIP_FLOOR_MS = 2;
    static constexpr uint64_t LONGEST_ROUND_TRIP_MS = 1000;
    // After a heartbeat that announced changes the reader has not
    // acknowledged, when the next one is to go if nothing else sends one:
    // FOLLOW_UP_ROUND_TRIPS round trips after it while the reader answers;
    // once it stays silent, as long after as it has been silent (the wait
    // doubles), and none once that reaches `period` (the periodic heartbeat
    // takes over). False: none. A reader is silent from the first heartbeat
    // after its last ACKNACK that acknowledged more or asked for something;
    // one that answers without either (a reader whose cache is full) gets
    // the doubling waits too. A NACK_FRAG asks (setChangeUnderway).
    bool followUpDelay(const Time_t& now, const Time_t& period, Time_t& delay);
    // When the reader's next follow-up heartbeat is due (noted by the writer
    // after each heartbeat, cleared with none); a heartbeat that goes sooner
    // puts it later. followUpDue: false when none is set; else `due` holds
    // when.
    void setFollowUpDue(bool set, const Time_t& due);
    bool followUpDue(Time_t& due);
    // Whether a heartbeat that asked for an answer went less than a round
    // trip before now and no ACKNACK came since.
    bool answerAwaited(const Time_t& now);
    static constexpr uint64_t FOLLOW_UP_ROUND_TRIPS = 2;
    // A heartbeat still unanswered this many round trips after it went, and
    // at least OVERDUE_FLOOR_MS, is taken as lost: a round-trip measurement
    // starts again from the next. The floor keeps a low estimate from
    // cutting every measurement short while heartbeats go a millisecond
    // apart (a steady writer's), which would only ever measure the gap.
    static constexpr uint64_t OVERDUE_ROUND_TRIPS = 2;
    static constexpr uint64_t OVERDUE_FLOOR_MS = 250;
    // What a HEARTBEAT to the reader announces, false when none is to go:
    // the lowest number not acknowledged to the highest one that went to it
    // (not QUEUED), or, when nothing that went awaits an acknowledgement and
    // an answer is owed, the empty range just above what the reader
    // acknowledged, final (no answer wanted). A reader that hears of a change
    // before it can arrive asks for it, and it would go twice.
    bool heartbeatRange(SequenceNumber_t& first, SequenceNumber_t& last, bool& final);
    // The reader was matched when the proxy got nothing from the history:
    // a HEARTBEAT is owed that tells it the writer's changes for it start
    // at next, before its first DATA. A reader that meets DATA before any
    // heartbeat cannot tell where the writer's stream starts for it, and
    // some take what comes first as the start and never ask for what was
    // lost before it.
    void announceStart(const SequenceNumber_t& next);
    // Where the writer's changes for the reader start, while the reader has
    // not yet acknowledged the first of them: until then a heartbeat naming
    // that start goes ahead of each DATA to it, so that a reader that lost
    // the first ones still learns the start before any heartbeat that
    // announces changes. False once it acknowledged that change, or when
    // the reader matched with changes to get from the history.
    bool startUnconfirmed(SequenceNumber_t& start);
    // Every existing entry named by the set becomes REQUESTED, except those
    // under fragment repair and those QUEUED (they go anyway); a REQUESTED
    // entry inside the set's range that the set does not name becomes
    // UNACKNOWLEDGED (the reader has it). An
    // entry under fragment repair becomes REQUESTED too once a whole
    // heartbeat round has passed without a NACK_FRAG for it: the reader has
    // lost its partial sample and is to get the change whole. At most the
    // 256 bits the set can hold are read, whatever its numBits says.
    // namesAbsent, when given, is set when the set asks for what will not
    // be resent: a number the proxy holds no entry for (it left, or was
    // never written), or a change left to its fragment repair. Returns 0.
    int32_t requested_changes_set(const SequenceNumberSet& set, bool* namesAbsent = nullptr);
    // The REQUESTED entries, ascending.
    std::list<ChangeForReader> requested_changes();
    // sn went to the reader again (or a moment ago): its request is
    // answered, and a REQUESTED entry becomes UNACKNOWLEDGED. Only a later
    // ACKNACK asks for it again.
    void requestAnswered(const SequenceNumber_t& sn);
    bool isAcked(const SequenceNumber_t& sn);
    // The end of the run of ACKNOWLEDGED entries that starts with the entry
    // at `from`, no further than `to`; SEQUENCENUMBER_UNKNOWN when there is
    // no acknowledged entry at `from`. One walk under one hold of the lock,
    // where isAcked takes it and looks up once per number.
    SequenceNumber_t acknowledgedThrough(const SequenceNumber_t& from, const SequenceNumber_t& to);
    // The lowest number not acknowledged; SEQUENCENUMBER_UNKNOWN when there
    // is none.
    SequenceNumber_t getUnacknowledgedMinSeq();
    // The highest number; SEQUENCENUMBER_UNKNOWN (with a record) when the
    // map is empty.
    SequenceNumber_t getMaxSeq();
    // An absent number is ignored. Returns 0.
    int32_t removeChange(const SequenceNumber_t& sn);
    // Erases every number up to last.
    void removeChangesThrough(const SequenceNumber_t& last);

    // Whether fragment `fragment` (1 to fragmentCount) of sn is to go to the
    // reader again now: not when it went again less than `spacing` before
    // now. A yes counts as sent at now. A reader that answers every
    // heartbeat asks again for what is still on its way to it (every
    // heartbeat sent before the repair reached it brings the same request);
    // without this rule each of those requests would send it once more,
    // into the same full receive buffer that lost it.
    bool claimFragmentResend(const SequenceNumber_t& sn, uint32_t fragment, uint32_t fragmentCount,
                             const Time_t& now, const Time_t& spacing);
    // A claimed resend that did not go after all (a full socket held it
    // back): the next one may go at once.
    void unclaimFragmentResend(const SequenceNumber_t& sn, uint32_t fragment);

    // The status of sn; false when the proxy holds no entry for it.
    bool getChangeStatus(const SequenceNumber_t& sn, ChangeForReaderStatusKind& status);
    // Number of entries.
    size_t getChangeCount();

private:
    void setStatus(const SequenceNumber_t& sn, ChangeForReaderStatusKind status);
    // An entry at sn now waits for the reader again (see m_AckedBelow).
    void NotAcknowledged(const SequenceNumber_t& sn);
    // roundTrip in microseconds, with the mutex held.
    uint64_t RoundTripUsLocked() const;
    // getUnacknowledgedMinSeq with the mutex held.
    SequenceNumber_t UnacknowledgedMinLocked();
    // The highest number that is not QUEUED; SEQUENCENUMBER_UNKNOWN when
    // there is none. With the mutex held.
    SequenceNumber_t HighestGoneLocked() const;
    // Whether the reader gave up the fragment repair of sn (see
    // requested_changes_set); forgets the repair when it did.
    bool RepairAbandoned(const SequenceNumber_t& sn);

    const GUID_t remoteReaderGuid;
    const std::list<Locator_t> unicastLocatorList;
    const std::list<Locator_t> multicastLocatorList;
    using ChangesMap = std::map<SequenceNumber_t, ChangeForReader>;
    // Nodes kept for the entries to come: a keep-all writer's smallest
    // window, which one acknowledgement may empty at once.
    static constexpr size_t SPARE_NODES = 512;

    ChangesMap m_ChangesForReader;
    SpareMapNodes<ChangesMap> m_SpareNodes{SPARE_NODES};
    // Every entry below this is ACKNOWLEDGED: acknowledgements and the look
    // for the lowest unacknowledged entry start here instead of walking what
    // the reader has had for long (a transient-local writer keeps it all).
    SequenceNumber_t m_AckedBelow = SEQUENCENUMBER_ZERO;
    // Heartbeats sent to the reader so far, and for each change under
    // fragment repair the count when its last NACK_FRAG came.
    uint32_t m_HeartbeatRounds = 0;
    std::map<SequenceNumber_t, uint32_t> m_RepairRounds;
    // The highest base of the reader's ACKNACKs (zero before the first), and
    // whether a HEARTBEAT is owed in answer to one.
    SequenceNumber_t m_HighestAckBase = SEQUENCENUMBER_ZERO;
    bool m_AnswerOwed = false;
    // The round trip (roundTrip), in microseconds, 0 before the first
    // measurement; when the heartbeat that a measurement under way started
    // from went.
    uint64_t m_RoundTripUs = 0;
    bool m_RoundTripPending = false;
    Time_t m_RoundTripFrom{0, 0};
    // Since when the reader is silent (followUpDelay), if it is.
    bool m_Silent = false;
    Time_t m_SilentSince{0, 0};
    bool m_FollowUpSet = false;
    Time_t m_FollowUpDue{0, 0};
    // Where the writer's changes for the reader start (announceStart), and
    // whether that is still to be confirmed, read without the mutex on every
    // write.
    SequenceNumber_t m_StartsAt = SEQUENCENUMBER_ZERO;
    std::atomic<bool> m_StartPending{false};
    // For each change with a fragment sent again, when each fragment last
    // went again (index fragment - 1).
    struct FragmentResend {
        bool sent = false;
        Time_t at{0, 0};
    };
    std::map<SequenceNumber_t, std::vector<FragmentResend>> m_FragmentResends;
    const bool reliable;
    AdaptiveMutex m_Mutex;
    int32_t logId = 0;
    std::string topicName;
};

} // namespace corvane
