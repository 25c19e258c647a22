#pragma once

#include <sys/socket.h>
#include <sys/uio.h>

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <utility>
#include <vector>

#include "messaging/MessageTransmitter.h"
#include "platform/Mutex.h"
#include "platform/UdpBurst.h"

struct epoll_event;

namespace corvane {

// UDP over IPv4: one send socket per local address, one receive socket per
// receive port, all of them joined to the multicast groups of their locators.
//
// The socket maps are filled while the participant is set up, before its
// threads run, and only read afterwards: the receive thread and the dispatch
// thread read the receive sockets, the sending threads (one at a time, under
// the send lock) both maps.
//
// Two threads wait on the receive sockets, each on its own epoll set that
// holds every receive socket exclusively, the dispatch thread's set first:
// the system wakes one waiter per datagram, the first in that order that is
// waiting. So an idle dispatch thread is woken itself and decodes the
// datagram straight from the socket, without the receive thread's wake-up,
// the ring's two copies and a second wake-up; while it is busy, the receive
// thread is woken and drains the sockets into the ring, as it always did.
// Before either thread sleeps on its set it looks at it without sleeping for
// READY_SPIN_US: the datagrams of a burst or of a round trip come
// microseconds apart, and every sleeping waiter costs a wake-up (on loopback
// paid by the sender itself, inside its sendto). Both threads must look, as
// the system wakes whichever one sleeps.
// Every read of a receive socket happens under the socket lock, and the
// dispatch thread reads a socket only while the ring is empty: what the
// receive thread moved into the ring came first and is decoded first.
//
// While a stream keeps the dispatch thread busy and the dispatch thread
// keeps up with it, the receive thread stands by instead: asleep on the
// sockets, it would be woken by nearly every burst that comes while the
// dispatch thread decodes the one before (the sender paying for each
// wake-up, inside its sendto), only to hand the datagrams over through the
// ring. It stands by after a drain that finds the dispatch thread moving and
// keeping up: it took everything the ring held at the receive thread's last
// look, and neither that drain nor any read of the dispatch thread found a
// whole batch waiting in a socket. Standing by, it looks every
// STANDBY_CHECK_MS: it drains whatever the sockets hold into the ring, and
// watches the sockets again when the dispatch thread took nothing meanwhile
// (the traffic stopped, or a slow listener holds it), or no longer keeps up,
// or took fewer than STANDBY_MIN_DATAGRAMS while it now waits on the sockets
// (a sparse stream, whose datagrams it takes alone, and for which the looks
// would cost more wake-ups than they save). A dispatch thread that finds a
// whole batch in a socket wakes it for that look at once. So datagrams never
// pile up in a socket behind a dispatch thread that does not reach them: the
// ring holds them, as it is there to.
//
// While the receive thread stands by, nothing else waits on the sockets, and
// the dispatch thread waits in a read of the socket its last datagram came
// from (ReadsOneSocket): the system wakes it with the datagram, one system
// call where the readiness wait and the read were two. The read holds the
// socket lock and is bounded by STANDBY_CHECK_MS (the socket's receive
// timeout); after one that brought nothing, and once a STANDBY_CHECK_MS
// anyway, the dispatch thread watches every socket and the ring again. A
// receive thread that stops standing by waits such a read out before it
// watches the sockets: the system would wake it alone for the datagram,
// and it could not take the lock to read it.
class MessageTransmitterUDP : public MessageTransmitter {
public:
    // Octets of the datagram buffer, the target of every receive.
    static constexpr uint32_t DATAGRAM_BUFFER_LENGTH = 0x640000;
    // Receive buffer asked of the system for every receive socket.
    static constexpr int RECEIVE_SOCKET_BUFFER = 0x600000;
    static constexpr int SEND_TTL = 64;
    // The readiness wait of one receive pass.
    static constexpr int RECEIVE_WAIT_MS = 1000;
    // How long a receiving thread looks for readiness before it sleeps.
    static constexpr uint32_t READY_SPIN_US = 20;
    // Datagrams taken from one readable socket in one receive pass.
    static constexpr int DRAIN_LIMIT = 64;
    // Datagrams taken by one system call, each into its own slot of the
    // datagram buffer; a slot holds the largest UDP payload.
    static constexpr int RECEIVE_BATCH = 16;
    // How often a standing-by receive thread looks at the dispatch thread,
    // and the datagrams the dispatch thread must take between two looks for
    // it to go on standing by while the dispatch thread waits on the sockets.
    static constexpr int STANDBY_CHECK_MS = 1;
    static constexpr uint32_t STANDBY_MIN_DATAGRAMS = 8;
    static constexpr uint32_t BATCH_SLOT_LENGTH = 65536;
    static_assert(RECEIVE_BATCH * BATCH_SLOT_LENGTH <= DATAGRAM_BUFFER_LENGTH, "the batch must fit the buffer");

