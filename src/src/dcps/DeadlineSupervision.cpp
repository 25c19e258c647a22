#include "dcps/DeadlineSupervision.h"

#include "platform/QuorvTimer.h"

namespace corvane {

DeadlineSupervision::DeadlineSupervision() = default;

DeadlineSupervision::~DeadlineSupervision()
{
    Stop();
}

void DeadlineSupervision::Start(const Time_t& period, MissedCallback missed, void* owner)
{
    if (period.sec == DURATION_INFINITE.sec && period.nanosec == DURATION_INFINITE.nanosec) {
        return;
    }
    m_Missed = missed;
    m_pOwner = owner;
    m_pTimer = std::make_unique<QuorvTimer>();
    m_pTimer->Start(period.sec, static_cast<int>(period.nanosec / 1000000u), &Tick, this);
}

void DeadlineSupervision::Stop()
{
    if (m_pTimer) {
        m_pTimer->Stop();
    }
}

void DeadlineSupervision::Tick(void* parameter, bool)
{
    auto* self = static_cast<DeadlineSupervision*>(parameter);
    // Re-armed before the owner hears of the miss: what its listener writes
    // counts for the next period, and a listener that deletes the owner
    // leaves nothing here to be touched afterwards.
    if (self->m_Flag.exchange(true)) {
        self->m_Missed(self->m_pOwner);
    }
}

} // namespace corvane
