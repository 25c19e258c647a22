#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <atomic>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/InstanceHandle.h"
#include "core/QosPolicy.h"
#include "core/RTPSTypes.h"
#include "core/sequence.h"
#include "dcps/BuiltinTopicData.h"

namespace corvane {

class DataReaderImpl;
class DataWriterImpl;
class DomainParticipant;
class DomainParticipantImpl;
class Mutex;
class ParticipantDataReader;
class ParticipantDataWriter;
class PublicationsDataReader;
class PublicationsDataWriter;
class QuorvTimer;
class SubscriptionsDataReader;
class SubscriptionsDataWriter;
class Topic;

// What one participant knows of the others, and SPDP and SEDP for it: the
// built-in topics, readers and writers, the announcements, the remote
// participant, writer and reader tables, the matching of remote endpoints
// with local ones and the lease check.
//
// Locks, outermost first:
//   1. an RTPS reader checked out of the participant (the dispatch thread
//      holds one while discovery handles what it received),
//   2. the owner's entity mutex (keeps the local writers and readers that
//      Find...ByTopic returns alive),
//   3. m_pParticipantListMutex (P), 4. m_pWriterListMutex (W),
//   5. m_pReaderListMutex (R),
//   6. the send lock and the leaf locks of the RTPS writers.
// No thread waits for a reader to be checked out while it holds 2 to 5: the
// lease timer, application threads and the dispatch thread would deadlock.
// So changes of readers' writer proxies are only noted under the tables
// (m_ReaderWork) and carried out after the locks are released
// (ApplyReaderWork), each one settled against the tables as they are then:
// whatever the order in which threads get to them, a reader ends up with a
// proxy exactly for the writers the tables match to it. RTPS writers lock
// themselves and are changed in place.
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
    int CreateParticipantTopic();
    int CreatePublicationsTopic();
    int CreateSubscriptionsTopic();
    int CreateParticipantDataReader();
    int CreatePublicationsDataReader();
    int CreateSubscriptionsDataReader();
    int CreateParticipantDataWriter();
    int CreatePublicationsDataWriter();
    int CreateSubscriptionsDataWriter();
    int initParticipantDataWriterReaderProxy();

    // Mode 0 announces, 1 disposes (the write's result); other modes send
    // nothing and give 0.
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

    // Dispatch thread, from the built-in readers' DataReceive.
    int OnParticipantDataAvailable();
    int OnPublicationsDataAvailable();
    int OnSubscriptionsDataAvailable();
    int ProcessParticipantData(SPDPdiscoveredParticipantData* data);
    int ProcessPublicationData(DiscoveredWriterData* data);
    int ProcessSubscriptionData(DiscoveredReaderData* data);

    // The inline QoS of a DATA of any topic, sent by sender (the change's
    // writer). A dispose or unregister counts only when the disposed GUID has
    // the sender's prefix: a participant removes only its own entities.
    int ProcessInlineQos(std::list<Parameter>* inlineQos, const GUID_t& sender);
    int ProcessStatusInfo(const GUID_t& guid, int statusFlags, const GUID_t& sender);

    // Lease timer: removes the participants silent for three leases.
    int CheckParticipantLease();
    int removeRemoteParticipant(const GUID_t& participantGuid);

    // Application threads, while a user writer or reader is created.
    int MatchLocalReaderWithRemoteWriters(DataReaderImpl* reader);
    int MatchLocalWriterWithRemoteReaders(DataWriterImpl* writer);

    static bool matchPartition(const PartitionQosPolicy& local, const PartitionQosPolicy& remote);

    // ENTITYID_UNKNOWN when that remote writer is matched to no local reader.
    EntityId_t& LookupMatchedReaderEntity(EntityId_t& out, const GUID_t& remoteWriterGuid);

    void SetClock(ClockFunction clock) { m_Clock.store(clock); }

