#include "messaging/MessageTransmitterUDP.h"
#include "platform/Console.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "log/DDSLogType.h"
#include "log/LogFormat.h"
#include "messaging/DatagramBatch.h"
#include "messaging/ReceiveBuffer.h"
#include "platform/Clock.h"
#include "platform/SpinSetting.h"
#include "platform/UdpBurst.h"
#include "platform/Utility.h"

namespace corvane {

namespace {

// The IPv4 address of a locator as stored, in network order: the key of the
// send sockets and the address the socket calls take.
uint32_t NetworkAddress(const Locator_t& locator)
{
    uint32_t address = 0;
    std::memcpy(&address, locator.address + 12, sizeof address);
    return address;
}

// The IPv4 octets read as a little-endian 32-bit value: how the log records
// show an address.
uint32_t RecordAddress(const Locator_t& locator)
{
    const octet* a = locator.address + 12;
    return static_cast<uint32_t>(a[0]) | static_cast<uint32_t>(a[1]) << 8 | static_cast<uint32_t>(a[2]) << 16 |
           static_cast<uint32_t>(a[3]) << 24;
}

uint16_t PortOf(const Locator_t& locator)
{
    return static_cast<uint16_t>(locator.port & 0xFFFF);
}

bool IsMulticast(const Locator_t& locator)
{
    return (locator.address[12] & 0xE0) == 0xE0;
}

sockaddr_in SocketAddress(uint32_t networkAddress, uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = networkAddress;
    return address;
}

int SetIntOption(int socket, int level, int name, int value)
{
    return setsockopt(socket, level, name, &value, sizeof value);
}

// The bound of a read that waits: every other read is without waiting.
int SetReceiveTimeout(int socket, int ms)
{
    const timeval timeout{ms / 1000, (ms % 1000) * 1000};
    return setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
}

int Bind(int socket, uint32_t networkAddress, uint16_t port)
{
    const sockaddr_in address = SocketAddress(networkAddress, port);
    return bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

// Watches fd for reading in an epoll set; exclusive: see the class comment.
bool Watch(int epoll, int fd, bool exclusive)
{
    epoll_event event{};
    event.events = EPOLLIN | (exclusive ? EPOLLEXCLUSIVE : 0u);
    event.data.fd = fd;
    return epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event) == 0;
}

void Signal(int eventFd)
{
    const uint64_t one = 1;
    // Only fails when the counter is already non-zero: a wake is pending.
    [[maybe_unused]] const ssize_t written = write(eventFd, &one, sizeof one);
}

void Consume(int eventFd)
{
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t drained = read(eventFd, &count, sizeof count);
}

// The segment length of a datagram that the system joined from several of
// one sender (UDP_GRO): each of them but the last is that long. 0 when the
// datagram is one.
uint32_t JoinedSegmentLength(msghdr& header)
{
    for (cmsghdr* control = CMSG_FIRSTHDR(&header); control != nullptr; control = CMSG_NXTHDR(&header, control)) {
        if (control->cmsg_level == SOL_UDP && control->cmsg_type == UDP_GRO &&
            control->cmsg_len >= CMSG_LEN(sizeof(int))) {
            int segment = 0;
            std::memcpy(&segment, CMSG_DATA(control), sizeof segment);
            return segment > 0 ? static_cast<uint32_t>(segment) : 0;
        }
    }
    return 0;
}

// Calls take(data, length) for each datagram of a received one that the
// system may have joined from several (see JoinedSegmentLength).
template <typename Take>
void ForEachJoined(const char* data, uint32_t length, uint32_t segment, Take take)
{
    if (segment == 0 || segment >= length) {
        take(data, length);
        return;
    }
    for (uint32_t offset = 0; offset < length; offset += segment) {
        take(data + offset, std::min(segment, length - offset));
    }
}

void CloseIfOpen(int fd)
{
    if (fd >= 0) {
        close(fd);
    }
}

int ChangeMembership(int socket, int option, uint32_t group, uint32_t interfaceAddress)
{
    ip_mreq request{};
    request.imr_multiaddr.s_addr = group;
    request.imr_interface.s_addr = interfaceAddress;
    return setsockopt(socket, IPPROTO_IP, option, &request, sizeof request);
}

} // namespace

MessageTransmitterUDP::MessageTransmitterUDP(ReceiveBuffer* receiveBuffer)
    : MessageTransmitter(receiveBuffer),
      m_pDatagramBuffer(new char[DATAGRAM_BUFFER_LENGTH]),
      m_ReceiveEpoll(epoll_create1(EPOLL_CLOEXEC)),
      m_WakeFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      m_DispatchEpoll(epoll_create1(EPOLL_CLOEXEC)),
      m_DispatchNoticeFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
    // The batch is laid out once: a receive changes only what the kernel
    // writes (lengths and flags) and the first slot's buffer.
    for (int i = 0; i < RECEIVE_BATCH; ++i) {
        m_BatchVectors[i] = iovec{m_pDatagramBuffer + i * BATCH_SLOT_LENGTH, BATCH_SLOT_LENGTH};
        m_Batch[i] = mmsghdr{};
        m_Batch[i].msg_hdr.msg_iov = &m_BatchVectors[i];
        m_Batch[i].msg_hdr.msg_iovlen = 1;
        m_Batch[i].msg_hdr.msg_control = m_BatchControls[i].bytes;
    }
    // Without its descriptors a wait is left out: no receive socket can be
    // watched without the receive thread's (addRecvSocket refuses), and the
    // dispatch thread without its own waits on the ring alone (the base
    // class's ReceiveForDispatch), where the receive thread puts everything.
    if (m_ReceiveEpoll >= 0 && m_WakeFd >= 0 && !Watch(m_ReceiveEpoll, m_WakeFd, false)) {
        close(m_WakeFd);
        m_WakeFd = -1;
    }
    if (m_DispatchEpoll >= 0 &&
        (m_DispatchNoticeFd < 0 || !Watch(m_DispatchEpoll, m_DispatchNoticeFd, false))) {
        close(m_DispatchEpoll);
        m_DispatchEpoll = -1;
    }
    if (m_DispatchEpoll >= 0) {
        const int notice = m_DispatchNoticeFd;
        m_pReceiveBuffer->SetWriteNotice([notice] { Signal(notice); });
    }
}

