#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "core/InstanceHandle.h"
#include "core/QosPolicy.h"
#include "core/RTPSTypes.h"
#include "core/sequence.h"
#include "dcps/BuiltinTopicData.h"
#include "discovery/AnnouncementHistory.h"
#include "discovery/BuiltinEntities.h"
#include "discovery/ReaderWorkQueue.h"
#include "discovery/RemoteTable.h"

namespace corvane {

class DataReaderImpl;
class DataWriter;
class DataWriterImpl;
class DomainParticipantImpl;
class Mutex;
class QuorvTimer;

// What one participant knows of the others, and SPDP and SEDP for it: the
// announcements, the remote participant, writer and reader tables, the
// matching of remote endpoints with local ones and the lease check. The
// built-in entities, the announcement records, the announcement history,
// the tables and the queue of reader-proxy changes are pieces of their own.
// Reception, matching and removal call each other under one lock order, so
// they stay one class, each in a file of its own (DiscoveryReception.cpp,
// DiscoveryMatching.cpp, DiscoveryRemoval.cpp), as are the announcements and
// their pruning (DiscoveryAnnouncing.cpp).
//
// Locks, outermost first:
//   1. an RTPS reader checked out of the participant (the dispatch thread
//      holds one while discovery handles what it received),
//   2. the owner's entity mutex (keeps the local writers and readers that
//      Find...ByTopic returns alive),
//   3. the participant table's lock (P), 4. the writer table's (W),
//   5. the reader table's (R),
//   6. the send lock and the leaf locks of the RTPS writers.
// No thread waits for a reader to be checked out while it holds 2 to 5: the
// lease timer, application threads and the dispatch thread would deadlock.
// So changes of readers' writer proxies are only noted under the tables
// (m_ReaderWork) and carried out after the locks are released. RTPS writers
// lock themselves and are changed in place.
class Discovery {
public:
    // Milliseconds of a monotonic clock; replaced by tests.
    using ClockFunction = uint64_t (*)();

    explicit Discovery(DomainParticipantImpl* owner);
    // Stops both timers first (outside every lock); deletes no built-in
    // entity.
    virtual ~Discovery();

    Discovery(const Discovery&) = delete;
    Discovery& operator=(const Discovery&) = delete;

    // Built-in entities, SPDP destinations, timers: 0 or the first failure's
    // code (no timer is started then).
    int DiscoveryInitiation();
    int CreateBuiltinEndpoints();
    int initParticipantDataWriterReaderProxy();

    // Mode 0 announces, 1 disposes (the write's result); other modes send
    // nothing and give 0.
    static constexpr int kAnnounce = 0;
    static constexpr int kDispose = 1;
    int SendParticipantData(int mode);
    int SendPublicationData(DataWriterImpl* writer, int mode);
    int SendSubscriptionData(DataReaderImpl* reader, int mode);

    static void AnnounceTimerProc(void* parameter, bool fired);
    static void LeaseCheckTimerProc(void* parameter, bool fired);
    // Waits for running callbacks; the owner calls it before it deletes what
    // they use. Never call it holding a lock a callback takes.
    void StopTimers();

    int GetDiscoveredParticipantData(ParticipantBuiltinTopicData& data, const InstanceHandle_t& handle);
    int GetDiscoveredParticipants(sequence<InstanceHandle_t>& handles);
    int GetPublicationData(PublicationBuiltinTopicData& data, const InstanceHandle_t& handle);
    int GetPublications(sequence<InstanceHandle_t>& handles);
    int GetSubscriptionData(SubscriptionBuiltinTopicData& data, const InstanceHandle_t& handle);
    int GetSubscriptions(sequence<InstanceHandle_t>& handles);

    // Dispatch thread, from the built-in readers' DataReceive; sender is the
    // writer of the sample just delivered.
    int OnParticipantDataAvailable(const GUID_t& sender);
    int OnPublicationsDataAvailable(const GUID_t& sender);
    int OnSubscriptionsDataAvailable(const GUID_t& sender);
    int ProcessParticipantData(SPDPdiscoveredParticipantData* data);
    int ProcessPublicationData(DiscoveredWriterData* data);
    int ProcessSubscriptionData(DiscoveredReaderData* data);

    // The inline QoS of a DATA of any topic, sent by sender (the change's
    // writer). A dispose or unregister counts only when the disposed GUID has
    // the sender's prefix: a participant removes only its own entities.
    int ProcessInlineQos(std::list<Parameter>* inlineQos, const GUID_t& sender);
    // The same for a built-in topic's DATA, whose payload may name the
    // disposed entity in its serialized key (keyParameter) where the inline
    // QoS has no key hash.
    int ProcessInlineQos(std::list<Parameter>* inlineQos, const char* payload, int32_t payloadLength,
                         int16_t keyParameter, const GUID_t& sender);
    int ProcessStatusInfo(const GUID_t& guid, int statusFlags, const GUID_t& sender);

    // Takes out of both SEDP writers' histories what no reader needs any
    // more (see AnnouncementHistory); the announcement timer calls it.
    void PruneAnnouncements();

    // Lease timer: removes the participants silent for three leases.
    int CheckParticipantLease();
    int removeRemoteParticipant(const GUID_t& participantGuid);

