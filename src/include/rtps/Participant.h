#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <string>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/Qos.h"
#include "core/RTPSTypes.h"
#include "messaging/MessageDispatch.h"
#include "rtps/EndpointRegistry.h"
#include "rtps/ParticipantOwner.h"
#include "rtps/RTPSEntity.h"
#include "rtps/RequestScheduler.h"

namespace corvane {

class DataReaderHook;
class DataWriterHook;
class Endpoint;
class HistoryCache;
class ImmeditRequestScheduler;
class MessageProcessor;
class MessageTransmitterUDP;
class PeriodRequestScheduler;
class Reader;
class ReceiveBuffer;
class StatefulReader;
class StatefulWriter;
class Thread;
class Writer;

// The protocol-engine side of one domain participant: the receive ring, the
// UDP transport, the codec, the two request schedulers, the send, receive and
// dispatch threads, and every RTPS reader and writer of the participant.
//
// Check-out. m_EndpointMap is the only place where an idle endpoint lives. A
// thread that uses an endpoint takes it out (takeEndpoint, tryTakeEndpoint,
// lookupMatchedReader) and puts it back (returnEndpoint); while it is out no
// other thread gets it. The endpoint-map mutex is held only inside these
// operations, never while an endpoint is used or deleted. A checked-out
// endpoint acts as a lock of its own, taken after the send lock (see
// MessageProcessor::Lock): a thread that holds the send lock never waits here,
// it uses tryTakeEndpoint and retries without the send lock.
class Participant : public RTPSEntity, public EndpointRegistry, public EndpointDirectory {
public:
    static constexpr int32_t RECEIVE_BUFFER_CAPACITY = 0x640000;
    static constexpr int32_t BUILTIN_ENDPOINT_SET = 0x3F;

    // Port mapping (RTPS 2.2 defaults: PB 7400, DG 250, PG 2, d0 0, d1 10,
    // d3 11), in 32 bits; the transport binds the low 16 bits.
    static uint32_t MetatrafficMulticastPort(int32_t domainId);
    static uint32_t MetatrafficUnicastPort(int32_t domainId, uint32_t participantId);
    static uint32_t DefaultUnicastPort(int32_t domainId, uint32_t participantId);
    // Whether a participant of that domain may take that id: its unicast
    // ports (low 16 bits) are neither privileged (0 included) nor any
    // domain's SPDP multicast port, which other participants of this host
    // share with address reuse.
    static bool IsUsableParticipantId(int32_t domainId, uint32_t participantId);
    // The participant id of the port mapping: GUID prefix bytes 8-11, least
    // significant byte first.
    static uint32_t ParticipantIdOf(const GuidPrefix_t& prefix);
    // The multicast group every receive socket joins.
    static constexpr uint32_t METATRAFFIC_MULTICAST_GROUP = 0xEFFF0001;  // 239.255.0.1, host order

    // How long a stop waits for its worker to report that it left its loop;
    // each worker looks at its flag at least once a second.
    static constexpr int THREAD_STOP_LIMIT_MS = 5000;
    // Destruction waits for the endpoints other threads still hold, without a
    // limit; it writes a record this often while it waits.
    static constexpr int ENDPOINT_RETURN_LIMIT_MS = 5000;

    // What initParticipant reports besides 0 and the transmitter's codes.
    static constexpr int NO_ADAPTER = 1;
    static constexpr int LOCAL_ADDRESS_NOT_DOTTED = 61;
    static constexpr int LOCAL_ADDRESS_NOT_OF_THIS_HOST = 62;

    // Creates the ring, transport, processor and schedulers; no socket yet.
    // initParticipant then binds the receive ports: 0; NO_ADAPTER without
    // any network adapter, not even loopback (the participant still works,
    // unheard); LOCAL_ADDRESS_NOT_DOTTED or LOCAL_ADDRESS_NOT_OF_THIS_HOST
    // when the owner's local_address cannot be used (no socket is opened);
    // MessageTransmitter::RECEIVE_PORT_IN_USE when a unicast port is taken
    // (another participant drew the same id); RECEIVE_SETUP_FAILED when a
    // port cannot be bound otherwise.
    Participant(const GUID_t& guid, ParticipantOwner* owner);
    // The owner stops the threads first; any still running are stopped here.
    ~Participant() override;