MessageTransmitterUDP::~MessageTransmitterUDP()
{
    for (const auto& entry : m_ReceiveSocket) {
        close(entry.second);
    }
    for (const auto& entry : m_SendSocket) {
        close(entry.second.fd);
    }
    if (m_DispatchEpoll >= 0) {
        m_pReceiveBuffer->SetWriteNotice(nullptr);
    }
    for (const int fd : {m_ReceiveEpoll, m_WakeFd, m_DispatchEpoll, m_DispatchNoticeFd}) {
        CloseIfOpen(fd);
    }
    delete[] m_pDatagramBuffer;
}

void MessageTransmitterUDP::Wake()
{
    if (m_WakeFd >= 0) {
        Signal(m_WakeFd);
    }
}

int32_t MessageTransmitterUDP::WatchReceiveSocket(int fd)
{
    // The dispatch thread's set first: it is offered each datagram first.
    if (m_DispatchEpoll >= 0 && !Watch(m_DispatchEpoll, fd, true)) {
        return errno;
    }
    if (m_ReceiveEpoll < 0) {
        return EBADF;
    }
    if (!Watch(m_ReceiveEpoll, fd, true)) {
        const int error = errno;
        if (m_DispatchEpoll >= 0) {
            epoll_ctl(m_DispatchEpoll, EPOLL_CTL_DEL, fd, nullptr);
        }
        return error;
    }
    return 0;
}

void MessageTransmitterUDP::SetLogId(int32_t logId)
{
    m_LogId = logId;
}

int32_t MessageTransmitterUDP::SendAddrAdd(Locator_t* local)
{
    const uint32_t key = NetworkAddress(*local);
    if (m_SendSocket.count(key) != 0) {
        return TRANSMIT_OK;
    }
    const int sendSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sendSocket < 0) {
        LogF(m_LogId, DDSLogType::Info, GUID_UNKNOWN, "[MessageTransmitterUDP::SendAddrAdd] socket Create Error and erron = %d",
             errno);
        return TRANSMIT_ERROR;
    }
    if (SetIntOption(sendSocket, IPPROTO_IP, IP_MULTICAST_TTL, SEND_TTL) != 0) {
        ConsolePrint("set NewSocket IP_MULTICAST_TTL error\n");
    }
    if (SetIntOption(sendSocket, IPPROTO_IP, IP_TTL, SEND_TTL) != 0) {
        ConsolePrint("set NewSendSocket IP_TTL error\n");
    }
    // Multicast leaves through this socket's own adapter; loopback stays on,
    // since a participant discovers itself through its own announcements.
    in_addr multicastInterface{};
    multicastInterface.s_addr = key;
    if (setsockopt(sendSocket, IPPROTO_IP, IP_MULTICAST_IF, &multicastInterface, sizeof multicastInterface) != 0) {
        ConsolePrint("set NewSocket IP_MULTICAST_IF error\n");
    }
    if (Bind(sendSocket, key, 0) != 0) {
        const int error = errno;
        close(sendSocket);
        LogF(m_LogId, DDSLogType::Info, GUID_UNKNOWN, "[MessageTransmitterUDP::SendAddrAdd] bind Error and error = %d",
             error);
        return TRANSMIT_ERROR;
    }
    m_SendSocket[key].fd = sendSocket;
    return TRANSMIT_OK;
}

