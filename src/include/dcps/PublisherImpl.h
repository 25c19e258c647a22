#pragma once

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

class DataWriter;
class DataWriterImpl;
class DataWriterListener;
class DomainParticipantImpl;
class Participant;
class Publisher;
class PublisherListener;
class TopicImpl;

// The implementation behind a Publisher: owns its data writers and makes
// every one of them, the built-in writers of discovery included.
class PublisherImpl : public DomainEntity {
public:
    // Creates the Publisher wrapper. The mask is ignored.
    PublisherImpl(DomainParticipantImpl* participant, const PublisherQos& qos, StatusMask mask,
                  PublisherListener* listener);
    // Deletes the writers one by one, as delete_datawriter does, then the
    // wrapper.
    ~PublisherImpl() override;

    PublisherImpl(const PublisherImpl&) = delete;
    PublisherImpl& operator=(const PublisherImpl&) = delete;

    // Null when the topic is not one of this participant's, when the history
    // depth is below 1, when the topic is a discovery topic and this is not
    // the built-in publisher, or when the engine makes no writer for the
    // reliability kind; nothing is left behind then.
    DataWriterImpl* create_datawriter(TopicImpl* topic, const DataWriterQos& qos, StatusMask mask,
                                      DataWriterListener* listener);
    // RETCODE_NOT_EXIST, and nothing happens, when the writer is not one of
    // this publisher's (it is not read then), when it is one of discovery's
    // writers, and when a callback running on the calling thread still uses
    // it (CallbackScope), and from a callback when another thread holds the
    // writer for longer than DeletionClaim allows; else the writer is gone
    // and the argument null.
    ReturnCode_t delete_datawriter(DataWriterImpl*& writer);
    // The RTPS entity ids of this publisher's writers; with `only`, of that
    // writer alone (none when it is not this publisher's: it is not read).
    std::vector<EntityId_t> EndpointIds(const DataWriterImpl* only = nullptr);
    // The writer of this publisher whose wrapper is `wrapper`, found by the
    // wrapper's address alone: null for a stale or foreign wrapper.
    DataWriterImpl* FindDataWriterImpl(const DataWriter* wrapper);
    // The writers of that topic, in creation order.
    std::list<DataWriterImpl*> FindDataWritersByTopic(const std::string& topicName);

    Publisher* GetPublisher();
    void SetPublisher(Publisher* publisher);
    DomainParticipantImpl* GetParticipant();
    ReturnCode_t get_qos(PublisherQos& qos);
    // The participant's log id; 0 without a participant.
    int32_t GetLogId();

private:
    // The participant's RTPS participant, or null.
    Participant* Engine();
    // Takes the first writer out of the list; null when there is none.
    DataWriterImpl* UnlinkFirst();
    // Disposes, stops and deletes an unlinked writer.
    void Destroy(DataWriterImpl* writer);

    Publisher* m_pPublisher;
    DomainParticipantImpl* const m_pParticipant;
    const PublisherQos m_PublisherQos;
    // Stored only: nothing calls a publisher listener.
    PublisherListener* const m_pListener;
    // Guards m_DataWriterList only: held for single list operations, never
    // while anything is called, since discovery walks the list from the
    // dispatch thread.
    std::mutex m_ListMutex;
    std::list<DataWriterImpl*> m_DataWriterList;
};

} // namespace corvane
