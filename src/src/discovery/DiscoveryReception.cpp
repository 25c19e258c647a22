// What the built-in readers deliver: SPDP and SEDP samples taken in and
// entered into the tables, and the disposes that remove entities.

#include "discovery/Discovery.h"
#include "platform/Console.h"

#include <cstdio>
#include <cstring>
#include <list>
#include <memory>
#include <string>

#include "core/GuidText.h"
#include "core/Qos.h"
#include "dcps/DataReaderImpl.h"
#include "dcps/DomainParticipantImpl.h"
#include "dcps/DomainParticipantListener.h"
#include "discovery/DisposeInlineQos.h"
#include "discovery/LocalEndpointFacts.h"
#include "discovery/MatchRules.h"
#include "discovery/ParameterId.h"
#include "discovery/ParticipantDataReader.h"
#include "discovery/PublicationsDataReader.h"
#include "discovery/PublicationsDataWriter.h"
#include "discovery/SubscriptionsDataReader.h"
#include "discovery/SubscriptionsDataWriter.h"
#include "discovery/TableLock.h"
#include "platform/Mutex.h"
#include "rtps/HistoryCache.h"
#include "rtps/ReaderProxy.h"
#include "rtps/StatefulWriter.h"
#include "rtps/Writer.h"

namespace corvane {
namespace {

// Takes in what the built-in SPDP and SEDP readers deliver and what dispose messages remove. An
// SPDP sample is kept only when its GUID shares the sender's prefix. ProcessParticipantData then
// refreshes a known participant's receive time or enters a new one, announces this participant and
// wires the SEDP endpoints. An SEDP sample goes through TakeInSample into EnterPublication or
// EnterSubscription, which call addNewRemoteWriter or addNewRemoteReader under the entity mutex
// and table locks and keep the sample's sequence number for later removal. Disposes pass through
// ProcessInlineQos to ProcessStatusInfo. Each entry ends with ApplyReaderWork, so proxy changes
// noted under the locks are applied after the locks are released.
void AddSedpReaderProxy(Writer* writer, const GUID_t& peer, const SPDPdiscoveredParticipantData& data, int32_t logId,
                        const char* topicName)
{
    // Only a reliable SEDP writer is treated as a StatefulWriter and gets a proxy; a best-effort
    // one is left as it is.
    if (writer == nullptr || writer->getReliabilityKind() != RELIABLE_RELIABILITY_QOS) {
        return;
    }
    // The peer's SEDP reader is reached through its metatraffic locators and is marked reliable.
    auto proxy = std::make_shared<ReaderProxy>(peer, data.metatrafficUnicastLocatorList,
                                               data.metatrafficMulticastLocatorList, true);
    proxy->setTopicInfo(logId, topicName);
    static_cast<StatefulWriter*>(writer)->matched_reader_add(proxy);
}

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
    // The sample about to be taken is taken to be the newest change, so its sequence number is
    // read before take_next_sample. With no history, or an empty one, it is SEQUENCENUMBER_UNKNOWN
    // and nothing is removed.
    const SequenceNumber_t sn =
        samples != nullptr && samples->GetChangeCount() > 0 ? samples->GetSeqNumMax() : SEQUENCENUMBER_UNKNOWN;
    Record data;
    SampleInfo info;
    // enter runs only after a successful take, because && short-circuits.
    const bool kept = reader->take_next_sample(data, info) == RETCODE_OK && enter(data, sn);
    // A kept sample stays in the history. Its sequence number is stored by EnterPublication or
    // EnterSubscription so DropSample can remove it later.
    if (!kept && sn != SEQUENCENUMBER_UNKNOWN) {
        samples->RemoveChange(sn);
    }
}

} // namespace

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
    // Never is used on this delivery path, which does not wait for the reader work.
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
    // The clock gives milliseconds, and CheckParticipantLease reads the same clock to judge
    // leases.
    data->lastReceiveTime = MsToTime(m_Clock.load()());
    const GUID_t guid = data->participantGuid;
    // A repeated announcement only refreshes the receive time. The stored lease and locators are
    // not updated from it.
    if (SPDPdiscoveredParticipantData* known = m_RemoteParticipants.Find(guid)) {
        known->lastReceiveTime = data->lastReceiveTime;
        return 0;
    }
    ListenerSlot<DomainParticipantListener>::Call listener(m_pDomainParticipantImpl->CalledListener());
    m_RemoteParticipants.Add(guid, *data, [&](SPDPdiscoveredParticipantData& record, InstanceHandle_t& handle) {
        if (listener) {
            listener->on_participant_discovery(&record, &handle);
        }
    });
    const int count = static_cast<int>(m_RemoteParticipants.Size());
    ConsolePrint("SPDP: add Remote Participant %s total count = %d \n", GuidText(guid).c_str(), count);
    WriteMatchRecords("SPDP: add Remote Participant total count = " + std::to_string(count) + " ", guid);
    // This participant's own data is sent on each new discovery, and not on refreshes.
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
    // The local SEDP writers get the peer's SEDP readers as proxies right away, under the caller's
    // locks.
    AddSedpReaderProxy(RtpsWriterOf(GetPublicationsDataWriter()),
                       WithEntity(guid, ENTITYID_SEDP_BUILTIN_PUBLICATIONS_READER), *data, LogId(), "DCPSPublication");
    AddSedpReaderProxy(RtpsWriterOf(GetSubscriptionsDataWriter()),
                       WithEntity(guid, ENTITYID_SEDP_BUILTIN_SUBSCRIPTIONS_READER), *data, LogId(),
                       "DCPSSubscription");
    return 0;
}