int32_t MessageTransmitterUDP::addRecvSocket(Locator_t* locator)
{
    const uint16_t port = PortOf(*locator);
    if (m_ReceiveSocket.count(port) != 0) {
        return TRANSMIT_OK;
    }
    const uint32_t recordAddress = RecordAddress(*locator);
    // Port 0 would let the system pick a port that nobody announces.
    if (port == 0) {
        LogF(m_LogId, DDSLogType::Info, GUID_UNKNOWN, "[MessageTransmitterUDP::addRecvSocket] port 0 and RecvAddr = %x.%d",
             recordAddress, static_cast<int>(port));
        return RECEIVE_SETUP_FAILED;
    }
    const int receiveSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (receiveSocket < 0) {
        LogF(m_LogId, DDSLogType::Info, GUID_UNKNOWN,
             "[MessageTransmitterUDP::addRecvSocket] sock create and errno = %d and RecvAddr = %x.%d", errno,
             recordAddress, static_cast<int>(port));
        return RECEIVE_SETUP_FAILED;
    }
    // Several participants of a host share their domain's multicast port, so
    // the socket that receives the group is bound with address reuse. A
    // unicast socket is not: two participants that drew the same id get a bind
    // failure instead of silently taking each other's datagrams. Nor does it
    // hear any group (Linux hands a socket the datagrams of every group some
    // socket of the host joined on its port), so a unicast port that equals
    // another domain's multicast port never lets that domain in.
    const bool group = IsMulticast(*locator);
    enum class Step { none, reuse, bind, buffer, timeout } failed = Step::none;
    if (group && SetIntOption(receiveSocket, SOL_SOCKET, SO_REUSEADDR, 1) != 0) {
        failed = Step::reuse;
    } else if (!group && SetIntOption(receiveSocket, IPPROTO_IP, IP_MULTICAST_ALL, 0) != 0) {
        failed = Step::reuse;
    } else if (Bind(receiveSocket, htonl(INADDR_ANY), port) != 0) {
        failed = Step::bind;
    } else if (SetIntOption(receiveSocket, SOL_SOCKET, SO_RCVBUF, RECEIVE_SOCKET_BUFFER) != 0) {
        failed = Step::buffer;
    } else if (SetReceiveTimeout(receiveSocket, STANDBY_CHECK_MS) != 0) {
        failed = Step::timeout;
    } else {
        // Datagrams of one sender that the system receives together (the
        // segments of one offloaded send) may come as one, to be cut apart
        // here: one wake-up for the run instead of one each. Its failure
        // is no error: a kernel without it hands each datagram over alone,
        // which every receive takes as it is.
        SetIntOption(receiveSocket, SOL_UDP, UDP_GRO, 1);
    }
    if (failed != Step::none) {
        const int error = errno;
        close(receiveSocket);
        const int shownPort = static_cast<int>(port);
        if (failed == Step::reuse) {
            LogF(m_LogId, DDSLogType::Info, GUID_UNKNOWN,
                 "[MessageTransmitterUDP::addRecvSocket] Set SO_REUSEADDRL and errno = %d and RecvAddr = %x.%d", error,
                 recordAddress, shownPort);
        } else if (failed == Step::bind) {
            LogF(m_LogId, DDSLogType::Info, GUID_UNKNOWN,
                 "[MessageTransmitterUDP::addRecvSocket] bind Error and errno = %d and RecvAddr = %x.%d", error,
                 recordAddress, shownPort);
        } else if (failed == Step::buffer) {
            LogF(m_LogId, DDSLogType::Info, GUID_UNKNOWN,
                 "[MessageTransmitterUDP::addRecvSocket] Set SO_RCVBUF Error and errno = %d and RecvAddr = %x.%d", error,
                 recordAddress, shownPort);
        } else {
            LogF(m_LogId, DDSLogType::Info, GUID_UNKNOWN,
                 "[MessageTransmitterUDP::addRecvSocket] Set SO_RCVTIMEO Error and errno = %d and RecvAddr = %x.%d",
                 error, recordAddress, shownPort);
        }
        return failed == Step::bind && error == EADDRINUSE ? RECEIVE_PORT_IN_USE : RECEIVE_SETUP_FAILED;
    }
    // The system caps the receive buffer (net.core.rmem_max) without an
    // error; record what it granted.
    int granted = 0;
    socklen_t grantedLength = sizeof granted;
    if (getsockopt(receiveSocket, SOL_SOCKET, SO_RCVBUF, &granted, &grantedLength) == 0) {
        LogF(m_LogId, DDSLogType::Info, GUID_UNKNOWN,
             "[MessageTransmitterUDP::addRecvSocket] SO_RCVBUF granted = %d and RecvAddr = %x.%d", granted,
             recordAddress, static_cast<int>(port));
    }
    if (const int error = WatchReceiveSocket(receiveSocket)) {
        close(receiveSocket);
        LogF(m_LogId, DDSLogType::Info, GUID_UNKNOWN,
             "[MessageTransmitterUDP::addRecvSocket] epoll_ctl Error and errno = %d and RecvAddr = %x.%d", error,
             recordAddress, static_cast<int>(port));
        return RECEIVE_SETUP_FAILED;
    }
    m_ReceiveSocket[port] = receiveSocket;
    return TRANSMIT_OK;
}

