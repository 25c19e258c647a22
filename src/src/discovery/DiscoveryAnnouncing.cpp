// What a participant says of itself and its endpoints: the SPDP announcement,
// the SEDP announcements and disposes of its writers and readers, and the
// pruning of the SEDP writers' histories behind them.

#include "discovery/Discovery.h"

#include <iterator>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "core/CacheChange.h"
#include "core/Qos.h"
#include "dcps/DataReaderImpl.h"
#include "dcps/DataWriter.h"
#include "dcps/DataWriterImpl.h"
#include "dcps/DomainParticipantImpl.h"
#include "dcps/TopicDescriptionImpl.h"
#include "discovery/AnnouncementHistory.h"
#include "discovery/Announcements.h"
#include "discovery/DisposeInlineQos.h"
#include "discovery/LocalEndpointFacts.h"
#include "discovery/ParticipantDataWriter.h"
#include "discovery/PublicationsDataWriter.h"
#include "discovery/SubscriptionsDataWriter.h"
#include "platform/Mutex.h"
#include "rtps/HistoryCache.h"
#include "rtps/Participant.h"
#include "rtps/StatefulReader.h"
#include "rtps/StatefulWriter.h"

namespace corvane {
namespace {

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

// A dispose message: no payload, the disposed entity's key hash and status.
int SendDispose(DataWriter* builtinWriter, const GUID_t& guid)
{
    std::list<Parameter> inlineQos = MakeDisposeInlineQos(guid);
    return builtinWriter->getImpl()->write(nullptr, 0, HandleOfGuid(guid), inlineQos);
}

} // namespace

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

} // namespace corvane
