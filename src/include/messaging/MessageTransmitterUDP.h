#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cstdint>
#include <list>
#include <map>
#include <utility>
#include <vector>

#include "messaging/MessageTransmitter.h"

namespace corvane {

// UDP over IPv4: one send socket per local address, one receive socket per
// receive port, all of them joined to the multicast groups of their locators.
//
// The socket maps are filled while the participant is set up, before its
// threads run, and only read afterwards: the receive thread reads the receive
// sockets, the sending threads (one at a time, under the send lock) both maps.
class MessageTransmitterUDP : public MessageTransmitter {
public:
    // Octets of the datagram buffer, the target of every receive.
    static constexpr uint32_t DATAGRAM_BUFFER_LENGTH = 0x640000;
    // Receive buffer asked of the system for every receive socket.
    static constexpr int RECEIVE_SOCKET_BUFFER = 0x600000;
    static constexpr int SEND_TTL = 64;
    // The readiness wait of one receive pass.
    static constexpr int RECEIVE_WAIT_MS = 1000;
    // Datagrams taken from one readable socket in one receive pass.
    static constexpr int DRAIN_LIMIT = 64;
    // Datagrams taken by one system call, each into its own slot of the
    // datagram buffer; a slot holds the largest UDP payload.
    static constexpr int RECEIVE_BATCH = 16;
    static constexpr uint32_t BATCH_SLOT_LENGTH = 65536;
    static_assert(RECEIVE_BATCH * BATCH_SLOT_LENGTH <= DATAGRAM_BUFFER_LENGTH, "the batch must fit the buffer");

    explicit MessageTransmitterUDP(ReceiveBuffer* receiveBuffer);
    ~MessageTransmitterUDP() override;

    void SetLogId(int32_t logId);

    int32_t SendAddrAdd(Locator_t* local) override;
    int32_t MessageSend(std::list<Locator_t>& sources, std::list<Locator_t>& destinations, char* data,
                        uint32_t length) override;
    int32_t MessageSend(Locator_t* source, Locator_t* destination, char* data, uint32_t length) override;
    int32_t MessageSend(Locator_t source, Locator_t destination, char* data, uint32_t length) override;
    int32_t ReceiveMessage() override;
    int32_t ReceiveAddrAdd(Locator_t* address) override;
    int32_t ReceiveAddrRemove(Locator_t* address) override;
    void Wake() override;

    int32_t addRecvSocket(Locator_t* locator);
    int32_t addMemberShip(Locator_t* locator);
    int32_t dropMemberShip(Locator_t* locator);

private:
    // Takes up to RECEIVE_BATCH datagrams from fd without waiting: their
    // count, or -1 with errno.
    int ReceiveBatch(int fd);

    // One receive socket's membership of one group, and the interfaces
    // (network order, 0 for any) it was joined on.
    using Membership = std::pair<uint16_t, uint32_t>;

    char* m_pDatagramBuffer;
    // Key: the 4 IPv4 octets of the local address as stored in the locator.
    std::map<unsigned int, int> m_SendSocket;
    std::map<unsigned short, int> m_ReceiveSocket;
    std::vector<pollfd> m_ReadSet;
    // Watched beside the receive sockets; Wake makes it readable.
    int m_WakeFd = -1;
    mmsghdr m_Batch[RECEIVE_BATCH];
    iovec m_BatchVectors[RECEIVE_BATCH];
    std::map<Membership, std::vector<uint32_t>> m_Memberships;
    int32_t m_LogId = 0;
};

} // namespace corvane