int32_t MessageTransmitterUDP::addMemberShip(Locator_t* locator)
{
    if (!IsMulticast(*locator)) {
        return TRANSMIT_OK;
    }
    const uint16_t port = PortOf(*locator);
    const uint32_t group = NetworkAddress(*locator);
    const auto found = m_ReceiveSocket.find(port);
    int error = EBADF;
    bool member = false;
    if (found != m_ReceiveSocket.end()) {
        // Joined on the interface the system picks for the group and on the
        // adapter of every send address, so that the group is heard on every
        // adapter the participant sends from, with or without a route.
        std::vector<uint32_t> interfaces{htonl(INADDR_ANY)};
        for (const auto& entry : m_SendSocket) {
            if (std::find(interfaces.begin(), interfaces.end(), entry.first) == interfaces.end()) {
                interfaces.push_back(entry.first);
            }
        }
        std::vector<uint32_t>& joined = m_Memberships[Membership(port, group)];
        for (const uint32_t interfaceAddress : interfaces) {
            if (ChangeMembership(found->second, IP_ADD_MEMBERSHIP, group, interfaceAddress) == 0) {
                member = true;
                joined.push_back(interfaceAddress);
            } else if (errno == EADDRINUSE) {
                // Already a member on that adapter.
                member = true;
            } else {
                error = errno;
            }
        }
        if (joined.empty()) {
            m_Memberships.erase(Membership(port, group));
        }
    }
    if (!member) {
        ConsolePrint("Err %d \n", error);
        LogF(m_LogId, DDSLogType::Info, GUID_UNKNOWN,
             "[MessageTransmitterUDP::addMemberShip] IP_ADD_MEMBERSHIP  Error and errno = %d and RecvAddr = %x.%d",
             error, RecordAddress(*locator), static_cast<int>(port));
        return RECEIVE_SETUP_FAILED;
    }
    return TRANSMIT_OK;
}

int32_t MessageTransmitterUDP::dropMemberShip(Locator_t* locator)
{
    if (!IsMulticast(*locator)) {
        return TRANSMIT_OK;
    }
    const uint16_t port = PortOf(*locator);
    const auto found = m_ReceiveSocket.find(port);
    if (found == m_ReceiveSocket.end()) {
        return TRANSMIT_OK;
    }
    const uint32_t group = NetworkAddress(*locator);
    std::vector<uint32_t> interfaces{htonl(INADDR_ANY)};
    const auto joined = m_Memberships.find(Membership(port, group));
    if (joined != m_Memberships.end()) {
        interfaces = joined->second;
        m_Memberships.erase(joined);
    }
    int error = 0;
    for (const uint32_t interfaceAddress : interfaces) {
        if (ChangeMembership(found->second, IP_DROP_MEMBERSHIP, group, interfaceAddress) != 0) {
            error = errno;
        }
    }
    if (error != 0) {
        LogF(m_LogId, DDSLogType::Info, GUID_UNKNOWN,
             "[MessageTransmitterUDP::dropMemberShip] IP_DROP_MEMBERSHIP Error and errno = %d and RecvAddr = %x.%d",
             error, RecordAddress(*locator), static_cast<int>(port));
        return TRANSMIT_ERROR;
    }
    return TRANSMIT_OK;
}

int32_t MessageTransmitterUDP::ReceiveAddrAdd(Locator_t* address)
{
    int32_t result = addRecvSocket(address);
    if (result != TRANSMIT_OK) {
        LogF(m_LogId, DDSLogType::Info, GUID_UNKNOWN, "[MessageTransmitterUDP::ReceiveAddrAdd] addRecvSocket Error and Ret = %d",
             result);
        return result;
    }
    result = addMemberShip(address);
    if (result != TRANSMIT_OK) {
        LogF(m_LogId, DDSLogType::Info, GUID_UNKNOWN, "[MessageTransmitterUDP::ReceiveAddrAdd] addMemberShip Error and Ret = %d",
             result);
        return result;
    }
    return TRANSMIT_OK;
}

int32_t MessageTransmitterUDP::ReceiveAddrRemove(Locator_t* address)
{
    const int32_t result = dropMemberShip(address);
    if (result != TRANSMIT_OK) {
        LogF(m_LogId, DDSLogType::Info, GUID_UNKNOWN,
             "[MessageTransmitterUDP::ReceiveAddrRemove] dropMemberShip Error and Ret = %d", result);
        return result;
    }
    return TRANSMIT_OK;
}

int32_t MessageTransmitterUDP::MessageSend(const std::list<Locator_t>& sources,
                                           const std::list<Locator_t>& destinations, char* data, uint32_t length)
{
    for (Locator_t source : sources) {
        for (Locator_t destination : destinations) {
            MessageSend(&source, &destination, data, length);
        }
    }
    return TRANSMIT_OK;
}

int32_t MessageTransmitterUDP::MessageSendWithoutWait(const std::list<Locator_t>& sources,
                                                      const std::list<Locator_t>& destinations, char* data,
                                                      uint32_t length)
{
    for (const Locator_t& source : sources) {
        for (const Locator_t& destination : destinations) {
            if (SendOne(source, destination, data, length, MSG_DONTWAIT) == SEND_WOULD_BLOCK) {
                return SEND_WOULD_BLOCK;
            }
        }
    }
    return TRANSMIT_OK;
}

int32_t MessageTransmitterUDP::MessageSend(Locator_t* source, Locator_t* destination, char* data, uint32_t length)
{
    return SendOne(*source, *destination, data, length, 0);
}

int32_t MessageTransmitterUDP::SendOne(const Locator_t& source, const Locator_t& destination, char* data,
                                       uint32_t length, int flags)
{
    return SendOne(source, destination, DatagramPieces::Whole(data, length), flags);
}

int32_t MessageTransmitterUDP::MessageSendPieces(const std::list<Locator_t>& sources,
                                                 const std::list<Locator_t>& destinations,
                                                 const DatagramPieces& pieces, bool withoutWait)
{
    for (const Locator_t& source : sources) {
        for (const Locator_t& destination : destinations) {
            if (SendOne(source, destination, pieces, withoutWait ? MSG_DONTWAIT : 0) == SEND_WOULD_BLOCK) {
                return SEND_WOULD_BLOCK;
            }
        }
    }
    return TRANSMIT_OK;
}

