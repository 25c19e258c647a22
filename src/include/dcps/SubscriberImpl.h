#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "core/EntityQos.h"
#include "dcps/ContainedEndpoints.h"
#include "dcps/Entity.h"
#include "dcps/ReturnCode.h"
#include "dcps/Status.h"

namespace corvane {

class DataReader;
class DataReaderImpl;
class DataReaderListener;
class DomainParticipantImpl;
class Subscriber;
class SubscriberListener;
class TopicDescriptionImpl;

// The implementation behind a Subscriber: owns its data readers and makes
// every one of them, the built-in readers of discovery included.
class SubscriberImpl : public DomainEntity {
public:
    // Creates the Subscriber wrapper. The mask is ignored.
    SubscriberImpl(DomainParticipantImpl* participant, const SubscriberQos& qos, StatusMask mask,
                   SubscriberListener* listener);
    // Deletes the readers one by one, as delete_datareader does, then the
    // wrapper.
    ~SubscriberImpl() override;

    SubscriberImpl(const SubscriberImpl&) = delete;
    SubscriberImpl& operator=(const SubscriberImpl&) = delete;

    // A topic has one reader per participant: while it exists, this returns
    // it whatever subscriber made it, and the QoS and listener given here are
    // not used. Otherwise null when the topic is not one of this
    // participant's, when the history depth is not usable, when the topic is
    // a discovery topic and this is not the built-in subscriber, when the
    // engine makes no reader, or once the subscriber's deletion has begun;
    // nothing is left behind then.
    DataReaderImpl* create_datareader(TopicDescriptionImpl* topic, const DataReaderQos& qos,
                                      DataReaderListener* listener, StatusMask mask);
    // RETCODE_NOT_EXIST, and nothing happens, when the reader is not one of
    // this subscriber's (it is not read then), when it is one of discovery's
    // readers, when a callback running on the calling thread still uses it
    // (CallbackScope), from a callback when another thread holds the reader
    // for longer than DeletionClaim allows, and once the subscriber's
    // deletion has begun.
    ReturnCode_t delete_datareader(const DataReader* reader);
    // The readers and their deletion; the participant closes their gate to
    // delete the subscriber.
    ContainedEndpoints<DataReaderImpl, DataReader>& Endpoints();
    // The first reader of that topic in creation order, or null.
    DataReaderImpl* lookup_datareader(const std::string& topicName);

    Subscriber* GetSubscriber();
    void SetSubscriber(Subscriber* subscriber);
    DomainParticipantImpl* GetParticipant();
    void set_listener(SubscriberListener* listener);
    ReturnCode_t get_qos(SubscriberQos& qos);
    // The participant's log id; 0 without a participant.
    int32_t GetLogId();

private:
    Subscriber* m_pSubscriber;
    DomainParticipantImpl* const m_pParticipant;
    const SubscriberQos m_SubscriberQos;
    // Stored only: nothing calls a subscriber listener.
    std::atomic<SubscriberListener*> m_pListener;
    ContainedEndpoints<DataReaderImpl, DataReader> m_Readers;
};

} // namespace corvane
