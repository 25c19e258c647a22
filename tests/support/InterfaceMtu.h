#pragma once

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace corvane {
namespace testing_support {

// Sets the MTU of an interface of the test's private namespace; false when
// the system refuses.
inline bool SetInterfaceMtu(const char* name, int mtu)
{
    const int control = socket(AF_INET, SOCK_DGRAM, 0);
    if (control < 0) {
        return false;
    }
    ifreq request{};
    std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    request.ifr_mtu = mtu;
    const bool done = ioctl(control, SIOCSIFMTU, &request) == 0;
    close(control);
    return done;
}

}  // namespace testing_support
}  // namespace corvane
