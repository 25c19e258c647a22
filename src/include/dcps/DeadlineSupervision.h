#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "core/Guid.h"
#include "core/Time.h"

namespace corvane {

class Participant;
class QuorvTimer;

// The deadline of a data writer or data reader. A finite period starts a
// timer whose first tick comes 2 s after creation and the next ones every
// period; a tick with nothing met since the previous one (at the first tick,
// since creation) reports a miss on the timer's thread.
class DeadlineSupervision {
public:
    // Called on the timer thread; owner is the one given to the constructor.
    using MissedCallback = void (*)(void* owner);

    DeadlineSupervision();
    // Stops the timer.
    ~DeadlineSupervision();

    DeadlineSupervision(const DeadlineSupervision&) = delete;
    DeadlineSupervision& operator=(const DeadlineSupervision&) = delete;

    // A write or a sample: the current period is met.
    void Met() { m_Flag.store(false); }
    // Set while nothing was met since the last tick.
    bool GetFlag() const { return m_Flag.load(); }
    void SetFlag(bool flag) { m_Flag.store(flag); }

    // Once, when the owner is complete: the timer thread sees everything
    // done before. Starts nothing for an infinite period (in either field).
    void Start(const Time_t& period, MissedCallback missed, void* owner);
    // Once the owner's RTPS endpoint exists: from then on a miss is reported
    // with that endpoint held as a delivery holds its reader, so that a
    // deletion from another callback, which claims the endpoint first, sees
    // the report running and waits for it no longer than a callback may. A
    // tick that finds the endpoint claimed reports nothing: it is about to go.
    void HoldEndpointDuringReports(Participant* engine, const EntityId_t& id);
    // Waits for a running callback, and no tick follows. Must not be called
    // holding a lock the callback takes.
    void Stop();

private:
    static void Tick(void* parameter, bool timerExpired);

    std::atomic<bool> m_Flag{true};
    MissedCallback m_Missed = nullptr;
    void* m_pOwner = nullptr;
    // Set after Start, read by the timer thread.
    std::mutex m_EndpointMutex;
    Participant* m_pEngine = nullptr;
    EntityId_t m_EndpointId = ENTITYID_UNKNOWN;
    std::unique_ptr<QuorvTimer> m_pTimer;
};

} // namespace corvane
