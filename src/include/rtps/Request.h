#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <set>
#include <string>

#include "core/RTPSTypes.h"
#include "messaging/DatagramPieces.h"

namespace corvane {

class DatagramBatch;
class EndpointRegistry;
class MessageProcessor;
class MessageTransmitter;

// Remote readers or writers a request addresses, by GUID. A request never
// keeps a proxy pointer: discovery may delete the proxy before the request
// runs, so Execute looks each GUID up with its endpoint checked out and skips
// those that are gone.
using RemoteGuidSet = std::set<GUID_t>;

// The keys of a proxy map (any map keyed by GUID_t).
template <class Map>
RemoteGuidSet GuidsOf(const Map& proxies)
{
    RemoteGuidSet guids;
    for (const auto& entry : proxies) {
        guids.insert(guids.end(), entry.first);
    }
    return guids;
}

// A message the engine sends: built and sent when Execute runs, either at
// once on the creating thread or later by a scheduler.
//
// A send owns what it reads. A request reads its endpoint only while it has
// it checked out (or from the endpoint's own write, which the endpoint's
// deletion waits for). Whatever it still sends after it returned the
// endpoint (the destinations, the sources, the bytes) it has copied, or
// shares by reference count, before returning it: a deletion may free the
// endpoint the moment it is returned. A request meant to outlive its
// endpoint owns everything it sends from the start (what a deleted
// best-effort writer had accepted, BestEffortSendQueue::HandOver).
//
// One thread uses a request at a time, except for the due times: the owner of
// a periodic request moves them while the timer thread reads them.
class Request {
public:
    Request(const EntityId_t& entityId, MessageProcessor* processor, MessageTransmitter* transmitter,
            EndpointRegistry* registry, const Time_t& startTime, const Time_t& endTime, std::string kindName);
    virtual ~Request();

    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

    // 0 done, 1 failed; informational only, nobody retries.
    virtual int32_t Execute() = 0;

    // Called by the creator before it hands the request over. Returns 0.
    int32_t setTopicInfo(int32_t logId, const std::string& topicName);

    const EntityId_t& getEntityId() const { return m_EntityId; }
    const std::string& getKindName() const { return m_KindName; }
    int32_t getLogId() const { return m_LogId; }
    const std::string& getTopicName() const { return m_TopicName; }

    Time_t getStartTime() const { return m_StartTime.load(std::memory_order_relaxed); }
    void setStartTime(const Time_t& time) { m_StartTime.store(time, std::memory_order_relaxed); }
    // When the request is due (see the schedulers for the exact test).
    Time_t getEndTime() const { return m_EndTime.load(std::memory_order_relaxed); }
    void setEndTime(const Time_t& time) { m_EndTime.store(time, std::memory_order_relaxed); }

    MessageProcessor* getProcessor() const { return m_pProcessor; }
    MessageTransmitter* getTransmitter() const { return m_pTransmitter; }
    EndpointRegistry* getEndpointRegistry() const { return m_pRegistry; }

    // Whether a run without waiting (TryWithoutWaiting) left datagrams
    // unsent because a socket had no room for them.
    bool wasHeldBack() const { return m_bHeldBack; }

protected:
    // A run on a thread that must not wait (MessageProcessor::Lock): send
    // runs only if the send lock is free, holding it, and its Transmit calls
    // send without waiting for room in a socket. False when the lock was
    // taken or a datagram was held back; the caller then queues what is left
    // for the send thread.
    bool TryWithoutWaiting(const std::function<void()>& send);
    bool sendsWithoutWaiting() const { return m_bWithoutWait; }
    // The transmitter's send, or, in TryWithoutWaiting, its send without
    // waiting: once one datagram found no room, it and every later one are
    // held back (wasHeldBack), so that what the send thread sends for the
    // rest keeps the order. False when held back.
    bool Transmit(const std::list<Locator_t>& sources, const std::list<Locator_t>& destinations, char* data,
                  uint32_t length);
    bool Transmit(const std::list<Locator_t>& sources, const std::list<Locator_t>& destinations,
                  const DatagramPieces& pieces);
    // The same for the datagrams of batch, in order; sent: how many of them,
    // from the first, went to every destination (all unless held back).
    bool Transmit(const std::list<Locator_t>& sources, const std::list<Locator_t>& destinations,
                  const DatagramBatch& batch, uint32_t& sent);

    std::atomic<Time_t> m_StartTime;
    std::atomic<Time_t> m_EndTime;
    const std::string m_KindName;
    int32_t m_LogId = 0;
    std::string m_TopicName;
    const EntityId_t m_EntityId;
    MessageProcessor* const m_pProcessor;
    MessageTransmitter* const m_pTransmitter;
    EndpointRegistry* const m_pRegistry;

private:
    bool m_bWithoutWait = false;
    bool m_bHeldBack = false;
};

} // namespace corvane