int32_t MessageTransmitterUDP::MessageSendBatch(const std::list<Locator_t>& sources,
                                                const std::list<Locator_t>& destinations, const DatagramBatch& batch,
                                                bool withoutWait, uint32_t* sentToAll)
{
    const int flags = withoutWait ? MSG_DONTWAIT : 0;
    UdpDatagram datagrams[DatagramBatch::CAPACITY];
    for (uint32_t i = 0; i < batch.Size(); ++i) {
        UdpDatagram& datagram = datagrams[i];
        const DatagramPieces pieces = batch.At(i);
        pieces.ForEachPiece([&datagram](const char* data, uint32_t length) {
            datagram.parts[datagram.partCount++] = iovec{const_cast<char*>(data), length};
        });
        datagram.length = pieces.Length();
    }
    // How many datagrams, from the first, went to every destination so far.
    // Once a full socket lowered it, the destinations still to come get no
    // more than that: the caller sends the rest again to every destination,
    // and a destination that got less than it says would never get the
    // difference.
    uint32_t toAll = batch.Size();
    bool blocked = false;
    std::vector<sockaddr_in> targets;
    std::vector<const Locator_t*> together;
    std::vector<uint32_t> reached;
    for (const Locator_t& source : sources) {
        // The destinations the network takes leave by the same system calls,
        // however many they are.
        const auto found = m_SendSocket.find(NetworkAddress(source));
        targets.clear();
        together.clear();
        for (const Locator_t& destination : destinations) {
            const Route route = RouteOf(source, destination);
            if (route == Route::invalid) {
                LogInvalidDestination(destination);
            } else if (route == Route::network && found == m_SendSocket.end()) {
                LogSendFailure(source, destination, 0);
            } else if (route == Route::network) {
                together.push_back(&destination);
                targets.push_back(SocketAddress(NetworkAddress(destination), PortOf(destination)));
            }
        }
        if (targets.empty() || toAll == 0) {
            continue;
        }
        SendSocket& socket = found->second;
        const uint32_t count = toAll;
        int error = 0;
        reached.assign(targets.size(), 0);
        const uint32_t done = SendUdpBurst(socket.fd, socket.segmentation, targets.data(),
                                           static_cast<uint32_t>(targets.size()), datagrams, count, flags, &error,
                                           reached.data());
        if (done == count) {
            continue;
        }
        if (withoutWait && (error == EAGAIN || error == EWOULDBLOCK)) {
            toAll = done;
            blocked = true;
            continue;
        }
        // A destination that fails must not hold the others up: from where
        // each got to, each alone.
        for (size_t t = 0; t < together.size(); ++t) {
            uint32_t sent = 0;
            if (SendBatchTo(socket, source, *together[t], datagrams, std::min(reached[t], toAll), toAll, flags,
                            &sent) == SEND_WOULD_BLOCK) {
                toAll = sent;
                blocked = true;
            }
        }
    }
    // The participant's own ports take what every other destination got,
    // straight into its ring, which never makes a send wait.
    for (const Locator_t& source : sources) {
        for (const Locator_t& destination : destinations) {
            if (RouteOf(source, destination) == Route::ownRing) {
                for (uint32_t i = 0; i < toAll; ++i) {
                    DeliverToOwnRing(batch.At(i));
                }
            }
        }
    }
    *sentToAll = toAll;
    return blocked ? SEND_WOULD_BLOCK : TRANSMIT_OK;
}

int32_t MessageTransmitterUDP::SendBatchTo(SendSocket& socket, const Locator_t& source, const Locator_t& destination,
                                           const UdpDatagram* datagrams, uint32_t first, uint32_t count, int flags,
                                           uint32_t* sent)
{
    const sockaddr_in target = SocketAddress(NetworkAddress(destination), PortOf(destination));
    uint32_t done = first;
    while (done < count) {
        int error = 0;
        done += SendUdpBurst(socket.fd, socket.segmentation, &target, 1, datagrams + done, count - done, flags, &error);
        if (done == count) {
            break;
        }
        if ((flags & MSG_DONTWAIT) != 0 && (error == EAGAIN || error == EWOULDBLOCK)) {
            *sent = done;
            return SEND_WOULD_BLOCK;
        }
        LogSendFailure(source, destination, error);
        ++done;
    }
    *sent = count;
    return TRANSMIT_OK;
}

MessageTransmitterUDP::Route MessageTransmitterUDP::RouteOf(const Locator_t& source,
                                                            const Locator_t& destination) const
{
    const uint16_t port = PortOf(destination);
    if (std::memcmp(source.address, destination.address, sizeof source.address) == 0 &&
        m_ReceiveSocket.count(port) != 0) {
        return Route::ownRing;
    }
    // Destinations come from other participants' announcements: one that is
    // not a UDPv4 address and port would send to port 0 or to this host.
    if (destination.kind != LOCATOR_KIND_UDPv4 || port == 0 || NetworkAddress(destination) == 0) {
        return Route::invalid;
    }
    return Route::network;
}