    ParticipantDataWriter* GetParticipantDataWriter() const { return m_pBuiltinParticipantDataWriter; }
    PublicationsDataWriter* GetPublicationsDataWriter() const { return m_pBuiltinPublicationsDataWriter; }
    SubscriptionsDataWriter* GetSubscriptionsDataWriter() const { return m_pBuiltinSubscriptionsDataWriter; }
    ParticipantDataReader* GetParticipantDataReader() const { return m_pBuiltinParticipantDataReader; }
    PublicationsDataReader* GetPublicationsDataReader() const { return m_pBuiltinPublicationsDataReader; }
    SubscriptionsDataReader* GetSubscriptionsDataReader() const { return m_pBuiltinSubscriptionsDataReader; }

private:
    // Called with the tables' mutexes held as each says.
    int addRemoteBuiltinEndpoints(SPDPdiscoveredParticipantData* data);  // P
    int removeRemoteBuiltinEndpoints(const GUID_t& participantGuid);     // P
    int addNewRemoteWriter(DiscoveredWriterData* data);                  // P, W
    int addNewRemoteReader(DiscoveredReaderData* data);                  // P, R
    int localDataReaderMatchRemoteWriter(DataReaderImpl* reader, DiscoveredWriterData* data);  // W
    int localDataWriterMatchRemoteReader(DataWriterImpl* writer, DiscoveredReaderData* data);  // R
    int removeRemoteWriter(const GUID_t& writerGuid);                    // W
    int removeRemoteReader(const GUID_t& readerGuid);                    // R
    // P, W, R.
    int RemoveParticipantLocked(const GUID_t& participantGuid);

    // A reader whose proxy of that writer is to be settled.
    void NoteReaderWork(const EntityId_t& reader, const GUID_t& writer);
    // Settles every noted proxy; call with no table mutex held. A reader
    // that stays busy for checkoutAttempts tries, 1 ms apart, is left noted.
    void ApplyReaderWork(int checkoutAttempts);
    void SettleReaderProxy(const EntityId_t& readerId, const GUID_t& writer, int checkoutAttempts);

    // Five records of text (Match, Recv, Error, Info, Write) when the
    // participant's log is on.
    void WriteMatchRecords(const std::string& text, const GUID_t& guid);
    // One Info record: text followed by the topic name.
    void WriteTopicRecord(const char* text, const std::string& topicName);
    // 0 when created, else the failure's Info record and code.
    int CreationResult(bool created, const char* failureText, int failureCode);
    int32_t LogId() const;

    DomainParticipantImpl* m_pDomainParticipantImpl;
    ParticipantDataWriter* m_pBuiltinParticipantDataWriter = nullptr;
    PublicationsDataWriter* m_pBuiltinPublicationsDataWriter = nullptr;
    SubscriptionsDataWriter* m_pBuiltinSubscriptionsDataWriter = nullptr;
    ParticipantDataReader* m_pBuiltinParticipantDataReader = nullptr;
    PublicationsDataReader* m_pBuiltinPublicationsDataReader = nullptr;
    SubscriptionsDataReader* m_pBuiltinSubscriptionsDataReader = nullptr;
    Topic* m_pDcpsParticipantTopic = nullptr;
    Topic* m_pDcpsPublicationsTopic = nullptr;
    Topic* m_pDcpsSubscriptionsTopic = nullptr;
    std::map<GUID_t, SPDPdiscoveredParticipantData> m_RemoteParticipantList;
    std::map<GUID_t, DiscoveredWriterData> m_RemoteWriterList;
    std::map<GUID_t, DiscoveredReaderData> m_RemoteReaderList;
    sequence<InstanceHandle_t> m_ParticipantHandleSeq;
    sequence<InstanceHandle_t> m_PublicationHandleSeq;
    sequence<InstanceHandle_t> m_SubscriptionHandleSeq;
    // Under W.
    std::map<GUID_t, EntityId_t> m_RemoteWriterReaderMap;
    // The locators each local best-effort writer added for a remote reader,
    // keyed (local writer, remote reader); under R. Removal takes away
    // exactly these, since the writer counts a locator once per adding.
    std::map<std::pair<GUID_t, GUID_t>, std::list<Locator_t>> m_ReaderLocatorsAdded;
    Mutex* m_pParticipantListMutex = nullptr;
    Mutex* m_pWriterListMutex = nullptr;
    Mutex* m_pReaderListMutex = nullptr;
    QuorvTimer* m_pAnnounceTimer = nullptr;
    QuorvTimer* m_pLeaseTimer = nullptr;
    std::atomic<ClockFunction> m_Clock;
    // A leaf lock: nothing is called while it is held.
    std::mutex m_ReaderWorkMutex;
    std::set<std::pair<EntityId_t, GUID_t>> m_ReaderWork;
};

} // namespace corvane
