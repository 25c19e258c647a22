/*
 * Owns one participant's transport and its readers and writers. The constructor wires a receive
 * buffer, UDP transmitter, message processor and two request schedulers together. initParticipant
 * picks local addresses, sizes fragments to the smallest known MTU and binds the domain's
 * multicast port and this participant's two unicast ports; startThreads runs the send, receive and
 * dispatch loops. Endpoints live in a map guarded by one mutex, each slot recording whether and by
 * which thread it is taken, a deletion claim and running callbacks. Taking, returning, claiming
 * and deleting all wait on one condition variable.
 */
#include "rtps/Participant.h"
#include "platform/Console.h"

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "log/DDSLogType.h"
#include "log/LogFormat.h"
#include "messaging/MessageProcessor.h"
#include "messaging/MessageTransmitterUDP.h"
#include "messaging/ReceiveBuffer.h"
#include "platform/Clock.h"
#include "platform/InterfaceMtu.h"
#include "platform/NetCardInfo.h"
#include "platform/Thread.h"
#include "platform/Utility.h"
#include "rtps/DataFragment.h"
#include "rtps/Endpoint.h"
#include "rtps/ImmeditRequestScheduler.h"
#include "rtps/LocalAddresses.h"
#include "rtps/PeriodRequestScheduler.h"
#include "rtps/Reader.h"
#include "rtps/StatefulReader.h"
#include "rtps/StatefulWriter.h"
#include "rtps/StatelessWriter.h"
#include "rtps/Writer.h"

