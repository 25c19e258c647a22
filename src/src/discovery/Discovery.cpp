#include "discovery/Discovery.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "core/Qos.h"
#include "dcps/DataReader.h"
#include "dcps/DataReaderImpl.h"
#include "dcps/DataWriter.h"
#include "dcps/DataWriterImpl.h"
#include "dcps/DomainParticipant.h"
#include "dcps/DomainParticipantImpl.h"
#include "dcps/DomainParticipantListener.h"
#include "dcps/PublisherImpl.h"
#include "dcps/Subscriber.h"
#include "dcps/SubscriberImpl.h"
#include "dcps/Topic.h"
#include "dcps/TopicDescriptionImpl.h"
#include "dcps/TopicImpl.h"
#include "discovery/BuiltinTypeSupport.h"
#include "discovery/DisposeInlineQos.h"
#include "discovery/MatchRules.h"
#include "discovery/ParticipantDataReader.h"
#include "discovery/ParticipantDataWriter.h"
#include "discovery/PublicationsDataReader.h"
#include "discovery/PublicationsDataWriter.h"
#include "discovery/SubscriptionsDataReader.h"
#include "discovery/SubscriptionsDataWriter.h"
#include "log/DDSLogManagementFactory.h"
#include "log/DDSLogType.h"
#include "log/LogFormat.h"
#include "platform/Clock.h"
#include "platform/Mutex.h"
#include "platform/QuorvTimer.h"
#include "platform/Utility.h"
#include "rtps/Participant.h"
#include "rtps/ReaderProxy.h"
#include "rtps/StatefulReader.h"
#include "rtps/StatefulWriter.h"
#include "rtps/StatelessWriter.h"
#include "rtps/Writer.h"
#include "rtps/WriterProxy.h"