int Discovery::ProcessInlineQos(std::list<Parameter>* inlineQos, const GUID_t& sender)
{
    // The short form has no payload and takes the disposed GUID from PID_PARTICIPANT_GUID.
    return ProcessInlineQos(inlineQos, nullptr, 0, PID_PARTICIPANT_GUID, sender);
}

int Discovery::ProcessInlineQos(std::list<Parameter>* inlineQos, const char* payload, int32_t payloadLength,
                                int16_t keyParameter, const GUID_t& sender)
{
    if (inlineQos == nullptr) {
        return 0;
    }
    const int flags = StatusInfoFlags(*inlineQos);
    // Zero flags means the sample carried no status, so nothing is disposed. The reader work is
    // still applied.
    if (flags != 0) {
        ProcessStatusInfo(DisposedEntity(*inlineQos, payload, payloadLength, keyParameter), flags, sender);
    }
    ApplyReaderWork(ReaderWorkQueue::Wait::Never);
    return 0;
}

int Discovery::ProcessStatusInfo(const GUID_t& guid, int statusFlags, const GUID_t& sender)
{
    // Only the bit with value 2 leads to removal. A status with only other bits set is ignored.
    if ((statusFlags & 2) == 0) {
        return 0;
    }
    // Only a participant's own messages may remove it or its endpoints.
    if (!SamePrefix(guid, sender)) {
        return 0;
    }
    const octet kind = guid.entityId.entityKind;
    // Removing a participant takes all three tables, since its readers and writers go with it.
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

int Discovery::OnPublicationsDataAvailable(const GUID_t& sender)
{
    TakeInSample<DiscoveredWriterData>(GetPublicationsDataReader(),
                                       [&](DiscoveredWriterData& data, const SequenceNumber_t& sn) {
                                           // The sender is checked before the table is touched, so
                                           // a sample naming another participant's endpoint is
                                           // dropped from history at once.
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
        // No sequence number is stored, so DropSample finds no sample to remove for this endpoint.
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
    // A duplicate returns false, so TakeInSample drops the new sample while the first one stays in
    // the history.
    if (m_RemoteWriters.Contains(data.remoteWriterGuid)) {
        return false;
    }
    // addNewRemoteWriter can refuse the writer when its participant is unknown. Its return value
    // is not used, because it is also 1 for a writer that was entered but has no local reader.
    addNewRemoteWriter(&data);
    if (!m_RemoteWriters.Contains(data.remoteWriterGuid)) {
        return false;
    }
    if (sample != SEQUENCENUMBER_UNKNOWN) {
        // This is stored so DropSample can remove the sample from the SEDP reader when the writer
        // is removed.
        m_PublicationSamples[data.remoteWriterGuid] = sample;
    }
    return true;
}

bool Discovery::EnterSubscription(DiscoveredReaderData& data, const SequenceNumber_t& sample)
{
    // The locks are taken in the same order as in EnterPublication, with the entity mutex first.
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

} // namespace corvane
