#pragma once

#include <chrono>
#include <optional>
#include <vector>

#include "core/Guid.h"

namespace corvane {

class Participant;

// A deletion made from a listener callback must not wait without limit for
// another thread to return an endpoint: that thread may be another
// participant's dispatch thread, or a deadline timer, running a callback that
// waits for this one (each deletes what the other's callback holds), and
// neither would ever go on. So such a deletion first takes every RTPS
// endpoint it is about to delete, waiting for them at most CALLBACK_WAIT_MS
// in all, and is refused (RETCODE_NOT_EXIST, nothing deleted) when one is
// still held then; once the containers it deletes take no new endpoints
// (their deletion began and their operations ended) it takes those added
// meanwhile too, within the same bound. Once taken, no other thread can
// enter them, so what the deletion waits for afterwards (a running deadline
// callback) cannot wait for this thread in turn.
//
// A wait rather than a refusal at once: most callbacks are short, and a
// deletion of an endpoint whose delivery is under way succeeds after it; only
// a real cycle costs the wait. Outside callbacks nothing is taken here, and
// the deletion waits as long as operations under way take.
class DeletionClaim {
public:
    static constexpr int CALLBACK_WAIT_MS = 250;

    explicit DeletionClaim(Participant* engine);
    // Gives back what is still claimed: everything when the deletion was
    // refused; after it, what another thread took out of the container
    // meanwhile and deletes itself, waiting for this claim to end.
    ~DeletionClaim();

    DeletionClaim(const DeletionClaim&) = delete;
    DeletionClaim& operator=(const DeletionClaim&) = delete;

    // Whether the calling thread runs a callback: only then is a claim made.
    static bool Needed();
    // The end of a wait that begins now, CALLBACK_WAIT_MS away, when the
    // calling thread runs a callback; none elsewhere. For the other waits
    // from a callback that another callback thread could close into a
    // cycle (set_listener).
    static std::optional<std::chrono::steady_clock::time_point> CallbackWaitEnd();
    // Claims every endpoint of ids that this claim does not hold already;
    // false, with nothing claimed (what it held before given back too), when
    // one is still held by another thread at the end of the wait.
    bool Claim(const std::vector<EntityId_t>& ids);
    // The end of the whole deletion's wait, set when it begins: what else it
    // waits for (deletions under way in a container) shares this bound.
    std::chrono::steady_clock::time_point Until() const;

private:
    void Release();

    Participant* const m_pEngine;
    const std::chrono::steady_clock::time_point m_Until;
    std::vector<EntityId_t> m_Claimed;
};

} // namespace corvane
