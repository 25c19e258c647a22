#include "dcps/TopicImpl.h"

#include <utility>

#include "dcps/Topic.h"

namespace corvane {

TopicImpl::TopicImpl(std::string name, std::string typeName, DomainParticipantImpl* participant,
                     const TopicQos& qos, TopicListener* listener)
    : TopicDescriptionImpl(participant, std::move(name), std::move(typeName)), m_qos(qos), m_pListener(listener)
{
    // The participant hands this wrapper out as Topic* and TopicDescription*
    // alike, so it has to be a Topic.
    ReplaceTopicDescription(new Topic(this));
}

TopicImpl::~TopicImpl() = default;

ReturnCode_t TopicImpl::get_qos(TopicQos& qos)
{
    qos = m_qos;
    return RETCODE_OK;
}

} // namespace corvane
