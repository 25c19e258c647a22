#include "rtps/WriterProxy.h"
#include "platform/Console.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <iterator>
#include <vector>

#include "log/DDSLogType.h"
#include "log/LogFormat.h"
#include "rtps/NumberSetBits.h"
#include "rtps/PayloadPool.h"
#include "rtps/RequestClock.h"

namespace corvane {

namespace {

int LowWord(const SequenceNumber_t& sn)
{
    return static_cast<int>(sn.low);
}

// b - a for a <= b, without overflow whatever the values.
uint64_t Distance(const SequenceNumber_t& a, const SequenceNumber_t& b)
{
    return static_cast<uint64_t>(SequenceNumberToInt64(b)) - static_cast<uint64_t>(SequenceNumberToInt64(a));
}

uint64_t TimeToMilliseconds(const Time_t& time)
{
    return static_cast<uint64_t>(static_cast<uint32_t>(time.sec)) * 1000u + time.nanosec / 1000000u;
}

void SetBit(uint32_t (&bitmap)[8], uint32_t bit)
{
    bitmap[bit / 32] |= 0x80000000u >> (bit % 32);
}

// The fragments a reassembly still needs from the next missing one at or
// above `from` on, as one set of at most 256 bits (empty when none is missing
// there). Prints each fragment it names the first time it is named
// (Reassembly::markReported): a fragment asked for again and again must not
// flood the application's console.
FragmentNumberSet MissingFragmentSet(Reassembly& reassembly, const SequenceNumber_t& sn, uint32_t from)
{
    FragmentNumberSet set;
    const uint32_t base = reassembly.nextMissing(from);
    if (base == 0) {
        return set;
    }
    set.bitmapBase = base;
    for (uint32_t fragment = base; fragment != 0 && fragment - base < NUMBER_SET_MAX_BITS;
         fragment = reassembly.nextMissing(fragment + 1)) {
        if (reassembly.markReported(fragment)) {
            ConsolePrint("loss Frag Data %d Seq = %d\n", static_cast<int>(fragment), LowWord(sn));
        }
        SetBit(set.bitmap, fragment - base);
        set.numBits = fragment - base + 1;
    }
    return set;
}

} // namespace

WriterProxy::WriterProxy(const GUID_t& remoteWriterGuid, const std::list<Locator_t>& unicastLocatorList,
                         const std::list<Locator_t>& multicastLocatorList)
    : remoteWriterGuid(remoteWriterGuid),
      unicastLocatorList(unicastLocatorList),
      multicastLocatorList(multicastLocatorList)
{
}

WriterProxy::~WriterProxy()
{
    for (auto& entry : m_ChangesFromWriter) {
        delete entry.second.change;
    }
}

int32_t WriterProxy::setTopicInfo(int32_t logId, const std::string& topicName)
{
    this->logId = logId;
    this->topicName = topicName;
    return 0;
}

WriterProxy::ChangeMap::iterator WriterProxy::EraseEntry(ChangeMap::iterator entry)
{
    DropReassembly(entry->second);
    delete entry->second.change;
    return m_ChangesFromWriter.erase(entry);
}

void WriterProxy::DropReassembly(Entry& entry)
{
    if (entry.reassembly == nullptr) {
        return;
    }
    m_ReassemblyOctets -= entry.reassembly->octets();
    entry.reassembly.reset();
    entry.repairAsked = false;
}

bool WriterProxy::MakeReassemblyRoom(const SequenceNumber_t& sn, size_t needed, size_t bound)
{
    auto candidate = m_ChangesFromWriter.end();
    while (m_ReassemblyOctets + needed > bound) {
        // The reassembly farthest ahead goes first: delivery waits for the
        // lowest numbers, and forged ones are ahead of the writer.
        do {
            if (candidate == m_ChangesFromWriter.begin()) {
                return false;
            }
            --candidate;
            if (!(sn < candidate->first)) {
                return false;
            }
        } while (candidate->second.reassembly == nullptr);
        DropReassembly(candidate->second);
    }
    return true;
}

WriterProxy::FragmentResult WriterProxy::addFragment(const SequenceNumber_t& sn, const DataFragSubMessage& fragment,
                                                     const char* payload, uint32_t length, PayloadPool& pool,
                                                     size_t bound, const Time_t& now, char*& sample)
{
    sample = nullptr;
    Entry* entry = getChangeFromWriter(sn);
    if (entry == nullptr) {
        return FragmentResult::Refused;
    }
    if (entry->status == RECEIVED || entry->change != nullptr) {
        return FragmentResult::Taken;
    }
    if (entry->reassembly != nullptr && !entry->reassembly->hasLayout(fragment.sampleSize, fragment.fragmentSize)) {
        DropReassembly(*entry);
    }
    std::unique_ptr<Reassembly> started;
    Reassembly* reassembly = entry->reassembly.get();
    if (reassembly == nullptr) {
        started.reset(new (std::nothrow) Reassembly(fragment.sampleSize, fragment.fragmentSize));
        if (started == nullptr) {
            return FragmentResult::Refused;
        }
        reassembly = started.get();
    }
    const size_t before = started != nullptr ? 0 : reassembly->octets();
    const Reassembly::Placement plan =
        reassembly->plan(fragment.fragmentStartingNum, std::max<uint32_t>(fragment.fragmentsInSubmessage, 1), length);
    if (plan.newOctets == 0) {
        return FragmentResult::Taken;
    }
    const size_t needed = plan.octetsAfter > before ? plan.octetsAfter - before : 0;
    if (!MakeReassemblyRoom(sn, needed, bound) || !reassembly->place(plan, payload, pool)) {
        return FragmentResult::Refused;
    }
    if (started != nullptr) {
        entry->reassembly = std::move(started);
    }
    m_ReassemblyOctets = m_ReassemblyOctets - before + reassembly->octets();
    entry->lastFragmentAtHeartbeat = m_HeartbeatsTaken;
    entry->lastFragmentAt = now;
    if (plan.first < entry->repairFront) {
        NoteRepairArrived(*entry, now);
    }
    if (!reassembly->complete()) {
        return FragmentResult::Taken;
    }
    m_ReassemblyOctets -= reassembly->octets();
    sample = reassembly->takeSample();
    entry->reassembly.reset();
    entry->repairAsked = false;
    return FragmentResult::Completed;
}

bool WriterProxy::MakeRoomFor(const SequenceNumber_t& sn)
{
    if (m_ChangesFromWriter.size() < MAX_TRACKED_CHANGES) {
        return true;
    }
    auto highest = std::prev(m_ChangesFromWriter.end());
    if (!(sn < highest->first)) {
        return false;
    }
    EraseEntry(highest);
    return true;
}

WriterProxy::Entry* WriterProxy::getChangeFromWriter(const SequenceNumber_t& sn)
{
    auto it = m_ChangesFromWriter.find(sn);
    if (it != m_ChangesFromWriter.end()) {
        return &it->second;
    }
    if (!MakeRoomFor(sn)) {
        return nullptr;
    }
    return &m_ChangesFromWriter[sn];
}

const WriterProxy::Entry* WriterProxy::findChange(const SequenceNumber_t& sn) const
{
    auto it = m_ChangesFromWriter.find(sn);
    return it != m_ChangesFromWriter.end() ? &it->second : nullptr;
}

SequenceNumber_t WriterProxy::available_changes_max()
{
    for (;;) {
        auto next = m_ChangesFromWriter.find(maxAvailableNum + 1u);
        if (next == m_ChangesFromWriter.end() || next->second.status != RECEIVED) {
            return maxAvailableNum;
        }
        ++maxAvailableNum;
    }
}

_CACHE_CHANGE* WriterProxy::getAvailableChanges(const SequenceNumber_t& max)
{
    if (m_ChangesFromWriter.empty()) {
        LogF(logId, DDSLogType::Info, remoteWriterGuid,
             "[WriterProxy::getAvailableChanges] m_ChangesFromWriter.size = 0,TopicName =%s and maxAvailableNum = %d",
             topicName.c_str(), LowWord(max));
        return nullptr;
    }
    auto first = m_ChangesFromWriter.begin();
    if (max < first->first) {
        LogF(logId, DDSLogType::Info, remoteWriterGuid,
             "[WriterProxy::getAvailableChanges] m_ChangesFromWriter.begin(%d)> maxAvailableNum(%d) TopicName = %s",
             LowWord(first->first), LowWord(max), topicName.c_str());
        return nullptr;
    }
    _CACHE_CHANGE* change = first->second.change;
    first->second.change = nullptr;
    EraseEntry(first);
    return change;
}

int32_t WriterProxy::advanceAvailableMax()
{
    ++maxAvailableNum;
    auto it = m_ChangesFromWriter.find(maxAvailableNum);
    if (it == m_ChangesFromWriter.end()) {
        return 0;
    }
    EraseEntry(it);
    return 1;
}

int32_t WriterProxy::storeChange(_CACHE_CHANGE* change)
{
    if (change == nullptr) {
        return 1;
    }
    Entry* entry = getChangeFromWriter(change->sequenceNumber);
    if (entry == nullptr) {
        delete change;
        return 1;
    }
    if (entry->change != nullptr && entry->change != change) {
        delete change;
        return 1;
    }
    DropReassembly(*entry);
    entry->change = change;
    entry->status = RECEIVED;
    return 0;
}

bool WriterProxy::takeNextInOrder(const _CACHE_CHANGE& change)
{
    if (change.sequenceNumber != maxAvailableNum + 1u) {
        return false;
    }
    auto it = m_ChangesFromWriter.find(change.sequenceNumber);
    if (it != m_ChangesFromWriter.end()) {
        if (it->second.change == &change) {
            it->second.change = nullptr;
        }
        EraseEntry(it);
    }
    maxAvailableNum = change.sequenceNumber;
    return true;
}

int32_t WriterProxy::received_change_set(const SequenceNumber_t& sn)
{
    auto it = m_ChangesFromWriter.find(sn);
    if (it == m_ChangesFromWriter.end()) {
        LogF(logId, DDSLogType::Info, remoteWriterGuid,
             "[WriterProxy::received_change_set] m_ChangesFromWriter.count(SeqNum(%d)) = 0", LowWord(sn));
        return 1;
    }
    it->second.status = RECEIVED;
    return 0;
}

int32_t WriterProxy::checkCacheChange(const SequenceNumber_t& firstSN, const SequenceNumber_t& lastSN)
{
    const SequenceNumber_t next = maxAvailableNum + 1u;
    const SequenceNumber_t start = firstSN > next ? firstSN : next;
    if (lastSN < start) {
        return 0;
    }
    const uint64_t span = Distance(start, lastSN);
    const uint32_t count = span < MAX_HEARTBEAT_RANGE ? static_cast<uint32_t>(span) + 1 : MAX_HEARTBEAT_RANGE;
    for (uint32_t i = 0; i < count; ++i) {
        const SequenceNumber_t sn = start + i;
        if (m_ChangesFromWriter.count(sn) != 0) {
            continue;
        }
        if (!MakeRoomFor(sn)) {
            break;
        }
        m_ChangesFromWriter[sn].status = MISSING;
    }
    return 0;
}

int32_t WriterProxy::lost_changes_update(const SequenceNumber_t& firstSN)
{
    if (firstSN > maxAvailableNum) {
        maxAvailableNum = firstSN - 1u;
    }
    // A change that came whole is not lost because the writer has moved on:
    // it stays, below maxAvailableNum now, for getAvailableChanges to hand
    // over in order.
    for (auto it = m_ChangesFromWriter.begin(); it != m_ChangesFromWriter.end() && it->first < firstSN;) {
        it = it->second.status == RECEIVED ? std::next(it) : EraseEntry(it);
    }
    return 0;
}

void WriterProxy::forgetBeyond(const SequenceNumber_t& lastSN, const Time_t& now)
{
    const Time_t delay = MillisecondsToTime(ResponseDelayMs());
    const auto recent = [&](const Entry& entry) {
        return (entry.heard && now < entry.heardAt + delay) ||
               (entry.reassembly != nullptr && now < entry.lastFragmentAt + delay);
    };
    for (auto it = m_ChangesFromWriter.upper_bound(lastSN); it != m_ChangesFromWriter.end();) {
        const Entry& entry = it->second;
        const bool grew = entry.reassembly != nullptr && entry.lastFragmentAtHeartbeat == m_HeartbeatsTaken;
        it = entry.status == RECEIVED || grew || recent(entry) ? std::next(it) : EraseEntry(it);
    }
    ++m_HeartbeatsTaken;
}

int32_t WriterProxy::missing_changes_update(const SequenceNumber_t& lastSN)
{
    for (auto& entry : m_ChangesFromWriter) {
        if (lastSN < entry.first) {
            break;
        }
        if (entry.second.status == UNKNOWN) {
            entry.second.status = MISSING;
        }
    }
    return 0;
}

uint64_t WriterProxy::RepairWaitMs(bool prompted) const
{
    uint64_t roundTrip = 0;
    if (m_RoundTripKnown) {
        roundTrip = m_RepairRoundTripMs;
    } else if (prompted && m_HeartbeatRoundTripKnown) {
        roundTrip = m_PromptedRoundTripMs;
    } else {
        // Until a request has been answered the round trip is longer than
        // any wait so far: ask again unprompted only when the writer's
        // periodic heartbeat would have said that it was not.
        return MAX_REPAIR_WAIT_MS;
    }
    const uint64_t byRoundTrip = roundTrip * REPAIR_WAIT_ROUND_TRIPS_PERCENT / 100;
    return std::min(std::max(byRoundTrip, REPAIR_WAIT_MS), MAX_REPAIR_WAIT_MS);
}

uint64_t WriterProxy::ResponseDelayMs() const
{
    // The heartbeat's round trip keeps the fast "repairs" of data that came
    // late after it was asked for from wearing the delay away; the repair
    // estimate keeps a heartbeat that answered the ACKNACK late (a writer
    // that waits before it announces) from making a LAN wait. On a LAN,
    // where nothing overtakes, every loss would only wait longer for its
    // repair, and a keep-all writer's window with it. On a millisecond
    // clock a delay of d is at least d only from the tick after.
    const uint64_t roundTrip =
        m_RoundTripKnown ? std::min(m_RepairRoundTripMs, m_HeartbeatRoundTripMs) : m_HeartbeatRoundTripMs;
    if (roundTrip <= LAN_ROUND_TRIP_MS) {
        return 0;
    }
    return std::min(roundTrip, MAX_HEARTBEAT_RESPONSE_DELAY_MS) + 1;
}

bool WriterProxy::NeedsRequest(const Entry& entry)
{
    return entry.status == MISSING && (entry.reassembly == nullptr || !entry.reassembly->complete());
}

Time_t WriterProxy::AskableFrom(const Entry& entry) const
{
    Time_t from{0, 0};
    if (entry.repairAsked) {
        from = entry.repairAskedAt + MillisecondsToTime(RepairWaitMs(entry.announcedAgain));
    } else if (entry.heard) {
        from = entry.heardAt + MillisecondsToTime(ResponseDelayMs());
    }
    // A sample whose fragments are still coming is not asked for: what it
    // lacks may be on its way.
    if (entry.reassembly != nullptr) {
        const Time_t settled = entry.lastFragmentAt + MillisecondsToTime(ResponseDelayMs());
        if (from < settled) {
            from = settled;
        }
    }
    return from;
}

void WriterProxy::NoteAsked(Entry& entry, const Time_t& now)
{
    entry.repairRepeated = entry.repairAsked && !entry.repairMeasured;
    entry.repairAsked = true;
    entry.repairAskedAt = now;
    entry.repairMeasured = false;
    entry.announcedAgain = false;
    entry.repairFront = entry.reassembly != nullptr ? entry.reassembly->highestReceived() : UINT32_MAX;
}

void WriterProxy::AddRoundTripSample(uint64_t ms)
{
    const uint64_t sample = std::min(ms, MAX_REPAIR_WAIT_MS);
    m_RepairRoundTripMs = !m_RoundTripKnown ? sample : (7 * m_RepairRoundTripMs + sample) / 8;
    m_RoundTripKnown = true;
}

void WriterProxy::NoteRepairArrived(Entry& entry, const Time_t& now)
{
    if (!entry.repairAsked || entry.repairMeasured || now < entry.repairAskedAt) {
        return;
    }
    entry.repairMeasured = true;
    if (!entry.repairRepeated) {
        AddRoundTripSample(TimeToMilliseconds(now) - TimeToMilliseconds(entry.repairAskedAt));
    } else if (!m_RoundTripKnown) {
        // Asked again too soon: the prompt waits longer from now on.
        m_PromptedRoundTripMs = std::min(std::max<uint64_t>(2 * m_PromptedRoundTripMs, 1), MAX_REPAIR_WAIT_MS);
    }
}

void WriterProxy::noteDataArrived(const SequenceNumber_t& sn, const Time_t& now)
{
    auto it = m_ChangesFromWriter.find(sn);
    if (it != m_ChangesFromWriter.end()) {
        NoteRepairArrived(it->second, now);
    }
}

void WriterProxy::noteHeartbeatAsked(const Time_t& now)
{
    m_HeartbeatAsked = true;
    m_HeartbeatAskedAt = now;
}

void WriterProxy::noteHeartbeat(const Time_t& now, const SequenceNumber_t& lastSN)
{
    if (m_HeartbeatAsked && !(now < m_HeartbeatAskedAt)) {
        m_HeartbeatAsked = false;
        m_HeartbeatRoundTripMs = std::min(TimeToMilliseconds(now) - TimeToMilliseconds(m_HeartbeatAskedAt),
                                          MAX_REPAIR_WAIT_MS);
        m_HeartbeatRoundTripKnown = true;
        m_PromptedRoundTripMs = m_HeartbeatRoundTripMs;
    }
    const Time_t prompted = MillisecondsToTime(RepairWaitMs(true));
    for (auto& entry : m_ChangesFromWriter) {
        Entry& state = entry.second;
        if (state.status != MISSING) {
            continue;
        }
        if (!state.heard) {
            state.heard = true;
            state.heardAt = now;
        }
        if (IsReassembly(state) && state.repairAsked && !(lastSN < entry.first) &&
            !(now < state.repairAskedAt + prompted)) {
            state.announcedAgain = true;
        }
    }
}

bool WriterProxy::NeedsFragmentRequest(const Entry& entry, const Time_t& now) const
{
    return IsReassembly(entry) && NeedsRequest(entry) && !(now < AskableFrom(entry));
}

void WriterProxy::FillMissing(SequenceNumberSet& set, const Time_t* now) const
{
    // The base is the lowest MISSING number even when its bit stays clear:
    // the base acknowledges everything below it.
    bool based = false;
    for (const auto& entry : m_ChangesFromWriter) {
        if (entry.second.status != MISSING) {
            continue;
        }
        if (!based) {
            set.bitmapBase = entry.first;
            based = true;
        }
        // Its missing fragments are asked for by NACK_FRAG: named here, the
        // writer would send it whole again.
        if (IsReassembly(entry.second)) {
            continue;
        }
        const uint64_t offset = Distance(set.bitmapBase, entry.first);
        if (offset >= NUMBER_SET_MAX_BITS) {
            break;
        }
        // Asked for within its wait: the writer may be answering it.
        if (now != nullptr && *now < AskableFrom(entry.second)) {
            continue;
        }
        SetBit(set.bitmap, static_cast<uint32_t>(offset));
        set.numBits = static_cast<uint32_t>(offset) + 1;
    }
    if (set.numBits == 0) {
        set.bitmapBase = maxAvailableNum + 1u;
    }
}

int32_t WriterProxy::missing_changes(SequenceNumberSet& set)
{
    FillMissing(set, nullptr);
    return 0;
}

void WriterProxy::changeRequests(SequenceNumberSet& set, const Time_t& now) const
{
    FillMissing(set, &now);
}

void WriterProxy::requestsWent(const SequenceNumberSet& changes, const std::vector<FragmentRequest>& fragments,
                               const Time_t& now)
{
    const uint32_t bits = NumberSetBitsToRead(changes.numBits);
    for (uint32_t bit = 0; bit < bits; ++bit) {
        if (!IsNumberSetBitOn(changes.bitmap, bit)) {
            continue;
        }
        auto it = m_ChangesFromWriter.find(changes.bitmapBase + bit);
        if (it != m_ChangesFromWriter.end()) {
            NoteAsked(it->second, now);
        }
    }
    // A reassembly's sets follow each other: it is asked for once.
    for (size_t i = 0; i < fragments.size(); ++i) {
        if (i != 0 && fragments[i].sn == fragments[i - 1].sn) {
            continue;
        }
        auto it = m_ChangesFromWriter.find(fragments[i].sn);
        if (it != m_ChangesFromWriter.end()) {
            NoteAsked(it->second, now);
        }
    }
}

bool WriterProxy::nextRequestAt(Time_t& at) const
{
    bool any = false;
    SequenceNumber_t lowest = SEQUENCENUMBER_ZERO;
    for (const auto& entry : m_ChangesFromWriter) {
        if (!NeedsRequest(entry.second)) {
            continue;
        }
        // An ACKNACK names no change this far above the lowest missing one;
        // a NACK_FRAG has no such bound.
        if (!any) {
            lowest = entry.first;
        } else if (!IsReassembly(entry.second) && Distance(lowest, entry.first) >= NUMBER_SET_MAX_BITS) {
            continue;
        }
        const Time_t from = AskableFrom(entry.second);
        if (!any || from < at) {
            at = from;
        }
        any = true;
    }
    return any;
}

std::vector<WriterProxy::FragmentRequest> WriterProxy::fragmentRequests(const Time_t& now, size_t most)
{
    // Every fragment a reassembly lacks is asked for at once, one set per
    // stretch of 256: asked a window per answer, a sample of hundreds of
    // fragments would take as many answers as it has windows, longer on a
    // slow link than a keep-last writer keeps it. A reassembly the bound
    // cuts short is asked for the rest once its wait is over.
    std::vector<FragmentRequest> requests;
    for (auto& entry : m_ChangesFromWriter) {
        if (requests.size() >= most) {
            break;
        }
        if (!NeedsFragmentRequest(entry.second, now)) {
            continue;
        }
        // Naming fragments as lost may make the reassembly's record of them.
        Reassembly& reassembly = *entry.second.reassembly;
        const size_t octets = reassembly.octets();
        for (uint32_t from = 1; from != 0 && requests.size() < most;) {
            const FragmentNumberSet set = MissingFragmentSet(reassembly, entry.first, from);
            if (set.numBits == 0) {
                break;
            }
            requests.push_back(FragmentRequest{entry.first, set});
            from = set.bitmapBase + set.numBits;
        }
        m_ReassemblyOctets = m_ReassemblyOctets - octets + reassembly.octets();
    }
    return requests;
}

bool WriterProxy::answerMayGo(const Time_t& now, Time_t& due) const
{
    due = m_LastAnswer + MillisecondsToTime(HEARTBEAT_RESPONSE_WINDOW_MS);
    return !m_Answered || !(now < due);
}

bool WriterProxy::answerQueued(const Time_t& now, const Time_t& by) const
{
    // A queued answer runs when due; one the send thread never ran (its
    // reader was being deleted) must not silence the reader for good.
    return m_AnswerQueued && !(by < m_QueuedAnswerDue) &&
           now < m_QueuedAnswerDue + MillisecondsToTime(STALE_ANSWER_MS);
}

uint32_t WriterProxy::answerQueuedFor(const Time_t& due)
{
    m_AnswerQueued = true;
    m_QueuedAnswerDue = due;
    return ++m_AnswerTicket;
}

void WriterProxy::answerGoes(const Time_t& now, bool asks)
{
    m_AnswerQueued = false;
    ++m_AnswerTicket;
    if (asks) {
        m_Answered = true;
        m_LastAnswer = now;
    }
}

int32_t WriterProxy::trimChanges(uint32_t n)
{
    while (m_ChangesFromWriter.size() > n) {
        EraseEntry(m_ChangesFromWriter.begin());
    }
    return 0;
}

_CACHE_CHANGE* WriterProxy::detachChange(const SequenceNumber_t& sn)
{
    auto it = m_ChangesFromWriter.find(sn);
    if (it == m_ChangesFromWriter.end()) {
        return nullptr;
    }
    _CACHE_CHANGE* change = it->second.change;
    it->second.change = nullptr;
    EraseEntry(it);
    return change;
}

} // namespace corvane
