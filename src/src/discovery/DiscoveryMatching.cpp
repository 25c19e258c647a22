// Remote endpoints matched with local ones, whichever comes first, and the
// writer proxies of local readers that the matches ask for.

#include "discovery/Discovery.h"

#include <list>
#include <memory>
#include <string>
#include <utility>

#include "core/Qos.h"
#include "dcps/DataReader.h"
#include "dcps/DataReaderImpl.h"
#include "dcps/DataWriter.h"
#include "dcps/DataWriterImpl.h"
#include "dcps/DomainParticipantImpl.h"
#include "dcps/DomainParticipantListener.h"
#include "dcps/TopicDescriptionImpl.h"
#include "discovery/LocalEndpointFacts.h"
#include "discovery/MatchRules.h"
#include "discovery/TableLock.h"
#include "log/DDSLogType.h"
#include "log/LogFormat.h"
#include "platform/Mutex.h"
#include "rtps/Participant.h"
#include "rtps/ReaderProxy.h"
#include "rtps/StatefulReader.h"
#include "rtps/StatefulWriter.h"
#include "rtps/StatelessWriter.h"
#include "rtps/Writer.h"

namespace corvane {
namespace {

// Matches remote writers and readers with the local endpoints of the same topic, whichever side
// shows up first. addNewRemoteWriter and addNewRemoteReader enter a remote endpoint, with its
// participant's default unicast locators, and then try the local endpoints on its topic.
// MatchLocalReaderWithRemoteWriters and MatchLocalWriterWithRemoteReaders try a new local endpoint
// against every entered remote one. A reader match records which local reader each remote writer
// feeds in m_RemoteWriterReaderMap and notes the pair in m_ReaderWork; ApplyReaderWork later
// settles those notes through WantedWriterProxy. A writer match gives a reliable writer a
// ReaderProxy, and gives a best-effort writer locators, once per reader and writer pair.
bool IsSedpWriter(const EntityId_t& entity)
{
    return entity == ENTITYID_SEDP_BUILTIN_PUBLICATIONS_WRITER || entity == ENTITYID_SEDP_BUILTIN_SUBSCRIPTIONS_WRITER;
}

// The Info record of a local endpoint that a remote one does not match; null
// when the failure is not recorded.
const char* MatchFailureText(bool localReader, MatchFailure failure)
{
    switch (failure) {
    case MatchFailure::None:
    // A type mismatch gets no record, so a remote endpoint of another type under the same topic
    // name fails to match without a log line.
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
    // Reached only by a value outside the listed cases, such as one cast from an integer.
    return nullptr;
}

} // namespace

int Discovery::addNewRemoteWriter(DiscoveredWriterData* data)
{
    const GUID_t guid = data->remoteWriterGuid;
    // The lookup uses the endpoint GUID with its entity id swapped for ENTITYID_PARTICIPANT. An
    // endpoint whose participant is not in the SPDP table is refused and never entered.
    const SPDPdiscoveredParticipantData* participant = m_RemoteParticipants.Find(WithEntity(guid, ENTITYID_PARTICIPANT));
    if (participant == nullptr) {
        LogF(LogId(), DDSLogType::Info, guid, "%s",
             "[Discovery::addNewRemoteWriter] m_RemotePartocopantList not Exist Error");
        return 1;
    }
    // The participant's default unicast list replaces whatever unicast locators the sample
    // carried, so matching and proxies use the participant's list.
    data->unicastLocatorList = participant->defaultUnicastLocatorList;
    // The listener is taken before Add. Add hands the stored record and its instance handle to the
    // lambda, which forwards them to on_publication_discovery only when a listener is set.
    ListenerSlot<DomainParticipantListener>::Call listener(m_pDomainParticipantImpl->CalledListener());
    DiscoveredWriterData& entered =
        m_RemoteWriters.Add(guid, *data, [&](DiscoveredWriterData& record, InstanceHandle_t& handle) {
            if (listener) {
                listener->on_publication_discovery(&record, &handle);
            }
        });
    // Only one local reader is looked up by topic name. Returning 1 here still leaves the writer
    // entered, so callers tell a kept writer by the table and not by this value.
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
    ListenerSlot<DomainParticipantListener>::Call listener(m_pDomainParticipantImpl->CalledListener());
    DiscoveredReaderData& entered =
        m_RemoteReaders.Add(guid, *data, [&](DiscoveredReaderData& record, InstanceHandle_t& handle) {
            if (listener) {
                listener->on_subscription_discovery(&record, &handle);
            }
        });
    // Every local writer on the topic is tried, and each succeeds or fails on its own.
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
    // The local reader's type, partition and QoS kinds are gathered into the form that
    // MatchReaderWithWriter compares with the remote record.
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
    // A failure changes no map, so a later pass of MatchLocalReaderWithRemoteWriters tries the
    // same writer again.
    if (failure != MatchFailure::None) {
        if (const char* text = MatchFailureText(true, failure)) {
            WriteTopicRecord(text, topicName);
        }
        return 1;
    }

    const GUID_t writerGuid = data->remoteWriterGuid;
    const EntityId_t readerId = rtpsReader->getGuid().entityId;
    // Each remote writer feeds one local reader entity. A later match of the same writer to
    // another reader overwrites this entry.
    m_RemoteWriterReaderMap[writerGuid] = readerId;
    // No writer proxy is made here. ApplyReaderWork settles the note after the tables are
    // released, and WantedWriterProxy then checks that this pairing still holds.
    m_ReaderWork.Note(readerId, writerGuid);
    ReportEndpointChange("add remote DataWriter", topicName, writerGuid);

    SubscriptionMatchedStatus status;
    // When Add returns false, no second on_subscription_matched is raised.
    if (!reader->Matched().Add(writerGuid, status)) {
        return 0;
    }
    if (ListenerSlot<DomainParticipantListener>::Call listener(m_pDomainParticipantImpl->CalledListener()); listener) {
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
    // Reliability comes from the RTPS writer and not from the QoS. It decides below whether the
    // writer is treated as a StatefulWriter or as a StatelessWriter.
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
        // The key is the remote reader with the local writer. operator[] creates an empty list the
        // first time, so locators are added only while the list is empty, once per pair. If
        // BestEffortReaderLocators yields none, the list stays empty and the next match tries
        // again.
        std::list<Locator_t>& added = m_ReaderLocatorsAdded[std::make_pair(readerGuid, rtpsWriter->getGuid())];
        if (added.empty()) {
            added = BestEffortReaderLocators(*data);
            for (const Locator_t& locator : added) {
                static_cast<StatelessWriter*>(rtpsWriter)->reader_locator_add(locator);
            }
        }
    }
    ReportEndpointChange("add remote DataReader", topicName, readerGuid);

    PublicationMatchedStatus status;
    // When Add returns false, on_publication_matched is not raised again.
    if (!writer->Matched().Add(readerGuid, status)) {
        return 0;
    }
    if (ListenerSlot<DomainParticipantListener>::Call listener(m_pDomainParticipantImpl->CalledListener()); listener) {
        listener->on_publication_matched(writer->GetDataWriter(), status);
    }
    return 0;
}

int Discovery::MatchLocalReaderWithRemoteWriters(DataReaderImpl* reader)
{
    // A null reader or topic is skipped, yet 0 is still returned.
    if (reader == nullptr || reader->GetTopic() == nullptr) {
        return 0;
    }
    // The entity mutex is taken before the table lock, the same order the listener paths use.
    TableLock lock(&m_pDomainParticipantImpl->GetEntityMutex(), &m_RemoteWriters.Lock());
    const std::string topicName = reader->GetTopic()->get_name();
    for (auto& entry : m_RemoteWriters.Records()) {
        // Topic names are compared as strings. Each record that fails to match stays in the table
        // for later passes.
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

EntityId_t& Discovery::LookupMatchedReaderEntity(EntityId_t& out, const GUID_t& remoteWriterGuid)
{
    // The writer table's lock also guards m_RemoteWriterReaderMap, as in WantedWriterProxy.
    MutexGuard guard(m_RemoteWriters.Lock());
    auto found = m_RemoteWriterReaderMap.find(remoteWriterGuid);
    // out gets ENTITYID_UNKNOWN for a writer matched to no local reader; the same reference is
    // returned for chaining.
    out = found != m_RemoteWriterReaderMap.end() ? found->second : ENTITYID_UNKNOWN;
    return out;
}

void Discovery::ApplyReaderWork(ReaderWorkQueue::Wait wait)
{
    if (m_ReaderWork.Empty()) {
        return;
    }
    // Apply gets the RTPS participant and this lookup, which answers each noted reader and writer
    // pair through WantedWriterProxy.
    m_ReaderWork.Apply(
        m_pDomainParticipantImpl->GetRTPSParticipant(), wait,
        [this](const EntityId_t& readerId, const GUID_t& writer) { return WantedWriterProxy(readerId, writer); },
        LogId());
}

WriterProxyWish Discovery::WantedWriterProxy(const EntityId_t& readerId, const GUID_t& writer)
{
    WriterProxyWish wish;
    // The SEDP writers of a peer are wanted only while its participant record exists, and they are
    // reached through the metatraffic locators.
    if (IsSedpWriter(writer.entityId)) {
        MutexGuard guard(m_RemoteParticipants.Lock());
        if (const SPDPdiscoveredParticipantData* found =
                m_RemoteParticipants.Find(WithEntity(writer, ENTITYID_PARTICIPANT))) {
            wish.wanted = true;
            wish.unicast = found->metatrafficUnicastLocatorList;
            wish.multicast = found->metatrafficMulticastLocatorList;
        }
        // The topic name is set even when the wish is not wanted.
        wish.topicName = writer.entityId == ENTITYID_SEDP_BUILTIN_PUBLICATIONS_WRITER ? "DCPSPublication"
                                                                                       : "DCPSSubscription";
        return wish;
    }
    MutexGuard guard(m_RemoteWriters.Lock());
    auto matched = m_RemoteWriterReaderMap.find(writer);
    const DiscoveredWriterData* found = m_RemoteWriters.Find(writer);
    // The writer is wanted only while it is still in the table and its map entry names this very
    // reader. After removeRemoteWriter erases both, the same note leaves wanted as
    // default-constructed.
    if (matched != m_RemoteWriterReaderMap.end() && matched->second == readerId && found != nullptr) {
        wish.wanted = true;
        wish.unicast = found->unicastLocatorList;
        wish.multicast = found->multicastLocatorList;
        wish.topicName = found->topic_name;
    }
    return wish;
}

} // namespace corvane
