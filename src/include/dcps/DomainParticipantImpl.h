#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/EntityQos.h"
#include "core/InstanceHandle.h"
#include "core/RTPSTypes.h"
#include "core/Time.h"
#include "core/sequence.h"
#include "dcps/ContainerDeletions.h"
#include "dcps/Entity.h"
#include "dcps/ListenerInUse.h"
#include "dcps/ReturnCode.h"
#include "dcps/Status.h"
#include "platform/Mutex.h"
#include "rtps/ParticipantOwner.h"

namespace corvane {

struct ParticipantBuiltinTopicData;
struct PublicationBuiltinTopicData;
struct SubscriptionBuiltinTopicData;

class DataReaderImpl;
class DataWriterImpl;
class DeletionClaim;
class Discovery;
class DomainParticipant;
class DomainParticipantListener;
class Participant;
class Publisher;
class PublisherImpl;
class PublisherListener;
class Subscriber;
class SubscriberImpl;
class SubscriberListener;
class Topic;
class TopicDescription;
class TopicDescriptionImpl;
class TopicImpl;
class TopicListener;

// Everything one participant owns in its domain: the exported wrapper, the
// RTPS participant with its sockets and threads, the built-in publisher and
// subscriber, discovery, and the application's publishers, subscribers and
// topics. Created and deleted by the factory only.
//
// Locks. m_EntityMutex guards the lists and the registered-type set and is
// held only for short steps; the dispatch thread takes it through the
// Find...ByTopic look-ups. Publishers and subscribers are taken out of their
// lists under it but destroyed after it is released, because destroying them
// deletes endpoints and stops timers whose holders (the dispatch thread in a
// listener, a deadline callback) may be waiting for m_EntityMutex.
// No deletion holds a lock while it destroys: a callback that the
// destruction waits for may itself delete something. A topic stays as long
// as its writers and readers are not destroyed completely, which the topic
// counts under m_EntityMutex. Order: m_EntityMutex, then discovery's tables,
// the send lock and the endpoint check-out.
class DomainParticipantImpl : public Entity, public ParticipantOwner {
public:
    // Returns only when the threads run and three announcements went out
    // (at least 91 ms). A receive port it needs that cannot be bound leaves
    // it unstarted (IsStarted false: the factory deletes it); other failures
    // are logged and the participant comes to life with fewer parts.
    DomainParticipantImpl(int32_t domainId, const DomainParticipantQos& qos, DomainParticipantListener* listener,
                          StatusMask mask);
    ~DomainParticipantImpl() override;

    DomainParticipantImpl(const DomainParticipantImpl&) = delete;
    DomainParticipantImpl& operator=(const DomainParticipantImpl&) = delete;

    // Log id: domain id + participant index * 65536, 32-bit arithmetic.
    int32_t GetLogId();
    int32_t get_domain_id();
    DomainParticipant* GetDomainParticipant();
    // Called by the DomainParticipant constructor.
    void SetDomainParticipant(DomainParticipant* wrapper);
    Participant* GetRTPSParticipant();
    // Null until discovery exists.
    Discovery* GetDiscovery();
    PublisherImpl* GetBuiltinPublisher();
    SubscriberImpl* GetBuiltinSubscriber();
    DomainParticipantListener* get_listener();
    // Where the listener is called from: set_listener waits for the calls
    // made through it.
    ListenerSlot<DomainParticipantListener>& CalledListener();
    ReturnCode_t get_qos(DomainParticipantQos& qos);
    // Held by whoever keeps using the pointers the look-ups below return.
    Mutex& GetEntityMutex();

    // Draws participant ids (skipping those Participant::IsUsableParticipantId
    // refuses) until the receive ports bind; a port taken by another process
    // means the next id, PARTICIPANT_ID_TRIES times at most. 0, or the RTPS
    // participant's set-up result.
    int CreateRTPSParticipant();
    int CreateBuiltinEntities();
    // False when the receive ports could not be bound: nothing was started.
    bool IsStarted() const { return m_Started; }

    static constexpr int PARTICIPANT_ID_TRIES = 32;
    // Where the first participant id of a creation comes from; tests make
    // ids collide with it. Null restores the draw from the time and the
    // process id.
    using ParticipantIdDraw = uint32_t (*)(int32_t domainId);
    static void SetParticipantIdDraw(ParticipantIdDraw draw);

    PublisherImpl* create_publisher(const PublisherQos& qos, StatusMask mask, PublisherListener* listener);
    SubscriberImpl* create_subscriber(const SubscriberQos& qos, StatusMask mask, SubscriberListener* listener);
    // Null for a type name not registered, and for a name already used with
    // another type; a name used with this type gives the existing topic.
    TopicImpl* create_topic(const std::string& name, const std::string& typeName, const TopicQos& qos,
                            StatusMask mask, TopicListener* listener);
    TopicImpl* lookup_topicdescription(const std::string& name);

    // RETCODE_NOT_EXIST for an entity not in this participant's list; the
    // argument is compared, never followed, until it is found there. Also
    // RETCODE_NOT_EXIST, and nothing happens, when a callback running on the
    // calling thread still uses the entity (CallbackScope), and from a
    // callback when another thread holds one of its writers or readers, or
    // deletes one of them, for longer than DeletionClaim allows (the same
    // holds for delete_contained_entities); outside callbacks such a
    // deletion is waited for. On success the argument is set to null.
    ReturnCode_t delete_publisher(PublisherImpl*& publisher);
    ReturnCode_t delete_subscriber(SubscriberImpl*& subscriber);
    // Also RETCODE_NOT_EXIST while a data writer or data reader of this
    // participant uses the topic (one on the built-in subscriber included),
    // and for the built-in topics.
    ReturnCode_t delete_topic(TopicImpl*& topic);
    // Everything the application created, except the topics that readers on
    // the built-in subscriber still use; the built-in entities stay.
    // RETCODE_NOT_EXIST, and nothing is deleted, from a callback of this
    // participant or of anything in it running on the calling thread.
    ReturnCode_t delete_contained_entities();

