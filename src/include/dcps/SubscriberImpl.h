#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "core/EntityQos.h"
#include "core/Guid.h"
#include "dcps/Entity.h"
#include "dcps/ReturnCode.h"
#include "dcps/Status.h"

namespace corvane {

class DataReader;
class DataReaderImpl;
class DataReaderListener;
class DomainParticipantImpl;
class Participant;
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
    // a discovery topic and this is not the built-in subscriber, or when the
    // engine makes no reader; nothing is left behind then.
    DataReaderImpl* create_datareader(TopicDescriptionImpl* topic, const DataReaderQos& qos,
                                      DataReaderListener* listener, StatusMask mask);
    // RETCODE_NOT_EXIST, and nothing happens, when the reader is not one of
    // this subscriber's (it is not read then), when it is one of discovery's
    // readers, when a callback running on the calling thread still uses it
    // (CallbackScope), and from a callback when another thread holds the
    // reader for longer than DeletionClaim allows.
    ReturnCode_t delete_datareader(DataReaderImpl* reader);
    // The RTPS entity ids of this subscriber's readers; with `only`, of that
    // reader alone (none when it is not this subscriber's: it is not read).
    std::vector<EntityId_t> EndpointIds(const DataReaderImpl* only = nullptr);
    // The reader of this subscriber whose wrapper is `wrapper`, found by the
    // wrapper's address alone: null for a stale or foreign wrapper.
    DataReaderImpl* FindDataReaderImpl(const DataReader* wrapper);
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
    // The participant's RTPS participant, or null.
    Participant* Engine();
    // Takes the first reader out of the list; null when there is none.
    DataReaderImpl* UnlinkFirst();
    // Takes the reader out of the list and the topic's record; the list
    // mutex is held.
    void EraseLocked(std::list<DataReaderImpl*>::iterator it);
    // Disposes, stops and deletes an unlinked reader.
    void Destroy(DataReaderImpl* reader);

    Subscriber* m_pSubscriber;
    DomainParticipantImpl* const m_pParticipant;
    const SubscriberQos m_SubscriberQos;
    // Stored only: nothing calls a subscriber listener.
    std::atomic<SubscriberListener*> m_pListener;
    // Guards m_DataReaderList only: held for single list operations, never
    // while anything is called, since discovery walks the list from the
    // dispatch thread.
    std::mutex m_ListMutex;
    std::list<DataReaderImpl*> m_DataReaderList;
};

} // namespace corvane
