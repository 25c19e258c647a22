#include "dcps/Topic.h"

#include "dcps/TopicImpl.h"

namespace corvane {

Topic::Topic(TopicImpl* impl) : TopicDescription(impl), m_pTopicImpl(impl) {}

Topic::~Topic() = default;

ReturnCode_t Topic::get_qos(TopicQos& qos)
{
    return m_pTopicImpl->get_qos(qos);
}

} // namespace corvane
