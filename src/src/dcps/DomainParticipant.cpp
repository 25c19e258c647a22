#include "dcps/DomainParticipant.h"

namespace corvane {

ReturnCode_t DomainParticipant::assert_liveliness()
{
    return RETCODE_OK;
}

ContentFilteredTopic* DomainParticipant::create_contentfilteredtopic(const std::string&, Topic*, const std::string&,
                                                                     const sequence<std::string>&)
{
    return nullptr;
}

MultiTopic* DomainParticipant::create_multitopic(const std::string&, const std::string&, const std::string&,
                                                 const sequence<std::string>&)
{
    return nullptr;
}

ReturnCode_t DomainParticipant::delete_contentfilteredtopic(const ContentFilteredTopic*&)
{
    return RETCODE_OK;
}

ReturnCode_t DomainParticipant::delete_multitopic(const MultiTopic*&)
{
    return RETCODE_OK;
}

Topic* DomainParticipant::find_topic(const std::string&, Time_t)
{
    return nullptr;
}

ReturnCode_t DomainParticipant::ignore_participant(InstanceHandle_t)
{
    return RETCODE_OK;
}

ReturnCode_t DomainParticipant::ignore_publication(InstanceHandle_t)
{
    return RETCODE_OK;
}

ReturnCode_t DomainParticipant::ignore_subscription(InstanceHandle_t)
{
    return RETCODE_OK;
}

ReturnCode_t DomainParticipant::ignore_topic(InstanceHandle_t)
{
    return RETCODE_OK;
}

ReturnCode_t DomainParticipant::get_default_publisher_qos(PublisherQos&)
{
    return RETCODE_OK;
}

ReturnCode_t DomainParticipant::get_default_subscriber_qos(SubscriberQos&)
{
    return RETCODE_OK;
}

ReturnCode_t DomainParticipant::get_default_topic_qos(TopicQos&)
{
    return RETCODE_OK;
}

ReturnCode_t DomainParticipant::set_default_publisher_qos(const PublisherQos&)
{
    return RETCODE_OK;
}

ReturnCode_t DomainParticipant::set_default_subscriber_qos(const SubscriberQos&)
{
    return RETCODE_OK;
}

ReturnCode_t DomainParticipant::set_default_topic_qos(const TopicQos&)
{
    return RETCODE_OK;
}

} // namespace corvane
