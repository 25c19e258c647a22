// Remote participants and endpoints forgotten: on a lease that ran out, a
// dispose, or a participant's deletion, each with what it leaves behind in
// the local endpoints and the built-in readers.

#include "discovery/Discovery.h"
#include "platform/Console.h"

#include <cstdio>
#include <list>
#include <map>
#include <memory>
#include <string>

#include "core/GuidText.h"
#include "core/Qos.h"
#include "dcps/CallbackScope.h"
#include "dcps/DataReaderImpl.h"
#include "dcps/DataWriterImpl.h"
#include "dcps/DomainParticipantImpl.h"
#include "dcps/DomainParticipantListener.h"
#include "discovery/LocalEndpointFacts.h"
#include "discovery/MatchRules.h"
#include "discovery/PublicationsDataReader.h"
#include "discovery/PublicationsDataWriter.h"
#include "discovery/SubscriptionsDataReader.h"
#include "discovery/SubscriptionsDataWriter.h"
#include "discovery/TableLock.h"
#include "log/DDSLogType.h"
#include "log/LogFormat.h"
#include "rtps/HistoryCache.h"
#include "rtps/ReaderProxy.h"
#include "rtps/StatefulReader.h"
#include "rtps/StatefulWriter.h"
#include "rtps/StatelessWriter.h"
#include "rtps/Writer.h"

