#include "discovery/Discovery.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "core/Qos.h"
#include "dcps/DataReader.h"
#include "dcps/DataReaderImpl.h"
#include "dcps/DataWriter.h"
#include "dcps/DataWriterImpl.h"
#include "dcps/DomainParticipantImpl.h"
#include "dcps/DomainParticipantListener.h"
#include "dcps/PublisherImpl.h"
#include "dcps/SubscriberImpl.h"
#include "dcps/TopicDescriptionImpl.h"
#include "discovery/Announcements.h"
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

namespace corvane {
namespace {

constexpr int kAnnounce = 0;
constexpr int kDispose = 1;
constexpr int kLeaseCheckSeconds = 40;
// How often (1 ms apart) settling a proxy tries to check a busy reader out
// before it leaves the work for the next pass; the timers sweep every 15 and
// 40 s. The dispatch thread tries briefly: the reader may be the one it is
// delivering to itself.
constexpr int kReaderCheckoutAttempts = 100;
constexpr int kDispatchCheckoutAttempts = 3;

// Holds any number of the table locks (null ones are skipped) and releases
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

PartitionQosPolicy PartitionOf(DataWriterImpl* writer)
{
    PublisherQos qos;
    if (PublisherImpl* publisher = writer->GetPublisher()) {
        publisher->get_qos(qos);
    }
    return qos.partition;
}

PartitionQosPolicy PartitionOf(DataReaderImpl* reader)
{
    SubscriberQos qos;
    if (SubscriberImpl* subscriber = reader->GetSubscriber()) {
        subscriber->get_qos(qos);
    }
    return qos.partition;
}

// A dispose message: no payload, the disposed entity's key hash and status.
int SendDispose(DataWriter* builtinWriter, const GUID_t& guid)
{
    std::list<Parameter> inlineQos = MakeDisposeInlineQos(guid);
    return builtinWriter->getImpl()->write(nullptr, 0, HANDLE_NIL, inlineQos);
}

// The Info record of a local endpoint that a remote one does not match; null
// when the failure is not recorded.
const char* MatchFailureText(bool localReader, MatchFailure failure)
{
    switch (failure) {
    case MatchFailure::None:
    case MatchFailure::Type:
        return nullptr;
    case MatchFailure::Partition:
        return localReader ? "[Discovery::localDataReaderMatchRemoteWriter] partition is false and TopicName = "
                           : "[Discovery::localDataWriterMatchRemoteReader] matchPartition is false Error and TopicName = ";
    case MatchFailure::Reliability:
        return localReader ? "[Discovery::localDataReaderMatchRemoteWriter] reliability is false and TopicName = "
                           : "[Discovery::localDataWriterMatchRemoteReader] reliability is false and TopicName = ";
    case MatchFailure::Ownership:
        return localReader ? "[Discovery::localDataReaderMatchRemoteWriter] ownership is false and TopicName = "
                           : "[Discovery::localDataWriterMatchRemoteReader] ownership is false and TopicName = ";
    case MatchFailure::Durability:
        return localReader ? "[Discovery::localDataReaderMatchRemoteWriter] durability is false and TopicName = "
                           : "[Discovery::localDataWriterMatchRemoteReader] durability is false and TopicName = ";
    }
    return nullptr;
}

// What a matched status reports of one more match: the counts moved on and
// the handle's first four octets from the remote endpoint's prefix.
template <class Status>
Status OneMoreMatch(Status status, InstanceHandle_t& lastHandle, const GUID_t& remote)
{
    status.total_count_change += 1;
    status.current_count += 1;
    lastHandle.valid = 1;
    std::memcpy(lastHandle.value, remote.prefix.value, 4);
    return status;
}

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

void RemoveMatchedReader(Writer* writer, const GUID_t& reader)
{
    if (writer == nullptr || writer->getReliabilityKind() != RELIABLE_RELIABILITY_QOS) {
        return;
    }
    auto* stateful = static_cast<StatefulWriter*>(writer);
    if (std::shared_ptr<ReaderProxy> proxy = stateful->findMatchedReader(reader)) {
        stateful->matched_reader_remove(proxy);
    }
}

template <class BuiltinWriter>
Writer* RtpsWriterOf(BuiltinWriter* writer)
{
    return writer != nullptr ? writer->getImpl()->GetRTPSWriter() : nullptr;
}

} // namespace

Discovery::Discovery(DomainParticipantImpl* owner)
    : m_pDomainParticipantImpl(owner), m_Builtin(owner), m_Clock(&MonotonicMs)
{
}

Discovery::~Discovery()
{
    StopTimers();
    delete m_pAnnounceTimer;
    m_pAnnounceTimer = nullptr;
    delete m_pLeaseTimer;
    m_pLeaseTimer = nullptr;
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

void Discovery::ReportEndpointChange(const char* what, const std::string& topicName, const GUID_t& guid)
{
    printf("SEDP: %s %s  ", what, topicName.c_str());
    PrintGuid(guid);
    printf("\n");
    WriteMatchRecords(std::string("SEDP: ") + what + " TopicName = " + topicName, guid);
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
    GetParticipantDataWriter()->get_qos(qos);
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
    return m_Builtin.CreateBuiltinEndpoints();
}

int Discovery::initParticipantDataWriterReaderProxy()
{
    Participant* participant = m_pDomainParticipantImpl->GetRTPSParticipant();
    Writer* writer = RtpsWriterOf(GetParticipantDataWriter());
    if (participant == nullptr || writer == nullptr || writer->getReliabilityKind() != BEST_EFFORT_RELIABILITY_QOS) {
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
    ParticipantDataWriter* writer = GetParticipantDataWriter();
    if (participant == nullptr || writer == nullptr) {
        return 0;
    }
    const GUID_t guid = WithEntity(participant->getGuid(), ENTITYID_PARTICIPANT);
    if (mode == kDispose) {
        return SendDispose(writer, guid);
    }
    if (mode != kAnnounce) {
        return 0;
    }
    ParticipantFacts facts;
    facts.guid = guid;
    facts.builtinEndpointSet = static_cast<uint32_t>(participant->getBuiltinEndpointSet());
    facts.protocolVersion = participant->getProtocolVersion();
    facts.vendorId = participant->getVendorId();
    facts.unicastLocators = participant->getUnicastLocatorList();
    facts.multicastLocators = participant->getMulticastLocatorList();
    facts.domainId = m_pDomainParticipantImpl->get_domain_id();
    DataWriterQos qos;
    writer->get_qos(qos);
    facts.leaseDuration = qos.liveliness.lease_duration;
    SPDPdiscoveredParticipantData data = ParticipantAnnouncement(facts);
    writer->WriteParticipantData(data);
    return 0;
}

int Discovery::SendPublicationData(DataWriterImpl* writer, int mode)
{
    PublicationsDataWriter* builtin = GetPublicationsDataWriter();
    if (writer == nullptr || builtin == nullptr || writer->GetRTPSWriter() == nullptr) {
        return 0;
    }
    const GUID_t guid = writer->GetRTPSWriter()->getGuid();
    if (mode == kDispose) {
        return SendDispose(builtin, guid);
    }
    if (mode != kAnnounce) {
        return 0;
    }
    TopicDescriptionImpl* topic = writer->GetTopic();
    DiscoveredWriterData data =
        PublicationAnnouncement(guid, topic != nullptr ? topic->get_name() : std::string(),
                                topic != nullptr ? topic->get_type_name() : std::string(), WriterQosOf(writer),
                                PartitionOf(writer));
    builtin->WritePublicationData(data);
    return 0;
}

int Discovery::SendSubscriptionData(DataReaderImpl* reader, int mode)
{
    SubscriptionsDataWriter* builtin = GetSubscriptionsDataWriter();
    if (reader == nullptr || builtin == nullptr || reader->GetRTPSReader() == nullptr) {
        return 0;
    }
    const GUID_t guid = reader->GetRTPSReader()->getGuid();
    if (mode == kDispose) {
        return SendDispose(builtin, guid);
    }
    if (mode != kAnnounce) {
        return 0;
    }
    TopicDescriptionImpl* topic = reader->GetTopic();
    DiscoveredReaderData data =
        SubscriptionAnnouncement(guid, topic != nullptr ? topic->get_name() : std::string(),
                                 topic != nullptr ? topic->get_type_name() : std::string(), ReaderQosOf(reader),
                                 PartitionOf(reader), LogId());
    builtin->WriteSubscriptionData(data);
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
    data = m_RemoteParticipants.Data<ParticipantBuiltinTopicData>(handle);
    return 0;
}

int Discovery::GetDiscoveredParticipants(sequence<InstanceHandle_t>& handles)
{
    handles = m_RemoteParticipants.Handles();
    return 0;
}

int Discovery::GetPublicationData(PublicationBuiltinTopicData& data, const InstanceHandle_t& handle)
{
    data = m_RemoteWriters.Data<PublicationBuiltinTopicData>(handle);
    return 0;
}

int Discovery::GetPublications(sequence<InstanceHandle_t>& handles)
{
    handles = m_RemoteWriters.Handles();
    return 0;
}

int Discovery::GetSubscriptionData(SubscriptionBuiltinTopicData& data, const InstanceHandle_t& handle)
{
    data = m_RemoteReaders.Data<SubscriptionBuiltinTopicData>(handle);
    return 0;
}

int Discovery::GetSubscriptions(sequence<InstanceHandle_t>& handles)
{
    handles = m_RemoteReaders.Handles();
    return 0;
}

// SPDP.

int Discovery::OnParticipantDataAvailable()
{
    if (ParticipantDataReader* reader = GetParticipantDataReader()) {
        SPDPdiscoveredParticipantData data;
        // Kept when the announcement carries no lease.
        data.leaseDuration = DEFAULT_PARTICIPANT_LEASE;
        SampleInfo info;
        if (reader->take_next_sample(data, info) == RETCODE_OK) {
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
    TableLock lock(&m_RemoteParticipants.Lock());
    data->lastReceiveTime = MsToTime(m_Clock.load()());
    const GUID_t guid = data->participantGuid;
    if (SPDPdiscoveredParticipantData* known = m_RemoteParticipants.Find(guid)) {
        known->lastReceiveTime = data->lastReceiveTime;
        return 0;
    }
    DomainParticipantListener* listener = m_pDomainParticipantImpl->get_listener();
    m_RemoteParticipants.Add(guid, *data, [&](SPDPdiscoveredParticipantData& record, InstanceHandle_t& handle) {
        if (listener != nullptr) {
            listener->on_participant_discovery(&record, &handle);
        }
    });
    const int count = static_cast<int>(m_RemoteParticipants.Size());
    printf("SPDP: add Remote Participant ");
    PrintGuid(guid);
    printf(" total count = %d \n", count);
    WriteMatchRecords("SPDP: add Remote Participant total count = " + std::to_string(count) + " ", guid);
    SendParticipantData(kAnnounce);
    addRemoteBuiltinEndpoints(data);
    return 0;
}

int Discovery::addRemoteBuiltinEndpoints(SPDPdiscoveredParticipantData* data)
{
    const GUID_t& guid = data->participantGuid;
    // The readers get their proxies once the tables are released.
    m_ReaderWork.Note(ENTITYID_SEDP_BUILTIN_PUBLICATIONS_READER,
                      WithEntity(guid, ENTITYID_SEDP_BUILTIN_PUBLICATIONS_WRITER));
    m_ReaderWork.Note(ENTITYID_SEDP_BUILTIN_SUBSCRIPTIONS_READER,
                      WithEntity(guid, ENTITYID_SEDP_BUILTIN_SUBSCRIPTIONS_WRITER));
    AddSedpReaderProxy(RtpsWriterOf(GetPublicationsDataWriter()),
                       WithEntity(guid, ENTITYID_SEDP_BUILTIN_PUBLICATIONS_READER), *data, LogId(), "DCPSPublication");
    AddSedpReaderProxy(RtpsWriterOf(GetSubscriptionsDataWriter()),
                       WithEntity(guid, ENTITYID_SEDP_BUILTIN_SUBSCRIPTIONS_READER), *data, LogId(),
                       "DCPSSubscription");
    return 0;
}

int Discovery::removeRemoteBuiltinEndpoints(const GUID_t& participantGuid)
{
    m_ReaderWork.Note(ENTITYID_SEDP_BUILTIN_PUBLICATIONS_READER,
                      WithEntity(participantGuid, ENTITYID_SEDP_BUILTIN_PUBLICATIONS_WRITER));
    m_ReaderWork.Note(ENTITYID_SEDP_BUILTIN_SUBSCRIPTIONS_READER,
                      WithEntity(participantGuid, ENTITYID_SEDP_BUILTIN_SUBSCRIPTIONS_WRITER));
    RemoveMatchedReader(RtpsWriterOf(GetPublicationsDataWriter()),
                        WithEntity(participantGuid, ENTITYID_SEDP_BUILTIN_PUBLICATIONS_READER));
    RemoveMatchedReader(RtpsWriterOf(GetSubscriptionsDataWriter()),
                        WithEntity(participantGuid, ENTITYID_SEDP_BUILTIN_SUBSCRIPTIONS_READER));
    return 0;
}

int Discovery::CheckParticipantLease()
{
    const uint64_t now = m_Clock.load()();
    {
        TableLock lock(&m_pDomainParticipantImpl->GetEntityMutex(), &m_RemoteParticipants.Lock(),
                       &m_RemoteWriters.Lock(), &m_RemoteReaders.Lock());
        std::list<GUID_t> expired;
        for (const auto& entry : m_RemoteParticipants.Records()) {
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
        TableLock lock(&m_pDomainParticipantImpl->GetEntityMutex(), &m_RemoteParticipants.Lock(),
                       &m_RemoteWriters.Lock(), &m_RemoteReaders.Lock());
        RemoveParticipantLocked(participantGuid);
    }
    ApplyReaderWork(kReaderCheckoutAttempts);
    return 0;
}

int Discovery::RemoveParticipantLocked(const GUID_t& participantGuid)
{
    removeRemoteBuiltinEndpoints(participantGuid);

    std::list<GUID_t> readers;
    for (const auto& entry : m_RemoteReaders.Records()) {
        if (SamePrefix(entry.first, participantGuid)) {
            readers.push_back(entry.first);
        }
    }
    for (const GUID_t& reader : readers) {
        removeRemoteReader(reader);
    }
    std::list<GUID_t> writers;
    for (const auto& entry : m_RemoteWriters.Records()) {
        if (SamePrefix(entry.first, participantGuid)) {
            writers.push_back(entry.first);
        }
    }
    for (const GUID_t& writer : writers) {
        removeRemoteWriter(writer);
    }

    SPDPdiscoveredParticipantData record;
    if (SPDPdiscoveredParticipantData* found = m_RemoteParticipants.Find(participantGuid)) {
        record = *found;
        m_RemoteParticipants.Records().erase(participantGuid);
    }
    const int count = static_cast<int>(m_RemoteParticipants.Size());
    printf("after delete remote participant ");
    PrintGuid(participantGuid);
    printf(" total count = %d \n", count);
    WriteMatchRecords("SPDP: Remove Remote Participant total count = " + std::to_string(count) + " ", participantGuid);
    DomainParticipantListener* listener = m_pDomainParticipantImpl->get_listener();
    m_RemoteParticipants.InvalidateHandles(
        participantGuid, record, [&](SPDPdiscoveredParticipantData& lost, InstanceHandle_t& handle) {
            if (listener != nullptr) {
                SPDPdiscoveredParticipantData copy = lost;
                listener->on_participant_discovery(&copy, &handle);
            }
        });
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
        TableLock lock(&m_pDomainParticipantImpl->GetEntityMutex(), &m_RemoteParticipants.Lock(),
                       &m_RemoteWriters.Lock(), &m_RemoteReaders.Lock());
        RemoveParticipantLocked(guid);
    } else if (kind == 0x07 || kind == 0x04) {
        TableLock lock(&m_pDomainParticipantImpl->GetEntityMutex(), &m_RemoteReaders.Lock());
        removeRemoteReader(guid);
    } else if (kind == 0x03 || kind == 0x02) {
        TableLock lock(&m_pDomainParticipantImpl->GetEntityMutex(), &m_RemoteWriters.Lock());
        removeRemoteWriter(guid);
    }
    return 0;
}

// SEDP.

int Discovery::OnPublicationsDataAvailable()
{
    if (PublicationsDataReader* reader = GetPublicationsDataReader()) {
        DiscoveredWriterData data;
        SampleInfo info;
        if (reader->take_next_sample(data, info) == RETCODE_OK) {
            ProcessPublicationData(&data);
        }
    }
    ApplyReaderWork(kDispatchCheckoutAttempts);
    return 0;
}

int Discovery::OnSubscriptionsDataAvailable()
{
    if (SubscriptionsDataReader* reader = GetSubscriptionsDataReader()) {
        DiscoveredReaderData data;
        SampleInfo info;
        if (reader->take_next_sample(data, info) == RETCODE_OK) {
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
    TableLock lock(&m_pDomainParticipantImpl->GetEntityMutex(), &m_RemoteParticipants.Lock(), &m_RemoteWriters.Lock());
    if (!m_RemoteWriters.Contains(data->remoteWriterGuid)) {
        addNewRemoteWriter(data);
    }
    return 0;
}

int Discovery::ProcessSubscriptionData(DiscoveredReaderData* data)
{
    if (data == nullptr) {
        return 0;
    }
    TableLock lock(&m_pDomainParticipantImpl->GetEntityMutex(), &m_RemoteParticipants.Lock(), &m_RemoteReaders.Lock());
    if (!m_RemoteReaders.Contains(data->remoteReaderGuid)) {
        addNewRemoteReader(data);
    }
    return 0;
}

int Discovery::addNewRemoteWriter(DiscoveredWriterData* data)
{
    const GUID_t guid = data->remoteWriterGuid;
    const SPDPdiscoveredParticipantData* participant = m_RemoteParticipants.Find(WithEntity(guid, ENTITYID_PARTICIPANT));
    if (participant == nullptr) {
        LogF(LogId(), DDSLogType::Info, guid, "%s",
             "[Discovery::addNewRemoteWriter] m_RemotePartocopantList not Exist Error");
        return 1;
    }
    data->unicastLocatorList = participant->defaultUnicastLocatorList;
    DomainParticipantListener* listener = m_pDomainParticipantImpl->get_listener();
    DiscoveredWriterData& entered =
        m_RemoteWriters.Add(guid, *data, [&](DiscoveredWriterData& record, InstanceHandle_t& handle) {
            if (listener != nullptr) {
                listener->on_publication_discovery(&record, &handle);
            }
        });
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
    const SPDPdiscoveredParticipantData* participant = m_RemoteParticipants.Find(WithEntity(guid, ENTITYID_PARTICIPANT));
    if (participant == nullptr) {
        LogF(LogId(), DDSLogType::Info, guid, "%s",
             "[Discovery::addNewRemoteReader] itSPDPData == m_RemoteParticipantList.end()  Error");
        return 1;
    }
    data->unicastLocatorList = participant->defaultUnicastLocatorList;
    DomainParticipantListener* listener = m_pDomainParticipantImpl->get_listener();
    DiscoveredReaderData& entered =
        m_RemoteReaders.Add(guid, *data, [&](DiscoveredReaderData& record, InstanceHandle_t& handle) {
            if (listener != nullptr) {
                listener->on_subscription_discovery(&record, &handle);
            }
        });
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
    local.partition = PartitionOf(reader);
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
    if (failure != MatchFailure::None) {
        if (const char* text = MatchFailureText(true, failure)) {
            WriteTopicRecord(text, topicName);
        }
        return 1;
    }

    const GUID_t writerGuid = data->remoteWriterGuid;
    const EntityId_t readerId = rtpsReader->getGuid().entityId;
    m_RemoteWriterReaderMap[writerGuid] = readerId;
    m_ReaderWork.Note(readerId, writerGuid);
    ReportEndpointChange("add remote DataWriter", topicName, writerGuid);

    SubscriptionMatchedStatus status = *reader->GetStatus();
    status = OneMoreMatch(status, status.last_publication_handle, writerGuid);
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
    local.partition = PartitionOf(writer);
    local.reliabilityKind = rtpsWriter->getReliabilityKind();
    local.durabilityKind = writerQos.durability.kind;
    local.ownershipKind = writerQos.ownership.kind;

    const MatchFailure failure = MatchWriterWithReader(local, *data);
    if (failure != MatchFailure::None) {
        if (const char* text = MatchFailureText(false, failure)) {
            WriteTopicRecord(text, topicName);
        }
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
    ReportEndpointChange("add remote DataReader", topicName, readerGuid);

    PublicationMatchedStatus status = *writer->GetStatus();
    status = OneMoreMatch(status, status.last_subscription_handle, readerGuid);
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
        TableLock lock(&m_pDomainParticipantImpl->GetEntityMutex(), &m_RemoteWriters.Lock());
        const std::string topicName = reader->GetTopic()->get_name();
        for (auto& entry : m_RemoteWriters.Records()) {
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
    TableLock lock(&m_pDomainParticipantImpl->GetEntityMutex(), &m_RemoteReaders.Lock());
    const std::string topicName = writer->GetTopic()->get_name();
    for (auto& entry : m_RemoteReaders.Records()) {
        if (entry.second.topic_name == topicName) {
            localDataWriterMatchRemoteReader(writer, &entry.second);
        }
    }
    return 0;
}

int Discovery::removeRemoteWriter(const GUID_t& writerGuid)
{
    DiscoveredWriterData record;
    DomainParticipantListener* listener = m_pDomainParticipantImpl->get_listener();
    if (!m_RemoteWriters.Remove(writerGuid, record, [&](DiscoveredWriterData& lost, InstanceHandle_t& handle) {
            if (listener != nullptr) {
                listener->on_publication_discovery(&lost, &handle);
            }
        })) {
        LogF(LogId(), DDSLogType::Info, writerGuid, "%s", "[Discovery::removeRemoteWriter] m_RemoteWriterList.count   Error");
        return 1;
    }

    auto matched = m_RemoteWriterReaderMap.find(writerGuid);
    if (matched != m_RemoteWriterReaderMap.end()) {
        // The reader's proxy goes once the tables are released.
        m_ReaderWork.Note(matched->second, writerGuid);
        m_RemoteWriterReaderMap.erase(matched);
    }
    DataReaderImpl* reader = m_pDomainParticipantImpl->FindDataReaderByTopic(record.topic_name);
    if (reader == nullptr) {
        return 1;
    }
    if (ReaderQosOf(reader).ownership.kind == EXCLUSIVE_OWNERSHIP_QOS) {
        reader->ResetOwner();
        for (auto& entry : m_RemoteWriters.Records()) {
            if (entry.second.topic_name == record.topic_name) {
                reader->UpdateOwner(&entry.second);
            }
        }
    }
    ReportEndpointChange("remove remote DataWriter", record.topic_name, writerGuid);
    return 0;
}

int Discovery::removeRemoteReader(const GUID_t& readerGuid)
{
    DiscoveredReaderData record;
    DomainParticipantListener* listener = m_pDomainParticipantImpl->get_listener();
    if (!m_RemoteReaders.Remove(readerGuid, record, [&](DiscoveredReaderData& lost, InstanceHandle_t& handle) {
            if (listener != nullptr) {
                listener->on_subscription_discovery(&lost, &handle);
            }
        })) {
        LogF(LogId(), DDSLogType::Info, readerGuid, "%s",
             "[Discovery::removeRemoteReader] m_RemoteReaderList.count = 0  Error");
        return 1;
    }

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
        RemoveMatchedReader(writer->GetRTPSWriter(), readerGuid);
    }
    ReportEndpointChange("remove remote DataReader", record.topic_name, readerGuid);
    return 0;
}

EntityId_t& Discovery::LookupMatchedReaderEntity(EntityId_t& out, const GUID_t& remoteWriterGuid)
{
    MutexGuard guard(m_RemoteWriters.Lock());
    auto found = m_RemoteWriterReaderMap.find(remoteWriterGuid);
    out = found != m_RemoteWriterReaderMap.end() ? found->second : ENTITYID_UNKNOWN;
    return out;
}

// Writer proxies of readers.

void Discovery::ApplyReaderWork(int checkoutAttempts)
{
    m_ReaderWork.Apply(
        m_pDomainParticipantImpl->GetRTPSParticipant(), checkoutAttempts,
        [this](const EntityId_t& readerId, const GUID_t& writer) { return WantedWriterProxy(readerId, writer); },
        LogId());
}

WriterProxyWish Discovery::WantedWriterProxy(const EntityId_t& readerId, const GUID_t& writer)
{
    WriterProxyWish wish;
    if (IsSedpWriter(writer.entityId)) {
        MutexGuard guard(m_RemoteParticipants.Lock());
        if (const SPDPdiscoveredParticipantData* found =
                m_RemoteParticipants.Find(WithEntity(writer, ENTITYID_PARTICIPANT))) {
            wish.wanted = true;
            wish.unicast = found->metatrafficUnicastLocatorList;
            wish.multicast = found->metatrafficMulticastLocatorList;
        }
        wish.topicName = writer.entityId == ENTITYID_SEDP_BUILTIN_PUBLICATIONS_WRITER ? "DCPSPublication"
                                                                                       : "DCPSSubscription";
        return wish;
    }
    MutexGuard guard(m_RemoteWriters.Lock());
    auto matched = m_RemoteWriterReaderMap.find(writer);
    const DiscoveredWriterData* found = m_RemoteWriters.Find(writer);
    if (matched != m_RemoteWriterReaderMap.end() && matched->second == readerId && found != nullptr) {
        wish.wanted = true;
        wish.unicast = found->unicastLocatorList;
        wish.multicast = found->multicastLocatorList;
        wish.topicName = found->topic_name;
    }
    return wish;
}

} // namespace corvane