void MessageTransmitterUDP::DeliverToOwnRing(const DatagramPieces& pieces)
{
    if (pieces.IsWhole()) {
        m_pReceiveBuffer->Write(pieces.head, pieces.Length());
    } else {
        m_pReceiveBuffer->Write(pieces.Joined().data(), pieces.Length());
    }
}

void MessageTransmitterUDP::LogInvalidDestination(const Locator_t& destination) const
{
    LogF(m_LogId, DDSLogType::Info, GUID_UNKNOWN,
         "[MessageTransmitterUDP::MessageSend] invalid destination kind = %d dst:%d.%d",
         static_cast<int>(destination.kind), static_cast<int>(RecordAddress(destination)),
         static_cast<int>(destination.port));
}

void MessageTransmitterUDP::LogSendFailure(const Locator_t& source, const Locator_t& destination, int error) const
{
    LogF(m_LogId, DDSLogType::Info, GUID_UNKNOWN,
         "[MessageTransmitterUDP::MessageSend] and Errorno = %d and SrcAdd:%d.%d dst:%d.%d", error,
         static_cast<int>(RecordAddress(source)), static_cast<int>(source.port),
         static_cast<int>(RecordAddress(destination)), static_cast<int>(destination.port));
}

int32_t MessageTransmitterUDP::SendOne(const Locator_t& source, const Locator_t& destination,
                                       const DatagramPieces& pieces, int flags)
{
    switch (RouteOf(source, destination)) {
    case Route::ownRing:
        DeliverToOwnRing(pieces);
        return TRANSMIT_OK;
    case Route::invalid:
        LogInvalidDestination(destination);
        return SEND_FAILED;
    case Route::network:
        break;
    }
    const uint32_t length = pieces.Length();
    int error = 0;
    const auto found = m_SendSocket.find(NetworkAddress(source));
    if (found != m_SendSocket.end()) {
        sockaddr_in target = SocketAddress(NetworkAddress(destination), PortOf(destination));
        iovec parts[3];
        msghdr message{};
        if (!pieces.IsWhole()) {
            pieces.ForEachPiece([&parts, &message](const char* data, uint32_t partLength) {
                parts[message.msg_iovlen++] = iovec{const_cast<char*>(data), partLength};
            });
            message.msg_name = &target;
            message.msg_namelen = sizeof target;
            message.msg_iov = parts;
        }
        const int fd = found->second.fd;
        ssize_t sent = -1;
        do {
            sent = pieces.IsWhole() ? sendto(fd, pieces.head, length, flags,
                                             reinterpret_cast<const sockaddr*>(&target), sizeof target)
                                    : sendmsg(fd, &message, flags);
        } while (sent < 0 && errno == EINTR);
        if (sent == static_cast<ssize_t>(length)) {
            return TRANSMIT_OK;
        }
        if (sent < 0 && (flags & MSG_DONTWAIT) != 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return SEND_WOULD_BLOCK;
        }
        error = sent < 0 ? errno : EMSGSIZE;
    }
    LogSendFailure(source, destination, error);
    return SEND_FAILED;
}

int32_t MessageTransmitterUDP::MessageSend(Locator_t source, Locator_t destination, char* data, uint32_t length)
{
    return MessageSend(&source, &destination, data, length);
}

int MessageTransmitterUDP::ReceiveBatch(int fd, char* first, uint32_t firstCapacity, uint32_t* firstLength,
                                        bool waitForFirst)
{
    // The batch and its buffer are shared by both threads: only under the
    // lock. While traffic flows both threads look at the sockets without
    // sleeping, so both see each datagram; the one that finds the other
    // reading leaves the datagrams to it instead of sleeping on the lock, and
    // whatever that read leaves behind stays readable for the next look.
    if (!m_SocketLock.TryLock()) {
        errno = EAGAIN;
        return -1;
    }
    // The dispatch thread takes nothing while the ring holds records: they
    // came first.
    // Nor does it wait on a socket unless the receive thread stands by,
    // checked under the lock (see StandBy).
    if (first != nullptr &&
        (!m_pReceiveBuffer->IsEmpty() || (waitForFirst && !m_StandingBy.load(std::memory_order_relaxed)))) {
        m_SocketLock.Unlock();
        errno = EAGAIN;
        return -1;
    }
    m_BatchVectors[0] = first != nullptr ? iovec{first, firstCapacity} : iovec{m_pDatagramBuffer, BATCH_SLOT_LENGTH};
    for (mmsghdr& entry : m_Batch) {
        entry.msg_hdr.msg_controllen = sizeof m_BatchControls[0].bytes;
    }
    const int received = recvmmsg(fd, m_Batch, RECEIVE_BATCH, waitForFirst ? MSG_WAITFORONE : MSG_DONTWAIT, nullptr);
    const auto intoRing = [this](const char* data, uint32_t length) { m_pReceiveBuffer->Write(data, length); };
    if (first != nullptr && received > 0) {
        // The dispatch thread takes the first datagram; the rest of a joined
        // one goes into the ring ahead of the others, in order.
        const uint32_t length = m_Batch[0].msg_len;
        const uint32_t segment = JoinedSegmentLength(m_Batch[0].msg_hdr);
        if ((m_Batch[0].msg_hdr.msg_flags & MSG_TRUNC) != 0) {
            *firstLength = firstCapacity + 1;
        } else if (segment != 0 && segment < length) {
            *firstLength = segment;
            ForEachJoined(first + segment, length - segment, segment, intoRing);
            // The dispatch thread's buffer holds nothing but its datagram,
            // zeros after it (MessageProcessor::InterpretMessage).
            std::memset(first + segment, 0, length - segment);
        } else {
            *firstLength = length;
        }
    }
    for (int i = first != nullptr ? 1 : 0; i < received; ++i) {
        ForEachJoined(m_pDatagramBuffer + i * BATCH_SLOT_LENGTH, m_Batch[i].msg_len,
                      JoinedSegmentLength(m_Batch[i].msg_hdr), intoRing);
    }
    const int error = errno;
    m_SocketLock.Unlock();
    if (first != nullptr && received == RECEIVE_BATCH) {
        // The dispatch thread came to a socket that held a whole batch: it
        // does not keep the sockets empty, so a receive thread standing by
        // must watch them again now, not at its next look.
        m_DispatchFoundBacklog.store(true, std::memory_order_relaxed);
        if (m_StandingBy.load(std::memory_order_relaxed)) {
            Wake();
        }
    }
    errno = error;
    return received;
}