    // Application threads, while a user writer or reader is created, in the
    // hold of the entity mutex that made it findable.
    int MatchLocalReaderWithRemoteWriters(DataReaderImpl* reader);
    int MatchLocalWriterWithRemoteReaders(DataWriterImpl* writer);
    // Gives a new reader the writer proxies its matches noted; the creating
    // thread calls it once it holds no entity or table lock.
    void SettleNewReaderMatches() { ApplyReaderWork(ReaderWorkQueue::Wait::Briefly); }

    static bool matchPartition(const PartitionQosPolicy& local, const PartitionQosPolicy& remote);

    // ENTITYID_UNKNOWN when that remote writer is matched to no local reader.
    EntityId_t& LookupMatchedReaderEntity(EntityId_t& out, const GUID_t& remoteWriterGuid);

    void SetClock(ClockFunction clock) { m_Clock.store(clock); }

    ParticipantDataWriter* GetParticipantDataWriter() const { return m_Builtin.ParticipantWriter(); }
    PublicationsDataWriter* GetPublicationsDataWriter() const { return m_Builtin.PublicationsWriter(); }
    SubscriptionsDataWriter* GetSubscriptionsDataWriter() const { return m_Builtin.SubscriptionsWriter(); }
    ParticipantDataReader* GetParticipantDataReader() const { return m_Builtin.ParticipantReader(); }
    PublicationsDataReader* GetPublicationsDataReader() const { return m_Builtin.PublicationsReader(); }
    SubscriptionsDataReader* GetSubscriptionsDataReader() const { return m_Builtin.SubscriptionsReader(); }

private:
    // Called with the tables' locks held as each says.
    int addRemoteBuiltinEndpoints(SPDPdiscoveredParticipantData* data);  // P
    int removeRemoteBuiltinEndpoints(const GUID_t& participantGuid);     // P
    int addNewRemoteWriter(DiscoveredWriterData* data);                  // P, W
    int addNewRemoteReader(DiscoveredReaderData* data);                  // P, R
    int localDataReaderMatchRemoteWriter(DataReaderImpl* reader, DiscoveredWriterData* data);  // W
    int localDataWriterMatchRemoteReader(DataWriterImpl* writer, DiscoveredReaderData* data);  // R
    int removeRemoteWriter(const GUID_t& writerGuid);                    // W
    int removeRemoteReader(const GUID_t& readerGuid);                    // R
    // Enters a remote endpoint unless it is known already (takes the entity
    // mutex and the tables); true when entered, its sample then being sample
    // of the SEDP reader's history.
    bool EnterPublication(DiscoveredWriterData& data, const SequenceNumber_t& sample);
    bool EnterSubscription(DiscoveredReaderData& data, const SequenceNumber_t& sample);
    // P, W, R.
    int RemoveParticipantLocked(const GUID_t& participantGuid);

    void PruneAnnouncementsLocked(DataWriter* builtin);  // m_AnnouncementMutex

    // Settles every noted proxy; call with no table lock held.
    void ApplyReaderWork(ReaderWorkQueue::Wait wait);
    // The proxy the tables want that reader to have of that writer.
    WriterProxyWish WantedWriterProxy(const EntityId_t& readerId, const GUID_t& writer);

    // Five records of text (Match, Recv, Error, Info, Write) when the
    // participant's log is on.
    void WriteMatchRecords(const std::string& text, const GUID_t& guid);
    // "SEDP: <what> <topic>" on the console and as match records.
    void ReportEndpointChange(const char* what, const std::string& topicName, const GUID_t& guid);
    // One Info record: text followed by the topic name.
    void WriteTopicRecord(const char* text, const std::string& topicName);
    int32_t LogId() const;

    DomainParticipantImpl* m_pDomainParticipantImpl;
    BuiltinEntities m_Builtin;
    RemoteTable<SPDPdiscoveredParticipantData> m_RemoteParticipants;
    RemoteTable<DiscoveredWriterData> m_RemoteWriters;
    RemoteTable<DiscoveredReaderData> m_RemoteReaders;
    // Under W.
    std::map<GUID_t, EntityId_t> m_RemoteWriterReaderMap;
    // The sample of each remote endpoint that the SEDP readers keep; under W
    // and R. The readers hold exactly the endpoints the tables hold.
    std::map<GUID_t, SequenceNumber_t> m_PublicationSamples;
    std::map<GUID_t, SequenceNumber_t> m_SubscriptionSamples;
    // The locators each local best-effort writer added for a remote reader,
    // keyed (remote reader, local writer); under R. Removal takes away
    // exactly these, since the writer counts a locator once per adding; the
    // remote reader comes first, so that its leaving finds its own entries.
    std::map<std::pair<GUID_t, GUID_t>, std::list<Locator_t>> m_ReaderLocatorsAdded;
    QuorvTimer* m_pAnnounceTimer = nullptr;
    QuorvTimer* m_pLeaseTimer = nullptr;
    std::atomic<ClockFunction> m_Clock;
    ReaderWorkQueue m_ReaderWork;
    // Serialises the SEDP writers' announcements, disposes and pruning: a
    // rewritten announcement must never follow its endpoint's dispose.
    std::mutex m_AnnouncementMutex;
    // The pruning's picture of each SEDP writer's history; under
    // m_AnnouncementMutex.
    std::map<const void*, AnnouncementHistory> m_AnnouncementHistories;
};

} // namespace corvane