namespace corvane {

namespace {

// Port layout: the metatraffic multicast port is 7400 + 250 * domain; a participant's metatraffic
// unicast port adds 10 + 2 * id, its user unicast port 11 + 2 * id. Domain 1, id 3 gives 7650,
// 7666 and 7667.
constexpr uint32_t kPortBase = 7400;
constexpr uint32_t kDomainGain = 250;
constexpr uint32_t kParticipantGain = 2;
constexpr uint32_t kMetatrafficUnicastOffset = 10;
constexpr uint32_t kDefaultUnicastOffset = 11;

// Entity-key counters start at these bases with the domain id put in the top byte; NextEntityId
// steps them by kKeyStep and adds the kind.
constexpr uint32_t kWriterKeyBase = 0x40000;
constexpr uint32_t kReaderKeyBase = 0x90000;
constexpr uint32_t kKeyStep = 256;
constexpr uint8_t kUserWriterKind = 0x03;
constexpr uint8_t kUserReaderKind = 0x04;

// Interval at which StopWorker polls a worker for its stopped report.
constexpr int kStopPollMs = 10;

// Domain ids run from 0 to this.
constexpr uint32_t kMaxDomainId = 500;
// Below this a port needs privilege on Linux.
constexpr uint32_t kFirstUnprivilegedPort = 1024;

// Only the low 16 bits of a port reach a socket; a large domain or participant id can push the
// computed value past 65535, so the truncated value is the one logged and compared.
uint32_t PortOf(const Locator_t& locator)
{
    return locator.port & 0xFFFF;
}

// A computed port that is a multiple of 65536, such as 65536 itself, truncates to 0, which names
// no fixed port.
bool IsUnboundPort(uint32_t port)
{
    return (port & 0xFFFF) == 0;
}

// Whether a bound port (16 bits) is some domain's SPDP multicast port.
bool IsAnySpdpMulticastPort(uint32_t port)
{
    // Tries all 501 domains 0 to 500; a truncated port of 7650, for example, matches domain 1.
    for (uint32_t domain = 0; domain <= kMaxDomainId; ++domain) {
        if ((Participant::MetatrafficMulticastPort(static_cast<int32_t>(domain)) & 0xFFFF) == port) {
            return true;
        }
    }
    return false;
}

// The IPv4 address goes into the last 4 of the locator's 16 address bytes, given already in
// network order.
Locator_t MakeLocator(uint32_t port, const uint8_t networkOrder[4])
{
    Locator_t locator;
    locator.kind = LOCATOR_KIND_UDPv4;
    locator.port = port;
    std::memcpy(&locator.address[12], networkOrder, 4);
    return locator;
}

// Most significant byte first: 0x0A000102 becomes 0A 00 01 02.
void HostToNetworkBytes(uint32_t hostOrder, uint8_t out[4])
{
    out[0] = static_cast<uint8_t>(hostOrder >> 24);
    out[1] = static_cast<uint8_t>(hostOrder >> 16);
    out[2] = static_cast<uint8_t>(hostOrder >> 8);
    out[3] = static_cast<uint8_t>(hostOrder);
}

// Clears the worker's run flag, waits (bounded) for it to report that it left
// its loop, then joins the thread.
template <class Worker>
void StopWorker(std::unique_ptr<Thread>& thread, Worker* worker, int32_t logId, const char* operation)
{
    if (!thread) {
        return;
    }
    // The flag is cleared before the wake, so a worker woken from a blocking wait already finds it
    // false.
    worker->SetRunning(false);
    worker->Wake();
    const uint64_t deadline = MonotonicMs() + static_cast<uint64_t>(Participant::THREAD_STOP_LIMIT_MS);
    while (!worker->IsStopped()) {
        if (MonotonicMs() >= deadline) {
            // The join below still waits for the thread: everything it uses
            // is about to be deleted.
            LogF(logId, DDSLogType::Info, GUID_UNKNOWN, "[Participant::%s] not stopped within %d ms", operation,
                 Participant::THREAD_STOP_LIMIT_MS);
            break;
        }
        SleepMs(kStopPollMs);
    }
    thread.reset();
}

} // namespace

uint32_t Participant::MetatrafficMulticastPort(int32_t domainId)
{
    return kPortBase + kDomainGain * static_cast<uint32_t>(domainId);
}

uint32_t Participant::MetatrafficUnicastPort(int32_t domainId, uint32_t participantId)
{
    return kPortBase + kDomainGain * static_cast<uint32_t>(domainId) + kMetatrafficUnicastOffset +
           kParticipantGain * participantId;
}

uint32_t Participant::DefaultUnicastPort(int32_t domainId, uint32_t participantId)
{
    return kPortBase + kDomainGain * static_cast<uint32_t>(domainId) + kDefaultUnicastOffset +
           kParticipantGain * participantId;
}

// Usable only when both unicast ports, truncated to 16 bits, are at least 1024 and match no
// domain's SPDP multicast port. Domain 0, id 0 gives 7410 and 7411, which pass.
bool Participant::IsUsableParticipantId(int32_t domainId, uint32_t participantId)
{
    for (const uint32_t port :
         {MetatrafficUnicastPort(domainId, participantId), DefaultUnicastPort(domainId, participantId)}) {
        const uint32_t bound = port & 0xFFFF;
        if (bound < kFirstUnprivilegedPort || IsAnySpdpMulticastPort(bound)) {
            return false;
        }
    }
    return true;
}

// Reads prefix bytes 8 to 11 as a little-endian number: 05 00 00 00 gives id 5. AddLocalAddress
// writes only bytes 0 to 3, so the chosen address never changes the id.
uint32_t Participant::ParticipantIdOf(const GuidPrefix_t& prefix)
{
    return static_cast<uint32_t>(prefix.value[8]) | (static_cast<uint32_t>(prefix.value[9]) << 8) |
           (static_cast<uint32_t>(prefix.value[10]) << 16) | (static_cast<uint32_t>(prefix.value[11]) << 24);
}

// Domain and log ids come from the owner, which must not be null. The key counters begin with the
// domain id in the top byte: domain 2 starts the writer counter at 0x02040000.
Participant::Participant(const GUID_t& guid, ParticipantOwner* owner)
    : RTPSEntity(guid),
      m_ProtocolVersion(PROTOCOLVERSION),
      m_VendorId(VENDORID_LOCAL),
      m_BuiltinEndpointSet(BUILTIN_ENDPOINT_SET),
      m_pOwner(owner),
      m_DomainId(owner->GetOwnerDomainId()),
      m_LogId(owner->GetOwnerLogId()),
      m_WriterKeyCounter((static_cast<uint32_t>(m_DomainId) << 24) | kWriterKeyBase),
      m_ReaderKeyCounter((static_cast<uint32_t>(m_DomainId) << 24) | kReaderKeyBase)
{
    // The transmitter and processor share one receive buffer, the processor receives straight from
    // the transmitter, and both schedulers are given processor, transmitter and this participant.
    m_pReceiveBuffer = std::make_unique<ReceiveBuffer>(RECEIVE_BUFFER_CAPACITY);
    m_pReceiveBuffer->SetLogId(m_LogId);
    m_pTransmitter = std::make_unique<MessageTransmitterUDP>(m_pReceiveBuffer.get());
    m_pTransmitter->SetLogId(m_LogId);
    m_pProcessor = std::make_unique<MessageProcessor>(this, m_pReceiveBuffer.get());
    m_pProcessor->ReceiveDirectlyFrom(m_pTransmitter.get());
    m_pImmeditScheduler = std::make_unique<ImmeditRequestScheduler>(m_pProcessor.get(), m_pTransmitter.get(), this);
    m_pImmeditScheduler->SetLogId(m_LogId);
    m_pPeriodScheduler = std::make_unique<PeriodRequestScheduler>(m_pProcessor.get(), m_pTransmitter.get(), this);
    m_pPeriodScheduler->SetLogId(m_LogId);
    // Non-owning pointers, handed to every reader and writer created later.
    m_Schedulers.immediate = m_pImmeditScheduler.get();
    m_Schedulers.periodic = m_pPeriodScheduler.get();
}

Participant::~Participant()
{
    // The threads stop first, so the receive, dispatch and send loops no longer take endpoints
    // while the map is emptied below.
    StopWorkers();

    // Endpoints other threads still hold are waited for, however long that
    // takes: a holder returns its endpoint through the map mutex and uses the
    // processor and schedulers until then, all of which go below. A record
    // every ENDPOINT_RETURN_LIMIT_MS names what is still out.
    std::vector<Endpoint*> endpoints;
    {
        std::unique_lock<std::mutex> lock(m_EndpointMapMutex);
        const std::thread::id self = std::this_thread::get_id();
        // Yields the first endpoint held by a thread other than this one, or null when there is
        // none.
        const auto takenByOthers = [&] {
            for (const auto& entry : m_EndpointMap) {
                if (entry.second.taken && entry.second.holder != self) {
                    return entry.second.endpoint;
                }
            }
            return static_cast<Endpoint*>(nullptr);
        };
        // wait_for gives false only when it times out with an endpoint still held elsewhere; the
        // lock is dropped for the log so holders can return meanwhile.
        while (!m_EndpointReleased.wait_for(lock, std::chrono::milliseconds(ENDPOINT_RETURN_LIMIT_MS),
                                            [&] { return takenByOthers() == nullptr; })) {
            const GUID_t held = takenByOthers()->getGuid();
            lock.unlock();
            LogF(m_LogId, DDSLogType::Info, held, "[Participant::~Participant] endpoint still taken, waiting for it");
            lock.lock();
        }
        for (const auto& entry : m_EndpointMap) {
            if (entry.second.taken) {
                // Taken by this very thread, which cannot wait for itself.
                LogF(m_LogId, DDSLogType::Info, entry.second.endpoint->getGuid(),
                     "[Participant::~Participant] endpoint still taken, not deleted");
            } else {
                endpoints.push_back(entry.second.endpoint);
            }
        }
        // Emptied under the mutex, so later lookups find nothing before any endpoint is deleted.
        m_EndpointMap.clear();
    }
    // Wakes threads blocked in TakeSlot or DeleteEndpoint, which then find their id gone.
    m_EndpointReleased.notify_all();
    // Outside the mutex: a writer's destruction waits for a running callback
    // of its periodic heartbeat, which checks endpoints out.
    for (Endpoint* endpoint : endpoints) {
        delete endpoint;
    }

    // The schedulers go before the processor and the transport their
    // requests and timers use.
    m_Schedulers = RequestSchedulers{};
    m_pImmeditScheduler.reset();
    m_pPeriodScheduler.reset();
    m_pProcessor.reset();
    m_pTransmitter.reset();
    m_pReceiveBuffer.reset();
    m_UnicastLocatorList.clear();
    m_MulticastLocatorList.clear();
}

// Passes initLoaclNet's code on unchanged; 0 means addresses were chosen and every port was bound.
int Participant::initParticipant()
{
    const int result = initLoaclNet();
    if (result != 0) {
        LogF(m_LogId, DDSLogType::Info, GUID_UNKNOWN, "[Participant::initParticipant] initLoaclNet Error and ret = %d",
             result);
        return result;
    }
    return 0;
}

// Prints only after initLoaclNet fell back to a loopback address; otherwise m_LoopbackOnly stays
// empty.
void Participant::tellIfLoopbackOnly() const
{
    if (!m_LoopbackOnly.empty()) {
        ConsolePrint("No network adapter is up: using loopback %s, reachable only from this host\n",
                    m_LoopbackOnly.c_str());
    }
}

// Each address becomes a port-0 unicast locator, is copied into GUID prefix bytes 0 to 3 and is
// registered with the transmitter for sending; with several adapters the prefix keeps the last one
// added.
void Participant::AddLocalAddress(const uint8_t networkOrder[4])
{
    Locator_t locator = MakeLocator(0, networkOrder);
    m_UnicastLocatorList.push_back(locator);
    std::memcpy(&m_Guid.prefix.value[0], networkOrder, 4);
    m_pTransmitter->SendAddrAdd(&locator);
}

int Participant::initLoaclNet()
{
    const DomainParticipantQos qos = m_pOwner->GetOwnerQos();

    // The smallest MTU of the adapters the participant sends on (0 while
    // none is known) sets the size of its fragments.
    uint32_t smallestMtu = 0;
    // Takes a network-order address; an MTU that cannot be queried leaves the running minimum
    // untouched.
    const auto noteMtuOf = [&smallestMtu](uint32_t networkOrder) {
        uint32_t mtu = 0;
        if (QueryAddressMtu(networkOrder, mtu) && (smallestMtu == 0 || mtu < smallestMtu)) {
            smallestMtu = mtu;
        }
    };
    // An empty text names no address, as a null one: every adapter is used.
    if (qos.local_address != nullptr && qos.local_address[0] != '\0') {
        // An address the host does not have would fail later, and look like
        // a socket or port problem: it is refused here, before any socket.
        std::vector<NetInterfaceAddress> interfaces;
        NetCardInfo::ReadInterfaceAddresses(interfaces);
        uint32_t address = 0;
        switch (CheckLocalAddress(qos.local_address, interfaces, address)) {
        case LocalAddressVerdict::NotDotted:
            return LOCAL_ADDRESS_NOT_DOTTED;
        case LocalAddressVerdict::NotOfThisHost:
            return LOCAL_ADDRESS_NOT_OF_THIS_HOST;
        case LocalAddressVerdict::Usable:
            break;
        }
        uint8_t bytes[4];
        // CheckLocalAddress already gives network order, so the bytes are copied as they are.
        std::memcpy(bytes, &address, 4);
        AddLocalAddress(bytes);
        noteMtuOf(address);
    } else {
        NetCardAddressMap adapters;
        std::vector<uint32_t> loopback;
        NetCardInfo netCardInfo;
        netCardInfo.GetNetCardAddressMap(adapters);
        netCardInfo.GetLoopbackAddresses(loopback);
        // Adapter addresses come in host order: they are converted bytewise for the locator and
        // with htonl for the MTU query.
        const LocalAddresses chosen = ChooseLocalAddresses(adapters, loopback);
        // Empty only when there is neither an adapter address nor a loopback address.
        if (chosen.hostOrder.empty()) {
            LogF(m_LogId, DDSLogType::Info, GUID_UNKNOWN, "[Participant::initLoaclNet] 0 == NetCardAddressMap.size()");
            return NO_ADAPTER;
        }
        for (const uint32_t address : chosen.hostOrder) {
            uint8_t bytes[4];
            HostToNetworkBytes(address, bytes);
            AddLocalAddress(bytes);
            noteMtuOf(htonl(address));
        }
        if (chosen.loopbackOnly) {
            m_LoopbackOnly = NetCardInfo::AddressText(htonl(chosen.hostOrder.front()));
            LogF(m_LogId, DDSLogType::Info, GUID_UNKNOWN,
                 "[Participant::initLoaclNet] no network adapter is up, using loopback %s, reachable only from "
                 "this host",
                 m_LoopbackOnly.c_str());
        }
    }
    // smallestMtu is still 0 here when no MTU could be queried, and 0 is then passed as it is.
    m_pProcessor->SetFragmentSize(FragmentSizeForMtu(smallestMtu));
    m_pProcessor->SetPackedMessageLimit(PackedMessageLimitForMtu(smallestMtu));

    // Read after the addresses were added; those touch only prefix bytes 0 to 3, not 8 to 11.
    const uint32_t participantId = ParticipantIdOf(m_Guid.prefix);
    uint8_t group[4];
    HostToNetworkBytes(METATRAFFIC_MULTICAST_GROUP, group);
    // Domain 1, for example, listens for the metatraffic group on port 7650.
    Locator_t multicast = MakeLocator(MetatrafficMulticastPort(m_DomainId), group);
    m_MulticastLocatorList.push_back(multicast);
    int result = m_pTransmitter->ReceiveAddrAdd(&multicast);
    if (result != 0) {
        // Shared by every participant of the domain: taken without address
        // reuse or refused, it cannot be had by drawing another id.
        LogF(m_LogId, DDSLogType::Info, GUID_UNKNOWN,
             "[Participant::initLoaclNet] multicast port %u of domain %d cannot be bound", PortOf(multicast),
             static_cast<int>(m_DomainId));
        return MessageTransmitter::RECEIVE_SETUP_FAILED;
    }

    // The unicast sockets are no group's: their locator names no address.
    // Every port is tried; the first failure is the result.
    const uint8_t any[4] = {0, 0, 0, 0};
    for (const uint32_t port :
         {MetatrafficUnicastPort(m_DomainId, participantId), DefaultUnicastPort(m_DomainId, participantId)}) {
        int failure = 0;
        Locator_t unicast = MakeLocator(port, any);
        // Such a port is not bound at all; the loop moves on to the next port.
        if (IsUnboundPort(port)) {
            LogF(m_LogId, DDSLogType::Info, GUID_UNKNOWN,
                 "[Participant::initLoaclNet] unicast port %u is 0 mod 65536 and not bound", port);
            failure = MessageTransmitter::RECEIVE_SETUP_FAILED;
        } else if (const int added = m_pTransmitter->ReceiveAddrAdd(&unicast)) {
            LogF(m_LogId, DDSLogType::Info, GUID_UNKNOWN,
                 "[Participant::initLoaclNet] unicast port %u of participant id %u cannot be bound", PortOf(unicast),
                 participantId);
            // A port already in use keeps its own code, so a caller can tell it from other
            // failures; anything else becomes RECEIVE_SETUP_FAILED.
            failure = added == MessageTransmitter::RECEIVE_PORT_IN_USE ? added : MessageTransmitter::RECEIVE_SETUP_FAILED;
        }
        if (failure != 0 && result == 0) {
            result = failure;
        }
    }
    return result;
}

int Participant::startThreads()
{
    // Threads are named by domain id and role: domain 3 gives 3_SEND, 3_RECV and 3_DIST.
    const std::string prefix = IntToString(m_DomainId);
    struct Start {
        std::unique_ptr<Thread>& thread;
        const char* suffix;
        Thread::Procedure procedure;
        void* argument;
    };
    const Start starts[] = {
        {m_pSendThread, "_SEND", &ImmeditRequestScheduler::SendThread, m_pImmeditScheduler.get()},
        {m_pReceiveThread, "_RECV", &MessageTransmitter::TransmitRun, m_pTransmitter.get()},
        {m_pProcessThread, "_DIST", &MessageProcessor::ProcessThread, m_pProcessor.get()},
    };
    for (const Start& start : starts) {
        // A thread already present is kept, so a later call starts only what is missing.
        if (start.thread) {
            continue;
        }
        start.thread = std::make_unique<Thread>(prefix + start.suffix);
        if (!start.thread->Start(start.procedure, start.argument, 0, "")) {
            LogF(m_LogId, DDSLogType::Info, GUID_UNKNOWN, "[Participant::startThreads] %s%s not started",
                 prefix.c_str(), start.suffix);
            // Nothing to stop later.
            start.thread.reset();
        }
    }
    // 0 even when a thread did not start; that failure is only logged.
    return 0;
}

int Participant::stopReceiveThread()
{
    StopWorker(m_pReceiveThread, m_pTransmitter.get(), m_LogId, "stopReceiveThread");
    return 0;
}

int Participant::stopProcessThread()
{
    StopWorker(m_pProcessThread, m_pProcessor.get(), m_LogId, "stopProcessThread");
    return 0;
}

int Participant::stopSendThread()
{
    StopWorker(m_pSendThread, m_pImmeditScheduler.get(), m_LogId, "stopSendThread");
    return 0;
}

// Receive stops first, then dispatch, then send; each wait for a stopped report is bounded by
// THREAD_STOP_LIMIT_MS before the join.
void Participant::StopWorkers()
{
    stopReceiveThread();
    stopProcessThread();
    stopSendThread();
}

// Steps the counter before use, then splits counter plus kind into bytes: a domain-0 writer
// counter at 0x00040000 becomes 0x00040100, giving key 00 04 01 and kind 03. Callers hold
// m_EndpointMapMutex while drawing.
EntityId_t Participant::NextEntityId(uint32_t& counter, uint8_t kind)
{
    counter += kKeyStep;
    const uint32_t value = counter + kind;
    EntityId_t id;
    id.entityKey[0] = static_cast<octet>(value >> 24);
    id.entityKey[1] = static_cast<octet>(value >> 16);
    id.entityKey[2] = static_cast<octet>(value >> 8);
    id.entityKind = static_cast<octet>(value);
    return id;
}

// The Reader and StatefulWriter casts are done once and kept in the slot, so TakeAs reads them
// without casting; each is null when the endpoint is not of that kind.
void Participant::Register(Endpoint* endpoint)
{
    std::lock_guard<std::mutex> lock(m_EndpointMapMutex);
    EndpointSlot slot;
    slot.endpoint = endpoint;
    slot.reader = dynamic_cast<Reader*>(endpoint);
    slot.statefulWriter = dynamic_cast<StatefulWriter*>(endpoint);
    m_EndpointMap.emplace(endpoint->getEntityId(), slot);
}

StatefulReader* Participant::createReader(const DataReaderQos& qos, EntityId_t id, DataReaderHook* dataReader,
                                          HistoryCache* cache)
{
    // An unknown id draws the next reader key, under the map mutex since other creations may draw
    // at the same time.
    if (id == ENTITYID_UNKNOWN) {
        std::lock_guard<std::mutex> lock(m_EndpointMapMutex);
        id = NextEntityId(m_ReaderKeyCounter, kUserReaderKind);
    }
    auto* reader = new StatefulReader(GUID_t(getGuid().prefix, id), qos, m_Schedulers);
    reader->setUnicastLocatorList(m_UnicastLocatorList);
    if (dataReader != nullptr) {
        reader->setDataReaderImpl(dataReader);
    }
    if (cache != nullptr) {
        reader->setHistoryCache(cache);
    }
    // Registered before onCreated, so the reader can already be found by id while onCreated runs.
    Register(reader);
    reader->onCreated();
    return reader;
}

Writer* Participant::createWriter(const DataWriterQos& qos, EntityId_t id, DataWriterHook* dataWriter,
                                  HistoryCache* cache)
{
    if (id == ENTITYID_UNKNOWN) {
        std::lock_guard<std::mutex> lock(m_EndpointMapMutex);
        id = NextEntityId(m_WriterKeyCounter, kUserWriterKind);
    }
    const GUID_t guid(getGuid().prefix, id);
    Writer* writer = nullptr;
    // Reliable gives a StatefulWriter and best effort a StatelessWriter; any other kind returns
    // null with nothing allocated or registered.
    if (qos.reliability.kind == RELIABLE_RELIABILITY_QOS) {
        writer = new StatefulWriter(guid, qos, m_Schedulers);
    } else if (qos.reliability.kind == BEST_EFFORT_RELIABILITY_QOS) {
        writer = new StatelessWriter(guid, qos, m_Schedulers);
    } else {
        return nullptr;
    }
    writer->setUnicastLocatorList(m_UnicastLocatorList);
    if (dataWriter != nullptr) {
        writer->setDataWriterImpl(dataWriter);
    }
    if (cache != nullptr) {
        writer->setHistoryCache(cache);
    }
    Register(writer);
    return writer;
}

// Removes the endpoint's entry and deletes the endpoint, waiting while another thread holds it.
// Returns 1 only when this thread holds it without a claim, leaving it registered and undeleted; a
// null endpoint gives 0.
int Participant::DeleteEndpoint(Endpoint* endpoint, const char* operation)
{
    if (endpoint == nullptr) {
        return 0;
    }
    const EntityId_t id = endpoint->getEntityId();
    const std::thread::id self = std::this_thread::get_id();
    {
        std::unique_lock<std::mutex> lock(m_EndpointMapMutex);
        for (;;) {
            const auto found = m_EndpointMap.find(id);
            // An entry of another endpoint under the same id is not ours to
            // erase.
            if (found == m_EndpointMap.end() || found->second.endpoint != endpoint) {
                // Leaving here still deletes the endpoint below, whether or not an entry was
                // found.
                break;
            }
            if (!found->second.taken) {
                m_EndpointMap.erase(found);
                break;
            }
            if (found->second.holder == self) {
                // A claim from claimForDeletion lets the holding thread delete what it holds.
                if (found->second.claimed) {
                    m_EndpointMap.erase(found);
                    break;
                }
                lock.unlock();
                LogF(m_LogId, DDSLogType::Info, endpoint->getGuid(),
                     "[Participant::%s] the deleting thread holds the endpoint", operation);
                return 1;
            }
            // Woken by returns, releases and other deletions; the id is looked up again on each
            // pass.
            m_EndpointReleased.wait(lock);
        }
    }
    // Whoever waits for this id learns that it is gone.
    m_EndpointReleased.notify_all();
    // Outside the mutex: see the destructor.
    delete endpoint;
    return 0;
}

int Participant::deleteReader(Endpoint* endpoint)
{
    return DeleteEndpoint(endpoint, "deleteReader");
}

int Participant::deleteWriter(Endpoint* endpoint)
{
    return DeleteEndpoint(endpoint, "deleteWriter");
}

// Waits until the id is gone, or is free or held by this thread with no callback running on
// another thread; false when until passes first. A free entry is then marked taken and claimed,
// which keeps new callbacks out. An entry this thread already holds is left unclaimed, and a
// missing one still gives true.
bool Participant::claimForDeletion(const EntityId_t& id, std::chrono::steady_clock::time_point until)
{
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> lock(m_EndpointMapMutex);
    auto found = m_EndpointMap.end();
    const bool settled = m_EndpointReleased.wait_until(lock, until, [&] {
        found = m_EndpointMap.find(id);
        if (found == m_EndpointMap.end()) {
            return true;
        }
        const EndpointSlot& slot = found->second;
        const bool calledElsewhere = std::any_of(slot.callbacks.begin(), slot.callbacks.end(),
                                                 [&](const std::thread::id& thread) { return thread != self; });
        return (!slot.taken || slot.holder == self) && !calledElsewhere;
    });
    if (!settled) {
        return false;
    }
    if (found != m_EndpointMap.end() && !found->second.taken) {
        found->second.taken = true;
        found->second.claimed = true;
        found->second.holder = self;
    }
    return true;
}

// Undoes a claim only for the thread that made it; any other call changes nothing.
void Participant::releaseClaim(const EntityId_t& id)
{
    {
        std::lock_guard<std::mutex> lock(m_EndpointMapMutex);
        const auto found = m_EndpointMap.find(id);
        if (found == m_EndpointMap.end() || !found->second.claimed ||
            found->second.holder != std::this_thread::get_id()) {
            return;
        }
        found->second.taken = false;
        found->second.claimed = false;
        found->second.holder = std::thread::id();
    }
    m_EndpointReleased.notify_all();
}

// Refused once a deletion claim is set; otherwise this thread is recorded once per call, so nested
// callbacks each need their own endEndpointCallback.
bool Participant::beginEndpointCallback(const EntityId_t& id)
{
    std::lock_guard<std::mutex> lock(m_EndpointMapMutex);
    const auto found = m_EndpointMap.find(id);
    if (found == m_EndpointMap.end() || found->second.claimed) {
        return false;
    }
    found->second.callbacks.push_back(std::this_thread::get_id());
    return true;
}

void Participant::endEndpointCallback(const EntityId_t& id)
{
    {
        std::lock_guard<std::mutex> lock(m_EndpointMapMutex);
        const auto found = m_EndpointMap.find(id);
        if (found == m_EndpointMap.end()) {
            return;
        }
        std::vector<std::thread::id>& callbacks = found->second.callbacks;
        // Removes a single occurrence of this thread, matching one begin call.
        const auto own = std::find(callbacks.begin(), callbacks.end(), std::this_thread::get_id());
        if (own != callbacks.end()) {
            callbacks.erase(own);
        }
    }
    // A claim may be waiting for this callback to end.
    m_EndpointReleased.notify_all();
}

// Only a snapshot: the entry can be erased as soon as the lock is dropped.
bool Participant::isEndpointExist(const EntityId_t& id)
{
    std::lock_guard<std::mutex> lock(m_EndpointMapMutex);
    return m_EndpointMap.find(id) != m_EndpointMap.end();
}

Endpoint* Participant::takeEndpoint(const EntityId_t& id)
{
    const EndpointSlot* slot = TakeSlot(id, "[Participant::takeEndpoint] Donot Exist");
    return slot != nullptr ? slot->endpoint : nullptr;
}

// Blocks until the entry is free, then marks it taken by this thread. Null when the id is missing,
// when it goes while waiting, or when this thread already holds it, since waiting on itself would
// never end.
const Participant::EndpointSlot* Participant::TakeSlot(const EntityId_t& id, const char* missing)
{
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> lock(m_EndpointMapMutex);
    auto found = m_EndpointMap.find(id);
    if (found == m_EndpointMap.end()) {
        lock.unlock();
        LogF(m_LogId, DDSLogType::Info, GUID_UNKNOWN, "%s", missing);
        return nullptr;
    }
    while (found->second.taken) {
        if (found->second.holder == self) {
            const GUID_t guid = found->second.endpoint->getGuid();
            lock.unlock();
            LogF(m_LogId, DDSLogType::Info, guid, "[Participant::takeEndpoint] taken by this thread already");
            return nullptr;
        }
        m_EndpointReleased.wait(lock);
        // The entry may have gone, and the map may have changed, meanwhile.
        found = m_EndpointMap.find(id);
        if (found == m_EndpointMap.end()) {
            return nullptr;
        }
    }
    found->second.taken = true;
    found->second.holder = self;
    return &found->second;
}

// Never blocks: null both for a missing id and for one held by any thread, this one included.
Endpoint* Participant::tryTakeEndpoint(const EntityId_t& id)
{
    std::lock_guard<std::mutex> lock(m_EndpointMapMutex);
    const auto found = m_EndpointMap.find(id);
    if (found == m_EndpointMap.end() || found->second.taken) {
        return nullptr;
    }
    found->second.taken = true;
    found->second.holder = std::this_thread::get_id();
    return found->second.endpoint;
}

// Clears taken, claimed and holder for the endpoint's id whoever holds it, and stores the given
// pointer in the slot. Returns 1 for null or for an id no longer in the map.
int Participant::returnEndpoint(Endpoint* endpoint)
{
    if (endpoint == nullptr) {
        return 1;
    }
    {
        std::lock_guard<std::mutex> lock(m_EndpointMapMutex);
        const auto found = m_EndpointMap.find(endpoint->getEntityId());
        if (found != m_EndpointMap.end()) {
            found->second.endpoint = endpoint;
            found->second.taken = false;
            found->second.claimed = false;
            found->second.holder = std::thread::id();
            m_EndpointReleased.notify_all();
            return 0;
        }
    }
    LogF(m_LogId, DDSLogType::Info, endpoint->getGuid(), "[Participant::returnEndpoint] m_EndpointMap.count error");
    return 1;
}

// Waits at most the given time for the id to be free or gone; the caller is not told which ended
// the wait.
void Participant::waitEndpointReturned(const EntityId_t& id, int milliseconds)
{
    std::unique_lock<std::mutex> lock(m_EndpointMapMutex);
    m_EndpointReleased.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] {
        const auto found = m_EndpointMap.find(id);
        return found == m_EndpointMap.end() || !found->second.taken;
    });
}