    // The implementation behind a wrapper of this participant, found by the
    // wrapper's address alone: null for a stale or foreign wrapper.
    PublisherImpl* FindPublisherImpl(const Publisher* wrapper);
    SubscriberImpl* FindSubscriberImpl(const Subscriber* wrapper);
    // Also copies the found topic's name into name, when given.
    TopicImpl* FindTopicImpl(const TopicDescription* wrapper, std::string* name = nullptr);
    // Whether topic is one of this participant's, comparing addresses only.
    // Whoever goes on to use it holds the entity mutex meanwhile.
    bool HasTopic(const TopicDescriptionImpl* topic);

    ReturnCode_t register_type(const std::string& typeName);
    // True when the handle's first 12 octets are this participant's GUID
    // prefix.
    bool contains_entity(const InstanceHandle_t& handle);

    // The first data reader of that topic in the subscriber list, and all
    // data writers of that topic in the publisher list. The built-in
    // publisher and subscriber are not searched.
    DataReaderImpl* FindDataReaderByTopic(std::string topicName);
    std::list<DataWriterImpl*> FindDataWritersByTopic(std::string topicName);

    static ReturnCode_t get_current_time(Time_t& currentTime);
    // The tick count in milliseconds as seconds and nanoseconds.
    static Time_t TickCountToTime(uint32_t milliseconds);

    ReturnCode_t get_discovered_participants(sequence<InstanceHandle_t>& handles);
    ReturnCode_t get_discovered_participant_data(ParticipantBuiltinTopicData& data, const InstanceHandle_t& handle);
    ReturnCode_t get_publications(sequence<InstanceHandle_t>& handles, bool includeContainedEntities);
    ReturnCode_t get_publication_data(PublicationBuiltinTopicData& data, const InstanceHandle_t& handle);
    ReturnCode_t get_subscriptions(sequence<InstanceHandle_t>& handles, bool includeContainedEntities);
    ReturnCode_t get_subscription_data(SubscriptionBuiltinTopicData& data, const InstanceHandle_t& handle);

    // From a callback, RETCODE_NOT_EXIST with the listener left as it was
    // when another thread still calls it at the end of a callback's wait
    // (DeletionClaim::CALLBACK_WAIT_MS).
    ReturnCode_t set_listener(DomainParticipantListener* listener, StatusMask mask);
    ReturnCode_t set_monitor_listener(DomainParticipantListener* listener, StatusMask mask);

    // ParticipantOwner.
    int32_t GetOwnerDomainId() override;
    int32_t GetOwnerLogId() override;
    DomainParticipantQos GetOwnerQos() override;
    EntityId_t LookupMatchedReaderEntity(const GUID_t& remoteWriter) override;

    // Process-wide, made while the library loads (LibraryInit.cpp) and never
    // destroyed. The participant counter gives the index of the log id, the
    // participant-id counter the base of the GUID's participant id.
    static int32_t m_ParticipantCounter;
    static Mutex* m_pParticipantCounterMutex;
    static std::atomic<int32_t> m_ParticipantIdCounter;

private:
    enum class TopicUse { None, Writer, Reader };
    // Who keeps the topic from being deleted.
    TopicUse TopicUser(const TopicImpl* topic);
    enum class ContainedDeletion { done, endpointInUse, deletionUnderWay };
    // delete_contained_entities without the check of its caller. Round by
    // round, begins the deletion of every publisher and subscriber listed,
    // waits for their operations under way, and deletes them; then waits for
    // the deletions that other threads began (ContainerDeletions), and takes
    // in any container made or given up meanwhile. From a callback (claim
    // given), each round first claims the endpoints it deletes, and every
    // wait ends at the claim's bound: what the round began and had not
    // deleted yet is then left as it was.
    ContainedDeletion DeleteContainedEntities(DeletionClaim* claim = nullptr);
    // The RTPS entity ids of the application's writers and readers.
    std::vector<EntityId_t> ContainedEndpointIds();

    // Where discovery plugs in: nothing else in this class reaches it.
    void CreateDiscovery();
    void AnnounceParticipant(int mode);
    void StopDiscoveryTimers();
    void DeleteDiscovery();

    DomainParticipant* m_pDomainParticipant = nullptr;
    bool m_Started = false;
    const int32_t m_DomainId;
    const DomainParticipantQos m_Qos;
    ListenerSlot<DomainParticipantListener> m_Listener;
    PublisherImpl* m_pBuiltinPublisher = nullptr;
    SubscriberImpl* m_pBuiltinSubscriber = nullptr;
    std::list<PublisherImpl*> m_PublisherList;
    std::list<SubscriberImpl*> m_SubscriberList;
    std::set<std::string> m_RegisterTypeSet;
    std::list<TopicImpl*> m_TopicList;
    std::atomic<DomainParticipantListener*> m_pMonitorListener;
    Participant* m_pRTPSParticipant = nullptr;
    Discovery* m_pDiscovery = nullptr;
    int32_t m_ParticipantLogId = 0;

    Mutex m_EntityMutex;
    ContainerDeletions m_ContainerDeletions;
};

} // namespace corvane
