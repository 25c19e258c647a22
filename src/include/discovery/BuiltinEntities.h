#pragma once

#include "core/Qos.h"

namespace corvane {

class DomainParticipantImpl;
class ParticipantDataReader;
class ParticipantDataWriter;
class PublicationsDataReader;
class PublicationsDataWriter;
class SubscriptionsDataReader;
class SubscriptionsDataWriter;
class Topic;

// The nine built-in entities of a participant's discovery: the topics
// "DCPSParticipant", "DCPSPublication" and "DCPSSubscription", their readers
// and their writers. The topics belong to the participant and the endpoints
// to the built-in publisher and subscriber; this deletes none of them.
class BuiltinEntities {
public:
    explicit BuiltinEntities(DomainParticipantImpl* owner) : m_pOwner(owner) {}
    BuiltinEntities(const BuiltinEntities&) = delete;
    BuiltinEntities& operator=(const BuiltinEntities&) = delete;

    // The nine creations in their order; the first failure ends them and its
    // code (1 topic, 24 reader, 242 writer) is the result, else 0. What was
    // created before a failure stays.
    int CreateBuiltinEndpoints();
    int CreateParticipantTopic();
    int CreatePublicationsTopic();
    int CreateSubscriptionsTopic();
    int CreateParticipantDataReader();
    int CreatePublicationsDataReader();
    int CreateSubscriptionsDataReader();
    int CreateParticipantDataWriter();
    int CreatePublicationsDataWriter();
    int CreateSubscriptionsDataWriter();

    static DataReaderQos SpdpReaderQos();
    static DataWriterQos SpdpWriterQos();
    static DataReaderQos SedpReaderQos();
    static DataWriterQos SedpWriterQos();

    ParticipantDataWriter* ParticipantWriter() const { return m_pParticipantDataWriter; }
    PublicationsDataWriter* PublicationsWriter() const { return m_pPublicationsDataWriter; }
    SubscriptionsDataWriter* SubscriptionsWriter() const { return m_pSubscriptionsDataWriter; }
    ParticipantDataReader* ParticipantReader() const { return m_pParticipantDataReader; }
    PublicationsDataReader* PublicationsReader() const { return m_pPublicationsDataReader; }
    SubscriptionsDataReader* SubscriptionsReader() const { return m_pSubscriptionsDataReader; }

private:
    // 0 when created, else the failure's Info record and code.
    int CreationResult(bool created, const char* failureText, int failureCode);

    DomainParticipantImpl* const m_pOwner;
    ParticipantDataWriter* m_pParticipantDataWriter = nullptr;
    PublicationsDataWriter* m_pPublicationsDataWriter = nullptr;
    SubscriptionsDataWriter* m_pSubscriptionsDataWriter = nullptr;
    ParticipantDataReader* m_pParticipantDataReader = nullptr;
    PublicationsDataReader* m_pPublicationsDataReader = nullptr;
    SubscriptionsDataReader* m_pSubscriptionsDataReader = nullptr;
    Topic* m_pParticipantTopic = nullptr;
    Topic* m_pPublicationsTopic = nullptr;
    Topic* m_pSubscriptionsTopic = nullptr;
};

} // namespace corvane
