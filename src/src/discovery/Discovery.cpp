#include "discovery/Discovery.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>

#include "core/CacheChange.h"
#include "core/Qos.h"
#include "dcps/CallbackScope.h"
#include "dcps/DataReader.h"
#include "dcps/DataReaderImpl.h"
#include "dcps/DataWriter.h"
#include "dcps/DataWriterImpl.h"
#include "dcps/DomainParticipantImpl.h"
#include "dcps/DomainParticipantListener.h"
#include "dcps/PublisherImpl.h"
#include "dcps/SubscriberImpl.h"
#include "dcps/TopicDescriptionImpl.h"
#include "discovery/AnnouncementHistory.h"
#include "discovery/Announcements.h"
#include "discovery/DisposeInlineQos.h"
#include "discovery/LocalEndpointFacts.h"
#include "discovery/MatchRules.h"
#include "discovery/ParticipantDataReader.h"
#include "discovery/ParticipantDataWriter.h"
#include "discovery/PublicationsDataReader.h"
#include "discovery/PublicationsDataWriter.h"
#include "discovery/SubscriptionsDataReader.h"
#include "discovery/SubscriptionsDataWriter.h"
#include "discovery/TableLock.h"
#include "log/DDSLogManagementFactory.h"
#include "log/DDSLogType.h"
#include "log/LogFormat.h"
#include "platform/Clock.h"
#include "platform/Mutex.h"
#include "platform/QuorvTimer.h"
#include "platform/Utility.h"
#include "rtps/Participant.h"
#include "rtps/HistoryCache.h"
#include "rtps/ReaderProxy.h"
#include "rtps/StatefulReader.h"
#include "rtps/StatefulWriter.h"
#include "rtps/StatelessWriter.h"
#include "rtps/Writer.h"

