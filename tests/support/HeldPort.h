#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace corvane {
namespace testing_support {

// A UDP port bound without address reuse, as another process would hold it.
class HeldPort {
public:
    explicit HeldPort(uint32_t port) : m_Socket(socket(AF_INET, SOCK_DGRAM, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        m_Bound = m_Socket >= 0 && bind(m_Socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~HeldPort()
    {
        if (m_Socket >= 0) {
            close(m_Socket);
        }
    }
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;

    bool Bound() const { return m_Bound; }

private:
    int m_Socket;
    bool m_Bound = false;
};

} // namespace testing_support
} // namespace corvane