    // The local network set-up: 0, or the code of initLoaclNet.
    int initParticipant();
    // Local addresses, send sockets, receive sockets. 0; NO_ADAPTER or a
    // LOCAL_ADDRESS_ code (no socket is opened at all); RECEIVE_SETUP_FAILED
    // when a unicast receive port comes out as 0 mod 65536 (that port is not
    // bound: the system would pick a port nobody announces).
    int initLoaclNet();
    // Prints, once the participant is set up, that no network adapter was
    // up and it took loopback: an owner that tries several ids sets up
    // several participants, and says it once.
    void tellIfLoopbackOnly() const;

    // Starts the send, receive and dispatch threads, named by the decimal
    // domain id followed by "_SEND", "_RECV" and "_DIST". Returns 0.
    int startThreads();
    // Each clears its worker's run flag, polls its stopped flag every 10 ms
    // (at most THREAD_STOP_LIMIT_MS) and joins the thread. A thread that
    // never started is not waited for. Return 0.
    int stopReceiveThread();
    int stopProcessThread();
    int stopSendThread();

    // Creates a StatefulReader (whatever its reliability) and registers it.
    // The DCPS reader and its history cache, when given, are linked before
    // the reader is registered, so the dispatch thread never meets it
    // unlinked. id ENTITYID_UNKNOWN takes the next user reader id; an
    // explicit id already registered keeps its entry.
    StatefulReader* createReader(const DataReaderQos& qos, EntityId_t id, DataReaderHook* dataReader = nullptr,
                                 HistoryCache* cache = nullptr);
    // A StatefulWriter for reliability kind 2, a StatelessWriter for 1, else
    // null (the writer key counter still moves). Links as for createReader.
    Writer* createWriter(const DataWriterQos& qos, EntityId_t id, DataWriterHook* dataWriter = nullptr,
                         HistoryCache* cache = nullptr);
    // Waits until no other thread holds the endpoint, unregisters and deletes
    // it: 0. A thread that holds the endpoint itself gets 1 and the endpoint
    // stays (it cannot wait for itself).
    int deleteReader(Endpoint* endpoint);
    int deleteWriter(Endpoint* endpoint);
    // For a deletion that must not wait without limit: takes the endpoint,
    // waiting at most until `until` for another thread to return it, and
    // marks it claimed, so that this thread's deleteReader or deleteWriter
    // deletes it at once. False when another thread still holds it then;
    // true when claimed, and when there is nothing to wait for (the id is
    // not registered, or this thread holds it already).
    bool claimForDeletion(const EntityId_t& id, std::chrono::steady_clock::time_point until);
    // Gives back an endpoint this thread claimed and will not delete.
    void releaseClaim(const EntityId_t& id);
    // An application callback about the endpoint runs on this thread, which
    // does not otherwise use the endpoint (a deadline timer's): a claim waits
    // for it as for a thread that holds the endpoint, and nothing else does.
    // False, with nothing to end, when the endpoint is claimed (it is about
    // to be deleted) or not registered.
    bool beginEndpointCallback(const EntityId_t& id);
    void endEndpointCallback(const EntityId_t& id);

    // EndpointRegistry.
    bool isEndpointExist(const EntityId_t& id) override;
    // Waits (on a condition) while another thread holds the endpoint. Null
    // when the id is not or no longer registered, and when the calling thread
    // holds it already.
    Endpoint* takeEndpoint(const EntityId_t& id) override;
    Endpoint* tryTakeEndpoint(const EntityId_t& id) override;
    int returnEndpoint(Endpoint* endpoint) override;
    // Woken by the return, so a request that found its endpoint out goes on
    // as soon as the dispatch thread is done with it.
    void waitEndpointReturned(const EntityId_t& id, int milliseconds) override;

    // Takes the local reader discovery matched to that remote writer; null
    // when there is none. Give it back with returnEndpoint.
    Reader* lookupMatchedReader(const GUID_t& remoteWriter);

    // EndpointDirectory, for the codec.
    GuidPrefix_t GetLocalGuidPrefix() override;
    int32_t GetLocalLogId() override;
    ReaderMessageSink* TakeBuiltinReader(const EntityId_t& readerId) override;
    ReaderMessageSink* TakeMatchedReader(const GUID_t& remoteWriter) override;
    WriterMessageSink* TakeStatefulWriter(const EntityId_t& writerId) override;
    void ReturnReader(ReaderMessageSink* reader) override;
    void ReturnWriter(WriterMessageSink* writer) override;

