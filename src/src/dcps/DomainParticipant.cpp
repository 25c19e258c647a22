#include "dcps/DomainParticipant.h"

#include "dcps/DomainParticipantImpl.h"
#include "dcps/Publisher.h"
#include "dcps/PublisherImpl.h"
#include "dcps/Subscriber.h"
#include "dcps/SubscriberImpl.h"
#include "dcps/Topic.h"
#include "dcps/TopicImpl.h"
#include "log/DDSLogType.h"
#include "log/LogFormat.h"

namespace corvane {

DomainParticipant::DomainParticipant(DomainParticipantImpl* impl) : m_pDomainParticipantImpl(impl)
{
    impl->SetDomainParticipant(this);
}

Publisher* DomainParticipant::create_publisher(const PublisherQos& qos, PublisherListener* listener, StatusMask mask)
{
    PublisherImpl* publisher = m_pDomainParticipantImpl->create_publisher(qos, mask, listener);
    if (publisher == nullptr) {
        LogF(m_pDomainParticipantImpl->GetLogId(), DDSLogType::Info, GUID_UNKNOWN,
             "[Discovery::create_publisher] pPublisherImpl == NULL");
        return nullptr;
    }
    return publisher->GetPublisher();
}

Subscriber* DomainParticipant::create_subscriber(const SubscriberQos& qos, SubscriberListener* listener,
                                                 StatusMask mask)
{
    SubscriberImpl* subscriber = m_pDomainParticipantImpl->create_subscriber(qos, mask, listener);
    if (subscriber == nullptr) {
        LogF(m_pDomainParticipantImpl->GetLogId(), DDSLogType::Info, GUID_UNKNOWN,
             "[DomainParticipant::create_subscriber] pSubscriberImpl == NULL");
        return nullptr;
    }
    return subscriber->GetSubscriber();
}

Topic* DomainParticipant::create_topic(const std::string& topic_name, const std::string& type_name,
                                       const TopicQos& qos, TopicListener* listener, StatusMask mask)
{
    TopicImpl* topic = m_pDomainParticipantImpl->create_topic(topic_name, type_name, qos, mask, listener);
    if (topic == nullptr) {
        LogF(m_pDomainParticipantImpl->GetLogId(), DDSLogType::Info, GUID_UNKNOWN,
             "[DomainParticipant::create_topic] ownership is false");
        return nullptr;
    }
    // The wrapper of every TopicImpl is a Topic.
    return static_cast<Topic*>(topic->GetTopicDescription());
}

TopicDescription* DomainParticipant::lookup_topicdescription(const std::string& name)
{
    TopicImpl* topic = m_pDomainParticipantImpl->lookup_topicdescription(name);
    if (topic == nullptr) {
        LogF(m_pDomainParticipantImpl->GetLogId(), DDSLogType::Info, GUID_UNKNOWN,
             "[DomainParticipant::lookup_topicdescription] ownership is false");
        return nullptr;
    }
    return topic->GetTopicDescription();
}

// The three deletions resolve the wrapper among this participant's own
// entities before anything is read through it, so that a stale wrapper or one
// of another participant gets RETCODE_NOT_EXIST instead of a crash.

ReturnCode_t DomainParticipant::delete_publisher(Publisher*& publisher)
{
    const Publisher* wrapper = publisher;
    publisher = nullptr;
    if (wrapper == nullptr) {
        return RETCODE_ERROR;
    }
    PublisherImpl* impl = m_pDomainParticipantImpl->FindPublisherImpl(wrapper);
    return m_pDomainParticipantImpl->delete_publisher(impl);
}

ReturnCode_t DomainParticipant::delete_subscriber(Subscriber*& subscriber)
{
    const Subscriber* wrapper = subscriber;
    subscriber = nullptr;
    if (wrapper == nullptr) {
        return RETCODE_ERROR;
    }
    SubscriberImpl* impl = m_pDomainParticipantImpl->FindSubscriberImpl(wrapper);
    return m_pDomainParticipantImpl->delete_subscriber(impl);
}

ReturnCode_t DomainParticipant::delete_topic(Topic*& topic)
{
    const Topic* wrapper = topic;
    topic = nullptr;
    if (wrapper == nullptr) {
        return RETCODE_ERROR;
    }
    TopicImpl* impl = m_pDomainParticipantImpl->FindTopicImpl(wrapper);
    return m_pDomainParticipantImpl->delete_topic(impl);
}

ReturnCode_t DomainParticipant::delete_contained_entities()
{
    return m_pDomainParticipantImpl->delete_contained_entities();
}

ReturnCode_t DomainParticipant::register_type(const std::string& type_name)
{
    return m_pDomainParticipantImpl->register_type(type_name);
}

bool DomainParticipant::contains_entity(const InstanceHandle_t& handle)
{
    return m_pDomainParticipantImpl->contains_entity(handle);
}

int32_t DomainParticipant::get_domain_id()
{
    return m_pDomainParticipantImpl->get_domain_id();
}

ReturnCode_t DomainParticipant::get_qos(DomainParticipantQos& qos)
{
    return m_pDomainParticipantImpl->get_qos(qos);
}

Subscriber* DomainParticipant::get_builtin_subscriber()
{
    SubscriberImpl* subscriber = m_pDomainParticipantImpl->GetBuiltinSubscriber();
    return subscriber != nullptr ? subscriber->GetSubscriber() : nullptr;
}

ReturnCode_t DomainParticipant::get_current_time(Time_t& current_time)
{
    return DomainParticipantImpl::get_current_time(current_time);
}

ReturnCode_t DomainParticipant::get_discovered_participants(sequence<InstanceHandle_t>& participant_handles)
{
    m_pDomainParticipantImpl->get_discovered_participants(participant_handles);
    return RETCODE_OK;
}

ReturnCode_t DomainParticipant::get_discovered_participant_data(ParticipantBuiltinTopicData& participant_data,
                                                                const InstanceHandle_t& participant_handle)
{
    m_pDomainParticipantImpl->get_discovered_participant_data(participant_data, participant_handle);
    return RETCODE_OK;
}

ReturnCode_t DomainParticipant::get_publications(sequence<InstanceHandle_t>& publication_handles,
                                                 bool include_contained_entities)
{
    m_pDomainParticipantImpl->get_publications(publication_handles, include_contained_entities);
    return RETCODE_OK;
}

ReturnCode_t DomainParticipant::get_publication_data(PublicationBuiltinTopicData& publication_data,
                                                     const InstanceHandle_t& publication_handle)
{
    m_pDomainParticipantImpl->get_publication_data(publication_data, publication_handle);
    return RETCODE_OK;
}

ReturnCode_t DomainParticipant::get_subscriptions(sequence<InstanceHandle_t>& subscription_handles,
                                                  bool include_contained_entities)
{
    m_pDomainParticipantImpl->get_subscriptions(subscription_handles, include_contained_entities);
    return RETCODE_OK;
}

ReturnCode_t DomainParticipant::get_subscription_data(SubscriptionBuiltinTopicData& subscription_data,
                                                      const InstanceHandle_t& subscription_handle)
{
    m_pDomainParticipantImpl->get_subscription_data(subscription_data, subscription_handle);
    return RETCODE_OK;
}

ReturnCode_t DomainParticipant::set_listener(DomainParticipantListener* listener, StatusMask mask)
{
    return m_pDomainParticipantImpl->set_listener(listener, mask);
}

ReturnCode_t DomainParticipant::set_monitor_listener(DomainParticipantListener* listener, StatusMask mask)
{
    return m_pDomainParticipantImpl->set_monitor_listener(listener, mask);
}

DomainParticipantImpl* DomainParticipant::getImpl()
{
    return m_pDomainParticipantImpl;
}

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
