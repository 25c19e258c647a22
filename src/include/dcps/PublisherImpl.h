#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "core/EntityQos.h"
#include "dcps/ContainedEndpoints.h"
#include "dcps/Entity.h"
#include "dcps/ReturnCode.h"
#include "dcps/Status.h"

namespace corvane {

class DataWriter;
class DataWriterImpl;
class DataWriterListener;
class DomainParticipantImpl;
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
    // the built-in publisher, when the engine makes no writer for the
    // reliability kind, or once the publisher's deletion has begun; nothing
    // is left behind then.
    DataWriterImpl* create_datawriter(TopicImpl* topic, const DataWriterQos& qos, StatusMask mask,
                                      DataWriterListener* listener);
    // RETCODE_NOT_EXIST, and nothing happens, when the writer is not one of
    // this publisher's (it is not read then), when it is one of discovery's
    // writers, when a callback running on the calling thread still uses it
    // (CallbackScope), from a callback when another thread holds the writer
    // for longer than DeletionClaim allows, and once the publisher's
    // deletion has begun; else the writer is gone.
    ReturnCode_t delete_datawriter(const DataWriter* writer);
    // The writers and their deletion; the participant closes their gate to
    // delete the publisher.
    ContainedEndpoints<DataWriterImpl, DataWriter>& Endpoints();
    // The writers of that topic, in creation order.
    std::list<DataWriterImpl*> FindDataWritersByTopic(const std::string& topicName);

    Publisher* GetPublisher();
    void SetPublisher(Publisher* publisher);
    DomainParticipantImpl* GetParticipant();
    ReturnCode_t get_qos(PublisherQos& qos);
    // The participant's log id; 0 without a participant.
    int32_t GetLogId();

private:
    Publisher* m_pPublisher;
    DomainParticipantImpl* const m_pParticipant;
    const PublisherQos m_PublisherQos;
    // Stored only: nothing calls a publisher listener.
    PublisherListener* const m_pListener;
    ContainedEndpoints<DataWriterImpl, DataWriter> m_Writers;
};

} // namespace corvane
