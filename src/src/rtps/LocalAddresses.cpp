/*
 * Picks the IPv4 addresses a participant uses and checks a configured one. ChooseLocalAddresses
 * takes the first address of each adapter, in host order. It falls back to the first loopback
 * address only when no adapter gave one, and then marks the result loopback-only.
 * CheckLocalAddress accepts dotted text only when an up interface carries that exact address, and
 * hands it back in network order.
 */
#include "rtps/LocalAddresses.h"

#include <arpa/inet.h>

namespace corvane {

LocalAddresses ChooseLocalAddresses(const NetCardAddressMap& adapters, const std::vector<uint32_t>& loopback)
{
    LocalAddresses chosen;
    for (const auto& adapter : adapters) {
        if (!adapter.second.empty()) {
            chosen.hostOrder.push_back(adapter.second.front());
        }
    }
    if (chosen.hostOrder.empty() && !loopback.empty()) {
        chosen.hostOrder.push_back(loopback.front());
        chosen.loopbackOnly = true;
    }
    return chosen;
}

LocalAddressVerdict CheckLocalAddress(const char* text, const std::vector<NetInterfaceAddress>& addresses,
                                      uint32_t& networkOrder)
{
    in_addr parsed{};
    // inet_pton takes the dotted-decimal form alone, where inet_addr would
    // also read "127.1" or octal and hexadecimal parts.
    if (text == nullptr || inet_pton(AF_INET, text, &parsed) != 1) {
        return LocalAddressVerdict::NotDotted;
    }
    for (const NetInterfaceAddress& entry : addresses) {
        // The stored address is compared raw with the network-order s_addr. An address on a down
        // interface gives NotOfThisHost, the same as an unknown one.
        if (entry.address == parsed.s_addr && NetCardInfo::IsUp(entry.flags)) {
            networkOrder = parsed.s_addr;
            return LocalAddressVerdict::Usable;
        }
    }
    return LocalAddressVerdict::NotOfThisHost;
}

} // namespace corvane