    explicit MessageTransmitterUDP(ReceiveBuffer* receiveBuffer);
    ~MessageTransmitterUDP() override;

    void SetLogId(int32_t logId);

    int32_t SendAddrAdd(Locator_t* local) override;
    int32_t MessageSend(const std::list<Locator_t>& sources, const std::list<Locator_t>& destinations, char* data,
                        uint32_t length) override;
    int32_t MessageSend(Locator_t* source, Locator_t* destination, char* data, uint32_t length) override;
    int32_t MessageSend(Locator_t source, Locator_t destination, char* data, uint32_t length) override;
    int32_t MessageSendWithoutWait(const std::list<Locator_t>& sources, const std::list<Locator_t>& destinations,
                                   char* data, uint32_t length) override;
    // Gathers the pieces with one sendmsg: the payload is copied once, into
    // the socket.
    int32_t MessageSendPieces(const std::list<Locator_t>& sources, const std::list<Locator_t>& destinations,
                              const DatagramPieces& pieces, bool withoutWait) override;
    // The whole batch to every destination in as few system calls as the
    // system allows (SendUdpBurst): the fragments of a sample cost a call or
    // two for all destinations instead of one each per destination.
    int32_t MessageSendBatch(const std::list<Locator_t>& sources, const std::list<Locator_t>& destinations,
                             const DatagramBatch& batch, bool withoutWait, uint32_t* sentToAll) override;
    int32_t ReceiveMessage() override;
    int32_t ReceiveAddrAdd(Locator_t* address) override;
    int32_t ReceiveAddrRemove(Locator_t* address) override;
    void Wake() override;
    bool ReceiveForDispatch(char* buffer, uint32_t capacity, uint32_t* length, int waitMs) override;

    int32_t addRecvSocket(Locator_t* locator);
    int32_t addMemberShip(Locator_t* locator);
    int32_t dropMemberShip(Locator_t* locator);

private:
    // Readiness reports taken by one wait.
    static constexpr int EVENT_LIMIT = 16;

    // Where a datagram from a source to a destination goes: into this
    // participant's own ring (its own address and one of its receive
    // ports), out through the source's send socket, or nowhere (not a UDPv4
    // address and port that the network takes).
    enum class Route { ownRing, network, invalid };

    // A send socket, and what the system takes of segmentation offload
    // through it.
    struct SendSocket {
        int fd = -1;
        UdpSegmentation segmentation;
    };