namespace corvane {
namespace {

// Forgets remote participants and endpoints and undoes what matching set up for them. A lease
// timer calls CheckParticipantLease, which collects the participants whose lease ran out.
// removeRemoteParticipant, and disposes in the reception code, also lead here. All of them reach
// RemoveParticipantLocked, removeRemoteWriter or removeRemoteReader with the entity mutex and the
// needed tables held. Each removal tells the listener with a lost handle, drops the endpoint's
// SEDP sample by its stored sequence number, and takes out proxies, locators and matched entries.
// Writer-proxy changes in local readers are only noted, and ApplyReaderWork settles them after the
// locks are released.
void RemoveMatchedReader(Writer* writer, const GUID_t& reader)
{
    // A writer that is not reliable holds no reader proxies, so there is nothing to take out.
    if (writer == nullptr || writer->getReliabilityKind() != RELIABLE_RELIABILITY_QOS) {
        return;
    }
    auto* stateful = static_cast<StatefulWriter*>(writer);
    // An unmatched reader leaves the writer unchanged.
    if (std::shared_ptr<ReaderProxy> proxy = stateful->findMatchedReader(reader)) {
        stateful->matched_reader_remove(proxy);
    }
}

// Takes the sample of a remote endpoint out of an SEDP reader's history.
template <class BuiltinReader>
void DropSample(BuiltinReader* reader, std::map<GUID_t, SequenceNumber_t>& samples, const GUID_t& endpoint)
{
    auto found = samples.find(endpoint);
    // An endpoint entered without a sequence number, as through ProcessPublicationData, has no
    // sample to drop.
    if (found == samples.end()) {
        return;
    }
    HistoryCache* history = reader != nullptr ? reader->getImpl()->GetHistoryCache() : nullptr;
    if (history != nullptr) {
        history->RemoveChange(found->second);
    }
    // The entry is erased even when the reader or its history is missing.
    samples.erase(found);
}

} // namespace

void Discovery::LeaseCheckTimerProc(void* parameter, bool)
{
    // parameter is the Discovery registered with the timer. A null one is ignored, and so is the
    // bool.
    auto* discovery = static_cast<Discovery*>(parameter);
    if (discovery != nullptr) {
        discovery->CheckParticipantLease();
    }
}

int Discovery::removeRemoteBuiltinEndpoints(const GUID_t& participantGuid)
{
    // These notes are applied only after the locks are released. By then RemoveParticipantLocked
    // has removed the participant, so WantedWriterProxy no longer wants these SEDP writer proxies.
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
    // The time is read once, before locking, and used for every participant in this pass.
    const uint64_t now = m_Clock.load()();
    {
        // The listener hears of the losses while the tables are held.
        CallbackScope reporting(m_pDomainParticipantImpl);
        TableLock lock(&m_pDomainParticipantImpl->GetEntityMutex(), &m_RemoteParticipants.Lock(),
                       &m_RemoteWriters.Lock(), &m_RemoteReaders.Lock());
        // Expired GUIDs are collected first and removed after the loop, since removal changes the
        // table being walked.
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

// The caller must hold the entity mutex and all three table locks, as CheckParticipantLease,
// removeRemoteParticipant and ProcessStatusInfo do.
int Discovery::RemoveParticipantLocked(const GUID_t& participantGuid)
{
    removeRemoteBuiltinEndpoints(participantGuid);

    // The participant's readers and writers go before its record, each with its own listener call.
    for (const GUID_t& reader : m_RemoteReaders.GuidsOfParticipant(participantGuid)) {
        removeRemoteReader(reader);
    }
    for (const GUID_t& writer : m_RemoteWriters.GuidsOfParticipant(participantGuid)) {
        removeRemoteWriter(writer);
    }

    SPDPdiscoveredParticipantData record;
    // Remove copies the record out for the listener. For an unknown participant, known is false:
    // the count is still printed but the listener is not called.
    const bool known = m_RemoteParticipants.Remove(participantGuid, record);
    const int count = static_cast<int>(m_RemoteParticipants.Size());
    ConsolePrint("after delete remote participant %s total count = %d \n", GuidText(participantGuid).c_str(), count);
    WriteMatchRecords("SPDP: Remove Remote Participant total count = " + std::to_string(count) + " ", participantGuid);
    if (ListenerSlot<DomainParticipantListener>::Call listener(m_pDomainParticipantImpl->CalledListener());
        known && listener) {
        InstanceHandle_t handle = LostHandleOfGuid(participantGuid);
        listener->on_participant_discovery(&record, &handle);
    }
    return 0;
}

int Discovery::removeRemoteWriter(const GUID_t& writerGuid)
{
    DiscoveredWriterData record;
    // Removing a writer that is not in the table only logs and returns 1, so a repeated dispose
    // does no harm.
    if (!m_RemoteWriters.Remove(writerGuid, record)) {
        LogF(LogId(), DDSLogType::Info, writerGuid, "%s", "[Discovery::removeRemoteWriter] m_RemoteWriterList.count   Error");
        return 1;
    }
    if (ListenerSlot<DomainParticipantListener>::Call listener(m_pDomainParticipantImpl->CalledListener()); listener) {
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
    // Only the one local reader found by topic name has its matched set and owner updated.
    DataReaderImpl* reader = m_pDomainParticipantImpl->FindDataReaderByTopic(record.topic_name);
    if (reader == nullptr) {
        return 1;
    }
    reader->Matched().Remove(writerGuid);
    StatefulReader* rtpsReader = reader->GetRTPSReader();
    if (rtpsReader != nullptr && ReaderQosOf(reader).ownership.kind == EXCLUSIVE_OWNERSHIP_QOS) {
        // Chosen again among the writers still matched to this reader.
        const EntityId_t readerId = rtpsReader->getGuid().entityId;
        // The removed writer is already gone from the table and from the map, so it cannot be
        // chosen again. For example, with exclusive writers A and B matched and A stronger,
        // removing A leaves B as owner.
        reader->ResetOwner();
        for (const auto& entry : m_RemoteWriterReaderMap) {
            // The whole map is scanned, and only the writers whose entry names this reader are
            // offered to UpdateOwner.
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
    if (ListenerSlot<DomainParticipantListener>::Call listener(m_pDomainParticipantImpl->CalledListener()); listener) {
        InstanceHandle_t handle = LostHandleOfGuid(readerGuid);
        listener->on_subscription_discovery(&record, &handle);
    }

    DropSample(GetSubscriptionsDataReader(), m_SubscriptionSamples, readerGuid);
    const std::list<DataWriterImpl*> writers = m_pDomainParticipantImpl->FindDataWritersByTopic(record.topic_name);
    // This walks the entries keyed by this reader, erasing each one. Locators are removed only
    // from a best-effort local writer whose GUID is the key's writer half.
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
        // The entry is erased even when no local writer matched it, so a later match adds the
        // locators again.
        added = m_ReaderLocatorsAdded.erase(added);
    }
    // With no local writer on the topic, 1 is returned after the locator entries are already
    // cleared.
    if (writers.empty()) {
        return 1;
    }
    for (DataWriterImpl* writer : writers) {
        // Reliable writers lose the reader proxy here; best-effort writers had their locators
        // removed above.
        RemoveMatchedReader(writer->GetRTPSWriter(), readerGuid);
        writer->Matched().Remove(readerGuid);
    }
    ReportEndpointChange("remove remote DataReader", record.topic_name, readerGuid);
    return 0;
}

} // namespace corvane