int32_t MessageTransmitterUDP::Drain(int fd, int* taken)
{
    // A burst is drained before the next readiness wait: one wait per
    // datagram would cost a system call each and let a fast sender overflow
    // the socket. One call takes a batch; a batch that comes back short has
    // emptied the socket, so no further call is needed to learn that.
    // Readable is no promise either (a datagram with a bad checksum is
    // dropped between the wait and the read, and the dispatch thread may have
    // taken it), so no read may block.
    for (int drained = 0; drained < DRAIN_LIMIT;) {
        const int received = ReceiveBatch(fd, nullptr, 0, nullptr, false);
        if (received < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                break;
            }
            LogF(m_LogId, DDSLogType::Info, GUID_UNKNOWN,
                 "[MessageTransmitterUDP::ReceiveMessage] recvform error and errno = %d", errno);
            return RECEIVE_FAILED;
        }
        drained += received;
        *taken += received;
        if (received < RECEIVE_BATCH) {
            break;
        }
    }
    return TRANSMIT_OK;
}

int MessageTransmitterUDP::WaitReady(int epoll, epoll_event* events, int timeoutMs)
{
    const uint32_t lookUs = SpinBudgetUs(READY_SPIN_US);
    if (lookUs != 0) {
        // Each look is a system call, so the clock is read after every one.
        const uint64_t end = MonotonicNs() + uint64_t{lookUs} * 1000u;
        do {
            const int ready = epoll_wait(epoll, events, EVENT_LIMIT, 0);
            if (ready != 0) {
                return ready;
            }
        } while (MonotonicNs() < end);
    }
    return epoll_wait(epoll, events, EVENT_LIMIT, timeoutMs);
}

int32_t MessageTransmitterUDP::ReceiveMessage()
{
    if (m_ReceiveSocket.empty()) {
        LogF(m_LogId, DDSLogType::Info, GUID_UNKNOWN, "[MessageTransmitterUDP::ReceiveMessage] m_ReceiveSocket.Size() = 0");
        SleepMs(10);
        return NO_RECEIVE_SOCKET;
    }
    if (m_StandingBy.load(std::memory_order_relaxed)) {
        return StandBy();
    }
    epoll_event events[EVENT_LIMIT];
    const int ready = WaitReady(m_ReceiveEpoll, events, RECEIVE_WAIT_MS);
    if (ready == 0 || (ready < 0 && errno == EINTR)) {
        return RECEIVE_TIMEOUT;
    }
    if (ready < 0) {
        return READINESS_WAIT_FAILED;
    }
    bool drained = false;
    int taken = 0;
    for (int i = 0; i < ready; ++i) {
        const int fd = events[i].data.fd;
        if (fd == m_WakeFd) {
            Consume(m_WakeFd);
        } else if (Drain(fd, &taken) != TRANSMIT_OK) {
            return RECEIVE_FAILED;
        }
        drained = drained || fd != m_WakeFd;
    }
    if (drained) {
        // Only a dispatch thread that moved since the last look, and took
        // everything the ring held then, keeps up on its own; one that did
        // not may be held by a slow listener.
        const uint32_t progress = DispatchProgress();
        m_StandingBy.store(DispatchKeepsUp(taken) && progress != m_ProgressSeen, std::memory_order_relaxed);
        m_ProgressSeen = progress;
    }
    return TRANSMIT_OK;
}

