#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>

namespace corvane {

// The deletions of writers and readers that have taken their endpoint out of
// a publisher or subscriber and still run: they use that container (and the
// participant) until they end, so it must not be freed meanwhile. Kept by the
// participant, keyed by the container's address only, so that a thread
// waiting here never reads a container another thread may have freed.
class ChildDeletions {
public:
    // Called where the child is taken out of the container's list, under the
    // participant's entity mutex, so that a container deletion that finds
    // none under way (under that mutex) sees none begin before it unlinks.
    void Begin(const void* container);
    void End(const void* container);
    // Whether none runs for container (for every container when null);
    // `ends` receives how many have ended so far, for WaitForEndAfter.
    bool None(const void* container, unsigned long& ends);
    // Waits until more than `ends` have ended, or until `until` when given;
    // false when the time has come first.
    bool WaitForEndAfter(unsigned long ends, const std::optional<std::chrono::steady_clock::time_point>& until);

private:
    std::mutex m_Mutex;
    std::condition_variable m_Ended;
    std::map<const void*, int> m_UnderWay;
    // Counts the ends, so that a wait begun after a None() that saw some
    // under way does not miss one that ended in between.
    unsigned long m_Ends = 0;
};

} // namespace corvane
