#include "dcps/TopicDescription.h"

#include "dcps/DomainParticipantImpl.h"
#include "dcps/TopicDescriptionImpl.h"

namespace corvane {

TopicDescription::TopicDescription(TopicDescriptionImpl* impl) : m_pTopicDescriptionImpl(impl) {}

TopicDescription::~TopicDescription() = default;

std::string TopicDescription::get_type_name()
{
    return m_pTopicDescriptionImpl->get_type_name();
}

std::string TopicDescription::get_name()
{
    return m_pTopicDescriptionImpl->get_name();
}

DomainParticipant* TopicDescription::get_participant()
{
    DomainParticipantImpl* participant = m_pTopicDescriptionImpl->GetParticipant();
    return participant != nullptr ? participant->GetDomainParticipant() : nullptr;
}

TopicDescriptionImpl* TopicDescription::getImpl()
{
    return m_pTopicDescriptionImpl;
}

} // namespace corvane