    int getBuiltinEndpointSet() const { return m_BuiltinEndpointSet; }
    ProtocolVersion_t getProtocolVersion() const { return m_ProtocolVersion; }
    VendorId_t getVendorId() const { return m_VendorId; }
    // Written only by initLoaclNet, before the threads start.
    std::list<Locator_t> getUnicastLocatorList() const { return m_UnicastLocatorList; }
    std::list<Locator_t> getMulticastLocatorList() const { return m_MulticastLocatorList; }
    ParticipantOwner* getDomainParticipantImpl() const { return m_pOwner; }

    MessageProcessor* getMessageProcessor() const { return m_pProcessor.get(); }
    MessageTransmitterUDP* getMessageTransmitter() const { return m_pTransmitter.get(); }
    ReceiveBuffer* getReceiveBuffer() const { return m_pReceiveBuffer.get(); }
    const RequestSchedulers& getSchedulers() const { return m_Schedulers; }

private:
    struct EndpointSlot {
        Endpoint* endpoint = nullptr;
        // The endpoint as the classes the dispatch thread takes it as, null
        // when it is not one: cast once at registration, not per datagram.
        // Never written after registration.
        Reader* reader = nullptr;
        StatefulWriter* statefulWriter = nullptr;
        bool taken = false;
        // Taken by claimForDeletion: the holder is about to delete it.
        bool claimed = false;
        std::thread::id holder;
        // The threads running a callback about it (beginEndpointCallback).
        std::vector<std::thread::id> callbacks;
    };
    using EndpointMap = std::map<EntityId_t, EndpointSlot>;

    // Takes the endpoint when it is a T (the slot's kind member says); one
    // of another class is put back at once, so that later takers of that id
    // are not blocked.
    template <class T>
    T* TakeAs(const EntityId_t& id, T* EndpointSlot::*kind,
              const char* missing = "[Participant::takeEndpoint] Donot Exist");
    // takeEndpoint, logging missing when the id is not registered. The slot
    // stays in the map, unchanged but for the taken mark, while it is taken.
    const EndpointSlot* TakeSlot(const EntityId_t& id, const char* missing);
    // Called with m_EndpointMapMutex held.
    EntityId_t NextEntityId(uint32_t& counter, uint8_t kind);
    void Register(Endpoint* endpoint);
    int DeleteEndpoint(Endpoint* endpoint, const char* operation);
    void AddLocalAddress(const uint8_t networkOrder[4]);
    void StopWorkers();

    const ProtocolVersion_t m_ProtocolVersion;
    const VendorId_t m_VendorId;
    const int32_t m_BuiltinEndpointSet;
    std::list<Locator_t> m_UnicastLocatorList;
    // The loopback address taken when no network adapter was up; empty
    // otherwise.
    std::string m_LoopbackOnly;
    std::list<Locator_t> m_MulticastLocatorList;
    ParticipantOwner* const m_pOwner;
    const int32_t m_DomainId;
    const int32_t m_LogId;
    uint32_t m_WriterKeyCounter;
    uint32_t m_ReaderKeyCounter;

    // Guards m_EndpointMap and the two key counters; a leaf lock.
    std::mutex m_EndpointMapMutex;
    // Signalled whenever an endpoint is returned or unregistered.
    std::condition_variable m_EndpointReleased;
    EndpointMap m_EndpointMap;

    std::unique_ptr<ReceiveBuffer> m_pReceiveBuffer;
    std::unique_ptr<MessageTransmitterUDP> m_pTransmitter;
    std::unique_ptr<MessageProcessor> m_pProcessor;
    std::unique_ptr<ImmeditRequestScheduler> m_pImmeditScheduler;
    std::unique_ptr<PeriodRequestScheduler> m_pPeriodScheduler;
    RequestSchedulers m_Schedulers;

    std::unique_ptr<Thread> m_pSendThread;
    std::unique_ptr<Thread> m_pReceiveThread;
    std::unique_ptr<Thread> m_pProcessThread;
};

} // namespace corvane
