#include "platform/InterfaceMtu.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace corvane {

bool QueryInterfaceMtu(const std::string& name, uint32_t& mtu)
{
    const std::string interface = name.substr(0, name.find(':'));
    ifreq request{};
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
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return false;
    }
    std::string holder;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_name == nullptr || entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) {
            continue;
        }
        sockaddr_in inet{};
        std::memcpy(&inet, entry->ifa_addr, sizeof inet);
        if (inet.sin_addr.s_addr == address) {
            holder = entry->ifa_name;
            break;
        }
    }
    freeifaddrs(list);
    return !holder.empty() && QueryInterfaceMtu(holder, mtu);
}

}  // namespace corvane
