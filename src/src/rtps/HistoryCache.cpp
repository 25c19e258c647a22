/*
 * Keeps changes in a map ordered by sequence number under one mutex, owning each change and
 * deleting it when it is removed, evicted or the cache is destroyed. takeChange checks a change
 * out by leaving its entry holding null, so the sequence number stays reserved, and returnChange
 * hands it back. m_Count counts only the entries whose change is present. The depth bounds
 * blocking adds and keep-last inserts, while adds that must not wait are refused only at the
 * limit, which is twice the depth. Removals and takes wake blocked adders through m_Space, and
 * erased map nodes go through m_SpareNodes.
 */
#include "rtps/HistoryCache.h"
#include "platform/Console.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "core/CacheChange.h"
#include "log/DDSLogType.h"
#include "log/LogFormat.h"

namespace corvane {

namespace {

// Sequence numbers appear in the records as their low word.
int Low(const SequenceNumber_t& sn)
{
    return static_cast<int>(sn.low);
}

} // namespace

namespace {

// A negative depth passes through unchanged; otherwise the limit is twice the depth, saturating at
// INT32_MAX. Example: depth 10 gives 20, and any depth above INT32_MAX / 2 gives INT32_MAX.
int32_t LimitOf(int32_t depth)
{
    if (depth < 0) {
        return depth;
    }
    return depth > INT32_MAX / 2 ? INT32_MAX : 2 * depth;
}

} // namespace

// Depth 0 becomes 1 so the cache can always hold a change. m_Limit is computed from the adjusted
// m_Depth, which therefore has to be declared before m_Limit.
HistoryCache::HistoryCache(int32_t depth) : m_Depth(depth == 0 ? 1 : depth), m_Limit(LimitOf(m_Depth)) {}

HistoryCache::~HistoryCache()
{
    // Entries of checked-out changes hold null, which delete ignores.
    for (auto& entry : m_ChangesMap) {
        delete entry.second;
    }
    m_ChangesMap.clear();
}

int32_t HistoryCache::SetLogInfo(int32_t logId, const std::string& topicName)
{
    m_LogId = logId;
    m_TopicName = topicName;
    return 0;
}

// Entries whose changes are checked out still count against the depth.
bool HistoryCache::IsFullLocked() const
{
    // A negative depth read unsigned never fills.
    return m_ChangesMap.size() >= static_cast<uint32_t>(m_Depth);
}

int32_t HistoryCache::InsertLocked(_CACHE_CHANGE* change)
{
    // Emplace reports an existing key with false, which gives -1; a new entry always holds a
    // present change, so m_Count goes up.
    if (!m_SpareNodes.Emplace(m_ChangesMap, change->sequenceNumber, change).second) {
        return -1;
    }
    ++m_Count;
    return 0;
}

// Returns the smallest key whose change is present, skipping checked-out entries, or
// SEQUENCENUMBER_UNKNOWN when there is none.
SequenceNumber_t HistoryCache::AvailableMinLocked() const
{
    for (const auto& entry : m_ChangesMap) {
        if (entry.second != nullptr) {
            return entry.first;
        }
    }
    return SEQUENCENUMBER_UNKNOWN;
}

int32_t HistoryCache::AddChange(_CACHE_CHANGE* change)
{
    return Add(change, true);
}

int32_t HistoryCache::AddChangeWithoutWaiting(_CACHE_CHANGE* change)
{
    return Add(change, false);
}

// Returns -1 for null or for a sequence number already held, -2 when not waiting and the map is at
// the limit, and otherwise InsertLocked's result.
int32_t HistoryCache::Add(_CACHE_CHANGE* change, bool waitForRoom)
{
    if (change == nullptr) {
        return -1;
    }
    std::unique_lock<AdaptiveMutex> lock(m_Mutex);
    // The duplicate check runs before the wait; a duplicate inserted during the wait is still
    // caught by InsertLocked.
    if (m_ChangesMap.count(change->sequenceNumber) != 0) {
        return -1;
    }
    if (waitForRoom) {
        // Blocks until the entries fall below the depth; RemoveChange, RemoveChangesThrough and
        // TakeChanges notify m_Space when they shrink the map.
        m_Space.wait(lock, [this] { return !IsFullLocked(); });
    } else if (m_ChangesMap.size() >= static_cast<uint32_t>(m_Limit)) {
        return -2;
    }
    return InsertLocked(change);
}

// When the cache is full, the lowest sequence number is evicted, even an entry whose change is
// checked out, and reported through evicted; otherwise evicted reads SEQUENCENUMBER_UNKNOWN.
int32_t HistoryCache::AddChangeKeepLast(_CACHE_CHANGE* change, SequenceNumber_t* evicted)
{
    if (evicted != nullptr) {
        *evicted = SEQUENCENUMBER_UNKNOWN;
    }
    if (change == nullptr) {
        return -1;
    }
    _CACHE_CHANGE* dropped = nullptr;
    int32_t result;
    {
        std::lock_guard<AdaptiveMutex> lock(m_Mutex);
        if (m_ChangesMap.count(change->sequenceNumber) != 0) {
            return -1;
        }
        // The count drops only when the evicted entry held a change; the size is unchanged after
        // the insert, so no waiter is woken.
        if (IsFullLocked() && !m_ChangesMap.empty()) {
            auto oldest = m_ChangesMap.begin();
            if (evicted != nullptr) {
                *evicted = oldest->first;
            }
            dropped = oldest->second;
            if (dropped != nullptr) {
                --m_Count;
            }
            m_SpareNodes.Erase(m_ChangesMap, oldest);
        }
        result = InsertLocked(change);
    }
    // The evicted change is deleted after the lock is released; deleting null does nothing.
    delete dropped;
    return result;
}

int32_t HistoryCache::RemoveChange(const SequenceNumber_t& sn)
{
    // Logging and deletion happen after the lock is dropped; Empty and Absent both return -1, with
    // different log texts.
    enum { Removed, Empty, Absent } outcome = Removed;
    _CACHE_CHANGE* removed = nullptr;
    {
        std::lock_guard<AdaptiveMutex> lock(m_Mutex);
        auto it = m_ChangesMap.find(sn);
        if (m_ChangesMap.empty()) {
            outcome = Empty;
        } else if (it == m_ChangesMap.end()) {
            outcome = Absent;
        } else {
            // Removing a checked-out entry erases it with nothing to delete, and the holder's
            // later returnChange deletes the change.
            removed = it->second;
            if (removed != nullptr) {
                --m_Count;
            }
            m_SpareNodes.Erase(m_ChangesMap, it);
            m_Space.notify_all();
        }
    }
    switch (outcome) {
    case Empty:
        LogF(m_LogId, DDSLogType::Info, GUID_UNKNOWN,
             "[HistoryCache::RemoveChange] m_ChangesMap.empty = NULL and TopicName = %s and SeqNum = %d",
             m_TopicName.c_str(), Low(sn));
        return -1;
    case Absent:
        ConsolePrint("%d %s Error\n", __LINE__, "HistoryCache::RemoveChange");
        LogF(m_LogId, DDSLogType::Info, GUID_UNKNOWN,
             "[HistoryCache::RemoveChange] m_ChangesMap.end() and TopicName = %s and SeqNum = %d",
             m_TopicName.c_str(), Low(sn));
        return -1;
    case Removed:
        break;
    }
    delete removed;
    return 0;
}

// Erases every entry up to and including last and hands the present changes to the caller as their
// owner. Example: keys 3, 4, 5, 7 with last 5 erase 3, 4 and 5 and return their changes, skipping
// any that are checked out.
std::vector<std::unique_ptr<_CACHE_CHANGE>> HistoryCache::RemoveChangesThrough(const SequenceNumber_t& last)
{
    std::vector<std::unique_ptr<_CACHE_CHANGE>> removed;
    std::lock_guard<AdaptiveMutex> lock(m_Mutex);
    const auto end = m_ChangesMap.upper_bound(last);
    // When nothing is at or below last, it returns empty without waking waiters.
    if (end == m_ChangesMap.begin()) {
        return removed;
    }
    for (auto it = m_ChangesMap.begin(); it != end; ++it) {
        if (it->second != nullptr) {
            removed.emplace_back(it->second);
            --m_Count;
        }
    }
    m_SpareNodes.Erase(m_ChangesMap, m_ChangesMap.begin(), end);
    m_Space.notify_all();
    return removed;
}

// The pointer stays owned by the cache and is used after the lock is dropped; a checked-out entry
// gives null without a log.
_CACHE_CHANGE* HistoryCache::GetChange(const SequenceNumber_t& sn)
{
    enum { Found, Empty, Absent } outcome = Found;
    _CACHE_CHANGE* change = nullptr;
    {
        std::lock_guard<AdaptiveMutex> lock(m_Mutex);
        auto it = m_ChangesMap.find(sn);
        if (m_ChangesMap.empty()) {
            outcome = Empty;
        } else if (it == m_ChangesMap.end()) {
            outcome = Absent;
        } else {
            change = it->second;
        }
    }
    if (outcome == Empty) {
        LogF(m_LogId, DDSLogType::Info, GUID_UNKNOWN,
             "[HistoryCache::GetChange] m_ChangesMap.empty() and  TopicName = %s SeqNum = %d", m_TopicName.c_str(),
             Low(sn));
    } else if (outcome == Absent) {
        ConsolePrint("%d %s Error\n", __LINE__, "HistoryCache::GetChange");
        LogF(m_LogId, DDSLogType::Info, GUID_UNKNOWN,
             "[HistoryCache::GetChange] m_ChangesMap.end() and TopicName = %s SeqNum = %d", m_TopicName.c_str(),
             Low(sn));
    }
    return change;
}

// Copies under the lock, so no removal in this cache can free the bytes midway. A change with no
// payload yields an empty vector and true; an absent or checked-out entry yields false.
bool HistoryCache::CopyChangeData(const SequenceNumber_t& sn, std::vector<char>& data)
{
    std::lock_guard<AdaptiveMutex> lock(m_Mutex);
    auto it = m_ChangesMap.find(sn);
    if (it == m_ChangesMap.end() || it->second == nullptr) {
        return false;
    }
    const _CACHE_CHANGE* change = it->second;
    if (change->pDatavalue == nullptr) {
        data.clear();
    } else {
        data.assign(change->pDatavalue, change->pDatavalue + change->dataLength);
    }
    return true;
}

// Moves up to max present changes, lowest sequence numbers first, to the caller, who then owns
// them.
std::vector<std::unique_ptr<_CACHE_CHANGE>> HistoryCache::TakeChanges(size_t max)
{
    std::vector<std::unique_ptr<_CACHE_CHANGE>> taken;
    ChangesMap all;
    {
        std::lock_guard<AdaptiveMutex> lock(m_Mutex);
        // Partial path, taken when max is short of the map or some entry is checked out: taken
        // entries are erased one by one and checked-out ones stay. Example: keys 1 to 5, all
        // present, with max 3 take 1, 2 and 3.
        if (max < m_ChangesMap.size() || static_cast<size_t>(m_Count) != m_ChangesMap.size()) {
            taken.reserve(std::min(max, static_cast<size_t>(m_Count)));
            for (auto it = m_ChangesMap.begin(); it != m_ChangesMap.end() && taken.size() < max;) {
                if (it->second == nullptr) {
                    ++it;
                    continue;
                }
                taken.emplace_back(it->second);
                --m_Count;
                it = m_SpareNodes.Erase(m_ChangesMap, it);
            }
            if (!taken.empty()) {
                m_Space.notify_all();
            }
            return taken;
        }
        // Everything, and nothing checked out: the map changes hands whole.
        // The dispatch thread, which adds every sample under this lock,
        // waited for the walk below while a take held it, and slept on it
        // about once in seventy samples of a blast.
        all.swap(m_ChangesMap);
        // Every entry held a change, so the count falls to zero with the swap.
        m_Count = 0;
        if (!all.empty()) {
            m_Space.notify_all();
        }
    }
    taken.reserve(all.size());
    std::vector<ChangesMap::node_type> nodes;
    nodes.reserve(all.size());
    // Extraction runs outside the lock; the emptied nodes then go to m_SpareNodes for reuse, which
    // needs the lock again.
    while (!all.empty()) {
        ChangesMap::node_type node = all.extract(all.begin());
        taken.emplace_back(node.mapped());
        nodes.push_back(std::move(node));
    }
    if (!nodes.empty()) {
        std::lock_guard<AdaptiveMutex> lock(m_Mutex);
        m_SpareNodes.Keep(nodes);
    }
    return taken;
}

// Checks a change out: its entry stays, holding null, so the sequence number is still held and
// counts toward the depth, and m_Count drops. Returns null when the entry is absent, which is
// logged with the map size, or already checked out, which is not logged.
_CACHE_CHANGE* HistoryCache::takeChange(const SequenceNumber_t& sn)
{
    _CACHE_CHANGE* change = nullptr;
    size_t mapSize = 0;
    bool absent = false;
    {
        std::lock_guard<AdaptiveMutex> lock(m_Mutex);
        auto it = m_ChangesMap.find(sn);
        if (it == m_ChangesMap.end()) {
            absent = true;
            mapSize = m_ChangesMap.size();
        } else if (it->second != nullptr) {
            change = it->second;
            it->second = nullptr;
            --m_Count;
        }
    }
    if (absent) {
        LogF(m_LogId, DDSLogType::Info, GUID_UNKNOWN,
             "[HistoryCache::takeChange] pCacheChange = NULL and TopicName = %s Seq = %d MapSize = %d",
             m_TopicName.c_str(), Low(sn), static_cast<int>(mapSize));
    }
    return change;
}

// Puts a checked-out change back into its null entry. When the entry was erased or holds another
// change, the change is deleted here; handing back the very pointer already present changes
// nothing, and the result is always 0.
int32_t HistoryCache::returnChange(_CACHE_CHANGE* change)
{
    if (change == nullptr) {
        return 0;
    }
    _CACHE_CHANGE* orphan = nullptr;
    {
        std::lock_guard<AdaptiveMutex> lock(m_Mutex);
        auto it = m_ChangesMap.find(change->sequenceNumber);
        if (it != m_ChangesMap.end() && it->second == nullptr) {
            it->second = change;
            ++m_Count;
        } else if (it == m_ChangesMap.end() || it->second != change) {
            // The entry went (or holds another change): the cache owns what
            // it is given back, and has no place for it.
            orphan = change;
        }
    }
    delete orphan;
    return 0;
}

// Returns the first present change by sequence number, past checked-out entries; only an empty map
// is logged.
_CACHE_CHANGE* HistoryCache::GetFirstChange()
{
    bool empty = false;
    _CACHE_CHANGE* change = nullptr;
    {
        std::lock_guard<AdaptiveMutex> lock(m_Mutex);
        if (m_ChangesMap.empty()) {
            empty = true;
        } else {
            auto it = m_ChangesMap.find(AvailableMinLocked());
            if (it != m_ChangesMap.end()) {
                change = it->second;
            }
        }
    }
    if (empty) {
        LogEmpty("GetFirstChange", DDSLogType::Info);
    }
    return change;
}

void HistoryCache::LogEmpty(const char* operation, int type)
{
    LogF(m_LogId, type, GUID_UNKNOWN, "[HistoryCache::%s] m_ChangesMap.empty and TopicName = %s", operation,
         m_TopicName.c_str());
}

// pick runs under the lock only on a non-empty map, so it may dereference begin or rbegin; the
// empty case is logged after unlocking.
template <class Pick>
SequenceNumber_t HistoryCache::PickSeqNum(const char* operation, int emptyLogType, Pick pick)
{
    {
        std::lock_guard<AdaptiveMutex> lock(m_Mutex);
        if (!m_ChangesMap.empty()) {
            return pick();
        }
    }
    LogEmpty(operation, emptyLogType);
    return SEQUENCENUMBER_UNKNOWN;
}

SequenceNumber_t HistoryCache::GetSeqNumMin()
{
    // Includes checked-out entries, unlike GetAvailableSeqNumMin.
    return PickSeqNum("GetSeqNumMin", DDSLogType::Info, [this] { return m_ChangesMap.begin()->first; });
}

SequenceNumber_t HistoryCache::GetSeqNumMax()
{
    return PickSeqNum("GetSeqNumMax", DDSLogType::Info, [this] { return m_ChangesMap.rbegin()->first; });
}

// Returns the next held key above sn, checked-out ones included, or unknown when there is none,
// without logging.
SequenceNumber_t HistoryCache::GetSeqNumAfter(const SequenceNumber_t& sn)
{
    std::lock_guard<AdaptiveMutex> lock(m_Mutex);
    const auto next = m_ChangesMap.upper_bound(sn);
    return next != m_ChangesMap.end() ? next->first : SEQUENCENUMBER_UNKNOWN;
}

SequenceNumber_t HistoryCache::GetAvailableSeqNumMin()
{
    return PickSeqNum("GetAvailableSeqNumMin", DDSLogType::Info, [this] { return AvailableMinLocked(); });
}

SequenceNumber_t HistoryCache::GetAvailableSeqNumMax()
{
    // Only this getter logs an empty map as an error.
    return PickSeqNum("GetAvailableSeqNumMax", DDSLogType::Error, [this] {
        for (auto it = m_ChangesMap.rbegin(); it != m_ChangesMap.rend(); ++it) {
            if (it->second != nullptr) {
                return it->first;
            }
        }
        return SEQUENCENUMBER_UNKNOWN;
    });
}

int32_t HistoryCache::GetChangeCount()
{
    // Read without the lock, so the value may lag an update under way in another thread.
    return m_Count.load(std::memory_order_relaxed);
}

bool HistoryCache::IsFull()
{
    std::lock_guard<AdaptiveMutex> lock(m_Mutex);
    return IsFullLocked();
}

bool HistoryCache::IsAtLimit()
{
    // Compares against the no-wait limit, twice the depth, rather than the depth that IsFull uses.
    std::lock_guard<AdaptiveMutex> lock(m_Mutex);
    // A negative limit read unsigned is never reached.
    return m_ChangesMap.size() >= static_cast<uint32_t>(m_Limit);
}

} // namespace corvane
