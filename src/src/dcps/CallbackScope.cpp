#include "dcps/CallbackScope.h"

namespace corvane {

namespace {

// The innermost scope of this thread.
thread_local const CallbackScope* t_pInnermost = nullptr;

} // namespace

CallbackScope::CallbackScope(const void* endpoint, const void* container, DomainParticipantImpl* participant)
    : m_pEndpoint(endpoint),
      m_pContainer(container),
      m_pParticipant(participant),
      m_WholeParticipant(false),
      m_pOuter(t_pInnermost)
{
    t_pInnermost = this;
}

CallbackScope::CallbackScope(DomainParticipantImpl* participant)
    : m_pEndpoint(nullptr),
      m_pContainer(nullptr),
      m_pParticipant(participant),
      m_WholeParticipant(true),
      m_pOuter(t_pInnermost)
{
    t_pInnermost = this;
}

CallbackScope::~CallbackScope()
{
    t_pInnermost = m_pOuter;
}

bool CallbackScope::Forbids(const void* entity, const DomainParticipantImpl* participant)
{
    if (entity == nullptr) {
        return false;
    }
    for (const CallbackScope* scope = t_pInnermost; scope != nullptr; scope = scope->m_pOuter) {
        if (entity == scope->m_pEndpoint || entity == scope->m_pContainer || entity == scope->m_pParticipant) {
            return true;
        }
        if (scope->m_WholeParticipant && participant != nullptr && participant == scope->m_pParticipant) {
            return true;
        }
    }
    return false;
}

DomainParticipantImpl* CallbackScope::InnermostParticipant()
{
    return t_pInnermost != nullptr ? t_pInnermost->m_pParticipant : nullptr;
}

bool CallbackScope::InsideAny()
{
    return t_pInnermost != nullptr;
}

bool CallbackScope::InsideCallbackOf(const DomainParticipantImpl* participant)
{
    if (participant == nullptr) {
        return false;
    }
    for (const CallbackScope* scope = t_pInnermost; scope != nullptr; scope = scope->m_pOuter) {
        if (scope->m_pParticipant == participant) {
            return true;
        }
    }
    return false;
}

const CallbackScope* CallbackScope::Innermost()
{
    return t_pInnermost;
}

} // namespace corvane
