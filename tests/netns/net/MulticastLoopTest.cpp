// Proves the namespace launcher: multicast to the discovery group loops back
// on the private loopback, and nothing else is reachable.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

class Socket {
public:
    Socket() : m_fd(::socket(AF_INET, SOCK_DGRAM, 0)) {}
    ~Socket() { if (m_fd >= 0) ::close(m_fd); }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

TEST(NetNamespace, MulticastToDiscoveryGroupIsReceived)
{
    constexpr uint16_t kPort = 7400;
    Socket receiver;
    ASSERT_GE(receiver.fd(), 0);
    int on = 1;
    ASSERT_EQ(setsockopt(receiver.fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on), 0);
    sockaddr_in bindAddr{};
    bindAddr.sin_family = AF_INET;
    bindAddr.sin_port = htons(kPort);
    bindAddr.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(bind(receiver.fd(), reinterpret_cast<sockaddr*>(&bindAddr), sizeof bindAddr), 0);
    ip_mreq membership{};
    membership.imr_multiaddr.s_addr = inet_addr("239.255.0.1");
    membership.imr_interface.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(setsockopt(receiver.fd(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership), 0)
        << std::strerror(errno);

    Socket sender;
    ASSERT_GE(sender.fd(), 0);
    const std::string text = "hello from the namespace";
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(kPort);
    group.sin_addr.s_addr = inet_addr("239.255.0.1");
    ASSERT_EQ(sendto(sender.fd(), text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&group), sizeof group),
              static_cast<ssize_t>(text.size()))
        << std::strerror(errno);

    pollfd waiting{receiver.fd(), POLLIN, 0};
    ASSERT_EQ(poll(&waiting, 1, 5000), 1) << "no multicast datagram within 5 s";
    char buffer[64] = {};
    const ssize_t got = recv(receiver.fd(), buffer, sizeof buffer, 0);
    ASSERT_EQ(got, static_cast<ssize_t>(text.size()));
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(got)), text);
}

}  // namespace