    // epoll_wait on epoll, looking without sleeping for READY_SPIN_US first.
    static int WaitReady(int epoll, epoll_event* events, int timeoutMs);
    Route RouteOf(const Locator_t& source, const Locator_t& destination) const;
    // Writes a datagram that leaves for this participant's own port into its
    // ring.
    void DeliverToOwnRing(const DatagramPieces& pieces);
    void LogInvalidDestination(const Locator_t& destination) const;
    void LogSendFailure(const Locator_t& source, const Locator_t& destination, int error) const;
    // One datagram from source to destination, sendto with these flags.
    int32_t SendOne(const Locator_t& source, const Locator_t& destination, char* data, uint32_t length, int flags);
    int32_t SendOne(const Locator_t& source, const Locator_t& destination, const DatagramPieces& pieces, int flags);
    // datagrams[first, count) through one send socket of source to one
    // destination the network takes; *sent: up to where they went (count
    // but with SEND_WOULD_BLOCK: a datagram that failed otherwise is logged
    // and counts as gone, as SendOne's do).
    int32_t SendBatchTo(SendSocket& socket, const Locator_t& source, const Locator_t& destination,
                        const UdpDatagram* datagrams, uint32_t first, uint32_t count, int flags, uint32_t* sent);
    // Takes up to RECEIVE_BATCH datagrams from fd without waiting, under the
    // socket lock, into the ring: their count, or -1 with errno. With first,
    // for the dispatch thread, only while the ring is empty, and the first
    // datagram goes to first instead (its length to *firstLength, more than
    // firstCapacity when it was cut). waitForFirst, for the dispatch thread
    // while the receive thread stands by: waits up to STANDBY_CHECK_MS for
    // the first, holding the lock.
    int ReceiveBatch(int fd, char* first, uint32_t firstCapacity, uint32_t* firstLength, bool waitForFirst);
    // Moves up to DRAIN_LIMIT datagrams of a readable socket into the ring,
    // adding their count to *taken.
    int32_t Drain(int fd, int* taken);
    // The dispatch thread's read of one datagram from a readable socket, or
    // waiting for one (see ReceiveBatch).
    bool TakeForDispatch(int fd, char* buffer, uint32_t capacity, uint32_t* length, bool waitForFirst);
    // Whether the dispatch thread waits in a read of the socket it took its
    // last datagram from, instead of on every socket and the ring.
    bool ReadsOneSocket() const;
    int32_t WatchReceiveSocket(int fd);
    // The receive thread's pass while it stands by: waits STANDBY_CHECK_MS
    // for a wake, drains the sockets, then decides whether to watch them
    // again.
    int32_t StandBy();
    // At a look of the receive thread that drained this many datagrams:
    // whether the dispatch thread keeps up (see the class comment).
    bool DispatchKeepsUp(int drained);
    // Datagrams the dispatch thread took so far, from the sockets or the ring
    // (wrapping around).
    uint32_t DispatchProgress() const;

    // One receive socket's membership of one group, and the interfaces
    // (network order, 0 for any) it was joined on.
    using Membership = std::pair<uint16_t, uint32_t>;

    char* m_pDatagramBuffer;
    // Key: the 4 IPv4 octets of the local address as stored in the locator.
    std::map<unsigned int, SendSocket> m_SendSocket;
    std::map<unsigned short, int> m_ReceiveSocket;
    // The receive thread's wait: the receive sockets and the wake descriptor
    // that Wake makes readable.
    int m_ReceiveEpoll = -1;
    int m_WakeFd = -1;
    // The dispatch thread's wait: the receive sockets and the descriptor the
    // ring's write notice makes readable.
    int m_DispatchEpoll = -1;
    int m_DispatchNoticeFd = -1;
    // Held around every read of a receive socket and what it fills: the
    // batch below and the datagram buffer. A leaf but for the ring's lock.
    Mutex m_SocketLock;
    // How often the dispatch thread came to the sockets for a datagram, and
    // whether it waits on them now: what the receive thread reads to stand by.
    std::atomic<uint32_t> m_DispatchVisits{0};
    std::atomic<bool> m_DispatchWaiting{false};
    // Set by the dispatch thread when it found a whole batch waiting in a
    // socket; taken by the receive thread's next look.
    std::atomic<bool> m_DispatchFoundBacklog{false};
    // Whether the receive thread stands by; read by the dispatch thread to
    // wake it.
    std::atomic<bool> m_StandingBy{false};
    // The receive thread's own: the dispatch thread's progress and the
    // ring's records written at its last look.
    uint32_t m_ProgressSeen = 0;
    uint32_t m_RingWrittenSeen = 0;
    // The dispatch thread's own: the socket of its last datagram taken
    // straight from a socket (-1: none), and when it last watched them all.
    int m_LastSocket = -1;
    uint64_t m_SweptAtNs = 0;
    mmsghdr m_Batch[RECEIVE_BATCH];
    iovec m_BatchVectors[RECEIVE_BATCH];
    // Where a receive learns that the system joined datagrams (UDP_GRO).
    struct ReceiveControl {
        alignas(cmsghdr) char bytes[CMSG_SPACE(sizeof(int))];
    };
    ReceiveControl m_BatchControls[RECEIVE_BATCH];
    std::map<Membership, std::vector<uint32_t>> m_Memberships;
    int32_t m_LogId = 0;
};

} // namespace corvane