// Takes the slot, then reads the requested cast pointer; an endpoint of another kind is returned
// at once, so it does not stay taken, and null comes back.
template <class T>
T* Participant::TakeAs(const EntityId_t& id, T* EndpointSlot::*kind, const char* missing)
{
    const EndpointSlot* slot = TakeSlot(id, missing);
    if (slot == nullptr) {
        return nullptr;
    }
    T* wanted = slot->*kind;
    if (wanted == nullptr) {
        returnEndpoint(slot->endpoint);
    }
    return wanted;
}

Reader* Participant::lookupMatchedReader(const GUID_t& remoteWriter)
{
    // The owner maps the remote writer to a local reader id; ENTITYID_UNKNOWN means no match.
    const EntityId_t readerId = m_pOwner->LookupMatchedReaderEntity(remoteWriter);
    if (readerId == ENTITYID_UNKNOWN) {
        LogF(m_LogId, DDSLogType::Info, GUID_UNKNOWN, "[Participant::lookupMatchedReader] pReader = ENTITYID_UNKNOW");
        return nullptr;
    }
    // One look into the endpoint map: an id that is gone is told apart by
    // the text logged.
    return TakeAs(readerId, &EndpointSlot::reader, "[Participant::lookupMatchedReader] Donot Exist");
}

