#include "dcps/DomainParticipantFactoryImpl.h"

#include <algorithm>

#include "dcps/CallbackScope.h"
#include "dcps/DomainParticipantImpl.h"
#include "log/DDSLogType.h"
#include "log/LogFormat.h"
#include "log/DDSLogManagementFactory.h"

namespace corvane {

DomainParticipantFactoryImpl::DomainParticipantFactoryImpl()
    : m_FactoryMutex("DomainParticipantFactoryImpl::m_FactoryMutex")
{
}

DomainParticipantFactoryImpl::~DomainParticipantFactoryImpl()
{
    std::map<int32_t, std::list<DomainParticipantImpl*>> participants;
    {
        MutexGuard guard(m_FactoryMutex);
        participants.swap(m_DomainParticipantMap);
    }
    for (auto& domain : participants) {
        for (DomainParticipantImpl* participant : domain.second) {
            delete participant;
        }
    }
}

DomainParticipantImpl* DomainParticipantFactoryImpl::create_participant(int32_t domainId,
                                                                        const DomainParticipantQos& qos,
                                                                        DomainParticipantListener* listener,
                                                                        StatusMask mask)
{
    // Other domains' participants are created and looked up meanwhile.
    DomainParticipantImpl* participant = new DomainParticipantImpl(domainId, qos, listener, mask);
    if (!participant->IsStarted()) {
        // Its receive ports could not be bound; it said why.
        const int32_t logId = participant->GetLogId();
        delete participant;
        if (DDSLogManagementFactory* logs = DDSLogManagementFactory::GetInstance()) {
            logs->RemoveDDSManagement(logId);
        }
        return nullptr;
    }
    MutexGuard guard(m_FactoryMutex);
    m_DomainParticipantMap[domainId].push_back(participant);
    return participant;
}

bool DomainParticipantFactoryImpl::RefusedInCallback()
{
    if (!CallbackScope::InsideAny()) {
        return false;
    }
    // Recorded in the log of the participant whose callback runs.
    DomainParticipantImpl* calling = CallbackScope::InnermostParticipant();
    LogF(calling != nullptr ? calling->GetLogId() : 0, DDSLogType::Info, GUID_UNKNOWN,
         "[DomainParticipantFactoryImpl::delete_participant] called from a listener callback");
    return true;
}

DomainParticipantImpl* DomainParticipantFactoryImpl::lookup_participant(int32_t domainId)
{
    MutexGuard guard(m_FactoryMutex);
    const auto domain = m_DomainParticipantMap.find(domainId);
    if (domain == m_DomainParticipantMap.end() || domain->second.empty()) {
        return nullptr;
    }
    return domain->second.front();
}

ReturnCode_t DomainParticipantFactoryImpl::delete_participant(DomainParticipantImpl*& participant)
{
    if (RefusedInCallback()) {
        return RETCODE_ERROR;
    }
    int32_t logId = 0;
    {
        MutexGuard guard(m_FactoryMutex);
        const auto domain =
            std::find_if(m_DomainParticipantMap.begin(), m_DomainParticipantMap.end(), [participant](const auto& entry) {
                return std::find(entry.second.begin(), entry.second.end(), participant) != entry.second.end();
            });
        if (domain == m_DomainParticipantMap.end()) {
            // Nothing can be read from a pointer that is not ours, not even a
            // log id to record this under.
            return RETCODE_PARTICIPANT_NOT_EXIST;
        }
        logId = participant->GetLogId();
        // Taken out under the mutex, so that a second deletion of it finds
        // nothing; destroyed after it, since the destruction waits for the
        // participant's threads and callbacks, which may take their time
        // while the factory serves everyone else.
        domain->second.remove(participant);
        if (domain->second.empty()) {
            m_DomainParticipantMap.erase(domain);
        }
    }
    delete participant;
    participant = nullptr;
    // The log thread writes the participant's last records and ends.
    if (DDSLogManagementFactory* logs = DDSLogManagementFactory::GetInstance()) {
        logs->RemoveDDSManagement(logId);
    }
    return RETCODE_OK;
}

ReturnCode_t DomainParticipantFactoryImpl::delete_participant(const DomainParticipant* wrapper)
{
    // Before the factory mutex is taken (CallbackScope::InsideAny).
    if (RefusedInCallback()) {
        return RETCODE_ERROR;
    }
    DomainParticipantImpl* participant = nullptr;
    {
        MutexGuard guard(m_FactoryMutex);
        for (const auto& domain : m_DomainParticipantMap) {
            for (DomainParticipantImpl* candidate : domain.second) {
                if (wrapper != nullptr && candidate->GetDomainParticipant() == wrapper) {
                    participant = candidate;
                }
            }
        }
    }
    return delete_participant(participant);
}

ReturnCode_t DomainParticipantFactoryImpl::get_default_participant_qos(DomainParticipantQos&)
{
    return RETCODE_OK;
}

ReturnCode_t DomainParticipantFactoryImpl::set_default_participant_qos(const DomainParticipantQos&)
{
    return RETCODE_OK;
}

ReturnCode_t DomainParticipantFactoryImpl::get_qos(DomainParticipantFactoryQos&)
{
    return RETCODE_OK;
}

ReturnCode_t DomainParticipantFactoryImpl::set_qos(const DomainParticipantFactoryQos&)
{
    return RETCODE_OK;
}

} // namespace corvane
