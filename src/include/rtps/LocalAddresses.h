#pragma once

#include <cstdint>
#include <vector>

#include "platform/NetCardInfo.h"

namespace corvane {

// The addresses a participant that names no local address takes for its
// locators and send sockets, in host byte order and in the order they are
// added (the GUID prefix takes the last one's).
struct LocalAddresses {
    std::vector<uint32_t> hostOrder;
    // Loopback stands in for the missing adapters: only processes of this
    // host reach the participant.
    bool loopbackOnly = false;
};

// The first address of every adapter, by adapter name. A host with no
// adapter up but loopback gets loopback's first address, so that its
// processes still find each other; with neither the result is empty.
LocalAddresses ChooseLocalAddresses(const NetCardAddressMap& adapters, const std::vector<uint32_t>& loopback);

// What a participant makes of the local_address its application named.
enum class LocalAddressVerdict {
    Usable,
    NotDotted,      // not four decimal octets: "127.1", a host name, ""
    NotOfThisHost,  // no interface that is up holds it
};

// Checks text against the interface addresses of this host; when usable,
// networkOrder is the address.
LocalAddressVerdict CheckLocalAddress(const char* text, const std::vector<NetInterfaceAddress>& addresses,
                                      uint32_t& networkOrder);

} // namespace corvane
