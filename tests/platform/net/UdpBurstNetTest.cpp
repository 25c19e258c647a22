// Runs in the private namespace with the veth pair cv0 192.0.2.1 and
// cv1 192.0.2.2 (MTU 1,500) besides loopback: a multicast send through cv0
// leaves by a link with an Ethernet's MTU, and its copy looped back to the
// sender's host is what arrives (the one that crossed the pair comes from
// an address of this host, and the system drops it).
#include "platform/UdpBurst.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace corvane {
namespace {

constexpr uint16_t kPort = 7480;
constexpr const char* kGroup = "239.255.0.9";

class Socket {
public:
    Socket() : m_fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
    ~Socket()
    {
        if (m_fd >= 0) {
            close(m_fd);
        }
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

in_addr Address(const char* text)
{
    in_addr address{};
    inet_pton(AF_INET, text, &address);
    return address;
}

// Datagrams of these lengths (a header naming each, then a pattern), sent
// with one SendUdpBurst through cv0 to the group, arrive whole, octet for
// octet and in order: runs of one length that fit a packet as
// segments of one send, longer ones (that the kernel refuses to segment on
// this link) one by one, cut into IP fragments and joined again.
TEST(UdpBurstNetTest, DatagramsCrossAnEthernetSizedLinkAsSent)
{
    Socket receiver;
    Socket sender;
    ASSERT_GE(receiver.fd(), 0);
    ASSERT_GE(sender.fd(), 0);
    const int on = 1;
    ASSERT_EQ(0, setsockopt(receiver.fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on));
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    bound.sin_port = htons(kPort);
    bound.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(0, bind(receiver.fd(), reinterpret_cast<sockaddr*>(&bound), sizeof bound));
    ip_mreq membership{};
    membership.imr_multiaddr = Address(kGroup);
    membership.imr_interface = Address("192.0.2.1");
    ASSERT_EQ(0, setsockopt(receiver.fd(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership));
    const timeval bound5s{5, 0};
    ASSERT_EQ(0, setsockopt(receiver.fd(), SOL_SOCKET, SO_RCVTIMEO, &bound5s, sizeof bound5s));
    const int buffer = 4 << 20;
    setsockopt(receiver.fd(), SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    const in_addr out = Address("192.0.2.1");
    ASSERT_EQ(0, setsockopt(sender.fd(), IPPROTO_IP, IP_MULTICAST_IF, &out, sizeof out));
    UdpSegmentation segmentation;
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(kPort);
    target.sin_addr = Address(kGroup);

    struct Case {
        const char* name;
        std::vector<uint32_t> lengths;
    };
    const Case cases[] = {
        {"fragments that fit a packet, the last shorter", {1400, 1400, 1400, 1400, 1400, 900}},
        {"more than one send takes", std::vector<uint32_t>(150, 1000)},
        {"longer than a packet", {4000, 4000, 4000}},
        {"both", {1400, 1400, 4000, 4000, 1400, 1400}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> expected;
        for (uint32_t i = 0; i < c.lengths.size(); ++i) {
            std::string datagram = "datagram " + std::to_string(i) + ";";
            datagram.resize(c.lengths[i], static_cast<char>('a' + i % 26));
            expected.push_back(datagram);
        }
        std::vector<UdpDatagram> datagrams(expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            datagrams[i].parts[0] = iovec{expected[i].data(), expected[i].size()};
            datagrams[i].partCount = 1;
            datagrams[i].length = static_cast<uint32_t>(expected[i].size());
        }
        int error = 0;
        ASSERT_EQ(datagrams.size(), SendUdpBurst(sender.fd(), segmentation, &target, 1, datagrams.data(),
                                                 static_cast<uint32_t>(datagrams.size()), 0, &error))
            << "errno " << error;
        for (size_t i = 0; i < expected.size(); ++i) {
            std::vector<char> received(65536);
            const ssize_t length = recv(receiver.fd(), received.data(), received.size(), 0);
            ASSERT_GE(length, 0) << "datagram " << i << " did not come";
            EXPECT_EQ(expected[i], std::string(received.data(), static_cast<size_t>(length))) << "datagram " << i;
        }
    }
}

} // namespace
} // namespace corvane
