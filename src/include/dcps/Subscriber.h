#pragma once

#include <string>

#include "core/EntityQos.h"
#include "core/Export.h"
#include "dcps/ReturnCode.h"
#include "dcps/Status.h"

namespace corvane {

class DataReader;
class DataReaderListener;
class DomainParticipant;
class SubscriberImpl;
class SubscriberListener;
class TopicDescription;

// Created and destroyed by its implementation; the subscriber owns its data
// readers. Status masks are accepted and ignored.
class CORVANE_API Subscriber {
public:
    explicit Subscriber(SubscriberImpl* impl);
    virtual ~Subscriber();

    // A topic has at most one data reader per participant: while one exists,
    // this returns it, whatever subscriber made it and whatever QoS is given.
    DataReader* create_datareader(TopicDescription* topic, const DataReaderQos& qos, DataReaderListener* listener,
                                  StatusMask mask);
    // The caller's pointer is left as it was and, after success, dangles.
    ReturnCode_t delete_datareader(DataReader* reader);
    DataReader* lookup_datareader(const std::string& topic_name);
    ReturnCode_t set_listener(SubscriberListener* listener, StatusMask mask);
    // Always null, whatever set_listener stored.
    SubscriberListener* get_listener();
    ReturnCode_t get_qos(SubscriberQos& qos);
    // Changes nothing.
    ReturnCode_t set_qos(const SubscriberQos& qos);
    // Leaves the argument untouched.
    ReturnCode_t get_default_datareader_qos(DataReaderQos& qos);
    DomainParticipant* get_participant();
    SubscriberImpl* getImpl();

private:
    SubscriberImpl* m_pSubscriberImpl;
};

} // namespace corvane
