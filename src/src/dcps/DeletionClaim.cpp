#include "dcps/DeletionClaim.h"

#include <algorithm>
#include <chrono>

#include "dcps/CallbackScope.h"
#include "rtps/Participant.h"

namespace corvane {

DeletionClaim::DeletionClaim(Participant* engine)
    : m_pEngine(engine), m_Until(std::chrono::steady_clock::now() + std::chrono::milliseconds(CALLBACK_WAIT_MS))
{
}

DeletionClaim::~DeletionClaim()
{
    // An endpoint that the deletion deleted is no longer there to give back.
    Release();
}

bool DeletionClaim::Needed()
{
    return CallbackScope::InsideAny();
}

std::optional<std::chrono::steady_clock::time_point> DeletionClaim::CallbackWaitEnd()
{
    if (!Needed()) {
        return std::nullopt;
    }
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(CALLBACK_WAIT_MS);
}

bool DeletionClaim::Claim(const std::vector<EntityId_t>& ids)
{
    if (m_pEngine == nullptr) {
        return true;
    }
    for (const EntityId_t& id : ids) {
        if (std::find(m_Claimed.begin(), m_Claimed.end(), id) != m_Claimed.end()) {
            continue;
        }
        if (!m_pEngine->claimForDeletion(id, m_Until)) {
            Release();
            return false;
        }
        m_Claimed.push_back(id);
    }
    return true;
}

std::chrono::steady_clock::time_point DeletionClaim::Until() const
{
    return m_Until;
}

void DeletionClaim::Release()
{
    for (const EntityId_t& id : m_Claimed) {
        m_pEngine->releaseClaim(id);
    }
    m_Claimed.clear();
}

} // namespace corvane
