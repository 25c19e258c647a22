#include "dcps/DomainParticipantFactory.h"
#include "platform/Console.h"

#include <cstdio>

#include "dcps/DomainParticipant.h"
#include "dcps/DomainParticipantFactoryImpl.h"
#include "dcps/DomainParticipantImpl.h"
#include "log/DDSLogManagementFactory.h"

namespace corvane {

namespace {

constexpr int32_t kMinDomainId = 0;
constexpr int32_t kMaxDomainId = 500;

bool IsValidDomainId(int32_t domainId)
{
    if (domainId < kMinDomainId || domainId > kMaxDomainId) {
        ConsoleWrite("A vaild range of Domain Id : 0 ~ 500 !\n");
        return false;
    }
    return true;
}

} // namespace

DomainParticipantFactory::DomainParticipantFactory() : m_pDomainParticipantFactoryImpl(new DomainParticipantFactoryImpl())
{
}

DomainParticipantFactory::~DomainParticipantFactory()
{
    delete m_pDomainParticipantFactoryImpl;
    m_pDomainParticipantFactoryImpl = nullptr;
    delete DDSLogManagementFactory::GetInstance();
    // get_instance must not hand out the destroyed singleton.
    if (m_pDomainParticipantFactoryInstance == this) {
        m_pDomainParticipantFactoryInstance = nullptr;
    }
}

DomainParticipantFactory* DomainParticipantFactory::get_instance()
{
    return m_pDomainParticipantFactoryInstance;
}

DomainParticipant* DomainParticipantFactory::create_participant(int32_t domainId, const DomainParticipantQos& qos,
                                                                DomainParticipantListener* listener, StatusMask mask)
{
    if (!IsValidDomainId(domainId)) {
        return nullptr;
    }
    DomainParticipantImpl* participant =
        m_pDomainParticipantFactoryImpl->create_participant(domainId, qos, listener, mask);
    return participant != nullptr ? participant->GetDomainParticipant() : nullptr;
}

DomainParticipant* DomainParticipantFactory::lookup_participant(int32_t domainId)
{
    if (!IsValidDomainId(domainId)) {
        return nullptr;
    }
    DomainParticipantImpl* participant = m_pDomainParticipantFactoryImpl->lookup_participant(domainId);
    return participant != nullptr ? participant->GetDomainParticipant() : nullptr;
}

ReturnCode_t DomainParticipantFactory::delete_participant(DomainParticipant*& participant)
{
    if (participant == nullptr) {
        return RETCODE_ERROR;
    }
    try {
        // Found by the wrapper's address: a wrapper deleted before is never
        // followed. The caller's pointer stays as it was.
        return m_pDomainParticipantFactoryImpl->delete_participant(participant);
    } catch (...) {
        ConsoleWrite("delete_participant .. warning \n");
        return RETCODE_ERROR;
    }
}

ReturnCode_t DomainParticipantFactory::get_default_participant_qos(DomainParticipantQos& qos)
{
    return m_pDomainParticipantFactoryImpl->get_default_participant_qos(qos);
}

ReturnCode_t DomainParticipantFactory::set_default_participant_qos(const DomainParticipantQos& qos)
{
    return m_pDomainParticipantFactoryImpl->set_default_participant_qos(qos);
}

ReturnCode_t DomainParticipantFactory::get_qos(DomainParticipantFactoryQos& qos)
{
    return m_pDomainParticipantFactoryImpl->get_qos(qos);
}

ReturnCode_t DomainParticipantFactory::set_qos(const DomainParticipantFactoryQos& qos)
{
    return m_pDomainParticipantFactoryImpl->set_qos(qos);
}

} // namespace corvane
