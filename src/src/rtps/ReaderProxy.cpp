#include "rtps/ReaderProxy.h"

#include <algorithm>

#include "log/DDSLogType.h"
#include "log/LogFormat.h"
#include "rtps/DataFragment.h"
#include "rtps/HistoryCache.h"
#include "rtps/NumberSetBits.h"

namespace corvane {

ReaderProxy::ReaderProxy(const GUID_t& remoteReaderGuid, const std::list<Locator_t>& unicastLocatorList,
                         const std::list<Locator_t>& multicastLocatorList, bool reliable)
    : remoteReaderGuid(remoteReaderGuid),
      unicastLocatorList(unicastLocatorList),
      multicastLocatorList(multicastLocatorList),
      reliable(reliable)
{
}

int32_t ReaderProxy::setTopicInfo(int32_t logId, const std::string& topicName)
{
    this->logId = logId;
    this->topicName = topicName;
    return 0;
}

int32_t ReaderProxy::initChangesFromHistory(HistoryCache* history)
{
    if (history == nullptr) {
        return 0;
    }
    // The range of numbers, not the count of changes present: a change
    // checked out for a send right now is still the writer's, and a reader
    // that never heard of it would never acknowledge it.
    SequenceNumber_t sn = history->GetSeqNumMin();
    if (sn == SEQUENCENUMBER_UNKNOWN) {
        return 0;
    }
    std::lock_guard<AdaptiveMutex> guard(m_Mutex);
    // The maximum is read on every step: the writer may add meanwhile.
    while (sn <= history->GetSeqNumMax()) {
        if (m_ChangesForReader.emplace(sn, ChangeForReader{UNSENT, sn}).second) {
            NotAcknowledged(sn);
        }
        ++sn;
    }
    return 0;
}

void ReaderProxy::setStatus(const SequenceNumber_t& sn, ChangeForReaderStatusKind status)
{
    ChangeForReader& entry = m_SpareNodes.Emplace(m_ChangesForReader, sn, ChangeForReader{status, sn}).first->second;
    entry.status = status;
    entry.sequenceNumber = sn;
    if (status != ACKNOWLEDGED) {
        NotAcknowledged(sn);
    }
}

void ReaderProxy::NotAcknowledged(const SequenceNumber_t& sn)
{
    if (sn < m_AckedBelow) {
        m_AckedBelow = sn;
    }
}

int32_t ReaderProxy::setChangeUnacknowledged(const SequenceNumber_t& sn)
{
    std::lock_guard<AdaptiveMutex> guard(m_Mutex);
    setStatus(sn, UNACKNOWLEDGED);
    return 0;
}

void ReaderProxy::setChangeQueued(const SequenceNumber_t& sn)
{
    std::lock_guard<AdaptiveMutex> guard(m_Mutex);
    auto it = m_ChangesForReader.find(sn);
    if (it != m_ChangesForReader.end() && it->second.status == UNACKNOWLEDGED) {
        it->second.status = QUEUED;
    }
}

bool ReaderProxy::setChangeUnderway(const SequenceNumber_t& sn)
{
    std::lock_guard<AdaptiveMutex> guard(m_Mutex);
    auto it = m_ChangesForReader.find(sn);
    // A NACK_FRAG that arrives after the reader acknowledged the change is
    // stale: turning it back would make the writer wait for it again.
    if (it == m_ChangesForReader.end() || it->second.status == ACKNOWLEDGED || it->second.status == QUEUED) {
        return false;
    }
    it->second.status = UNDERWAY;
    NotAcknowledged(sn);
    // A request for fragments: the reader is not silent (followUpDelay).
    m_Silent = false;
    m_RepairRounds[sn] = m_HeartbeatRounds;
    return true;
}

namespace {

int64_t TimeToUs(const Time_t& time)
{
    return static_cast<int64_t>(time.sec) * 1000000 + time.nanosec / 1000u;
}

Time_t UsToTime(uint64_t us)
{
    return Time_t{static_cast<int32_t>(us / 1000000), static_cast<uint32_t>(us % 1000000) * 1000u};
}

} // namespace

void ReaderProxy::heartbeatSent(const Time_t& now, bool final, bool announcesChanges)
{
    std::lock_guard<AdaptiveMutex> guard(m_Mutex);
    ++m_HeartbeatRounds;
    m_AnswerOwed = false;
    // A measurement waits for the answer to the first heartbeat that asked
    // since the last ACKNACK, unless that one is overdue (the heartbeat or
    // its answer was lost): then from this one, or a lost heartbeat would
    // count the time until a later one went into the round trip.
    const uint64_t overdueUs = std::max<uint64_t>(RoundTripUsLocked() * OVERDUE_ROUND_TRIPS, OVERDUE_FLOOR_MS * 1000);
    if (!final && (!m_RoundTripPending ||
                   TimeToUs(now) - TimeToUs(m_RoundTripFrom) > static_cast<int64_t>(overdueUs))) {
        m_RoundTripPending = true;
        m_RoundTripFrom = now;
    }
    if (announcesChanges && !m_Silent) {
        m_Silent = true;
        m_SilentSince = now;
    }
}

int32_t ReaderProxy::acked_changes_set(const SequenceNumber_t& base)
{
    std::lock_guard<AdaptiveMutex> guard(m_Mutex);
    if (m_AckedBelow < base) {
        for (auto it = m_ChangesForReader.lower_bound(m_AckedBelow); it != m_ChangesForReader.end() && it->first < base;
             ++it) {
            it->second.status = ACKNOWLEDGED;
        }
        m_AckedBelow = base;
    }
    if (base < m_HighestAckBase) {
        for (auto it = m_ChangesForReader.lower_bound(base);
             it != m_ChangesForReader.end() && it->first < m_HighestAckBase; ++it) {
            if (it->second.status == ACKNOWLEDGED) {
                it->second.status = UNACKNOWLEDGED;
                NotAcknowledged(it->first);
            }
        }
    }
    m_RepairRounds.erase(m_RepairRounds.begin(), m_RepairRounds.lower_bound(base));
    m_FragmentResends.erase(m_FragmentResends.begin(), m_FragmentResends.lower_bound(base));
    return 0;
}

bool ReaderProxy::ackNackReceived(const SequenceNumber_t& base, bool final, bool asks, const Time_t& now)
{
    std::lock_guard<AdaptiveMutex> guard(m_Mutex);
    const bool wantsHeartbeat = !final;
    const bool progress = m_HighestAckBase < base;
    if (progress) {
        m_HighestAckBase = base;
    }
    if (progress || asks) {
        m_Silent = false;
    }
    if (m_RoundTripPending) {
        m_RoundTripPending = false;
        const int64_t sample = TimeToUs(now) - TimeToUs(m_RoundTripFrom);
        // A clock that went back, or a measurement longer than any round
        // trip worth following (the heartbeats it started from were lost),
        // is not taken.
        if (sample >= 0 && static_cast<uint64_t>(sample) <= LONGEST_ROUND_TRIP_MS * 1000) {
            const uint64_t measured = static_cast<uint64_t>(sample);
            m_RoundTripUs = m_RoundTripUs == 0 ? std::max<uint64_t>(measured, 1)
                                               : (m_RoundTripUs * 7 + measured) / 8;
        }
    }
    m_AnswerOwed = m_AnswerOwed || wantsHeartbeat;
    return wantsHeartbeat;
}

Time_t ReaderProxy::roundTrip()
{
    std::lock_guard<AdaptiveMutex> guard(m_Mutex);
    return UsToTime(RoundTripUsLocked());
}

uint64_t ReaderProxy::RoundTripUsLocked() const
{
    return std::max<uint64_t>(m_RoundTripUs, ROUND_TRIP_FLOOR_MS * 1000);
}

void ReaderProxy::setFollowUpDue(bool set, const Time_t& due)
{
    std::lock_guard<AdaptiveMutex> guard(m_Mutex);
    m_FollowUpSet = set;
    m_FollowUpDue = due;
}

bool ReaderProxy::followUpDue(Time_t& due)
{
    std::lock_guard<AdaptiveMutex> guard(m_Mutex);
    due = m_FollowUpDue;
    return m_FollowUpSet;
}

bool ReaderProxy::answerAwaited(const Time_t& now)
{
    std::lock_guard<AdaptiveMutex> guard(m_Mutex);
    return m_RoundTripPending && TimeToUs(now) - TimeToUs(m_RoundTripFrom) < static_cast<int64_t>(RoundTripUsLocked());
}

bool ReaderProxy::followUpDelay(const Time_t& now, const Time_t& period, Time_t& delay)
{
    std::lock_guard<AdaptiveMutex> guard(m_Mutex);
    const uint64_t shortest = RoundTripUsLocked() * FOLLOW_UP_ROUND_TRIPS;
    const int64_t silent = m_Silent ? TimeToUs(now) - TimeToUs(m_SilentSince) : 0;
    const uint64_t wait = std::max<uint64_t>(shortest, silent > 0 ? static_cast<uint64_t>(silent) : 0);
    if (wait >= static_cast<uint64_t>(TimeToUs(period))) {
        return false;
    }
    delay = UsToTime(wait);
    return true;
}

bool ReaderProxy::heartbeatRange(SequenceNumber_t& first, SequenceNumber_t& last, bool& final)
{
    std::lock_guard<AdaptiveMutex> guard(m_Mutex);
    const SequenceNumber_t unacknowledged = UnacknowledgedMinLocked();
    const SequenceNumber_t gone = HighestGoneLocked();
    if (unacknowledged != SEQUENCENUMBER_UNKNOWN && gone != SEQUENCENUMBER_UNKNOWN && unacknowledged <= gone) {
        first = unacknowledged;
        last = gone;
        final = false;
        return true;
    }
    if (!m_AnswerOwed) {
        return false;
    }
    // Everything that went is acknowledged, and what the proxy no longer
    // holds left once every reader had acknowledged it. What is QUEUED is
    // yet to come: the range starts at it.
    first = SequenceNumber_t(0, 1);
    if (unacknowledged != SEQUENCENUMBER_UNKNOWN) {
        first = unacknowledged;
    } else if (!m_ChangesForReader.empty()) {
        first = m_ChangesForReader.rbegin()->first + 1u;
    }
    if (first < m_HighestAckBase) {
        first = m_HighestAckBase;
    }
    if (m_ChangesForReader.empty() && first < m_StartsAt) {
        first = m_StartsAt;
    }
    last = first - 1u;
    final = true;
    return true;
}

SequenceNumber_t ReaderProxy::HighestGoneLocked() const
{
    // Sends go in order, so what is QUEUED is at the top of the map.
    for (auto it = m_ChangesForReader.rbegin(); it != m_ChangesForReader.rend(); ++it) {
        if (it->second.status != QUEUED) {
            return it->first;
        }
    }
    return SEQUENCENUMBER_UNKNOWN;
}

void ReaderProxy::announceStart(const SequenceNumber_t& next)
{
    std::lock_guard<AdaptiveMutex> guard(m_Mutex);
    m_StartsAt = next;
    m_AnswerOwed = true;
    m_StartPending.store(true, std::memory_order_release);
}

bool ReaderProxy::startUnconfirmed(SequenceNumber_t& start)
{
    if (!m_StartPending.load(std::memory_order_acquire)) {
        return false;
    }
    std::lock_guard<AdaptiveMutex> guard(m_Mutex);
    if (m_StartsAt == SEQUENCENUMBER_ZERO) {
        return false;
    }
    if (m_StartsAt < m_HighestAckBase) {
        m_StartsAt = SEQUENCENUMBER_ZERO;
        m_StartPending.store(false, std::memory_order_release);
        return false;
    }
    start = m_StartsAt;
    return true;
}

int32_t ReaderProxy::requested_changes_set(const SequenceNumberSet& set, bool* namesAbsent)
{
    const uint32_t bits = NumberSetBitsToRead(set.numBits);
    std::lock_guard<AdaptiveMutex> guard(m_Mutex);
    for (uint32_t i = 0; i < bits; ++i) {
        const SequenceNumber_t sn = set.bitmapBase + i;
        auto it = m_ChangesForReader.find(sn);
        if (it == m_ChangesForReader.end()) {
            if (namesAbsent != nullptr && IsNumberSetBitOn(set.bitmap, i)) {
                *namesAbsent = true;
            }
            continue;
        }
        ChangeForReader& entry = it->second;
        if (!IsNumberSetBitOn(set.bitmap, i)) {
            // Inside the range and not asked for: the reader has it, so it
            // is not to be resent again; only the base acknowledges it.
            if (entry.status == REQUESTED) {
                entry.status = UNACKNOWLEDGED;
                NotAcknowledged(sn);
            }
            continue;
        }
        if (entry.status == QUEUED) {
            // It has not gone yet, and goes once, in order, anyway.
            continue;
        }
        if (entry.status == UNDERWAY && !RepairAbandoned(sn)) {
            // Left to the repair; a heartbeat counts the rounds that tell
            // whether the reader gave it up.
            if (namesAbsent != nullptr) {
                *namesAbsent = true;
            }
            continue;
        }
        entry.status = REQUESTED;
        entry.sequenceNumber = sn;
        NotAcknowledged(sn);
    }
    return 0;
}

std::list<ChangeForReader> ReaderProxy::requested_changes()
{
    std::list<ChangeForReader> requested;
    std::lock_guard<AdaptiveMutex> guard(m_Mutex);
    for (const auto& entry : m_ChangesForReader) {
        if (entry.second.status == REQUESTED) {
            requested.push_back(entry.second);
        }
    }
    return requested;
}

void ReaderProxy::requestAnswered(const SequenceNumber_t& sn)
{
    std::lock_guard<AdaptiveMutex> guard(m_Mutex);
    auto it = m_ChangesForReader.find(sn);
    if (it != m_ChangesForReader.end() && it->second.status == REQUESTED) {
        it->second.status = UNACKNOWLEDGED;
    }
}

bool ReaderProxy::isAcked(const SequenceNumber_t& sn)
{
    std::lock_guard<AdaptiveMutex> guard(m_Mutex);
    auto it = m_ChangesForReader.find(sn);
    return it != m_ChangesForReader.end() && it->second.status == ACKNOWLEDGED;
}

SequenceNumber_t ReaderProxy::acknowledgedThrough(const SequenceNumber_t& from, const SequenceNumber_t& to)
{
    std::lock_guard<AdaptiveMutex> guard(m_Mutex);
    SequenceNumber_t last = SEQUENCENUMBER_UNKNOWN;
    auto it = m_ChangesForReader.find(from);
    for (; it != m_ChangesForReader.end() && !(to < it->first) && it->second.status == ACKNOWLEDGED; ++it) {
        last = it->first;
    }
    return last;
}

SequenceNumber_t ReaderProxy::getUnacknowledgedMinSeq()
{
    std::lock_guard<AdaptiveMutex> guard(m_Mutex);
    return UnacknowledgedMinLocked();
}

SequenceNumber_t ReaderProxy::UnacknowledgedMinLocked()
{
    for (auto it = m_ChangesForReader.lower_bound(m_AckedBelow); it != m_ChangesForReader.end(); ++it) {
        if (it->second.status != ACKNOWLEDGED) {
            // Everything below is acknowledged: the next look starts here.
            m_AckedBelow = it->first;
            return it->first;
        }
    }
    if (!m_ChangesForReader.empty() && m_AckedBelow <= m_ChangesForReader.rbegin()->first) {
        m_AckedBelow = m_ChangesForReader.rbegin()->first;
        ++m_AckedBelow;
    }
    return SEQUENCENUMBER_UNKNOWN;
}

SequenceNumber_t ReaderProxy::getMaxSeq()
{
    {
        std::lock_guard<AdaptiveMutex> guard(m_Mutex);
        if (!m_ChangesForReader.empty()) {
            return m_ChangesForReader.rbegin()->first;
        }
    }
    LogF(logId, DDSLogType::Info, GUID_UNKNOWN, "[ReaderProxy::getMaxSeq] m_ChangesForReader.size()== 0 and TopicName = %s",
         topicName.c_str());
    return SEQUENCENUMBER_UNKNOWN;
}

int32_t ReaderProxy::removeChange(const SequenceNumber_t& sn)
{
    std::lock_guard<AdaptiveMutex> guard(m_Mutex);
    m_SpareNodes.Erase(m_ChangesForReader, sn);
    m_RepairRounds.erase(sn);
    m_FragmentResends.erase(sn);
    return 0;
}

void ReaderProxy::removeChangesThrough(const SequenceNumber_t& last)
{
    std::lock_guard<AdaptiveMutex> guard(m_Mutex);
    m_SpareNodes.Erase(m_ChangesForReader, m_ChangesForReader.begin(), m_ChangesForReader.upper_bound(last));
    m_RepairRounds.erase(m_RepairRounds.begin(), m_RepairRounds.upper_bound(last));
    m_FragmentResends.erase(m_FragmentResends.begin(), m_FragmentResends.upper_bound(last));
}

bool ReaderProxy::claimFragmentResend(const SequenceNumber_t& sn, uint32_t fragment, uint32_t fragmentCount,
                                      const Time_t& now, const Time_t& spacing)
{
    if (fragment == 0 || fragment > fragmentCount) {
        return false;
    }
    std::lock_guard<AdaptiveMutex> guard(m_Mutex);
    // Only for a change the reader still has to acknowledge: what a reader
    // asks for must not grow the map for numbers that have left.
    if (m_ChangesForReader.count(sn) == 0) {
        return true;
    }
    std::vector<FragmentResend>& resends = m_FragmentResends[sn];
    if (resends.size() != fragmentCount) {
        resends.assign(fragmentCount, FragmentResend{});
    }
    FragmentResend& last = resends[fragment - 1];
    if (last.sent && now < last.at + spacing) {
        return false;
    }
    last.sent = true;
    last.at = now;
    return true;
}

void ReaderProxy::unclaimFragmentResend(const SequenceNumber_t& sn, uint32_t fragment)
{
    std::lock_guard<AdaptiveMutex> guard(m_Mutex);
    auto it = m_FragmentResends.find(sn);
    if (it != m_FragmentResends.end() && fragment >= 1 && fragment <= it->second.size()) {
        it->second[fragment - 1].sent = false;
    }
}

bool ReaderProxy::RepairAbandoned(const SequenceNumber_t& sn)
{
    // The NACK_FRAG of the round before may still be on its way behind this
    // ACKNACK, so a whole round must have passed without one.
    auto it = m_RepairRounds.find(sn);
    if (it != m_RepairRounds.end() && it->second + 1 >= m_HeartbeatRounds) {
        return false;
    }
    m_RepairRounds.erase(sn);
    return true;
}

bool ReaderProxy::getChangeStatus(const SequenceNumber_t& sn, ChangeForReaderStatusKind& status)
{
    std::lock_guard<AdaptiveMutex> guard(m_Mutex);
    auto it = m_ChangesForReader.find(sn);
    if (it == m_ChangesForReader.end()) {
        return false;
    }
    status = it->second.status;
    return true;
}

size_t ReaderProxy::getChangeCount()
{
    std::lock_guard<AdaptiveMutex> guard(m_Mutex);
    return m_ChangesForReader.size();
}

} // namespace corvane
