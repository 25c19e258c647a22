#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/RTPSTypes.h"
#include "core/SpareMapNodes.h"
#include "platform/AdaptiveMutex.h"

namespace corvane {

struct _CACHE_CHANGE;

// The changes of one endpoint by sequence number, up to a depth. Shared by
// application threads (write, read, take), the dispatch thread (delivery,
// ACKNACK handling) and the send thread (resends); every operation takes the
// cache's own mutex, which is innermost in the engine's lock order: the cache
// takes no other lock while holding it and writes its log records after
// releasing it.
//
// The cache owns every change in its map. takeChange checks a change out: its
// number stays (holding null, still counting towards the depth) until the
// change comes back with returnChange or the entry is removed.
class HistoryCache {
public:
    // depth -1 (any negative value) means no limit; 0 is taken as 1, since a
    // cache of depth 0 would let one change in and block the next add for
    // ever.
    explicit HistoryCache(int32_t depth);
    // Deletes the changes it holds.
    virtual ~HistoryCache();

    HistoryCache(const HistoryCache&) = delete;
    HistoryCache& operator=(const HistoryCache&) = delete;

    // Call before the cache is shared. Returns 0.
    int32_t SetLogInfo(int32_t logId, const std::string& topicName);
    int32_t GetDepth() const { return m_Depth; }
    // The most entries the cache ever holds: twice its depth. An add that
    // does not wait for room (a keep-all write from a thread that must not
    // wait, whose readers have not acknowledged the oldest changes) takes
    // the change beyond the depth up to here, and is refused from here on.
    // -1: no limit, as the depth.
    int32_t GetLimit() const { return m_Limit; }

    // Stores change under its sequenceNumber, waiting (without holding the
    // mutex) while the cache is at its depth; the cache then owns it. 0; or
    // -1 when change is null or its number is already present: then the
    // cache takes nothing and the caller keeps the change.
    int32_t AddChange(_CACHE_CHANGE* change);
    // The same without ever waiting: at its depth the cache takes the change
    // all the same, and holds more than its depth until entries leave; at
    // GetLimit() it takes nothing and returns -2 (the caller keeps the
    // change).
    int32_t AddChangeWithoutWaiting(_CACHE_CHANGE* change);
    // Keep-last in one step: when the cache is at its depth, the entry with
    // the lowest number is removed first (*evicted gets that number, else
    // {-2, 0}); never waits. Results and ownership as AddChange.
    int32_t AddChangeKeepLast(_CACHE_CHANGE* change, SequenceNumber_t* evicted = nullptr);
    // Deletes the change under sn (if not checked out) and erases the entry,
    // which frees a place for a waiting adder. 0, or -1 when sn is absent.
    int32_t RemoveChange(const SequenceNumber_t& sn);
    // Erases the entries of every change numbered up to last, in one go:
    // what acknowledged changes leave by. Returns the changes that were not
    // checked out, for the caller to free once it holds no lock (a
    // checked-out one is freed by its return). Nothing there is no fault.
    std::vector<std::unique_ptr<_CACHE_CHANGE>> RemoveChangesThrough(const SequenceNumber_t& last);
    // A reader's take in one step: removes the first max changes present,
    // lowest number first, and hands them over. Checked-out entries stay.
    std::vector<std::unique_ptr<_CACHE_CHANGE>> TakeChanges(size_t max);

    // Lends the change under sn (null while it is checked out, and with a
    // record when sn is absent). The pointer is only safe while nothing can
    // remove the entry; readers that race with removal use CopyChangeData.
    _CACHE_CHANGE* GetChange(const SequenceNumber_t& sn);
    // Copies the payload under sn. False when the entry is absent or checked
    // out.
    bool CopyChangeData(const SequenceNumber_t& sn, std::vector<char>& data);
    // Checks the change under sn out; the caller owns it until returnChange.
    // Null when the entry is absent (with a record) or already checked out.
    _CACHE_CHANGE* takeChange(const SequenceNumber_t& sn);
    // Puts a checked-out change back under its number; deletes it when that
    // entry was removed meanwhile. Returns 0.
    int32_t returnChange(_CACHE_CHANGE* change);
    // Lends the change under GetAvailableSeqNumMin (see GetChange).
    _CACHE_CHANGE* GetFirstChange();

    // Lowest and highest numbers, checked-out entries included; {-2, 0} with
    // a record when the cache is empty.
    SequenceNumber_t GetSeqNumMin();
    SequenceNumber_t GetSeqNumMax();
    // The lowest number above sn, checked-out entries included;
    // SEQUENCENUMBER_UNKNOWN, without a record, when there is none.
    SequenceNumber_t GetSeqNumAfter(const SequenceNumber_t& sn);
    // Lowest and highest numbers whose change is present; {-2, 0} when none
    // is (with a record when the cache is empty).
    SequenceNumber_t GetAvailableSeqNumMin();
    SequenceNumber_t GetAvailableSeqNumMax();

    // Changes present (checked-out entries not counted).
    int32_t GetChangeCount();
    // Whether the entries (checked-out ones included) fill the depth, or go
    // beyond it.
    bool IsFull();
    // Whether the entries (checked-out ones included) reach GetLimit().
    bool IsAtLimit();

private:
    using ChangesMap = std::map<SequenceNumber_t, _CACHE_CHANGE*>;

    // AddChange, or AddChangeWithoutWaiting.
    int32_t Add(_CACHE_CHANGE* change, bool waitForRoom);
    // These expect the mutex held.
    bool IsFullLocked() const;
    int32_t InsertLocked(_CACHE_CHANGE* change);
    SequenceNumber_t AvailableMinLocked() const;
    // {-2, 0} and the "empty" record when the map is empty, else pick()
    // under the mutex.
    template <class Pick>
    SequenceNumber_t PickSeqNum(const char* operation, int emptyLogType, Pick pick);
    void LogEmpty(const char* operation, int type);

    // Nodes kept for the entries to come: a keep-all writer's smallest
    // window, which one acknowledgement may empty at once.
    static constexpr size_t SPARE_NODES = 512;

    ChangesMap m_ChangesMap;
    SpareMapNodes<ChangesMap> m_SpareNodes{SPARE_NODES};
    const int32_t m_Depth;
    const int32_t m_Limit;
    // Changed under the mutex, read without it: a writer asks for the count
    // on every write, and would otherwise wait behind an acknowledgement
    // that empties a window under the mutex.
    std::atomic<int32_t> m_Count{0};
    AdaptiveMutex m_Mutex;
    // Signalled when an entry leaves the map.
    std::condition_variable_any m_Space;
    int32_t m_LogId = 0;
    std::string m_TopicName;
};

} // namespace corvane
