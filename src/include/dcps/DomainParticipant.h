#pragma once

#include <cstdint>
#include <string>

#include "core/EntityQos.h"
#include "core/Export.h"
#include "core/InstanceHandle.h"
#include "core/Time.h"
#include "core/sequence.h"
#include "dcps/ReturnCode.h"
#include "dcps/Status.h"

namespace corvane {

struct ParticipantBuiltinTopicData;
struct PublicationBuiltinTopicData;
struct SubscriptionBuiltinTopicData;

class ContentFilteredTopic;
class DomainParticipantImpl;
class DomainParticipantListener;
class MultiTopic;
class Publisher;
class PublisherListener;
class Subscriber;
class SubscriberListener;
class Topic;
class TopicDescription;
class TopicListener;

// One participant in one domain. Created and destroyed by its implementation
// (through the factory); the application never deletes it. Status masks are
// accepted and ignored.
class CORVANE_API DomainParticipant {
public:
    explicit DomainParticipant(DomainParticipantImpl* impl);

    Publisher* create_publisher(const PublisherQos& qos, PublisherListener* listener, StatusMask mask);
    Subscriber* create_subscriber(const SubscriberQos& qos, SubscriberListener* listener, StatusMask mask);
    // type_name must have been registered. A topic of that name and type that
    // already exists is returned as it is, without this call's QoS.
    Topic* create_topic(const std::string& topic_name, const std::string& type_name, const TopicQos& qos,
                        TopicListener* listener, StatusMask mask);
    TopicDescription* lookup_topicdescription(const std::string& name);

    // These set the caller's pointer to null, also when they fail.
    ReturnCode_t delete_publisher(Publisher*& publisher);
    ReturnCode_t delete_subscriber(Subscriber*& subscriber);
    // RETCODE_NOT_EXIST while a data writer or data reader uses the topic.
    ReturnCode_t delete_topic(Topic*& topic);
    // The built-in entities stay.
    ReturnCode_t delete_contained_entities();

    ReturnCode_t register_type(const std::string& type_name);
    // True for the handle of any entity of this participant.
    bool contains_entity(const InstanceHandle_t& handle);
    int32_t get_domain_id();
    ReturnCode_t get_qos(DomainParticipantQos& qos);
    Subscriber* get_builtin_subscriber();

    // The system tick count in milliseconds (32 bits, wrapping).
    static ReturnCode_t get_current_time(Time_t& current_time);

    // What discovery has learned about other participants and endpoints.
    ReturnCode_t get_discovered_participants(sequence<InstanceHandle_t>& participant_handles);
    ReturnCode_t get_discovered_participant_data(ParticipantBuiltinTopicData& participant_data,
                                                 const InstanceHandle_t& participant_handle);
    ReturnCode_t get_publications(sequence<InstanceHandle_t>& publication_handles, bool include_contained_entities);
    ReturnCode_t get_publication_data(PublicationBuiltinTopicData& publication_data,
                                      const InstanceHandle_t& publication_handle);
    ReturnCode_t get_subscriptions(sequence<InstanceHandle_t>& subscription_handles,
                                   bool include_contained_entities);
    ReturnCode_t get_subscription_data(SubscriptionBuiltinTopicData& subscription_data,
                                       const InstanceHandle_t& subscription_handle);

    // Replaces the listener given at creation; null removes it.
    ReturnCode_t set_listener(DomainParticipantListener* listener, StatusMask mask);
    // Stored only; nothing calls the monitor listener.
    ReturnCode_t set_monitor_listener(DomainParticipantListener* listener, StatusMask mask);

    DomainParticipantImpl* getImpl();

    // Present for the standard interface; they do nothing and succeed, and the
    // creating and finding ones return null.
    ReturnCode_t assert_liveliness();
    ContentFilteredTopic* create_contentfilteredtopic(const std::string& name, Topic* related_topic,
                                                      const std::string& filter_expression,
                                                      const sequence<std::string>& expression_parameters);
    MultiTopic* create_multitopic(const std::string& name, const std::string& type_name,
                                  const std::string& subscription_expression,
                                  const sequence<std::string>& expression_parameters);
    ReturnCode_t delete_contentfilteredtopic(const ContentFilteredTopic*& topic);
    ReturnCode_t delete_multitopic(const MultiTopic*& topic);
    Topic* find_topic(const std::string& topic_name, Time_t timeout);
    ReturnCode_t ignore_participant(InstanceHandle_t handle);
    ReturnCode_t ignore_publication(InstanceHandle_t handle);
    ReturnCode_t ignore_subscription(InstanceHandle_t handle);
    ReturnCode_t ignore_topic(InstanceHandle_t handle);
    ReturnCode_t get_default_publisher_qos(PublisherQos& qos);
    ReturnCode_t get_default_subscriber_qos(SubscriberQos& qos);
    ReturnCode_t get_default_topic_qos(TopicQos& qos);
    ReturnCode_t set_default_publisher_qos(const PublisherQos& qos);
    ReturnCode_t set_default_subscriber_qos(const SubscriberQos& qos);
    ReturnCode_t set_default_topic_qos(const TopicQos& qos);

private:
    DomainParticipantImpl* m_pDomainParticipantImpl;
};

} // namespace corvane