namespace corvane {
namespace {

constexpr int kLeaseCheckSeconds = 40;
// Dead changes an SEDP writer's history may hold behind a live announcement
// before that announcement is written anew (see AnnouncementHistory).
constexpr size_t kAnnouncementSlack = 32;
// A change of an SEDP writer counts as acknowledged this long after it was
// first seen in the history, whoever has not acknowledged it yet. A live
// reader acknowledges within a few heartbeats; one that has not for four
// announcement periods is a participant that vanished without a goodbye and
// whose lease has not run out yet. Waiting for those would keep the whole
// history while peers come and go, since one of them is always such a one.
constexpr uint64_t kAnnouncementGraceMs = 60000;

bool IsSedpWriter(const EntityId_t& entity)
{
    return entity == ENTITYID_SEDP_BUILTIN_PUBLICATIONS_WRITER || entity == ENTITYID_SEDP_BUILTIN_SUBSCRIPTIONS_WRITER;
}

// A dispose message: no payload, the disposed entity's key hash and status.
int SendDispose(DataWriter* builtinWriter, const GUID_t& guid)
{
    std::list<Parameter> inlineQos = MakeDisposeInlineQos(guid);
    return builtinWriter->getImpl()->write(nullptr, 0, HandleOfGuid(guid), inlineQos);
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
Status OneMoreMatch(const Status& stored, InstanceHandle_t Status::*lastHandle, const GUID_t& remote)
{
    Status status = stored;
    status.total_count_change += 1;
    status.current_count += 1;
    (status.*lastHandle).valid = 1;
    std::memcpy((status.*lastHandle).value, remote.prefix.value, 4);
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
    if (mode != kAnnounce && mode != kDispose) {
        return 0;
    }
    if (mode == kDispose) {
        // The locators a best-effort writer added for remote readers go with
        // the writer, not when those readers leave.
        MutexGuard guard(m_RemoteReaders.Lock());
        for (auto added = m_ReaderLocatorsAdded.begin(); added != m_ReaderLocatorsAdded.end();) {
            added = added->first.second == guid ? m_ReaderLocatorsAdded.erase(added) : std::next(added);
        }
    }
    std::lock_guard<std::mutex> serial(m_AnnouncementMutex);
    int result = 0;
    if (mode == kDispose) {
        result = SendDispose(builtin, guid);
    } else {
        TopicDescriptionImpl* topic = writer->GetTopic();
        DiscoveredWriterData data =
            PublicationAnnouncement(guid, topic != nullptr ? topic->get_name() : std::string(),
                                    topic != nullptr ? topic->get_type_name() : std::string(), WriterQosOf(writer),
                                    PartitionOf(writer));
        builtin->WritePublicationData(data);
    }
    PruneAnnouncementsLocked(builtin);
    return result;
}

int Discovery::SendSubscriptionData(DataReaderImpl* reader, int mode)
{
    SubscriptionsDataWriter* builtin = GetSubscriptionsDataWriter();
    if (reader == nullptr || builtin == nullptr || reader->GetRTPSReader() == nullptr) {
        return 0;
    }
    const GUID_t guid = reader->GetRTPSReader()->getGuid();
    if (mode != kAnnounce && mode != kDispose) {
        return 0;
    }
    std::lock_guard<std::mutex> serial(m_AnnouncementMutex);
    int result = 0;
    if (mode == kDispose) {
        result = SendDispose(builtin, guid);
    } else {
        TopicDescriptionImpl* topic = reader->GetTopic();
        DiscoveredReaderData data =
            SubscriptionAnnouncement(guid, topic != nullptr ? topic->get_name() : std::string(),
                                     topic != nullptr ? topic->get_type_name() : std::string(), ReaderQosOf(reader),
                                     PartitionOf(reader), LogId());
        builtin->WriteSubscriptionData(data);
    }
    PruneAnnouncementsLocked(builtin);
    return result;
}

void Discovery::AnnounceTimerProc(void* parameter, bool)
{
    auto* discovery = static_cast<Discovery*>(parameter);
    if (discovery == nullptr) {
        return;
    }
    discovery->SendParticipantData(kAnnounce);
    discovery->PruneAnnouncements();
    discovery->ApplyReaderWork(ReaderWorkQueue::Wait::Briefly);
}

void Discovery::PruneAnnouncements()
{
    std::lock_guard<std::mutex> serial(m_AnnouncementMutex);
    PruneAnnouncementsLocked(GetPublicationsDataWriter());
    PruneAnnouncementsLocked(GetSubscriptionsDataWriter());
}

void Discovery::PruneAnnouncementsLocked(DataWriter* builtin)
{
    auto* writer = dynamic_cast<StatefulWriter*>(RtpsWriterOf(builtin));
    HistoryCache* history = writer != nullptr ? writer->getHistoryCache() : nullptr;
    if (history == nullptr || history->GetChangeCount() <= 0) {
        return;
    }
    AnnouncementHistory& known =
        m_AnnouncementHistories.emplace(builtin, AnnouncementHistory(kAnnouncementSlack)).first->second;
    const uint64_t now = m_Clock.load()();
    const SequenceNumber_t first = history->GetSeqNumMin();
    const SequenceNumber_t last = history->GetSeqNumMax();
    known.RemoveBefore(first);
    // Only this (under m_AnnouncementMutex) removes changes of an SEDP
    // writer's history, so what is lent here stays. A change checked out
    // (lent null) or without its endpoint's handle is taken in on a later
    // turn, and the walk stops before it until then.
    SequenceNumber_t sn = known.Newest();
    for (++sn; sn <= last; ++sn) {
        if (sn < first) {
            sn = first;
        }
        const _CACHE_CHANGE* change = history->GetChange(sn);
        if (change == nullptr || change->instanceHandle == HANDLE_NIL) {
            break;
        }
        AnnouncementEntry entry;
        entry.sn = sn;
        entry.endpoint = GuidOfHandle(change->instanceHandle);
        entry.dispose = change->dataLength == 0;
        entry.seenMs = now;
        known.Add(entry);
    }
    const AnnouncementPlan plan = known.Plan([&](const AnnouncementEntry& entry) {
        return now - entry.seenMs >= kAnnouncementGraceMs || writer->isAckedByAll(entry.sn);
    });
    std::vector<char> bytes;
    for (const SequenceNumber_t& rewritten : plan.rewrite) {
        const _CACHE_CHANGE* change = history->GetChange(rewritten);
        if (change == nullptr || !history->CopyChangeData(rewritten, bytes) || bytes.empty()) {
            return;
        }
        const InstanceHandle_t handle = change->instanceHandle;
        if (builtin->write(bytes.data(), static_cast<unsigned int>(bytes.size()), handle) != RETCODE_OK) {
            return;
        }
    }
    for (const SequenceNumber_t& removed : plan.remove) {
        writer->removeChange(removed);
    }
    if (!plan.remove.empty()) {
        known.RemoveThrough(plan.remove.back());
    }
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

int Discovery::OnParticipantDataAvailable(const GUID_t& sender)
{
    if (ParticipantDataReader* reader = GetParticipantDataReader()) {
        SPDPdiscoveredParticipantData data;
        // Kept when the announcement carries no lease.
        data.leaseDuration = DEFAULT_PARTICIPANT_LEASE;
        SampleInfo info;
        // A participant speaks only for itself: data without its GUID, or
        // naming another participant, are ignored.
        if (reader->take_next_sample(data, info) == RETCODE_OK && !(data.participantGuid == GUID_UNKNOWN) &&
            SamePrefix(data.participantGuid, sender)) {
            ProcessParticipantData(&data);
        }
    }
    ApplyReaderWork(ReaderWorkQueue::Wait::Never);
    return 0;
}

int Discovery::ProcessParticipantData(SPDPdiscoveredParticipantData* data)
{
    if (data == nullptr) {
        return 0;
    }
    // The entity mutex first, as on every path that calls a listener: the
    // listener may call back into the participant.
    TableLock lock(&m_pDomainParticipantImpl->GetEntityMutex(), &m_RemoteParticipants.Lock());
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
        // The listener hears of the losses while the tables are held.
        CallbackScope reporting(m_pDomainParticipantImpl);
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
    ApplyReaderWork(ReaderWorkQueue::Wait::Briefly);
    return 0;
}

int Discovery::removeRemoteParticipant(const GUID_t& participantGuid)
{
    {
        TableLock lock(&m_pDomainParticipantImpl->GetEntityMutex(), &m_RemoteParticipants.Lock(),
                       &m_RemoteWriters.Lock(), &m_RemoteReaders.Lock());
        RemoveParticipantLocked(participantGuid);
    }
    ApplyReaderWork(ReaderWorkQueue::Wait::Briefly);
    return 0;
}

int Discovery::RemoveParticipantLocked(const GUID_t& participantGuid)
{
    removeRemoteBuiltinEndpoints(participantGuid);

    for (const GUID_t& reader : m_RemoteReaders.GuidsOfParticipant(participantGuid)) {
        removeRemoteReader(reader);
    }
    for (const GUID_t& writer : m_RemoteWriters.GuidsOfParticipant(participantGuid)) {
        removeRemoteWriter(writer);
    }

    SPDPdiscoveredParticipantData record;
    const bool known = m_RemoteParticipants.Remove(participantGuid, record);
    const int count = static_cast<int>(m_RemoteParticipants.Size());
    printf("after delete remote participant ");
    PrintGuid(participantGuid);
    printf(" total count = %d \n", count);
    WriteMatchRecords("SPDP: Remove Remote Participant total count = " + std::to_string(count) + " ", participantGuid);
    DomainParticipantListener* listener = m_pDomainParticipantImpl->get_listener();
    if (known && listener != nullptr) {
        InstanceHandle_t handle = LostHandleOfGuid(participantGuid);
        listener->on_participant_discovery(&record, &handle);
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
    ApplyReaderWork(ReaderWorkQueue::Wait::Never);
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

namespace {

// Whether an SEDP sample of that endpoint comes from the endpoint's own
// participant. Peers of other makes may leave optional parameters out; the
// endpoint GUID is all that is required.
bool SpeaksForItself(const GUID_t& endpoint, const GUID_t& sender)
{
    return !(endpoint == GUID_UNKNOWN) && SamePrefix(endpoint, sender);
}

// Takes the sample just delivered to an SEDP reader in: enter(record, sn)
// says whether discovery keeps it. What discovery does not keep (a dispose,
// an endpoint known already or refused) leaves the reader's history at once;
// what it keeps leaves with the remote endpoint.
template <class Record, class BuiltinReader, class Enter>
void TakeInSample(BuiltinReader* reader, Enter enter)
{
    if (reader == nullptr) {
        return;
    }
    HistoryCache* samples = reader->getImpl()->GetHistoryCache();
    const SequenceNumber_t sn =
        samples != nullptr && samples->GetChangeCount() > 0 ? samples->GetSeqNumMax() : SEQUENCENUMBER_UNKNOWN;
    Record data;
    SampleInfo info;
    const bool kept = reader->take_next_sample(data, info) == RETCODE_OK && enter(data, sn);
    if (!kept && sn != SEQUENCENUMBER_UNKNOWN) {
        samples->RemoveChange(sn);
    }
}

// Takes the sample of a remote endpoint out of an SEDP reader's history.
template <class BuiltinReader>
void DropSample(BuiltinReader* reader, std::map<GUID_t, SequenceNumber_t>& samples, const GUID_t& endpoint)
{
    auto found = samples.find(endpoint);
    if (found == samples.end()) {
        return;
    }
    HistoryCache* history = reader != nullptr ? reader->getImpl()->GetHistoryCache() : nullptr;
    if (history != nullptr) {
        history->RemoveChange(found->second);
    }
    samples.erase(found);
}

} // namespace

int Discovery::OnPublicationsDataAvailable(const GUID_t& sender)
{
    TakeInSample<DiscoveredWriterData>(GetPublicationsDataReader(),
                                       [&](DiscoveredWriterData& data, const SequenceNumber_t& sn) {
                                           return SpeaksForItself(data.remoteWriterGuid, sender) &&
                                                  EnterPublication(data, sn);
                                       });
    ApplyReaderWork(ReaderWorkQueue::Wait::Never);
    return 0;
}

int Discovery::OnSubscriptionsDataAvailable(const GUID_t& sender)
{
    TakeInSample<DiscoveredReaderData>(GetSubscriptionsDataReader(),
                                       [&](DiscoveredReaderData& data, const SequenceNumber_t& sn) {
                                           return SpeaksForItself(data.remoteReaderGuid, sender) &&
                                                  EnterSubscription(data, sn);
                                       });
    ApplyReaderWork(ReaderWorkQueue::Wait::Never);
    return 0;
}

int Discovery::ProcessPublicationData(DiscoveredWriterData* data)
{
    if (data != nullptr) {
        EnterPublication(*data, SEQUENCENUMBER_UNKNOWN);
    }
    return 0;
}

int Discovery::ProcessSubscriptionData(DiscoveredReaderData* data)
{
    if (data != nullptr) {
        EnterSubscription(*data, SEQUENCENUMBER_UNKNOWN);
    }
    return 0;
}

bool Discovery::EnterPublication(DiscoveredWriterData& data, const SequenceNumber_t& sample)
{
    TableLock lock(&m_pDomainParticipantImpl->GetEntityMutex(), &m_RemoteParticipants.Lock(), &m_RemoteWriters.Lock());
    if (m_RemoteWriters.Contains(data.remoteWriterGuid)) {
        return false;
    }
    addNewRemoteWriter(&data);
    if (!m_RemoteWriters.Contains(data.remoteWriterGuid)) {
        return false;
    }
    if (sample != SEQUENCENUMBER_UNKNOWN) {
        m_PublicationSamples[data.remoteWriterGuid] = sample;
    }
    return true;
}

bool Discovery::EnterSubscription(DiscoveredReaderData& data, const SequenceNumber_t& sample)
{
    TableLock lock(&m_pDomainParticipantImpl->GetEntityMutex(), &m_RemoteParticipants.Lock(), &m_RemoteReaders.Lock());
    if (m_RemoteReaders.Contains(data.remoteReaderGuid)) {
        return false;
    }
    addNewRemoteReader(&data);
    if (!m_RemoteReaders.Contains(data.remoteReaderGuid)) {
        return false;
    }
    if (sample != SEQUENCENUMBER_UNKNOWN) {
        m_SubscriptionSamples[data.remoteReaderGuid] = sample;
    }
    return true;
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
    // The owner is the strongest of the exclusive writers matched to the
    // reader: one it never matched sends it nothing to take.
    if (failure == MatchFailure::None && local.ownershipKind == EXCLUSIVE_OWNERSHIP_QOS) {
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

    const SubscriptionMatchedStatus status =
        OneMoreMatch(*reader->GetStatus(), &SubscriptionMatchedStatus::last_publication_handle, writerGuid);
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
        std::list<Locator_t>& added = m_ReaderLocatorsAdded[std::make_pair(readerGuid, rtpsWriter->getGuid())];
        if (added.empty()) {
            added = BestEffortReaderLocators(*data);
            for (const Locator_t& locator : added) {
                static_cast<StatelessWriter*>(rtpsWriter)->reader_locator_add(locator);
            }
        }
    }
    ReportEndpointChange("add remote DataReader", topicName, readerGuid);

    const PublicationMatchedStatus status =
        OneMoreMatch(*writer->GetStatus(), &PublicationMatchedStatus::last_subscription_handle, readerGuid);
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
    TableLock lock(&m_pDomainParticipantImpl->GetEntityMutex(), &m_RemoteWriters.Lock());
    const std::string topicName = reader->GetTopic()->get_name();
    for (auto& entry : m_RemoteWriters.Records()) {
        if (entry.second.topic_name == topicName) {
            localDataReaderMatchRemoteWriter(reader, &entry.second);
        }
    }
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
    if (!m_RemoteWriters.Remove(writerGuid, record)) {
        LogF(LogId(), DDSLogType::Info, writerGuid, "%s", "[Discovery::removeRemoteWriter] m_RemoteWriterList.count   Error");
        return 1;
    }
    if (DomainParticipantListener* listener = m_pDomainParticipantImpl->get_listener()) {
        InstanceHandle_t handle = LostHandleOfGuid(writerGuid);
        listener->on_publication_discovery(&record, &handle);
    }

    DropSample(GetPublicationsDataReader(), m_PublicationSamples, writerGuid);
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
    StatefulReader* rtpsReader = reader->GetRTPSReader();
    if (rtpsReader != nullptr && ReaderQosOf(reader).ownership.kind == EXCLUSIVE_OWNERSHIP_QOS) {
        // Chosen again among the writers still matched to this reader.
        const EntityId_t readerId = rtpsReader->getGuid().entityId;
        reader->ResetOwner();
        for (const auto& entry : m_RemoteWriterReaderMap) {
            DiscoveredWriterData* writer = entry.second == readerId ? m_RemoteWriters.Find(entry.first) : nullptr;
            if (writer != nullptr) {
                reader->UpdateOwner(writer);
            }
        }
    }
    ReportEndpointChange("remove remote DataWriter", record.topic_name, writerGuid);
    return 0;
}

int Discovery::removeRemoteReader(const GUID_t& readerGuid)
{
    DiscoveredReaderData record;
    if (!m_RemoteReaders.Remove(readerGuid, record)) {
        LogF(LogId(), DDSLogType::Info, readerGuid, "%s",
             "[Discovery::removeRemoteReader] m_RemoteReaderList.count = 0  Error");
        return 1;
    }
    if (DomainParticipantListener* listener = m_pDomainParticipantImpl->get_listener()) {
        InstanceHandle_t handle = LostHandleOfGuid(readerGuid);
        listener->on_subscription_discovery(&record, &handle);
    }

    DropSample(GetSubscriptionsDataReader(), m_SubscriptionSamples, readerGuid);
    const std::list<DataWriterImpl*> writers = m_pDomainParticipantImpl->FindDataWritersByTopic(record.topic_name);
    for (auto added = m_ReaderLocatorsAdded.lower_bound(std::make_pair(readerGuid, GUID_UNKNOWN));
         added != m_ReaderLocatorsAdded.end() && added->first.first == readerGuid;) {
        for (DataWriterImpl* writer : writers) {
            Writer* rtpsWriter = writer->GetRTPSWriter();
            if (rtpsWriter != nullptr && rtpsWriter->getGuid() == added->first.second &&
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

void Discovery::ApplyReaderWork(ReaderWorkQueue::Wait wait)
{
    if (m_ReaderWork.Empty()) {
        return;
    }
    m_ReaderWork.Apply(
        m_pDomainParticipantImpl->GetRTPSParticipant(), wait,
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
