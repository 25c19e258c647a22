#include "rtps/PeriodRequestScheduler.h"

#include "messaging/MessageProcessor.h"
#include "platform/QuorvTimer.h"
#include "rtps/Request.h"

namespace corvane {

// What a timer's callback needs: its request and the clock it is due by.
// The timer is declared last so that it is stopped before the rest goes.
struct PeriodRequestScheduler::Entry {
    PeriodRequestScheduler* owner;
    Request* request;
    QuorvTimer timer;
};

PeriodRequestScheduler::PeriodRequestScheduler(MessageProcessor* processor, MessageTransmitter* transmitter,
                                               EndpointRegistry* registry, RequestClock* clock)
    : RequestScheduler(processor, transmitter, registry, clock)
{
}

PeriodRequestScheduler::~PeriodRequestScheduler()
{
    std::map<Request*, std::unique_ptr<Entry>> remaining;
    {
        std::lock_guard<std::mutex> guard(m_MapLock);
        remaining.swap(m_Timers);
    }
    remaining.clear();
}

int32_t PeriodRequestScheduler::RequestAdd(Request* request)
{
    if (request == nullptr) {
        return 0;
    }
    std::lock_guard<std::mutex> guard(m_MapLock);
    if (m_Timers.count(request) != 0) {
        return 0;
    }
    auto entry = std::unique_ptr<Entry>(new Entry{this, request, {}});
    Entry* started = entry.get();
    m_Timers.emplace(request, std::move(entry));
    // The callback never takes the map lock, so starting under it is safe.
    started->timer.Start(0, PERIOD_MS, &PeriodRequestScheduler::TimerCallback, started, PERIOD_MS);
    return 0;
}

int32_t PeriodRequestScheduler::RequestRemove(Request* request)
{
    std::unique_ptr<Entry> entry;
    {
        std::lock_guard<std::mutex> guard(m_MapLock);
        auto it = m_Timers.find(request);
        if (it == m_Timers.end()) {
            return 0;
        }
        entry = std::move(it->second);
        m_Timers.erase(it);
    }
    // Waits for a running tick; the map lock is free meanwhile.
    entry.reset();
    return 0;
}

void PeriodRequestScheduler::TimerCallback(void* parameter, bool /*timerFired*/)
{
    auto* entry = static_cast<Entry*>(parameter);
    // The timer thread serves many writers: like the dispatch thread, it
    // never waits for anything slow, so what a request cannot send at once
    // it hands to the send thread.
    const MessageProcessor::DispatchThreadMark mark;
    if (entry->request->getEndTime() <= entry->owner->Now()) {
        entry->request->Execute();
    }
}

} // namespace corvane
