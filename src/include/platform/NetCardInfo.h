#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace corvane {

// Adapter name -> its IPv4 addresses in host byte order, in the order the
// system lists them. Iteration visits adapters by ascending name.
using NetCardAddressMap = std::map<std::string, std::vector<uint32_t>>;

// One IPv4 address of an interface, as the system lists it.
struct NetInterfaceAddress {
    std::string name;    // interface name, may carry an address label: "eth0:1"
    unsigned int flags;  // IFF_* flags of the interface
    uint32_t address;    // network byte order
};

// The network adapters of this machine: interfaces that are up and running,
// are not loopback and hold an IPv4 address.
class NetCardInfo {
public:
    // Adds the adapters to `out` (a name already present is left as it was)
    // and prints them. 0, or 1 when the interface list cannot be read.
    int GetNetCardAddressMap(NetCardAddressMap& out);

    // Whether the interface with that system index is up; prints
    // "ErrorCode = <errno>" when it cannot be read.
    bool IsNetCardConnected(unsigned int index);

    // Prints the adapter name and gives the name users know the adapter by:
    // its interface alias when one is set, else the interface name. 0.
    int GetConnectionName(const std::string& adapterName, std::string& connectionName);

    using ConnectionNameLookup = std::function<std::string(const std::string& adapterName)>;

    // The listing itself, apart from the machine: groups the addresses by
    // adapter (in the order adapters first appear), fills `out` and appends
    // the console text to `console`.
    static void ListAdapters(const std::vector<NetInterfaceAddress>& addresses,
                             const ConnectionNameLookup& connectionName,
                             NetCardAddressMap& out,
                             std::string& console);

    // The IPv4 addresses (host byte order) of the loopback interfaces that
    // are up, in the order the system lists them; nothing is printed. The
    // adapter listing leaves loopback out: its address reaches no other host.
    // 0, or 1 when the interface list cannot be read.
    int GetLoopbackAddresses(std::vector<uint32_t>& out);

    // The selection itself, apart from the machine.
    static std::vector<uint32_t> LoopbackAddresses(const std::vector<NetInterfaceAddress>& addresses);

    // Every IPv4 address of every interface, as the system lists them,
    // appended to `out`; false when the list cannot be read.
    static bool ReadInterfaceAddresses(std::vector<NetInterfaceAddress>& out);

    static bool IsUp(unsigned int flags);

    // An IPv4 address (network byte order) in dotted decimal: "192.0.2.1".
    static std::string AddressText(uint32_t networkOrder);

    // The interface alias from /sys/class/net/<name>/ifalias, else the name.
    static std::string ReadConnectionName(const std::string& adapterName);
};

}  // namespace corvane
