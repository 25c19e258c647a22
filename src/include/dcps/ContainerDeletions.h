#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace corvane {

class OperationGate;

// The deletions of one participant's publishers and subscribers under way,
// whichever thread began them (delete_publisher, delete_subscriber,
// delete_contained_entities). Such a deletion uses the participant until it
// ends: its topics, its RTPS participant, discovery. So the participant's own
// deletion, and delete_contained_entities, wait for every one of them, not
// only for those they began themselves.
//
// A deletion begins by closing the container's gate here, and is counted
// until it ends: the container destroyed, or its gate reopened when the
// deletion gave up. The mutex is a leaf but for the gate's, taken inside it.
class ContainerDeletions {
public:
    using Deadline = std::optional<std::chrono::steady_clock::time_point>;

    ContainerDeletions() = default;
    ContainerDeletions(const ContainerDeletions&) = delete;
    ContainerDeletions& operator=(const ContainerDeletions&) = delete;

    // Closes gate: true, and the deletion counted, when this call closed it;
    // false when another deletion had closed it already.
    bool Begin(OperationGate& gate);
    // A deletion that gave up: gate admits operations again.
    void Abandon(OperationGate& gate);
    // A deletion that destroyed its container.
    void End();
    // Returns once no deletion is under way; false when `until`, if given,
    // came first.
    bool WaitUntilNone(const Deadline& until);

private:
    void EndLocked();

    std::mutex m_Mutex;
    std::condition_variable m_None;
    int m_UnderWay = 0;
};

} // namespace corvane