int32_t MessageTransmitterUDP::StandBy()
{
    pollfd wake{m_WakeFd, POLLIN, 0};
    const int woken = poll(&wake, 1, STANDBY_CHECK_MS);
    if (woken > 0) {
        Consume(m_WakeFd);
    }
    const uint32_t progress = DispatchProgress();
    const uint32_t moved = progress - m_ProgressSeen;
    // What waits in the sockets now goes into the ring at once, whatever is
    // decided: the dispatch thread may not come back to them for a while.
    int taken = 0;
    bool failed = false;
    for (const auto& entry : m_ReceiveSocket) {
        failed = Drain(entry.second, &taken) != TRANSMIT_OK || failed;
    }
    const bool keepsUp = DispatchKeepsUp(taken);
    if (!keepsUp || moved == 0 ||
        (moved < STANDBY_MIN_DATAGRAMS && m_DispatchWaiting.load(std::memory_order_relaxed))) {
        m_StandingBy.store(false, std::memory_order_relaxed);
        // A dispatch thread waiting in a read of one socket holds the socket
        // lock until a datagram comes or the read times out. Once the
        // receive thread waits on that socket too, the system would wake it
        // alone for the next datagram, and it could not read it: wait that
        // read out first. The dispatch thread checks under the lock whether
        // the receive thread stands by, so it starts no such read after this.
        m_SocketLock.Lock();
        m_SocketLock.Unlock();
    }
    m_ProgressSeen = progress;
    if (failed) {
        return RECEIVE_FAILED;
    }
    return woken > 0 || taken > 0 ? TRANSMIT_OK : RECEIVE_TIMEOUT;
}

bool MessageTransmitterUDP::DispatchKeepsUp(int drained)
{
    // Everything the ring held at the last look must be gone, and neither
    // this drain nor a read of the dispatch thread since may have found a
    // whole batch waiting in a socket.
    const bool ringCaughtUp = static_cast<int32_t>(m_pReceiveBuffer->Taken() - m_RingWrittenSeen) >= 0;
    m_RingWrittenSeen = m_pReceiveBuffer->Written();
    const bool backlogSeen = m_DispatchFoundBacklog.exchange(false, std::memory_order_relaxed);
    return ringCaughtUp && !backlogSeen && drained < RECEIVE_BATCH;
}

uint32_t MessageTransmitterUDP::DispatchProgress() const
{
    return m_DispatchVisits.load(std::memory_order_relaxed) + m_pReceiveBuffer->Taken();
}

bool MessageTransmitterUDP::ReceiveForDispatch(char* buffer, uint32_t capacity, uint32_t* length, int waitMs)
{
    if (m_DispatchEpoll < 0) {
        return MessageTransmitter::ReceiveForDispatch(buffer, capacity, length, waitMs);
    }
    *length = 0;
    m_DispatchVisits.fetch_add(1, std::memory_order_relaxed);
    if (ReadsOneSocket()) {
        m_DispatchWaiting.store(true, std::memory_order_relaxed);
        const bool taken = TakeForDispatch(m_LastSocket, buffer, capacity, length, true);
        m_DispatchWaiting.store(false, std::memory_order_relaxed);
        if (!taken && errno != EINTR) {
            // Nothing came (or the receive thread no longer stands by):
            // every socket is watched again.
            m_LastSocket = -1;
        }
        return taken;
    }
    if (!m_pReceiveBuffer->ArmWriteNotice()) {
        return false;
    }
    m_SweptAtNs = MonotonicNs();
    epoll_event events[EVENT_LIMIT];
    m_DispatchWaiting.store(true, std::memory_order_relaxed);
    const int ready = WaitReady(m_DispatchEpoll, events, waitMs);
    m_DispatchWaiting.store(false, std::memory_order_relaxed);
    m_pReceiveBuffer->DisarmWriteNotice();
    bool taken = false;
    for (int i = 0; i < ready; ++i) {
        const int fd = events[i].data.fd;
        if (fd == m_DispatchNoticeFd) {
            Consume(m_DispatchNoticeFd);
        } else if (!taken) {
            taken = TakeForDispatch(fd, buffer, capacity, length, false);
            m_LastSocket = taken ? fd : m_LastSocket;
        }
    }
    return taken;
}

bool MessageTransmitterUDP::ReadsOneSocket() const
{
    // The datagrams of a stream come to one socket. While the receive thread
    // stands by, nothing but the dispatch thread waits on the sockets, and it
    // may wait in a read of the stream's socket itself: the system wakes it
    // with the datagram, one system call instead of a readiness wait and a
    // read. It still watches every socket, and the ring, once a
    // STANDBY_CHECK_MS, and after every read that brought nothing. A spinning
    // dispatch thread looks at every socket instead.
    return m_LastSocket >= 0 && m_StandingBy.load(std::memory_order_relaxed) &&
           SpinBudgetUs(READY_SPIN_US) == 0 &&
           MonotonicNs() - m_SweptAtNs < uint64_t{STANDBY_CHECK_MS} * 1000000u;
}

bool MessageTransmitterUDP::TakeForDispatch(int fd, char* buffer, uint32_t capacity, uint32_t* length,
                                            bool waitForFirst)
{
    // The rest of a burst goes into the ring behind the first datagram, one
    // system call for all, as the receive thread would have taken it.
    uint32_t firstLength = 0;
    // Nothing taken: the receive thread took it, or the system dropped it.
    // Any other failure is the receive thread's to report.
    if (ReceiveBatch(fd, buffer, capacity, &firstLength, waitForFirst) <= 0) {
        return false;
    }
    if (firstLength > capacity) {
        // The caller's buffer holds nothing but zeros beyond a datagram.
        std::memset(buffer, 0, capacity);
        LogF(m_LogId, DDSLogType::Info, GUID_UNKNOWN,
             "[MessageTransmitterUDP::ReceiveForDispatch] datagram longer than the %u octets of the buffer, dropped",
             capacity);
        return false;
    }
    *length = firstLength;
    return true;
}

} // namespace corvane