GuidPrefix_t Participant::GetLocalGuidPrefix()
{
    return m_Guid.prefix;
}

int32_t Participant::GetLocalLogId()
{
    return m_LogId;
}

ReaderMessageSink* Participant::TakeBuiltinReader(const EntityId_t& readerId)
{
    return TakeAs(readerId, &EndpointSlot::reader);
}

ReaderMessageSink* Participant::TakeMatchedReader(const GUID_t& remoteWriter)
{
    // The reader comes back taken; the caller gives it back through ReturnReader.
    return lookupMatchedReader(remoteWriter);
}

WriterMessageSink* Participant::TakeStatefulWriter(const EntityId_t& writerId)
{
    // Of the writers only the stateful one takes ACKNACK and NACK_FRAG.
    return TakeAs(writerId, &EndpointSlot::statefulWriter);
}

// What comes back is what TakeBuiltinReader, TakeMatchedReader and
// TakeStatefulWriter handed out: a Reader, a StatefulWriter. The static
// casts spare the dispatch thread a cross-cast per submessage.
void Participant::ReturnReader(ReaderMessageSink* reader)
{
    if (reader != nullptr) {
        returnEndpoint(static_cast<Reader*>(reader));
    }
}

void Participant::ReturnWriter(WriterMessageSink* writer)
{
    if (writer != nullptr) {
        returnEndpoint(static_cast<StatefulWriter*>(writer));
    }
}

} // namespace corvane