namespace corvane {
namespace {

constexpr int kAnnounce = 0;
constexpr int kDispose = 1;
constexpr StatusMask kAllStatuses = 0xFFFFFFFFu;
constexpr int kLeaseCheckSeconds = 40;
// How often (1 ms apart) settling a proxy tries to check a busy reader out
// before it leaves the work for the next pass; the timers sweep every 15 and
// 40 s. The dispatch thread tries briefly: the reader may be the one it is
// delivering to itself.
constexpr int kReaderCheckoutAttempts = 100;
constexpr int kDispatchCheckoutAttempts = 3;

// Holds any number of the table mutexes (null ones are skipped) and releases
// them in the reverse order.
class TableLock {
public:
    TableLock(Mutex* a, Mutex* b = nullptr, Mutex* c = nullptr, Mutex* d = nullptr) : m_Locks{a, b, c, d}
    {
        for (Mutex* lock : m_Locks) {
            if (lock != nullptr) {
                lock->Lock();
            }
        }
    }
    ~TableLock()
    {
        for (int i = 3; i >= 0; --i) {
            if (m_Locks[i] != nullptr) {
                m_Locks[i]->Unlock();
            }
        }
    }
    TableLock(const TableLock&) = delete;
    TableLock& operator=(const TableLock&) = delete;

private:
    Mutex* m_Locks[4];
};

InstanceHandle_t MakeHandle(const GUID_t& guid)
{
    InstanceHandle_t handle;
    std::memcpy(handle.value, guid.prefix.value, 12);
    handle.value[12] = guid.entityId.entityKey[0];
    handle.value[13] = guid.entityId.entityKey[1];
    handle.value[14] = guid.entityId.entityKey[2];
    handle.value[15] = guid.entityId.entityKind;
    handle.length = 16;
    handle.valid = 1;
    return handle;
}

GUID_t GuidOfHandle(const InstanceHandle_t& handle)
{
    GUID_t guid;
    std::memcpy(guid.prefix.value, handle.value, 12);
    guid.entityId.entityKey[0] = handle.value[12];
    guid.entityId.entityKey[1] = handle.value[13];
    guid.entityId.entityKey[2] = handle.value[14];
    guid.entityId.entityKind = handle.value[15];
    return guid;
}

// Handle equality: length and value, not the valid flag.
bool SameHandle(const InstanceHandle_t& a, const InstanceHandle_t& b)
{
    return a.length == b.length && std::memcmp(a.value, b.value, a.usedOctets()) == 0;
}

void AppendHandle(sequence<InstanceHandle_t>& handles, const InstanceHandle_t& handle)
{
    const uint32_t at = handles.length();
    if (at == handles.maximum()) {
        handles.maximum(at < 8 ? 16 : at * 2);
    }
    if (handles.length(at + 1)) {
        handles[at] = handle;
    }
}

bool SamePrefix(const GUID_t& a, const GUID_t& b)
{
    return std::memcmp(a.prefix.value, b.prefix.value, 12) == 0;
}

GUID_t WithEntity(const GUID_t& guid, const EntityId_t& entity)
{
    GUID_t result = guid;
    result.entityId = entity;
    return result;
}

bool IsSedpWriter(const EntityId_t& entity)
{
    return entity == ENTITYID_SEDP_BUILTIN_PUBLICATIONS_WRITER || entity == ENTITYID_SEDP_BUILTIN_SUBSCRIPTIONS_WRITER;
}

DataReaderQos ReaderQosOf(DataReaderImpl* reader)
{
    DataReaderQos qos;
    reader->get_qos(qos);
    return qos;
}

DataWriterQos WriterQosOf(DataWriterImpl* writer)
{
    DataWriterQos qos;
    writer->get_qos(qos);
    return qos;
}

// A dispose message: no payload, the disposed entity's key hash and status.
int SendDispose(DataWriter* builtinWriter, const GUID_t& guid)
{
    std::list<Parameter> inlineQos = MakeDisposeInlineQos(guid);
    return builtinWriter->getImpl()->write(nullptr, 0, HANDLE_NIL, inlineQos);
}

// The port a receive socket is bound to: the low 16 bits of the computed one.
uint32_t BoundPort(uint32_t port)
{
    return port & 0xFFFFu;
}

} // namespace

Discovery::Discovery(DomainParticipantImpl* owner) : m_pDomainParticipantImpl(owner), m_Clock(&MonotonicMs)
{
    m_pParticipantListMutex = new Mutex();
    m_pWriterListMutex = new Mutex();
    m_pReaderListMutex = new Mutex();
}

Discovery::~Discovery()
{
    StopTimers();
    delete m_pAnnounceTimer;
    m_pAnnounceTimer = nullptr;
    delete m_pLeaseTimer;
    m_pLeaseTimer = nullptr;
    delete m_pParticipantListMutex;
    delete m_pWriterListMutex;
    delete m_pReaderListMutex;
}

void Discovery::StopTimers()
{
    if (m_pAnnounceTimer != nullptr) {
        m_pAnnounceTimer->Stop();
    }
    if (m_pLeaseTimer != nullptr) {
        m_pLeaseTimer->Stop();
    }
}

int32_t Discovery::LogId() const
{
    return m_pDomainParticipantImpl != nullptr ? m_pDomainParticipantImpl->GetLogId() : 0;
}

void Discovery::WriteTopicRecord(const char* text, const std::string& topicName)
{
    LogF(LogId(), DDSLogType::Info, GUID_UNKNOWN, "%s%s", text, topicName.c_str());
}

void Discovery::WriteMatchRecords(const std::string& text, const GUID_t& guid)
{
    DDSLogManagementFactory* logs = DDSLogManagementFactory::GetInstance();
    if (logs == nullptr || !logs->GetUseDDSLogFlag(LogId())) {
        return;
    }
    for (int type : {DDSLogType::Match, DDSLogType::Recv, DDSLogType::Error, DDSLogType::Info, DDSLogType::Write}) {
        LogF(LogId(), type, guid, "%s", text.c_str());
    }
}

int Discovery::CreationResult(bool created, const char* failureText, int failureCode)
{
    if (created) {
        return 0;
    }
    LogF(LogId(), DDSLogType::Info, GUID_UNKNOWN, "%s", failureText);
    return failureCode;
}

// Built-in entities.

int Discovery::DiscoveryInitiation()
{
    const int created = CreateBuiltinEndpoints();
    if (created != 0) {
        return created;
    }
    initParticipantDataWriterReaderProxy();

    DataWriterQos qos;
    m_pBuiltinParticipantDataWriter->get_qos(qos);
    m_pAnnounceTimer = new QuorvTimer();
    m_pAnnounceTimer->Start(qos.liveliness.lease_duration.sec,
                            static_cast<int>(qos.liveliness.lease_duration.nanosec / 1000000u), &AnnounceTimerProc,
                            this);
    m_pLeaseTimer = new QuorvTimer();
    m_pLeaseTimer->Start(kLeaseCheckSeconds, 0, &LeaseCheckTimerProc, this);
    return 0;
}

int Discovery::CreateBuiltinEndpoints()
{
    int (Discovery::*const steps[])() = {
        &Discovery::CreateParticipantTopic,        &Discovery::CreatePublicationsTopic,
        &Discovery::CreateSubscriptionsTopic,      &Discovery::CreateParticipantDataReader,
        &Discovery::CreateSubscriptionsDataReader, &Discovery::CreatePublicationsDataReader,
        &Discovery::CreatePublicationsDataWriter,  &Discovery::CreateSubscriptionsDataWriter,
        &Discovery::CreateParticipantDataWriter,
    };
    for (auto step : steps) {
        const int result = (this->*step)();
        if (result != 0) {
            return result;
        }
    }
    return 0;
}

namespace {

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

DataReaderQos SedpReaderQos()
{
    DataReaderQos qos;
    qos.reliability.kind = RELIABLE_RELIABILITY_QOS;
    qos.history.kind = KEEP_ALL_HISTORY_QOS;
    qos.history.depth = -1;
    return qos;
}

DataWriterQos SedpWriterQos()
{
    DataWriterQos qos;
    qos.durability.kind = TRANSIENT_LOCAL_DURABILITY_QOS;
    qos.reliability.kind = RELIABLE_RELIABILITY_QOS;
    qos.history.kind = KEEP_ALL_HISTORY_QOS;
    qos.history.depth = -1;
    return qos;
}

} // namespace

int Discovery::CreateParticipantTopic()
{
    m_pDcpsParticipantTopic =
        CreateBuiltinTopic<SPDPdiscoveredParticipantDataTypeSupport>(m_pDomainParticipantImpl, "DCPSParticipant");
    return CreationResult(m_pDcpsParticipantTopic != nullptr, "[Discovery::CreateParticipantTopic] m_pDcpsParticipantTopic == NULL", 1);
}

int Discovery::CreatePublicationsTopic()
{
    m_pDcpsPublicationsTopic =
        CreateBuiltinTopic<PublicationBuiltinTopicDataTypeSupport>(m_pDomainParticipantImpl, "DCPSPublication");
    return CreationResult(m_pDcpsPublicationsTopic != nullptr, "[Discovery::CreatePublicationsTopic] m_pDcpsPublicationsTopic == NULL", 1);
}

int Discovery::CreateSubscriptionsTopic()
{
    m_pDcpsSubscriptionsTopic =
        CreateBuiltinTopic<SubscriptionBuiltinTopicDataTypeSupport>(m_pDomainParticipantImpl, "DCPSSubscription");
    return CreationResult(m_pDcpsSubscriptionsTopic != nullptr, "[Discovery::CreateSubscriptionsTopic] m_pDcpsSubscriptionsTopic == NULL", 1);
}

int Discovery::CreateParticipantDataReader()
{
    DataReaderQos qos;
    qos.reliability.kind = BEST_EFFORT_RELIABILITY_QOS;
    m_pBuiltinParticipantDataReader =
        CreateBuiltinReader<ParticipantDataReader>(m_pDomainParticipantImpl, m_pDcpsParticipantTopic, qos);
    return CreationResult(m_pBuiltinParticipantDataReader != nullptr, "[Discovery::CreateParticipantDataReader] m_pBuiltinParticipantDataReader == NULL", 24);
}

int Discovery::CreateSubscriptionsDataReader()
{
    m_pBuiltinSubscriptionsDataReader = CreateBuiltinReader<SubscriptionsDataReader>(
        m_pDomainParticipantImpl, m_pDcpsSubscriptionsTopic, SedpReaderQos());
    return CreationResult(m_pBuiltinSubscriptionsDataReader != nullptr, "[Discovery::CreateSubscriptionsDataReader] m_pBuiltinSubscriptionsDataReader == NULL ", 24);
}

int Discovery::CreatePublicationsDataReader()
{
    m_pBuiltinPublicationsDataReader = CreateBuiltinReader<PublicationsDataReader>(
        m_pDomainParticipantImpl, m_pDcpsPublicationsTopic, SedpReaderQos());
    return CreationResult(m_pBuiltinPublicationsDataReader != nullptr, "[Discovery::CreatePublicationsDataReader] m_pBuiltinPublicationsDataReader == NULL", 24);
}

int Discovery::CreatePublicationsDataWriter()
{
    m_pBuiltinPublicationsDataWriter = CreateBuiltinWriter<PublicationsDataWriter>(
        m_pDomainParticipantImpl, m_pDcpsPublicationsTopic, SedpWriterQos());
    return CreationResult(m_pBuiltinPublicationsDataWriter != nullptr, "[Discovery::CreatePublicationsDataWriter] m_pBuiltinPublicationsDataWriter == NULL", 242);
}

int Discovery::CreateSubscriptionsDataWriter()
{
    m_pBuiltinSubscriptionsDataWriter = CreateBuiltinWriter<SubscriptionsDataWriter>(
        m_pDomainParticipantImpl, m_pDcpsSubscriptionsTopic, SedpWriterQos());
    return CreationResult(m_pBuiltinSubscriptionsDataWriter != nullptr, "[Discovery::CreateSubscriptionsDataWriter] m_pBuiltinSubscriptionsDataWriter == NULL", 242);
}

int Discovery::CreateParticipantDataWriter()
{
    DataWriterQos qos;
    qos.reliability.kind = BEST_EFFORT_RELIABILITY_QOS;
    qos.liveliness.kind = 0;
    qos.liveliness.lease_duration = {15, 0};
    m_pBuiltinParticipantDataWriter =
        CreateBuiltinWriter<ParticipantDataWriter>(m_pDomainParticipantImpl, m_pDcpsParticipantTopic, qos);
    return CreationResult(m_pBuiltinParticipantDataWriter != nullptr, "[Discovery::CreateParticipantDataWriter] m_pBuiltinParticipantDataWriter == NULL", 242);
}

int Discovery::initParticipantDataWriterReaderProxy()
{
    Participant* participant = m_pDomainParticipantImpl->GetRTPSParticipant();
    if (participant == nullptr || m_pBuiltinParticipantDataWriter == nullptr) {
        return 0;
    }
    Writer* writer = m_pBuiltinParticipantDataWriter->getImpl()->GetRTPSWriter();
    if (writer == nullptr || writer->getReliabilityKind() != BEST_EFFORT_RELIABILITY_QOS) {
        return 0;
    }
    auto* stateless = static_cast<StatelessWriter*>(writer);
    for (const Locator_t& locator : participant->getMulticastLocatorList()) {
        stateless->reader_locator_add(locator);
    }
    return 0;
}

// Announcements.

int Discovery::SendParticipantData(int mode)
{
    Participant* participant = m_pDomainParticipantImpl->GetRTPSParticipant();
    if (participant == nullptr || m_pBuiltinParticipantDataWriter == nullptr) {
        return 0;
    }
    const GUID_t guid = WithEntity(participant->getGuid(), ENTITYID_PARTICIPANT);
    if (mode == kDispose) {
        return SendDispose(m_pBuiltinParticipantDataWriter, guid);
    }
    if (mode != kAnnounce) {
        return 0;
    }

    SPDPdiscoveredParticipantData data;
    data.participantGuid = guid;
    data.availableBuiltinEndpoints = static_cast<uint32_t>(participant->getBuiltinEndpointSet());
    data.protocolVersion = participant->getProtocolVersion();
    data.vendorId = participant->getVendorId();
    const int32_t domainId = m_pDomainParticipantImpl->get_domain_id();
    const uint32_t participantId = Participant::ParticipantIdOf(guid.prefix);
    for (Locator_t locator : participant->getMulticastLocatorList()) {
        locator.port = BoundPort(Participant::MetatrafficMulticastPort(domainId));
        data.metatrafficMulticastLocatorList.push_back(locator);
    }
    for (Locator_t locator : participant->getUnicastLocatorList()) {
        locator.port = BoundPort(Participant::MetatrafficUnicastPort(domainId, participantId));
        data.metatrafficUnicastLocatorList.push_back(locator);
        locator.port = BoundPort(Participant::DefaultUnicastPort(domainId, participantId));
        data.defaultUnicastLocatorList.push_back(locator);
    }
    DataWriterQos qos;
    m_pBuiltinParticipantDataWriter->get_qos(qos);
    data.leaseDuration = qos.liveliness.lease_duration;
    m_pBuiltinParticipantDataWriter->WriteParticipantData(data);
    return 0;
}

int Discovery::SendPublicationData(DataWriterImpl* writer, int mode)
{
    if (writer == nullptr || m_pBuiltinPublicationsDataWriter == nullptr || writer->GetRTPSWriter() == nullptr) {
        return 0;
    }
    const GUID_t guid = writer->GetRTPSWriter()->getGuid();
    if (mode == kDispose) {
        return SendDispose(m_pBuiltinPublicationsDataWriter, guid);
    }
    if (mode != kAnnounce) {
        return 0;
    }
    DiscoveredWriterData data;
    data.remoteWriterGuid = guid;
    if (TopicDescriptionImpl* topic = writer->GetTopic()) {
        data.topic_name = topic->get_name();
        data.type_name = topic->get_type_name();
    }
    const DataWriterQos qos = WriterQosOf(writer);
    data.durability = qos.durability;
    data.durability_service = qos.durability_service;
    data.deadline = qos.deadline;
    data.latency_budget = qos.latency_budget;
    data.liveliness = qos.liveliness;
    data.reliability = qos.reliability;
    data.destination_order = qos.destination_order;
    data.ownership = qos.ownership;
    data.ownership_strength = qos.ownership_strength;
    data.lifespan = qos.lifespan;
    if (PublisherImpl* publisher = writer->GetPublisher()) {
        PublisherQos publisherQos;
        publisher->get_qos(publisherQos);
        data.partition = publisherQos.partition;
    }
    m_pBuiltinPublicationsDataWriter->WritePublicationData(data);
    return 0;
}

int Discovery::SendSubscriptionData(DataReaderImpl* reader, int mode)
{
    if (reader == nullptr || m_pBuiltinSubscriptionsDataWriter == nullptr || reader->GetRTPSReader() == nullptr) {
        return 0;
    }
    const GUID_t guid = reader->GetRTPSReader()->getGuid();
    if (mode == kDispose) {
        return SendDispose(m_pBuiltinSubscriptionsDataWriter, guid);
    }
    if (mode != kAnnounce) {
        return 0;
    }
    DiscoveredReaderData data;
    data.remoteReaderGuid = guid;
    if (TopicDescriptionImpl* topic = reader->GetTopic()) {
        data.topic_name = topic->get_name();
        data.type_name = topic->get_type_name();
    }
    const DataReaderQos qos = ReaderQosOf(reader);
    data.durability = qos.durability;
    data.deadline = qos.deadline;
    data.latency_budget = qos.latency_budget;
    data.liveliness = qos.liveliness;
    data.reliability = qos.reliability;
    data.destination_order = qos.destination_order;
    data.ownership = qos.ownership;
    for (uint32_t i = 0; i < qos.extension.entries.length(); ++i) {
        const ExtensionEntry& entry = qos.extension.entries[i];
        in_addr address{};
        if (entry.address == nullptr || inet_pton(AF_INET, entry.address, &address) != 1) {
            LogF(LogId(), DDSLogType::Info, GUID_UNKNOWN, "%s",
                 "[Discovery::SendSubscriptionData] extension entry without an IPv4 address skipped");
            continue;
        }
        // Announced least significant octet first, the reverse of the order
        // our other locators hold addresses in: peers of this library expect
        // it so.
        const uint32_t number = ntohl(address.s_addr);
        Locator_t locator;
        locator.kind = entry.value;
        locator.port = 0;
        for (int octetIndex = 0; octetIndex < 4; ++octetIndex) {
            locator.address[12 + octetIndex] = static_cast<octet>(number >> (8 * octetIndex));
        }
        data.multicastLocatorList.push_back(locator);
    }
    if (SubscriberImpl* subscriber = reader->GetSubscriber()) {
        SubscriberQos subscriberQos;
        subscriber->get_qos(subscriberQos);
        data.partition = subscriberQos.partition;
    }
    m_pBuiltinSubscriptionsDataWriter->WriteSubscriptionData(data);
    return 0;
}

void Discovery::AnnounceTimerProc(void* parameter, bool)
{
    auto* discovery = static_cast<Discovery*>(parameter);
    if (discovery == nullptr) {
        return;
    }
    discovery->SendParticipantData(kAnnounce);
    discovery->ApplyReaderWork(kReaderCheckoutAttempts);
}

void Discovery::LeaseCheckTimerProc(void* parameter, bool)
{
    auto* discovery = static_cast<Discovery*>(parameter);
    if (discovery != nullptr) {
        discovery->CheckParticipantLease();
    }
}

// Look-ups.

int Discovery::GetDiscoveredParticipantData(ParticipantBuiltinTopicData& data, const InstanceHandle_t& handle)
{
    TableLock lock(m_pParticipantListMutex);
    auto found = m_RemoteParticipantList.find(GuidOfHandle(handle));
    data = found != m_RemoteParticipantList.end() ? static_cast<const ParticipantBuiltinTopicData&>(found->second)
                                                  : ParticipantBuiltinTopicData();
    return 0;
}

int Discovery::GetDiscoveredParticipants(sequence<InstanceHandle_t>& handles)
{
    TableLock lock(m_pParticipantListMutex);
    handles = m_ParticipantHandleSeq;
    return 0;
}

int Discovery::GetPublicationData(PublicationBuiltinTopicData& data, const InstanceHandle_t& handle)
{
    TableLock lock(m_pWriterListMutex);
    auto found = m_RemoteWriterList.find(GuidOfHandle(handle));
    data = found != m_RemoteWriterList.end() ? static_cast<const PublicationBuiltinTopicData&>(found->second)
                                             : PublicationBuiltinTopicData();
    return 0;
}

int Discovery::GetPublications(sequence<InstanceHandle_t>& handles)
{
    TableLock lock(m_pWriterListMutex);
    handles = m_PublicationHandleSeq;
    return 0;
}

int Discovery::GetSubscriptionData(SubscriptionBuiltinTopicData& data, const InstanceHandle_t& handle)
{
    TableLock lock(m_pReaderListMutex);
    auto found = m_RemoteReaderList.find(GuidOfHandle(handle));
    data = found != m_RemoteReaderList.end() ? static_cast<const SubscriptionBuiltinTopicData&>(found->second)
                                             : SubscriptionBuiltinTopicData();
    return 0;
}

int Discovery::GetSubscriptions(sequence<InstanceHandle_t>& handles)
{
    TableLock lock(m_pReaderListMutex);
    handles = m_SubscriptionHandleSeq;
    return 0;
}

// SPDP.

int Discovery::OnParticipantDataAvailable()
{
    if (m_pBuiltinParticipantDataReader != nullptr) {
        SPDPdiscoveredParticipantData data;
        // Kept when the announcement carries no lease.
        data.leaseDuration = DEFAULT_PARTICIPANT_LEASE;
        SampleInfo info;
        if (m_pBuiltinParticipantDataReader->take_next_sample(data, info) == RETCODE_OK) {
            ProcessParticipantData(&data);
        }
    }
    ApplyReaderWork(kDispatchCheckoutAttempts);
    return 0;
}

int Discovery::ProcessParticipantData(SPDPdiscoveredParticipantData* data)
{
    if (data == nullptr) {
        return 0;
    }
    TableLock lock(m_pParticipantListMutex);
    data->lastReceiveTime = MsToTime(m_Clock.load()());
    const GUID_t guid = data->participantGuid;
    auto known = m_RemoteParticipantList.find(guid);
    if (known != m_RemoteParticipantList.end()) {
        known->second.lastReceiveTime = data->lastReceiveTime;
        return 0;
    }

    const InstanceHandle_t handle = MakeHandle(guid);
    AppendHandle(m_ParticipantHandleSeq, handle);
    if (DomainParticipantListener* listener = m_pDomainParticipantImpl->get_listener()) {
        InstanceHandle_t copy = handle;
        listener->on_participant_discovery(data, &copy);
    }
    m_RemoteParticipantList.emplace(guid, *data);
    const int count = static_cast<int>(m_RemoteParticipantList.size());
    printf("SPDP: add Remote Participant ");
    PrintGuid(guid);
    printf(" total count = %d \n", count);
    WriteMatchRecords("SPDP: add Remote Participant total count = " + std::to_string(count) + " ", guid);
    SendParticipantData(kAnnounce);
    addRemoteBuiltinEndpoints(data);
    return 0;
}

namespace {

void AddSedpReaderProxy(Writer* writer, const GUID_t& peer, const SPDPdiscoveredParticipantData& data, int32_t logId,
                        const char* topicName)
{
    if (writer == nullptr || writer->getReliabilityKind() != RELIABLE_RELIABILITY_QOS) {
        return;
    }
    auto proxy = std::make_shared<ReaderProxy>(peer, data.metatrafficUnicastLocatorList,
                                               data.metatrafficMulticastLocatorList, true);
    proxy->setTopicInfo(logId, topicName);
    static_cast<StatefulWriter*>(writer)->matched_reader_add(proxy);
}

void RemoveSedpReaderProxy(Writer* writer, const GUID_t& peer)
{
    if (writer == nullptr || writer->getReliabilityKind() != RELIABLE_RELIABILITY_QOS) {
        return;
    }
    auto* stateful = static_cast<StatefulWriter*>(writer);
    if (std::shared_ptr<ReaderProxy> proxy = stateful->findMatchedReader(peer)) {
        stateful->matched_reader_remove(proxy);
    }
}

} // namespace

int Discovery::addRemoteBuiltinEndpoints(SPDPdiscoveredParticipantData* data)
{
    const GUID_t& guid = data->participantGuid;
    // The readers get their proxies once the tables are released.
    NoteReaderWork(ENTITYID_SEDP_BUILTIN_PUBLICATIONS_READER,
                   WithEntity(guid, ENTITYID_SEDP_BUILTIN_PUBLICATIONS_WRITER));
    NoteReaderWork(ENTITYID_SEDP_BUILTIN_SUBSCRIPTIONS_READER,
                   WithEntity(guid, ENTITYID_SEDP_BUILTIN_SUBSCRIPTIONS_WRITER));
    if (m_pBuiltinPublicationsDataWriter != nullptr) {
        AddSedpReaderProxy(m_pBuiltinPublicationsDataWriter->getImpl()->GetRTPSWriter(),
                           WithEntity(guid, ENTITYID_SEDP_BUILTIN_PUBLICATIONS_READER), *data, LogId(),
                           "DCPSPublication");
    }
    if (m_pBuiltinSubscriptionsDataWriter != nullptr) {
        AddSedpReaderProxy(m_pBuiltinSubscriptionsDataWriter->getImpl()->GetRTPSWriter(),
                           WithEntity(guid, ENTITYID_SEDP_BUILTIN_SUBSCRIPTIONS_READER), *data, LogId(),
                           "DCPSSubscription");
    }
    return 0;
}

int Discovery::removeRemoteBuiltinEndpoints(const GUID_t& participantGuid)
{
    NoteReaderWork(ENTITYID_SEDP_BUILTIN_PUBLICATIONS_READER,
                   WithEntity(participantGuid, ENTITYID_SEDP_BUILTIN_PUBLICATIONS_WRITER));
    NoteReaderWork(ENTITYID_SEDP_BUILTIN_SUBSCRIPTIONS_READER,
                   WithEntity(participantGuid, ENTITYID_SEDP_BUILTIN_SUBSCRIPTIONS_WRITER));
    if (m_pBuiltinPublicationsDataWriter != nullptr) {
        RemoveSedpReaderProxy(m_pBuiltinPublicationsDataWriter->getImpl()->GetRTPSWriter(),
                              WithEntity(participantGuid, ENTITYID_SEDP_BUILTIN_PUBLICATIONS_READER));
    }
    if (m_pBuiltinSubscriptionsDataWriter != nullptr) {
        RemoveSedpReaderProxy(m_pBuiltinSubscriptionsDataWriter->getImpl()->GetRTPSWriter(),
                              WithEntity(participantGuid, ENTITYID_SEDP_BUILTIN_SUBSCRIPTIONS_READER));
    }
    return 0;
}

int Discovery::CheckParticipantLease()
{
    const uint64_t now = m_Clock.load()();
    {
        TableLock lock(&m_pDomainParticipantImpl->GetEntityMutex(), m_pParticipantListMutex, m_pWriterListMutex,
                       m_pReaderListMutex);
        std::list<GUID_t> expired;
        for (const auto& entry : m_RemoteParticipantList) {
            const SPDPdiscoveredParticipantData& data = entry.second;
            if (IsLeaseExpired(TimeToMs(data.lastReceiveTime), data.leaseDuration, now)) {
                expired.push_back(entry.first);
            }
        }
        for (const GUID_t& guid : expired) {
            RemoveParticipantLocked(guid);
        }
    }
    ApplyReaderWork(kReaderCheckoutAttempts);
    return 0;
}

int Discovery::removeRemoteParticipant(const GUID_t& participantGuid)
{
    {
        TableLock lock(&m_pDomainParticipantImpl->GetEntityMutex(), m_pParticipantListMutex, m_pWriterListMutex,
                       m_pReaderListMutex);
        RemoveParticipantLocked(participantGuid);
    }
    ApplyReaderWork(kReaderCheckoutAttempts);
    return 0;
}

int Discovery::RemoveParticipantLocked(const GUID_t& participantGuid)
{
    removeRemoteBuiltinEndpoints(participantGuid);

    std::list<GUID_t> readers;
    for (const auto& entry : m_RemoteReaderList) {
        if (SamePrefix(entry.first, participantGuid)) {
            readers.push_back(entry.first);
        }
    }
    for (const GUID_t& reader : readers) {
        removeRemoteReader(reader);
    }
    std::list<GUID_t> writers;
    for (const auto& entry : m_RemoteWriterList) {
        if (SamePrefix(entry.first, participantGuid)) {
            writers.push_back(entry.first);
        }
    }
    for (const GUID_t& writer : writers) {
        removeRemoteWriter(writer);
    }

    SPDPdiscoveredParticipantData record;
    auto found = m_RemoteParticipantList.find(participantGuid);
    if (found != m_RemoteParticipantList.end()) {
        record = found->second;
        m_RemoteParticipantList.erase(found);
    }
    const int count = static_cast<int>(m_RemoteParticipantList.size());
    printf("after delete remote participant ");
    PrintGuid(participantGuid);
    printf(" total count = %d \n", count);
    WriteMatchRecords("SPDP: Remove Remote Participant total count = " + std::to_string(count) + " ", participantGuid);
    const InstanceHandle_t lost = MakeHandle(participantGuid);
    DomainParticipantListener* listener = m_pDomainParticipantImpl->get_listener();
    for (uint32_t i = 0; i < m_ParticipantHandleSeq.length(); ++i) {
        InstanceHandle_t& entry = m_ParticipantHandleSeq[i];
        if (SameHandle(entry, lost)) {
            entry.valid = 0;
            if (listener != nullptr) {
                SPDPdiscoveredParticipantData copy = record;
                listener->on_participant_discovery(&copy, &entry);
            }
        }
    }
    return 0;
}

int Discovery::ProcessInlineQos(std::list<Parameter>* inlineQos, const GUID_t& sender)
{
    if (inlineQos == nullptr) {
        return 0;
    }
    GUID_t guid = GUID_UNKNOWN;
    for (const Parameter& parameter : *inlineQos) {
        if (parameter.parameterId == 0x70) {
            const int length = parameter.length < 0 ? 0 : (parameter.length > 16 ? 16 : parameter.length);
            octet octets[16] = {};
            std::memcpy(octets, parameter.value, static_cast<size_t>(length));
            std::memcpy(guid.prefix.value, octets, 12);
            guid.entityId.entityKey[0] = octets[12];
            guid.entityId.entityKey[1] = octets[13];
            guid.entityId.entityKey[2] = octets[14];
            guid.entityId.entityKind = octets[15];
        } else if (parameter.parameterId == 0x71 && parameter.length >= 4) {
            ProcessStatusInfo(guid, parameter.value[3], sender);
        }
    }
    ApplyReaderWork(kDispatchCheckoutAttempts);
    return 0;
}

int Discovery::ProcessStatusInfo(const GUID_t& guid, int statusFlags, const GUID_t& sender)
{
    if ((statusFlags & 2) == 0) {
        return 0;
    }
    // Only a participant's own messages may remove it or its endpoints.
    if (!SamePrefix(guid, sender)) {
        return 0;
    }
    const octet kind = guid.entityId.entityKind;
    if (guid.entityId == ENTITYID_PARTICIPANT) {
        TableLock lock(&m_pDomainParticipantImpl->GetEntityMutex(), m_pParticipantListMutex, m_pWriterListMutex,
                       m_pReaderListMutex);
        RemoveParticipantLocked(guid);
    } else if (kind == 0x07 || kind == 0x04) {
        TableLock lock(&m_pDomainParticipantImpl->GetEntityMutex(), m_pReaderListMutex);
        removeRemoteReader(guid);
    } else if (kind == 0x03 || kind == 0x02) {
        TableLock lock(&m_pDomainParticipantImpl->GetEntityMutex(), m_pWriterListMutex);
        removeRemoteWriter(guid);
    }
    return 0;
}

// SEDP.

int Discovery::OnPublicationsDataAvailable()
{
    if (m_pBuiltinPublicationsDataReader != nullptr) {
        DiscoveredWriterData data;
        SampleInfo info;
        if (m_pBuiltinPublicationsDataReader->take_next_sample(data, info) == RETCODE_OK) {
            ProcessPublicationData(&data);
        }
    }
    ApplyReaderWork(kDispatchCheckoutAttempts);
    return 0;
}

int Discovery::OnSubscriptionsDataAvailable()
{
    if (m_pBuiltinSubscriptionsDataReader != nullptr) {
        DiscoveredReaderData data;
        SampleInfo info;
        if (m_pBuiltinSubscriptionsDataReader->take_next_sample(data, info) == RETCODE_OK) {
            ProcessSubscriptionData(&data);
        }
    }
    ApplyReaderWork(kDispatchCheckoutAttempts);
    return 0;
}

int Discovery::ProcessPublicationData(DiscoveredWriterData* data)
{
    if (data == nullptr) {
        return 0;
    }
    TableLock lock(&m_pDomainParticipantImpl->GetEntityMutex(), m_pParticipantListMutex, m_pWriterListMutex);
    if (m_RemoteWriterList.count(data->remoteWriterGuid) == 0) {
        addNewRemoteWriter(data);
    }
    return 0;
}

int Discovery::ProcessSubscriptionData(DiscoveredReaderData* data)
{
    if (data == nullptr) {
        return 0;
    }
    TableLock lock(&m_pDomainParticipantImpl->GetEntityMutex(), m_pParticipantListMutex, m_pReaderListMutex);
    if (m_RemoteReaderList.count(data->remoteReaderGuid) == 0) {
        addNewRemoteReader(data);
    }
    return 0;
}

int Discovery::addNewRemoteWriter(DiscoveredWriterData* data)
{
    const GUID_t guid = data->remoteWriterGuid;
    auto participant = m_RemoteParticipantList.find(WithEntity(guid, ENTITYID_PARTICIPANT));
    if (participant == m_RemoteParticipantList.end()) {
        LogF(LogId(), DDSLogType::Info, guid, "%s",
             "[Discovery::addNewRemoteWriter] m_RemotePartocopantList not Exist Error");
        return 1;
    }
    data->unicastLocatorList = participant->second.defaultUnicastLocatorList;
    const InstanceHandle_t handle = MakeHandle(guid);
    AppendHandle(m_PublicationHandleSeq, handle);
    if (DomainParticipantListener* listener = m_pDomainParticipantImpl->get_listener()) {
        InstanceHandle_t copy = handle;
        listener->on_publication_discovery(data, &copy);
    }
    DiscoveredWriterData& entered = m_RemoteWriterList.emplace(guid, *data).first->second;
    DataReaderImpl* reader = m_pDomainParticipantImpl->FindDataReaderByTopic(entered.topic_name);
    if (reader == nullptr) {
        return 1;
    }
    localDataReaderMatchRemoteWriter(reader, &entered);
    return 0;
}

int Discovery::addNewRemoteReader(DiscoveredReaderData* data)
{
    const GUID_t guid = data->remoteReaderGuid;
    auto participant = m_RemoteParticipantList.find(WithEntity(guid, ENTITYID_PARTICIPANT));
    if (participant == m_RemoteParticipantList.end()) {
        LogF(LogId(), DDSLogType::Info, guid, "%s",
             "[Discovery::addNewRemoteReader] itSPDPData == m_RemoteParticipantList.end()  Error");
        return 1;
    }
    data->unicastLocatorList = participant->second.defaultUnicastLocatorList;
    const InstanceHandle_t handle = MakeHandle(guid);
    AppendHandle(m_SubscriptionHandleSeq, handle);
    if (DomainParticipantListener* listener = m_pDomainParticipantImpl->get_listener()) {
        InstanceHandle_t copy = handle;
        listener->on_subscription_discovery(data, &copy);
    }
    DiscoveredReaderData& entered = m_RemoteReaderList.emplace(guid, *data).first->second;
    const std::list<DataWriterImpl*> writers = m_pDomainParticipantImpl->FindDataWritersByTopic(entered.topic_name);
    if (writers.empty()) {
        return 1;
    }
    for (DataWriterImpl* writer : writers) {
        localDataWriterMatchRemoteReader(writer, &entered);
    }
    return 0;
}

bool Discovery::matchPartition(const PartitionQosPolicy& local, const PartitionQosPolicy& remote)
{
    return MatchPartition(local, remote);
}

int Discovery::localDataReaderMatchRemoteWriter(DataReaderImpl* reader, DiscoveredWriterData* data)
{
    TopicDescriptionImpl* topic = reader->GetTopic();
    StatefulReader* rtpsReader = reader->GetRTPSReader();
    if (topic == nullptr || rtpsReader == nullptr) {
        return 1;
    }
    const std::string topicName = topic->get_name();
    const DataReaderQos readerQos = ReaderQosOf(reader);
    LocalEndpointQos local;
    local.typeName = topic->get_type_name();
    if (SubscriberImpl* subscriber = reader->GetSubscriber()) {
        SubscriberQos subscriberQos;
        subscriber->get_qos(subscriberQos);
        local.partition = subscriberQos.partition;
    }
    local.reliabilityKind = readerQos.reliability.kind;
    local.durabilityKind = readerQos.durability.kind;
    local.ownershipKind = readerQos.ownership.kind;

    const MatchFailure failure = MatchReaderWithWriter(local, *data);
    // The owner follows the strongest exclusive writer once ownership agrees,
    // whatever durability says.
    if ((failure == MatchFailure::None || failure == MatchFailure::Durability) &&
        local.ownershipKind == EXCLUSIVE_OWNERSHIP_QOS) {
        reader->UpdateOwner(data);
    }
    switch (failure) {
    case MatchFailure::None:
        break;
    case MatchFailure::Type:
        return 1;
    case MatchFailure::Partition:
        WriteTopicRecord("[Discovery::localDataReaderMatchRemoteWriter] partition is false and TopicName = ",
                         topicName);
        return 1;
    case MatchFailure::Reliability:
        WriteTopicRecord("[Discovery::localDataReaderMatchRemoteWriter] reliability is false and TopicName = ",
                         topicName);
        return 1;
    case MatchFailure::Ownership:
        WriteTopicRecord("[Discovery::localDataReaderMatchRemoteWriter] ownership is false and TopicName = ",
                         topicName);
        return 1;
    case MatchFailure::Durability:
        WriteTopicRecord("[Discovery::localDataReaderMatchRemoteWriter] durability is false and TopicName = ",
                         topicName);
        return 1;
    }

    const GUID_t writerGuid = data->remoteWriterGuid;
    const EntityId_t readerId = rtpsReader->getGuid().entityId;
    m_RemoteWriterReaderMap[writerGuid] = readerId;
    NoteReaderWork(readerId, writerGuid);
    WriteMatchRecords(std::string("SEDP: add remote DataWriter TopicName = ") + topicName, writerGuid);
    printf("SEDP: add remote DataWriter %s  ", topicName.c_str());
    PrintGuid(writerGuid);
    printf("\n");

    SubscriptionMatchedStatus status = *reader->GetStatus();
    status.total_count_change += 1;
    status.current_count += 1;
    status.last_publication_handle.valid = 1;
    std::memcpy(status.last_publication_handle.value, writerGuid.prefix.value, 4);
    if (DomainParticipantListener* listener = m_pDomainParticipantImpl->get_listener()) {
        listener->on_subscription_matched(reader->GetDataReader(), status);
    }
    return 0;
}

int Discovery::localDataWriterMatchRemoteReader(DataWriterImpl* writer, DiscoveredReaderData* data)
{
    TopicDescriptionImpl* topic = writer->GetTopic();
    Writer* rtpsWriter = writer->GetRTPSWriter();
    if (topic == nullptr || rtpsWriter == nullptr) {
        return 1;
    }
    const std::string topicName = topic->get_name();
    const DataWriterQos writerQos = WriterQosOf(writer);
    LocalEndpointQos local;
    local.typeName = topic->get_type_name();
    if (PublisherImpl* publisher = writer->GetPublisher()) {
        PublisherQos publisherQos;
        publisher->get_qos(publisherQos);
        local.partition = publisherQos.partition;
    }
    local.reliabilityKind = rtpsWriter->getReliabilityKind();
    local.durabilityKind = writerQos.durability.kind;
    local.ownershipKind = writerQos.ownership.kind;

    switch (MatchWriterWithReader(local, *data)) {
    case MatchFailure::None:
        break;
    case MatchFailure::Type:
        return 1;
    case MatchFailure::Partition:
        WriteTopicRecord("[Discovery::localDataWriterMatchRemoteReader] matchPartition is false Error and TopicName = ",
                         topicName);
        return 1;
    case MatchFailure::Ownership:
        WriteTopicRecord("[Discovery::localDataWriterMatchRemoteReader] ownership is false and TopicName = ",
                         topicName);
        return 1;
    case MatchFailure::Durability:
        WriteTopicRecord("[Discovery::localDataWriterMatchRemoteReader] durability is false and TopicName = ",
                         topicName);
        return 1;
    case MatchFailure::Reliability:
        WriteTopicRecord("[Discovery::localDataWriterMatchRemoteReader] reliability is false and TopicName = ",
                         topicName);
        return 1;
    }

    const GUID_t readerGuid = data->remoteReaderGuid;
    if (local.reliabilityKind == RELIABLE_RELIABILITY_QOS) {
        auto proxy = std::make_shared<ReaderProxy>(readerGuid, data->unicastLocatorList, data->multicastLocatorList,
                                                   data->reliability.kind == RELIABLE_RELIABILITY_QOS);
        proxy->setTopicInfo(LogId(), topicName);
        static_cast<StatefulWriter*>(rtpsWriter)->matched_reader_add(proxy);
    } else {
        std::list<Locator_t>& added = m_ReaderLocatorsAdded[std::make_pair(rtpsWriter->getGuid(), readerGuid)];
        if (added.empty()) {
            added = BestEffortReaderLocators(*data);
            for (const Locator_t& locator : added) {
                static_cast<StatelessWriter*>(rtpsWriter)->reader_locator_add(locator);
            }
        }
    }
    printf("SEDP: add remote DataReader %s  ", topicName.c_str());
    PrintGuid(readerGuid);
    printf("\n");
    WriteMatchRecords(std::string("SEDP: add remote DataReader TopicName = ") + topicName, readerGuid);

    PublicationMatchedStatus status = *writer->GetStatus();
    status.total_count_change += 1;
    status.current_count += 1;
    status.last_subscription_handle.valid = 1;
    std::memcpy(status.last_subscription_handle.value, readerGuid.prefix.value, 4);
    if (DomainParticipantListener* listener = m_pDomainParticipantImpl->get_listener()) {
        listener->on_publication_matched(writer->GetDataWriter(), status);
    }
    return 0;
}

int Discovery::MatchLocalReaderWithRemoteWriters(DataReaderImpl* reader)
{
    if (reader == nullptr || reader->GetTopic() == nullptr) {
        return 0;
    }
    {
        TableLock lock(&m_pDomainParticipantImpl->GetEntityMutex(), m_pWriterListMutex);
        const std::string topicName = reader->GetTopic()->get_name();
        for (auto& entry : m_RemoteWriterList) {
            if (entry.second.topic_name == topicName) {
                localDataReaderMatchRemoteWriter(reader, &entry.second);
            }
        }
    }
    ApplyReaderWork(kReaderCheckoutAttempts);
    return 0;
}

int Discovery::MatchLocalWriterWithRemoteReaders(DataWriterImpl* writer)
{
    if (writer == nullptr || writer->GetTopic() == nullptr) {
        return 0;
    }
    TableLock lock(&m_pDomainParticipantImpl->GetEntityMutex(), m_pReaderListMutex);
    const std::string topicName = writer->GetTopic()->get_name();
    for (auto& entry : m_RemoteReaderList) {
        if (entry.second.topic_name == topicName) {
            localDataWriterMatchRemoteReader(writer, &entry.second);
        }
    }
    return 0;
}

int Discovery::removeRemoteWriter(const GUID_t& writerGuid)
{
    auto found = m_RemoteWriterList.find(writerGuid);
    if (found == m_RemoteWriterList.end()) {
        LogF(LogId(), DDSLogType::Info, writerGuid, "%s", "[Discovery::removeRemoteWriter] m_RemoteWriterList.count   Error");
        return 1;
    }
    DiscoveredWriterData record = found->second;
    const InstanceHandle_t lost = MakeHandle(writerGuid);
    DomainParticipantListener* listener = m_pDomainParticipantImpl->get_listener();
    for (uint32_t i = 0; i < m_PublicationHandleSeq.length(); ++i) {
        InstanceHandle_t& entry = m_PublicationHandleSeq[i];
        if (SameHandle(entry, lost)) {
            entry.valid = 0;
            if (listener != nullptr) {
                listener->on_publication_discovery(&record, &entry);
            }
        }
    }
    m_RemoteWriterList.erase(found);

    auto matched = m_RemoteWriterReaderMap.find(writerGuid);
    if (matched != m_RemoteWriterReaderMap.end()) {
        // The reader's proxy goes once the tables are released.
        NoteReaderWork(matched->second, writerGuid);
        m_RemoteWriterReaderMap.erase(matched);
    }
    DataReaderImpl* reader = m_pDomainParticipantImpl->FindDataReaderByTopic(record.topic_name);
    if (reader == nullptr) {
        return 1;
    }
    if (ReaderQosOf(reader).ownership.kind == EXCLUSIVE_OWNERSHIP_QOS) {
        reader->ResetOwner();
        for (auto& entry : m_RemoteWriterList) {
            if (entry.second.topic_name == record.topic_name) {
                reader->UpdateOwner(&entry.second);
            }
        }
    }
    printf("SEDP: remove remote DataWriter %s  ", record.topic_name.c_str());
    PrintGuid(writerGuid);
    printf("\n");
    WriteMatchRecords(std::string("SEDP: remove remote DataWriter TopicName = ") + record.topic_name, writerGuid);
    return 0;
}

int Discovery::removeRemoteReader(const GUID_t& readerGuid)
{
    auto found = m_RemoteReaderList.find(readerGuid);
    if (found == m_RemoteReaderList.end()) {
        LogF(LogId(), DDSLogType::Info, readerGuid, "%s",
             "[Discovery::removeRemoteReader] m_RemoteReaderList.count = 0  Error");
        return 1;
    }
    DiscoveredReaderData record = found->second;
    const InstanceHandle_t lost = MakeHandle(readerGuid);
    DomainParticipantListener* listener = m_pDomainParticipantImpl->get_listener();
    for (uint32_t i = 0; i < m_SubscriptionHandleSeq.length(); ++i) {
        InstanceHandle_t& entry = m_SubscriptionHandleSeq[i];
        if (SameHandle(entry, lost)) {
            entry.valid = 0;
            if (listener != nullptr) {
                listener->on_subscription_discovery(&record, &entry);
            }
        }
    }
    m_RemoteReaderList.erase(found);

    const std::list<DataWriterImpl*> writers = m_pDomainParticipantImpl->FindDataWritersByTopic(record.topic_name);
    for (auto added = m_ReaderLocatorsAdded.begin(); added != m_ReaderLocatorsAdded.end();) {
        if (added->first.second != readerGuid) {
            ++added;
            continue;
        }
        for (DataWriterImpl* writer : writers) {
            Writer* rtpsWriter = writer->GetRTPSWriter();
            if (rtpsWriter != nullptr && rtpsWriter->getGuid() == added->first.first &&
                rtpsWriter->getReliabilityKind() == BEST_EFFORT_RELIABILITY_QOS) {
                for (const Locator_t& locator : added->second) {
                    static_cast<StatelessWriter*>(rtpsWriter)->reader_locator_remove(locator);
                }
            }
        }
        added = m_ReaderLocatorsAdded.erase(added);
    }
    if (writers.empty()) {
        return 1;
    }
    for (DataWriterImpl* writer : writers) {
        Writer* rtpsWriter = writer->GetRTPSWriter();
        if (rtpsWriter != nullptr && rtpsWriter->getReliabilityKind() == RELIABLE_RELIABILITY_QOS) {
            auto* stateful = static_cast<StatefulWriter*>(rtpsWriter);
            if (std::shared_ptr<ReaderProxy> proxy = stateful->findMatchedReader(readerGuid)) {
                stateful->matched_reader_remove(proxy);
            }
        }
    }
    printf("SEDP: remove remote DataReader %s  ", record.topic_name.c_str());
    PrintGuid(readerGuid);
    printf("\n");
    WriteMatchRecords(std::string("SEDP: remove remote DataReader TopicName = ") + record.topic_name, readerGuid);
    return 0;
}

EntityId_t& Discovery::LookupMatchedReaderEntity(EntityId_t& out, const GUID_t& remoteWriterGuid)
{
    TableLock lock(m_pWriterListMutex);
    auto found = m_RemoteWriterReaderMap.find(remoteWriterGuid);
    out = found != m_RemoteWriterReaderMap.end() ? found->second : ENTITYID_UNKNOWN;
    return out;
}

// Writer proxies of readers.

void Discovery::NoteReaderWork(const EntityId_t& reader, const GUID_t& writer)
{
    std::lock_guard<std::mutex> lock(m_ReaderWorkMutex);
    m_ReaderWork.insert(std::make_pair(reader, writer));
}

void Discovery::ApplyReaderWork(int checkoutAttempts)
{
    std::set<std::pair<EntityId_t, GUID_t>> work;
    {
        std::lock_guard<std::mutex> lock(m_ReaderWorkMutex);
        work.swap(m_ReaderWork);
    }
    for (const auto& item : work) {
        SettleReaderProxy(item.first, item.second, checkoutAttempts);
    }
}

void Discovery::SettleReaderProxy(const EntityId_t& readerId, const GUID_t& writer, int checkoutAttempts)
{
    Participant* participant = m_pDomainParticipantImpl->GetRTPSParticipant();
    if (participant == nullptr) {
        return;
    }
    // Never a blocking wait: this thread may hold the owner's entity mutex,
    // which the dispatch thread asks for while it holds a reader.
    Endpoint* endpoint = nullptr;
    for (int attempt = 0; attempt < checkoutAttempts; ++attempt) {
        endpoint = participant->tryTakeEndpoint(readerId);
        if (endpoint != nullptr || !participant->isEndpointExist(readerId)) {
            break;
        }
        SleepMs(1);
    }
    if (endpoint == nullptr) {
        if (participant->isEndpointExist(readerId)) {
            // Busy (perhaps with this very thread): the next pass settles it.
            NoteReaderWork(readerId, writer);
        }
        return;
    }
    auto* reader = static_cast<StatefulReader*>(endpoint);

    bool wanted = false;
    std::list<Locator_t> unicast;
    std::list<Locator_t> multicast;
    std::string topicName;
    if (IsSedpWriter(writer.entityId)) {
        TableLock lock(m_pParticipantListMutex);
        auto found = m_RemoteParticipantList.find(WithEntity(writer, ENTITYID_PARTICIPANT));
        if (found != m_RemoteParticipantList.end()) {
            wanted = true;
            unicast = found->second.metatrafficUnicastLocatorList;
            multicast = found->second.metatrafficMulticastLocatorList;
        }
        topicName = writer.entityId == ENTITYID_SEDP_BUILTIN_PUBLICATIONS_WRITER ? "DCPSPublication"
                                                                                  : "DCPSSubscription";
    } else {
        TableLock lock(m_pWriterListMutex);
        auto matched = m_RemoteWriterReaderMap.find(writer);
        auto found = m_RemoteWriterList.find(writer);
        if (matched != m_RemoteWriterReaderMap.end() && matched->second == readerId &&
            found != m_RemoteWriterList.end()) {
            wanted = true;
            unicast = found->second.unicastLocatorList;
            multicast = found->second.multicastLocatorList;
            topicName = found->second.topic_name;
        }
    }

    WriterProxy* existing = reader->matched_writer_lookup(writer);
    if (wanted && existing == nullptr) {
        auto* proxy = new WriterProxy(writer, unicast, multicast);
        proxy->setTopicInfo(LogId(), topicName);
        if (reader->matched_writer_add(proxy) != 0) {
            delete proxy;
        }
    } else if (!wanted && existing != nullptr) {
        reader->matched_writer_remove(existing);
    }
    participant->returnEndpoint(endpoint);
}

} // namespace corvane
