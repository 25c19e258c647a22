#pragma once

#include <cstdint>
#include <string>

namespace corvane {

// The MTU of a network interface: the largest IP packet it sends without
// splitting it into IP fragments.

// The MTU of the interface `name`; an address label ("eth0:1") names its
// interface. False when the interface does not exist or cannot be asked.
bool QueryInterfaceMtu(const std::string& name, uint32_t& mtu);

// The MTU of the interface that holds the IPv4 address (network byte
// order). False when no interface holds it.
bool QueryAddressMtu(uint32_t address, uint32_t& mtu);

}  // namespace corvane
