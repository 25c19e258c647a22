#include "discovery/BuiltinEntities.h"

#include <string>

#include "dcps/DataReader.h"
#include "dcps/DataWriterImpl.h"
#include "dcps/DomainParticipant.h"
#include "dcps/DomainParticipantImpl.h"
#include "dcps/PublisherImpl.h"
#include "dcps/Subscriber.h"
#include "dcps/Topic.h"
#include "dcps/TopicImpl.h"
#include "discovery/BuiltinTypeSupport.h"
#include "discovery/ParticipantDataReader.h"
#include "discovery/ParticipantDataWriter.h"
#include "discovery/PublicationsDataReader.h"
#include "discovery/PublicationsDataWriter.h"
#include "discovery/SubscriptionsDataReader.h"
#include "discovery/SubscriptionsDataWriter.h"
#include "log/DDSLogType.h"
#include "log/LogFormat.h"

namespace corvane {
namespace {

constexpr StatusMask kAllStatuses = 0xFFFFFFFFu;

template <class TypeSupport>
Topic* CreateBuiltinTopic(DomainParticipantImpl* owner, const char* name)
{
    DomainParticipant* participant = owner != nullptr ? owner->GetDomainParticipant() : nullptr;
    if (participant == nullptr) {
        return nullptr;
    }
    const std::string typeName = TypeSupport::get_type_name();
    TypeSupport::register_type(participant, typeName);
    return participant->create_topic(name, typeName, TopicQos(), nullptr, 0);
}

template <class Narrowed>
Narrowed* CreateBuiltinReader(DomainParticipantImpl* owner, Topic* topic, const DataReaderQos& qos)
{
    DomainParticipant* participant = owner != nullptr ? owner->GetDomainParticipant() : nullptr;
    Subscriber* subscriber = participant != nullptr ? participant->get_builtin_subscriber() : nullptr;
    if (subscriber == nullptr || topic == nullptr) {
        return nullptr;
    }
    DataReader* reader = subscriber->create_datareader(topic, qos, nullptr, kAllStatuses);
    return reader != nullptr ? Narrowed::narrow(reader) : nullptr;
}

template <class Narrowed>
Narrowed* CreateBuiltinWriter(DomainParticipantImpl* owner, Topic* topic, const DataWriterQos& qos)
{
    PublisherImpl* publisher = owner != nullptr ? owner->GetBuiltinPublisher() : nullptr;
    TopicImpl* topicImpl = topic != nullptr ? owner->FindTopicImpl(topic) : nullptr;
    if (publisher == nullptr || topicImpl == nullptr) {
        return nullptr;
    }
    DataWriterImpl* writer = publisher->create_datawriter(topicImpl, qos, kAllStatuses, nullptr);
    return writer != nullptr ? Narrowed::narrow(writer->GetDataWriter()) : nullptr;
}

} // namespace

DataReaderQos BuiltinEntities::SpdpReaderQos()
{
    DataReaderQos qos;
    qos.reliability.kind = BEST_EFFORT_RELIABILITY_QOS;
    return qos;
}

DataWriterQos BuiltinEntities::SpdpWriterQos()
{
    DataWriterQos qos;
    qos.reliability.kind = BEST_EFFORT_RELIABILITY_QOS;
    qos.liveliness.kind = 0;
    qos.liveliness.lease_duration = {15, 0};
    return qos;
}

DataReaderQos BuiltinEntities::SedpReaderQos()
{
    DataReaderQos qos;
    qos.reliability.kind = RELIABLE_RELIABILITY_QOS;
    qos.history.kind = KEEP_ALL_HISTORY_QOS;
    qos.history.depth = -1;
    return qos;
}

DataWriterQos BuiltinEntities::SedpWriterQos()
{
    DataWriterQos qos;
    qos.durability.kind = TRANSIENT_LOCAL_DURABILITY_QOS;
    qos.reliability.kind = RELIABLE_RELIABILITY_QOS;
    qos.history.kind = KEEP_ALL_HISTORY_QOS;
    qos.history.depth = -1;
    return qos;
}

int BuiltinEntities::CreationResult(bool created, const char* failureText, int failureCode)
{
    if (created) {
        return 0;
    }
    LogF(m_pOwner != nullptr ? m_pOwner->GetLogId() : 0, DDSLogType::Info, GUID_UNKNOWN, "%s", failureText);
    return failureCode;
}

int BuiltinEntities::CreateBuiltinEndpoints()
{
    int (BuiltinEntities::*const steps[])() = {
        &BuiltinEntities::CreateParticipantTopic,        &BuiltinEntities::CreatePublicationsTopic,
        &BuiltinEntities::CreateSubscriptionsTopic,      &BuiltinEntities::CreateParticipantDataReader,
        &BuiltinEntities::CreateSubscriptionsDataReader, &BuiltinEntities::CreatePublicationsDataReader,
        &BuiltinEntities::CreatePublicationsDataWriter,  &BuiltinEntities::CreateSubscriptionsDataWriter,
        &BuiltinEntities::CreateParticipantDataWriter,
    };
    for (auto step : steps) {
        const int result = (this->*step)();
        if (result != 0) {
            return result;
        }
    }
    return 0;
}

int BuiltinEntities::CreateParticipantTopic()
{
    m_pParticipantTopic = CreateBuiltinTopic<SPDPdiscoveredParticipantDataTypeSupport>(m_pOwner, "DCPSParticipant");
    return CreationResult(m_pParticipantTopic != nullptr,
                          "[Discovery::CreateParticipantTopic] m_pDcpsParticipantTopic == NULL", 1);
}

int BuiltinEntities::CreatePublicationsTopic()
{
    m_pPublicationsTopic = CreateBuiltinTopic<PublicationBuiltinTopicDataTypeSupport>(m_pOwner, "DCPSPublication");
    return CreationResult(m_pPublicationsTopic != nullptr,
                          "[Discovery::CreatePublicationsTopic] m_pDcpsPublicationsTopic == NULL", 1);
}

int BuiltinEntities::CreateSubscriptionsTopic()
{
    m_pSubscriptionsTopic =
        CreateBuiltinTopic<SubscriptionBuiltinTopicDataTypeSupport>(m_pOwner, "DCPSSubscription");
    return CreationResult(m_pSubscriptionsTopic != nullptr,
                          "[Discovery::CreateSubscriptionsTopic] m_pDcpsSubscriptionsTopic == NULL", 1);
}

int BuiltinEntities::CreateParticipantDataReader()
{
    m_pParticipantDataReader = CreateBuiltinReader<ParticipantDataReader>(m_pOwner, m_pParticipantTopic, SpdpReaderQos());
    return CreationResult(m_pParticipantDataReader != nullptr,
                          "[Discovery::CreateParticipantDataReader] m_pBuiltinParticipantDataReader == NULL", 24);
}

int BuiltinEntities::CreateSubscriptionsDataReader()
{
    m_pSubscriptionsDataReader =
        CreateBuiltinReader<SubscriptionsDataReader>(m_pOwner, m_pSubscriptionsTopic, SedpReaderQos());
    return CreationResult(m_pSubscriptionsDataReader != nullptr,
                          "[Discovery::CreateSubscriptionsDataReader] m_pBuiltinSubscriptionsDataReader == NULL ", 24);
}

int BuiltinEntities::CreatePublicationsDataReader()
{
    m_pPublicationsDataReader =
        CreateBuiltinReader<PublicationsDataReader>(m_pOwner, m_pPublicationsTopic, SedpReaderQos());
    return CreationResult(m_pPublicationsDataReader != nullptr,
                          "[Discovery::CreatePublicationsDataReader] m_pBuiltinPublicationsDataReader == NULL", 24);
}

int BuiltinEntities::CreatePublicationsDataWriter()
{
    m_pPublicationsDataWriter =
        CreateBuiltinWriter<PublicationsDataWriter>(m_pOwner, m_pPublicationsTopic, SedpWriterQos());
    return CreationResult(m_pPublicationsDataWriter != nullptr,
                          "[Discovery::CreatePublicationsDataWriter] m_pBuiltinPublicationsDataWriter == NULL", 242);
}

int BuiltinEntities::CreateSubscriptionsDataWriter()
{
    m_pSubscriptionsDataWriter =
        CreateBuiltinWriter<SubscriptionsDataWriter>(m_pOwner, m_pSubscriptionsTopic, SedpWriterQos());
    return CreationResult(m_pSubscriptionsDataWriter != nullptr,
                          "[Discovery::CreateSubscriptionsDataWriter] m_pBuiltinSubscriptionsDataWriter == NULL", 242);
}

int BuiltinEntities::CreateParticipantDataWriter()
{
    m_pParticipantDataWriter =
        CreateBuiltinWriter<ParticipantDataWriter>(m_pOwner, m_pParticipantTopic, SpdpWriterQos());
    return CreationResult(m_pParticipantDataWriter != nullptr,
                          "[Discovery::CreateParticipantDataWriter] m_pBuiltinParticipantDataWriter == NULL", 242);
}

} // namespace corvane
