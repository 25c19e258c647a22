#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "platform/AdaptiveMutex.h"

namespace corvane {

struct _CACHE_CHANGE;

// Emptied change records, kept for the next changes. One thread makes the
// changes of an endpoint (a writing thread; a reader's dispatch thread) and
// another lets them go (the thread that took an acknowledgement in; the
// application's taking thread). Freed there and allocated anew, each record
// crosses between the two threads' allocator arenas, and the making thread
// waits on its own arena's lock for the other's frees (see SpareMapNodes).
// Kept, they cost nothing. Thread-safe; its lock is a leaf.
class SpareChanges {
public:
    explicit SpareChanges(size_t limit);
    ~SpareChanges();

    SpareChanges(const SpareChanges&) = delete;
    SpareChanges& operator=(const SpareChanges&) = delete;

    // A kept record, as a new one is; null when none is kept.
    std::unique_ptr<_CACHE_CHANGE> Take();
    // Empties each record (a payload still in it is freed with it) and keeps
    // it while fewer than the limit are; the others are freed. changes is
    // left empty.
    void Keep(std::vector<std::unique_ptr<_CACHE_CHANGE>>& changes);
    void Keep(std::unique_ptr<_CACHE_CHANGE> change);

private:
    const size_t m_Limit;
    AdaptiveMutex m_Mutex;
    std::vector<std::unique_ptr<_CACHE_CHANGE>> m_Kept;
};

} // namespace corvane
