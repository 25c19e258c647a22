#include "dcps/DeadlineSupervision.h"

#include "platform/QuorvTimer.h"
#include "rtps/Participant.h"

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

void DeadlineSupervision::HoldEndpointDuringReports(Participant* engine, const EntityId_t& id)
{
    std::lock_guard<std::mutex> lock(m_EndpointMutex);
    m_pEngine = engine;
    m_EndpointId = id;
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
    Participant* engine = nullptr;
    EntityId_t id = ENTITYID_UNKNOWN;
    {
        std::lock_guard<std::mutex> lock(self->m_EndpointMutex);
        engine = self->m_pEngine;
        id = self->m_EndpointId;
    }
    if (engine != nullptr && !engine->beginEndpointCallback(id)) {
        // Claimed for deletion; the miss stays noted should the deletion be
        // refused.
        return;
    }
    // Re-armed before the owner hears of the miss: what its listener writes
    // counts for the next period.
    if (self->m_Flag.exchange(true)) {
        self->m_Missed(self->m_pOwner);
    }
    if (engine != nullptr) {
        engine->endEndpointCallback(id);
    }
}

} // namespace corvane
