#pragma once

#include <atomic>
#include <cstdint>
#include <list>

#include "core/RTPSTypes.h"
#include "messaging/DatagramPieces.h"

namespace corvane {

class DatagramBatch;
class ReceiveBuffer;

// The transport of one participant: sends finished messages and runs the
// receive thread that fills the participant's ReceiveBuffer.
class MessageTransmitter {
public:
    // Result codes of the transport.
    static constexpr int32_t TRANSMIT_OK = 0;
    static constexpr int32_t TRANSMIT_ERROR = 1;
    static constexpr int32_t SEND_FAILED = 51;
    static constexpr int32_t RECEIVE_SETUP_FAILED = 52;
    // A receive port another socket holds already (EADDRINUSE).
    static constexpr int32_t RECEIVE_PORT_IN_USE = 53;
    static constexpr int32_t RECEIVE_FAILED = 56;
    static constexpr int32_t READINESS_WAIT_FAILED = 57;
    static constexpr int32_t RECEIVE_TIMEOUT = 58;
    static constexpr int32_t NO_RECEIVE_SOCKET = 100;
    // A send that would have had to wait for room in the socket.
    static constexpr int32_t SEND_WOULD_BLOCK = 59;

    explicit MessageTransmitter(ReceiveBuffer* receiveBuffer) : m_pReceiveBuffer(receiveBuffer) {}
    virtual ~MessageTransmitter() = default;

    MessageTransmitter(const MessageTransmitter&) = delete;
    MessageTransmitter& operator=(const MessageTransmitter&) = delete;

    // Opens the send socket of a local address.
    virtual int32_t SendAddrAdd(Locator_t* local) = 0;
    // Every source to every destination, in list order.
    virtual int32_t MessageSend(const std::list<Locator_t>& sources, const std::list<Locator_t>& destinations, char* data,
                                uint32_t length) = 0;
    virtual int32_t MessageSend(Locator_t* source, Locator_t* destination, char* data, uint32_t length) = 0;
    virtual int32_t MessageSend(Locator_t source, Locator_t destination, char* data, uint32_t length) = 0;
    // The same for a thread that must not wait (the dispatch thread, see
    // MessageProcessor::Lock): at the first destination whose socket has no
    // room for the datagram it stops and returns SEND_WOULD_BLOCK, and the
    // caller queues what is left for the send thread. This one sends as
    // MessageSend does: a transport whose sends can wait overrides it.
    virtual int32_t MessageSendWithoutWait(const std::list<Locator_t>& sources,
                                           const std::list<Locator_t>& destinations, char* data, uint32_t length);
    // A datagram in pieces, as MessageSend (or, withoutWait, as
    // MessageSendWithoutWait) sends it whole. This one joins the pieces and
    // sends the copy: a transport that can gather them overrides it.
    virtual int32_t MessageSendPieces(const std::list<Locator_t>& sources, const std::list<Locator_t>& destinations,
                                      const DatagramPieces& pieces, bool withoutWait);
    // The datagrams of batch, in order, from every source to every
    // destination, as MessageSendPieces sends each. *sentToAll: how many of
    // them, from the first, went to every destination; less than the size
    // only with SEND_WOULD_BLOCK (withoutWait), and the rest is the caller's
    // to send again, to every destination. This one sends them one by one:
    // a transport that can hand several to the system at once overrides it.
    virtual int32_t MessageSendBatch(const std::list<Locator_t>& sources, const std::list<Locator_t>& destinations,
                                     const DatagramBatch& batch, bool withoutWait, uint32_t* sentToAll);
    // One pass of the receive thread.
    virtual int32_t ReceiveMessage() = 0;
    virtual int32_t ReceiveAddrAdd(Locator_t* address) = 0;
    virtual int32_t ReceiveAddrRemove(Locator_t* address) = 0;
    // Ends the receive thread's wait for a datagram, so that it sees a
    // cleared running flag at once.
    virtual void Wake() {}

    // For the dispatch thread, once it found the ring empty: waits up to
    // waitMs for the next datagram and puts it into buffer (capacity octets),
    // its length into *length. False when nothing was taken: a time-out, a
    // wake, or a record that reached the ring meanwhile. This one waits on
    // the ring, as long as the ring's Read waits; a transport whose sockets
    // the dispatch thread can read itself spares the datagram the receive
    // thread and the ring.
    virtual bool ReceiveForDispatch(char* buffer, uint32_t capacity, uint32_t* length, int waitMs);

    // The receive thread; argument: the MessageTransmitter. Runs until the
    // running flag is cleared, then sets the stopped flag.
    static uint32_t TransmitRun(void* transmitter);

    bool IsRunning() const { return m_bRunning.load(); }
    void SetRunning(bool running) { m_bRunning.store(running); }
    bool IsStopped() const { return m_bStopped.load(); }
    void SetStopped(bool stopped = true) { m_bStopped.store(stopped); }

protected:
    std::atomic<bool> m_bRunning{true};
    std::atomic<bool> m_bStopped{false};
    ReceiveBuffer* m_pReceiveBuffer;
};

} // namespace corvane
