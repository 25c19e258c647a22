/*
 * Finds the MTU of a network interface by name through the SIOCGIFMTU ioctl on a short-lived UDP
 * socket, or the MTU of the interface that carries a given IPv4 address, found in the list
 * NetCardInfo reads.
 */
#include "platform/InterfaceMtu.h"

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "platform/NetCardInfo.h"

namespace corvane {

bool QueryInterfaceMtu(const std::string& name, uint32_t& mtu)
{
    // An alias label such as "eth0:1" becomes "eth0"; a name without ':' is kept whole.
    const std::string interface = name.substr(0, name.find(':'));
    ifreq request{};
    // ifr_name must also hold the terminating NUL, which the zeroed request supplies.
    if (interface.empty() || interface.size() >= sizeof request.ifr_name) {
        return false;
    }
    std::memcpy(request.ifr_name, interface.data(), interface.size());
    const int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0) {
        return false;
    }
    const int result = ioctl(probe, SIOCGIFMTU, &request);
    close(probe);
    if (result != 0 || request.ifr_mtu <= 0) {
        return false;
    }
    mtu = static_cast<uint32_t>(request.ifr_mtu);
    return true;
}

bool QueryAddressMtu(uint32_t address, uint32_t& mtu)
{
    std::vector<NetInterfaceAddress> addresses;
    if (!NetCardInfo::ReadInterfaceAddresses(addresses)) {
        return false;
    }
    for (const NetInterfaceAddress& entry : addresses) {
        // Compared in network byte order, as ReadInterfaceAddresses stores it; the first match
        // wins.
        if (entry.address == address) {
            return QueryInterfaceMtu(entry.name, mtu);
        }
    }
    return false;
}

}  // namespace corvane
