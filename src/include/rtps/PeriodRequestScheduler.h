#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "rtps/RequestScheduler.h"

namespace corvane {

class QuorvTimer;

// Periodic requests (the heartbeat of every reliable writer): each gets a
// timer that fires every 500 ms from RequestAdd on, and
// runs the request on every tick at which it is due (due time not later than
// now). The scheduler never deletes a request: its owner removes it, then
// deletes it.
class PeriodRequestScheduler : public RequestScheduler {
public:
    PeriodRequestScheduler(MessageProcessor* processor, MessageTransmitter* transmitter,
                           EndpointRegistry* registry = nullptr, RequestClock* clock = nullptr);
    // Stops the timers of requests still added (it does not delete them).
    ~PeriodRequestScheduler() override;

    // Adding a request that is already added changes nothing. Returns 0.
    int32_t RequestAdd(Request* request) override;
    // Stops the request's timer, waiting for a tick that is running. So never
    // call it from the request's own Execute, nor while holding a lock that
    // Execute takes (the send lock, an endpoint checked out). Returns 0.
    int32_t RequestRemove(Request* request) override;

    // The timers' callback; parameter one timer entry of this scheduler.
    static void TimerCallback(void* parameter, bool timerFired);

    static constexpr int PERIOD_MS = 500;

private:
    struct Entry;

    // Guards the map only; never held while a timer is stopped.
    std::mutex m_MapLock;
    std::map<Request*, std::unique_ptr<Entry>> m_Timers;
};

} // namespace corvane
