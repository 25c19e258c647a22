#include "dcps/DomainParticipantImpl.h"
#include "platform/Console.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <vector>

#include "dcps/BuiltinTopicNames.h"
#include "dcps/CallbackScope.h"
#include "dcps/ContainerDeletions.h"
#include "dcps/DeletionClaim.h"
#include "dcps/DomainParticipant.h"
#include "dcps/PublisherImpl.h"
#include "dcps/SubscriberImpl.h"
#include "dcps/Topic.h"
#include "dcps/TopicDescription.h"
#include "dcps/TopicImpl.h"
#include "discovery/Discovery.h"
#include "log/DDSLogManagementFactory.h"
#include "log/DDSLogType.h"
#include "log/LogFormat.h"
#include "platform/Clock.h"
#include "platform/Utility.h"
#include "messaging/MessageTransmitter.h"
#include "rtps/Participant.h"

namespace corvane {

namespace {

constexpr int kAnnouncementCount = 3;
constexpr int kAnnouncementPauseMs = 30;
constexpr uint32_t kParticipantIdSpread = 15000;
// Participant ids that are kPortCycle apart receive on the same ports.
constexpr uint32_t kPortCycle = 32768;
constexpr uint32_t kIdCycles = 131072;

// Discovery's announcement modes.
constexpr int kAnnounceAlive = 0;
constexpr int kAnnounceDisposed = 1;

// Closes the publisher's or subscriber's gate: no creation or deletion of
// one of its endpoints starts from here on, and the participant counts the
// deletion as under way until it ends. False when another deletion closed it
// already.
template <typename T>
bool BeginDeletion(ContainerDeletions& deletions, T* container)
{
    return deletions.Begin(container->Endpoints().Gate());
}

// Admits operations on the containers again: their deletion gave up, with
// nothing changed.
template <typename T>
void AbandonDeletion(ContainerDeletions& deletions, const std::list<T*>& containers)
{
    for (T* container : containers) {
        deletions.Abandon(container->Endpoints().Gate());
    }
}

// Waits for the operations under way on the containers whose deletion began;
// false when they still run at `until`, when given.
template <typename T>
bool OperationsEnded(const std::list<T*>& containers,
                     const std::optional<std::chrono::steady_clock::time_point>& until)
{
    for (T* container : containers) {
        OperationGate& gate = container->Endpoints().Gate();
        if (!until) {
            gate.WaitUntilIdle();
        } else if (!gate.WaitUntilIdle(*until)) {
            return false;
        }
    }
    return true;
}

// Takes entity out of list when it is there, comparing addresses only, and
// destroys it once the list's mutex is released: its destructor deletes
// endpoints and stops timers whose holders may be waiting for that mutex. An
// entity that a callback on this thread still uses stays, and so does one
// whose deletion another thread began. The operations under way on it (a
// deletion of one of its writers or readers, which uses it until it ends)
// are waited for first: from a callback no longer than the claim allows.
// From a callback (claim given), takes every endpoint of the containers
// whose deletion began and whose operations ended: no endpoint can be added
// to them any more, so these are all that their deletion deletes. False,
// with every claim given back, when one is still held by another thread at
// the end of the claim's wait.
template <typename T>
bool ClaimEndpoints(DeletionClaim* claim, const std::list<T*>& containers)
{
    if (claim == nullptr) {
        return true;
    }
    std::vector<EntityId_t> ids;
    for (T* container : containers) {
        const std::vector<EntityId_t> endpoints = container->Endpoints().EndpointIds();
        ids.insert(ids.end(), endpoints.begin(), endpoints.end());
    }
    return claim->Claim(ids);
}

template <typename T>
ReturnCode_t UnlinkAndDelete(Mutex& mutex, std::list<T*>& list, T*& entity, DomainParticipantImpl* owner,
                             ContainerDeletions& deletions, int32_t logId, const char* notFound, const char* inUse)
{
    DeletionClaim claim(owner->GetRTPSParticipant());
    DeletionClaim* const fromCallback = DeletionClaim::Needed() ? &claim : nullptr;
    std::optional<std::chrono::steady_clock::time_point> until;
    if (fromCallback != nullptr) {
        // Before the gate closes, so that a deletion refused for a held
        // endpoint refuses nothing meanwhile; ClaimEndpoints below takes what
        // was added since.
        until = claim.Until();
        std::vector<EntityId_t> ids;
        {
            MutexGuard guard(mutex);
            if (std::find(list.begin(), list.end(), entity) != list.end()) {
                ids = entity->Endpoints().EndpointIds();
            }
        }
        if (!claim.Claim(ids)) {
            LogF(logId, DDSLogType::Info, GUID_UNKNOWN, "%s", inUse);
            return RETCODE_NOT_EXIST;
        }
    }
    {
        MutexGuard guard(mutex);
        if (std::find(list.begin(), list.end(), entity) == list.end()) {
            LogF(logId, DDSLogType::Info, GUID_UNKNOWN, "%s", notFound);
            return RETCODE_NOT_EXIST;
        }
        if (CallbackScope::Forbids(entity, owner) || !BeginDeletion(deletions, entity)) {
            LogF(logId, DDSLogType::Info, GUID_UNKNOWN, "%s", inUse);
            return RETCODE_NOT_EXIST;
        }
    }
    const std::list<T*> closed{entity};
    if (!OperationsEnded(closed, until) || !ClaimEndpoints(fromCallback, closed)) {
        AbandonDeletion(deletions, closed);
        LogF(logId, DDSLogType::Info, GUID_UNKNOWN, "%s", inUse);
        return RETCODE_NOT_EXIST;
    }
    {
        // Still listed: only the deletion that closed it takes it out.
        MutexGuard guard(mutex);
        list.remove(entity);
    }
    delete entity;
    entity = nullptr;
    deletions.End();
    return RETCODE_OK;
}

// The entity of list whose wrapper is `wrapper`; only live entities are
// asked for theirs, the argument itself is compared and never followed.
template <typename T, typename Wrapper, typename WrapperOf>
T* FindByWrapper(Mutex& mutex, const std::list<T*>& list, const Wrapper* wrapper, WrapperOf wrapperOf)
{
    if (wrapper == nullptr) {
        return nullptr;
    }
    MutexGuard guard(mutex);
    const auto found =
        std::find_if(list.begin(), list.end(), [&](T* entity) { return wrapperOf(entity) == wrapper; });
    return found != list.end() ? *found : nullptr;
}

} // namespace

DomainParticipantImpl::DomainParticipantImpl(int32_t domainId, const DomainParticipantQos& qos,
                                             DomainParticipantListener* listener, StatusMask)
    : m_DomainId(domainId),
      m_Qos(qos),
      m_Listener(listener),
      m_pMonitorListener(nullptr),
      m_EntityMutex("DomainParticipantImpl::m_EntityMutex")
{
    int32_t index = 0;
    {
        MutexGuard guard(*m_pParticipantCounterMutex);
        index = ++m_ParticipantCounter;
    }
    m_ParticipantLogId =
        static_cast<int32_t>(static_cast<uint32_t>(m_DomainId) + static_cast<uint32_t>(index) * 65536u);

    if (DDSLogManagementFactory* logs = DDSLogManagementFactory::GetInstance()) {
        logs->CreateDDSManagement(m_ParticipantLogId);
    }

    m_pDomainParticipant = new DomainParticipant(this);

    // A participant without network or without built-in entities still comes
    // to life, and says so. One whose receive ports cannot be bound would
    // only half work, and one whose local_address cannot be used would not
    // be where the application asked: neither is started at all. Each cause
    // is printed once, here, whatever number of ids was tried.
    const int network = CreateRTPSParticipant();
    if (network == MessageTransmitter::RECEIVE_SETUP_FAILED) {
        ConsolePrint("create_participant: the receive ports of domain %d cannot be bound\n",
                     static_cast<int>(m_DomainId));
        LogF(m_ParticipantLogId, DDSLogType::Info, GUID_UNKNOWN,
             "[DomainParticipantImpl::DomainParticipantImpl] receive ports of domain %d cannot be bound",
             static_cast<int>(m_DomainId));
        return;
    }
    if (network == Participant::LOCAL_ADDRESS_NOT_DOTTED) {
        ConsolePrint("create_participant: local_address \"%s\" is not a dotted IPv4 address\n", m_Qos.local_address);
        return;
    }
    if (network == Participant::LOCAL_ADDRESS_NOT_OF_THIS_HOST) {
        ConsolePrint("create_participant: local_address %s is not the address of an adapter of this host that is up\n",
                     m_Qos.local_address);
        return;
    }
    if (network == Participant::NO_ADAPTER) {
        ConsolePrint("create_participant: no network adapter is up, not even loopback: the participant of domain %d "
                     "reaches no one\n",
                     static_cast<int>(m_DomainId));
    }
    m_Started = true;
    CreateBuiltinEntities();

    m_pRTPSParticipant->startThreads();

    for (int i = 0; i < kAnnouncementCount; ++i) {
        SleepMs(kAnnouncementPauseMs);
        AnnounceParticipant(kAnnounceAlive);
    }
}

DomainParticipantImpl::~DomainParticipantImpl()
{
    // The discovery timers read the entity lists and send through endpoints
    // that the steps below delete.
    StopDiscoveryTimers();

    // Nothing received may reach an entity from here on.
    m_pRTPSParticipant->stopReceiveThread();
    m_pRTPSParticipant->stopProcessThread();

    DeleteContainedEntities();

    // Sent on this thread, while the send thread still runs.
    AnnounceParticipant(kAnnounceDisposed);
    m_pRTPSParticipant->stopSendThread();

    DeleteDiscovery();
    delete m_pBuiltinPublisher;
    m_pBuiltinPublisher = nullptr;
    delete m_pBuiltinSubscriber;
    m_pBuiltinSubscriber = nullptr;

    // The built-in topics are left now, and those that readers on the
    // built-in subscriber used; their endpoints are gone.
    for (TopicImpl* topic : m_TopicList) {
        delete topic;
    }
    m_TopicList.clear();

    delete m_pRTPSParticipant;
    m_pRTPSParticipant = nullptr;
    delete m_pDomainParticipant;
    m_pDomainParticipant = nullptr;
}

namespace {

std::atomic<DomainParticipantImpl::ParticipantIdDraw> g_ParticipantIdDraw{nullptr};

} // namespace

void DomainParticipantImpl::SetParticipantIdDraw(ParticipantIdDraw draw)
{
    g_ParticipantIdDraw.store(draw);
}

int DomainParticipantImpl::CreateRTPSParticipant()
{
    uint32_t participantId = 0;
    if (ParticipantIdDraw draw = g_ParticipantIdDraw.load()) {
        participantId = draw(m_DomainId);
    } else {
        // A generator of our own, seeded from the time as the participant id
        // asks for, so that the application's rand() sequence is left alone.
        std::minstd_rand generator(static_cast<std::minstd_rand::result_type>(std::time(nullptr)));
        const uint32_t random = static_cast<uint32_t>(generator());
        SleepMs(1);
        const uint32_t counter = static_cast<uint32_t>(++m_ParticipantIdCounter);
        participantId = counter +
                        (static_cast<uint32_t>(getpid()) + random + static_cast<uint32_t>(m_DomainId)) %
                            kParticipantIdSpread +
                        1u;
        // The ports depend on the id modulo 32768 only (they are bound by
        // their low 16 bits). The bits above come from the system's entropy,
        // so that a process that draws the ports of one that died a moment
        // ago (its peers still know it) is not taken for it: its GUID prefix
        // differs.
        std::random_device entropy;
        participantId += kPortCycle * (static_cast<uint32_t>(entropy()) % kIdCycles);
    }

    int result = MessageTransmitter::RECEIVE_SETUP_FAILED;
    for (int attempt = 0; attempt < PARTICIPANT_ID_TRIES; ++attempt, ++participantId) {
        while (!Participant::IsUsableParticipantId(m_DomainId, participantId)) {
            ++participantId;
        }
        // Address octets stay 0 here: the local network set-up fills them in.
        GUID_t guid;
        for (int i = 0; i < 4; ++i) {
            guid.prefix.value[4 + i] = static_cast<octet>(static_cast<uint32_t>(m_DomainId) >> (8 * i));
            guid.prefix.value[8 + i] = static_cast<octet>(participantId >> (8 * i));
        }
        guid.entityId = ENTITYID_PARTICIPANT;

        delete m_pRTPSParticipant;
        m_pRTPSParticipant = new Participant(guid, this);
        result = m_pRTPSParticipant->initParticipant();
        if (result == 0) {
            m_pRTPSParticipant->tellIfLoopbackOnly();
        }
        if (result != MessageTransmitter::RECEIVE_PORT_IN_USE) {
            return result;
        }
        LogF(m_ParticipantLogId, DDSLogType::Info, GUID_UNKNOWN,
             "[DomainParticipantImpl::CreateRTPSParticipant] participant id %u: a receive port is taken, drawing the "
             "next id",
             participantId);
    }
    return MessageTransmitter::RECEIVE_SETUP_FAILED;
}

int DomainParticipantImpl::CreateBuiltinEntities()
{
    // Held apart from the lists: the application neither sees nor deletes them.
    m_pBuiltinPublisher = new PublisherImpl(this, PublisherQos(), 0, nullptr);
    m_pBuiltinSubscriber = new SubscriberImpl(this, SubscriberQos(), 0, nullptr);
    CreateDiscovery();
    return 0;
}

int32_t DomainParticipantImpl::GetLogId()
{
    return m_ParticipantLogId;
}

int32_t DomainParticipantImpl::get_domain_id()
{
    return m_DomainId;
}

DomainParticipant* DomainParticipantImpl::GetDomainParticipant()
{
    return m_pDomainParticipant;
}

void DomainParticipantImpl::SetDomainParticipant(DomainParticipant* wrapper)
{
    m_pDomainParticipant = wrapper;
}

Participant* DomainParticipantImpl::GetRTPSParticipant()
{
    return m_pRTPSParticipant;
}

Discovery* DomainParticipantImpl::GetDiscovery()
{
    return m_pDiscovery;
}

PublisherImpl* DomainParticipantImpl::GetBuiltinPublisher()
{
    return m_pBuiltinPublisher;
}

SubscriberImpl* DomainParticipantImpl::GetBuiltinSubscriber()
{
    return m_pBuiltinSubscriber;
}

DomainParticipantListener* DomainParticipantImpl::get_listener()
{
    return m_Listener.Current();
}

ListenerSlot<DomainParticipantListener>& DomainParticipantImpl::CalledListener()
{
    return m_Listener;
}

ReturnCode_t DomainParticipantImpl::get_qos(DomainParticipantQos& qos)
{
    qos = m_Qos;
    return RETCODE_OK;
}

Mutex& DomainParticipantImpl::GetEntityMutex()
{
    return m_EntityMutex;
}

PublisherImpl* DomainParticipantImpl::create_publisher(const PublisherQos& qos, StatusMask mask,
                                                       PublisherListener* listener)
{
    PublisherImpl* publisher = new PublisherImpl(this, qos, mask, listener);
    MutexGuard guard(m_EntityMutex);
    m_PublisherList.push_back(publisher);
    return publisher;
}

SubscriberImpl* DomainParticipantImpl::create_subscriber(const SubscriberQos& qos, StatusMask mask,
                                                         SubscriberListener* listener)
{
    SubscriberImpl* subscriber = new SubscriberImpl(this, qos, mask, listener);
    MutexGuard guard(m_EntityMutex);
    m_SubscriberList.push_back(subscriber);
    return subscriber;
}

TopicImpl* DomainParticipantImpl::create_topic(const std::string& name, const std::string& typeName,
                                               const TopicQos& qos, StatusMask, TopicListener* listener)
{
    MutexGuard guard(m_EntityMutex);
    if (m_RegisterTypeSet.count(typeName) == 0) {
        ConsolePrint("create_topic: the type %s is not registered\n", typeName.c_str());
        LogF(m_ParticipantLogId, DDSLogType::Info, GUID_UNKNOWN,
             "[DomainParticipantImpl::create_topic] %s is not registereTypeSet", typeName.c_str());
        return nullptr;
    }
    if (TopicImpl* existing = lookup_topicdescription(name)) {
        if (existing->get_type_name() != typeName) {
            ConsolePrint("create_topic: the topic %s exists with the type %s\n", name.c_str(),
                         existing->get_type_name().c_str());
            LogF(m_ParticipantLogId, DDSLogType::Info, GUID_UNKNOWN,
                 "[DataWriterImpl::write] typeName is different topicName = %s typeName = %s", name.c_str(),
                 typeName.c_str());
            return nullptr;
        }
        return existing;
    }
    TopicImpl* topic = new TopicImpl(name, typeName, this, qos, listener);
    m_TopicList.push_back(topic);
    return topic;
}

TopicImpl* DomainParticipantImpl::lookup_topicdescription(const std::string& name)
{
    MutexGuard guard(m_EntityMutex);
    for (TopicImpl* topic : m_TopicList) {
        if (topic->get_name() == name) {
            return topic;
        }
    }
    return nullptr;
}

ReturnCode_t DomainParticipantImpl::delete_publisher(PublisherImpl*& publisher)
{
    // Its data writers go with it.
    return UnlinkAndDelete(m_EntityMutex, m_PublisherList, publisher, this, m_ContainerDeletions, m_ParticipantLogId,
                           "[DomainParticipantImpl::delete_publisher] pPublisher not exist",
                           "[DomainParticipantImpl::delete_publisher] pPublisher in use");
}

ReturnCode_t DomainParticipantImpl::delete_subscriber(SubscriberImpl*& subscriber)
{
    // Its data readers go with it.
    return UnlinkAndDelete(m_EntityMutex, m_SubscriberList, subscriber, this, m_ContainerDeletions, m_ParticipantLogId,
                           "[DomainParticipantImpl::delete_subscriber] pSubscriber not exist",
                           "[DomainParticipantImpl::delete_subscriber] pSubscriber in use");
}

ReturnCode_t DomainParticipantImpl::delete_topic(TopicImpl*& topic)
{
    MutexGuard guard(m_EntityMutex);
    if (topic == nullptr) {
        LogF(m_ParticipantLogId, DDSLogType::Info, GUID_UNKNOWN,
             "[DomainParticipantImpl::delete_topic] pTopicImpl = NULL");
        return RETCODE_NOT_EXIST;
    }
    // Checked first: a topic that is not ours is never followed.
    const auto listed = std::find(m_TopicList.begin(), m_TopicList.end(), topic);
    if (listed == m_TopicList.end()) {
        LogF(m_ParticipantLogId, DDSLogType::Info, GUID_UNKNOWN,
             "[DomainParticipantImpl::delete_topic] itTopicImpl = NULL");
        return RETCODE_NOT_EXIST;
    }
    const std::string name = topic->get_name();
    // The participant's own built-in endpoints use these.
    if (IsBuiltinTopicName(name)) {
        LogF(m_ParticipantLogId, DDSLogType::Info, GUID_UNKNOWN,
             "[DomainParticipantImpl::delete_topic] %s is a built-in topic", name.c_str());
        return RETCODE_NOT_EXIST;
    }
    switch (TopicUser(topic)) {
    case TopicUse::Writer:
        LogF(m_ParticipantLogId, DDSLogType::Info, GUID_UNKNOWN,
             "[DomainParticipantImpl::delete_topic] pDataWriterImpl = NULL");
        return RETCODE_NOT_EXIST;
    case TopicUse::Reader:
        LogF(m_ParticipantLogId, DDSLogType::Info, GUID_UNKNOWN,
             "[DomainParticipantImpl::delete_topic]  pDataReaderImpl = NULL");
        return RETCODE_NOT_EXIST;
    case TopicUse::None:
        break;
    }
    // Discovery, running on this thread, may be about to read it.
    if (CallbackScope::Forbids(topic, this)) {
        LogF(m_ParticipantLogId, DDSLogType::Info, GUID_UNKNOWN,
             "[DomainParticipantImpl::delete_topic] pTopicImpl in use");
        return RETCODE_NOT_EXIST;
    }
    m_TopicList.erase(listed);
    delete topic;
    topic = nullptr;
    return RETCODE_OK;
}

DomainParticipantImpl::TopicUse DomainParticipantImpl::TopicUser(const TopicImpl* topic)
{
    // Counted by the publishers and subscribers, the built-in subscriber
    // included (the application reaches it with get_builtin_subscriber), from
    // an endpoint's creation to the end of its destruction.
    MutexGuard guard(m_EntityMutex);
    if (topic->HasWriters()) {
        return TopicUse::Writer;
    }
    return topic->HasReaders() ? TopicUse::Reader : TopicUse::None;
}

ReturnCode_t DomainParticipantImpl::delete_contained_entities()
{
    if (CallbackScope::Forbids(this, this)) {
        LogF(m_ParticipantLogId, DDSLogType::Info, GUID_UNKNOWN,
             "[DomainParticipantImpl::delete_contained_entities] called from a callback of this participant");
        return RETCODE_NOT_EXIST;
    }
    DeletionClaim claim(m_pRTPSParticipant);
    // What is there now is claimed before any gate closes, so that a deletion
    // refused for a held endpoint refuses nothing meanwhile; each round
    // claims what was added since.
    ContainedDeletion result = ContainedDeletion::endpointInUse;
    if (!DeletionClaim::Needed()) {
        result = DeleteContainedEntities();
    } else if (claim.Claim(ContainedEndpointIds())) {
        result = DeleteContainedEntities(&claim);
    }
    switch (result) {
    case ContainedDeletion::done:
        return RETCODE_OK;
    case ContainedDeletion::endpointInUse:
        LogF(m_ParticipantLogId, DDSLogType::Info, GUID_UNKNOWN,
             "[DomainParticipantImpl::delete_contained_entities] an endpoint is in use on another thread");
        return RETCODE_NOT_EXIST;
    case ContainedDeletion::deletionUnderWay:
        break;
    }
    LogF(m_ParticipantLogId, DDSLogType::Info, GUID_UNKNOWN,
         "[DomainParticipantImpl::delete_contained_entities] a deletion is under way on another thread");
    return RETCODE_NOT_EXIST;
}

std::vector<EntityId_t> DomainParticipantImpl::ContainedEndpointIds()
{
    std::vector<EntityId_t> ids;
    MutexGuard guard(m_EntityMutex);
    for (PublisherImpl* publisher : m_PublisherList) {
        const std::vector<EntityId_t> writers = publisher->Endpoints().EndpointIds();
        ids.insert(ids.end(), writers.begin(), writers.end());
    }
    for (SubscriberImpl* subscriber : m_SubscriberList) {
        const std::vector<EntityId_t> readers = subscriber->Endpoints().EndpointIds();
        ids.insert(ids.end(), readers.begin(), readers.end());
    }
    return ids;
}

DomainParticipantImpl::ContainedDeletion DomainParticipantImpl::DeleteContainedEntities(DeletionClaim* claim)
{
    std::optional<std::chrono::steady_clock::time_point> until;
    if (claim != nullptr) {
        until = claim->Until();
    }
    for (bool listed = true; listed;) {
        std::list<PublisherImpl*> publishers;
        std::list<SubscriberImpl*> subscribers;
        {
            MutexGuard guard(m_EntityMutex);
            std::copy_if(m_PublisherList.begin(), m_PublisherList.end(), std::back_inserter(publishers),
                         [this](PublisherImpl* publisher) { return BeginDeletion(m_ContainerDeletions, publisher); });
            std::copy_if(m_SubscriberList.begin(), m_SubscriberList.end(), std::back_inserter(subscribers),
                         [this](SubscriberImpl* subscriber) {
                             return BeginDeletion(m_ContainerDeletions, subscriber);
                         });
        }
        if (!OperationsEnded(publishers, until) || !OperationsEnded(subscribers, until)) {
            AbandonDeletion(m_ContainerDeletions, publishers);
            AbandonDeletion(m_ContainerDeletions, subscribers);
            return ContainedDeletion::deletionUnderWay;
        }
        // Each round's own: a container made after the round before (or a
        // writer or reader added to one before its gate closed) is deleted
        // here, and from a callback none may be waited for without bound.
        if (!ClaimEndpoints(claim, publishers) || !ClaimEndpoints(claim, subscribers)) {
            AbandonDeletion(m_ContainerDeletions, publishers);
            AbandonDeletion(m_ContainerDeletions, subscribers);
            return ContainedDeletion::endpointInUse;
        }
        {
            MutexGuard guard(m_EntityMutex);
            for (PublisherImpl* publisher : publishers) {
                m_PublisherList.remove(publisher);
            }
            for (SubscriberImpl* subscriber : subscribers) {
                m_SubscriberList.remove(subscriber);
            }
        }
        // Writers and readers before the topics they use.
        for (PublisherImpl* publisher : publishers) {
            delete publisher;
            m_ContainerDeletions.End();
        }
        for (SubscriberImpl* subscriber : subscribers) {
            delete subscriber;
            m_ContainerDeletions.End();
        }
        // The containers whose deletion another thread began use the topics
        // and the RTPS participant until that deletion ends. One that gave
        // up is listed again, with its gate open: the next round takes it.
        if (!m_ContainerDeletions.WaitUntilNone(until)) {
            return ContainedDeletion::deletionUnderWay;
        }
        MutexGuard guard(m_EntityMutex);
        listed = !m_PublisherList.empty() || !m_SubscriberList.empty();
    }
    std::list<TopicImpl*> topics;
    {
        MutexGuard guard(m_EntityMutex);
        for (auto it = m_TopicList.begin(); it != m_TopicList.end();) {
            const std::string name = (*it)->get_name();
            // A reader on the built-in subscriber (or an endpoint made
            // meanwhile) keeps its topic, as it does for delete_topic.
            if (IsBuiltinTopicName(name) || TopicUser(*it) != TopicUse::None) {
                ++it;
            } else {
                topics.push_back(*it);
                it = m_TopicList.erase(it);
            }
        }
    }
    for (TopicImpl* topic : topics) {
        delete topic;
    }
    return ContainedDeletion::done;
}

PublisherImpl* DomainParticipantImpl::FindPublisherImpl(const Publisher* wrapper)
{
    return FindByWrapper(m_EntityMutex, m_PublisherList, wrapper,
                         [](PublisherImpl* publisher) { return publisher->GetPublisher(); });
}

SubscriberImpl* DomainParticipantImpl::FindSubscriberImpl(const Subscriber* wrapper)
{
    return FindByWrapper(m_EntityMutex, m_SubscriberList, wrapper,
                         [](SubscriberImpl* subscriber) { return subscriber->GetSubscriber(); });
}

TopicImpl* DomainParticipantImpl::FindTopicImpl(const TopicDescription* wrapper, std::string* name)
{
    MutexGuard guard(m_EntityMutex);
    TopicImpl* topic = FindByWrapper(m_EntityMutex, m_TopicList, wrapper,
                                     [](TopicImpl* listed) { return listed->GetTopicDescription(); });
    if (topic != nullptr && name != nullptr) {
        *name = topic->get_name();
    }
    return topic;
}

bool DomainParticipantImpl::HasTopic(const TopicDescriptionImpl* topic)
{
    MutexGuard guard(m_EntityMutex);
    return topic != nullptr && std::any_of(m_TopicList.begin(), m_TopicList.end(), [topic](TopicImpl* listed) {
               return static_cast<const TopicDescriptionImpl*>(listed) == topic;
           });
}

ReturnCode_t DomainParticipantImpl::register_type(const std::string& typeName)
{
    MutexGuard guard(m_EntityMutex);
    m_RegisterTypeSet.insert(typeName);
    return RETCODE_OK;
}

bool DomainParticipantImpl::contains_entity(const InstanceHandle_t& handle)
{
    const GUID_t guid = m_pRTPSParticipant->getGuid();
    return std::memcmp(handle.value, guid.prefix.value, sizeof(guid.prefix.value)) == 0;
}

DataReaderImpl* DomainParticipantImpl::FindDataReaderByTopic(std::string topicName)
{
    MutexGuard guard(m_EntityMutex);
    for (SubscriberImpl* subscriber : m_SubscriberList) {
        if (DataReaderImpl* reader = subscriber->lookup_datareader(topicName)) {
            return reader;
        }
    }
    return nullptr;
}

std::list<DataWriterImpl*> DomainParticipantImpl::FindDataWritersByTopic(std::string topicName)
{
    MutexGuard guard(m_EntityMutex);
    std::list<DataWriterImpl*> writers;
    for (PublisherImpl* publisher : m_PublisherList) {
        writers.splice(writers.end(), publisher->FindDataWritersByTopic(topicName));
    }
    return writers;
}

ReturnCode_t DomainParticipantImpl::get_current_time(Time_t& currentTime)
{
    currentTime = TickCountToTime(TickCountMs());
    return RETCODE_OK;
}

Time_t DomainParticipantImpl::TickCountToTime(uint32_t milliseconds)
{
    Time_t time;
    time.sec = static_cast<int32_t>(milliseconds / 1000u);
    time.nanosec = (milliseconds % 1000u) * 1000000u;
    return time;
}

ReturnCode_t DomainParticipantImpl::set_listener(DomainParticipantListener* listener, StatusMask)
{
    // From a callback, the calls of the listener on other threads are waited
    // for no longer than a deletion waits: one of them may be waiting for
    // this thread, in a set_listener or a deletion of its own.
    if (!m_Listener.Replace(listener, DeletionClaim::CallbackWaitEnd())) {
        LogF(m_ParticipantLogId, DDSLogType::Info, GUID_UNKNOWN,
             "[DomainParticipantImpl::set_listener] the listener is called on another thread");
        return RETCODE_NOT_EXIST;
    }
    return RETCODE_OK;
}

ReturnCode_t DomainParticipantImpl::set_monitor_listener(DomainParticipantListener* listener, StatusMask)
{
    m_pMonitorListener.store(listener);
    return RETCODE_OK;
}

int32_t DomainParticipantImpl::GetOwnerDomainId()
{
    return m_DomainId;
}

int32_t DomainParticipantImpl::GetOwnerLogId()
{
    return m_ParticipantLogId;
}

DomainParticipantQos DomainParticipantImpl::GetOwnerQos()
{
    return m_Qos;
}

// Discovery: created with the built-in entities, its timers stopped before
// anything they use goes, deleted once no thread can reach it any more.

void DomainParticipantImpl::CreateDiscovery()
{
    m_pDiscovery = new Discovery(this);
    m_pDiscovery->DiscoveryInitiation();
}

void DomainParticipantImpl::AnnounceParticipant(int mode)
{
    if (m_pDiscovery != nullptr) {
        m_pDiscovery->SendParticipantData(mode);
    }
}

void DomainParticipantImpl::StopDiscoveryTimers()
{
    if (m_pDiscovery != nullptr) {
        m_pDiscovery->StopTimers();
    }
}

void DomainParticipantImpl::DeleteDiscovery()
{
    delete m_pDiscovery;
    m_pDiscovery = nullptr;
}

EntityId_t DomainParticipantImpl::LookupMatchedReaderEntity(const GUID_t& remoteWriter)
{
    EntityId_t matched = ENTITYID_UNKNOWN;
    if (m_pDiscovery != nullptr) {
        m_pDiscovery->LookupMatchedReaderEntity(matched, remoteWriter);
    }
    return matched;
}

ReturnCode_t DomainParticipantImpl::get_discovered_participants(sequence<InstanceHandle_t>& handles)
{
    if (m_pDiscovery != nullptr) {
        m_pDiscovery->GetDiscoveredParticipants(handles);
    }
    return RETCODE_OK;
}

ReturnCode_t DomainParticipantImpl::get_discovered_participant_data(ParticipantBuiltinTopicData& data,
                                                                    const InstanceHandle_t& handle)
{
    if (m_pDiscovery != nullptr) {
        m_pDiscovery->GetDiscoveredParticipantData(data, handle);
    }
    return RETCODE_OK;
}

ReturnCode_t DomainParticipantImpl::get_publications(sequence<InstanceHandle_t>& handles, bool)
{
    if (m_pDiscovery != nullptr) {
        m_pDiscovery->GetPublications(handles);
    }
    return RETCODE_OK;
}

ReturnCode_t DomainParticipantImpl::get_publication_data(PublicationBuiltinTopicData& data,
                                                         const InstanceHandle_t& handle)
{
    if (m_pDiscovery != nullptr) {
        m_pDiscovery->GetPublicationData(data, handle);
    }
    return RETCODE_OK;
}

ReturnCode_t DomainParticipantImpl::get_subscriptions(sequence<InstanceHandle_t>& handles, bool)
{
    if (m_pDiscovery != nullptr) {
        m_pDiscovery->GetSubscriptions(handles);
    }
    return RETCODE_OK;
}

ReturnCode_t DomainParticipantImpl::get_subscription_data(SubscriptionBuiltinTopicData& data,
                                                          const InstanceHandle_t& handle)
{
    if (m_pDiscovery != nullptr) {
        m_pDiscovery->GetSubscriptionData(data, handle);
    }
    return RETCODE_OK;
}

} // namespace corvane
