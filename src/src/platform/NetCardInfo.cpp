/*
 * Lists the host's IPv4 interfaces through getifaddrs and turns them into a map from adapter name
 * to its addresses in host byte order, along with console text. ReadInterfaceAddresses yields one
 * entry per address; ListAdapters groups the entries by adapter, drops adapters that are down or
 * loopback, and appends labelled lines; GetNetCardAddressMap joins the two and prints the text.
 * Other members check one interface's state by index, collect loopback addresses, and read an
 * adapter's sysfs alias as its connection name.
 */
#include "platform/NetCardInfo.h"
#include "platform/Console.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace corvane {

namespace {

// Console texts, GBK (code page 936) bytes.
const char kAddressLabel[] = "IP \xB5\xD8\xD6\xB7  : ";                          // "IP 地址  : "
const char kConnectionLabel[] = "\xCD\xF8\xBF\xA8\xC3\xFB\xB3\xC6 : ";           // "网卡名称 : "
const char kAdapterLabel[] = "\xCD\xF8\xBF\xA8\xC3\xFB\xB3\xC6\xA3\xBA";         // "网卡名称："

// An alias holds at most 255 bytes (IFALIASZ - 1).
constexpr size_t kMaxAliasBytes = 256;

std::string AdapterLine(const std::string& adapterName)
{
    return kAdapterLabel + adapterName + "\n";
}

// Address labels ("eth0:1") name addresses, not adapters; interface names
// never contain ':'.
std::string AdapterOf(const std::string& interfaceName)
{
    // Without ':' find gives npos and substr keeps the whole name.
    return interfaceName.substr(0, interfaceName.find(':'));
}

bool IsPlainInterfaceName(const std::string& name)
{
    // The name must fit IFNAMSIZ with its NUL; ".", "..", '/' and an embedded NUL are refused
    // because each could lead the sysfs path outside the adapter's own directory.
    return !name.empty() && name.size() < IFNAMSIZ && name != "." && name != ".." &&
           name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

}  // namespace

std::string NetCardInfo::AddressText(uint32_t networkOrder)
{
    in_addr address{};
    address.s_addr = networkOrder;
    char text[INET_ADDRSTRLEN] = {};
    // The buffer starts zeroed, so if inet_ntop fails the result is an empty string.
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

bool NetCardInfo::ReadInterfaceAddresses(std::vector<NetInterfaceAddress>& out)
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return false;
    }
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // Only entries with a name and an IPv4 address pass; IPv6 and link-layer entries are
        // skipped.
        if (entry->ifa_name == nullptr || entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) {
            continue;
        }
        sockaddr_in address{};
        std::memcpy(&address, entry->ifa_addr, sizeof address);
        // Appends to out without clearing it, so the caller's earlier entries stay.
        out.push_back(NetInterfaceAddress{entry->ifa_name, entry->ifa_flags, address.sin_addr.s_addr});
    }
    // The names are already copied into strings, so the list can be freed here.
    freeifaddrs(list);
    return true;
}

bool NetCardInfo::IsUp(unsigned int flags)
{
    // Needs both flags: IFF_UP, set up by configuration, and IFF_RUNNING, operational.
    return (flags & IFF_UP) != 0 && (flags & IFF_RUNNING) != 0;
}

void NetCardInfo::ListAdapters(const std::vector<NetInterfaceAddress>& addresses,
                               const ConnectionNameLookup& connectionName,
                               NetCardAddressMap& out,
                               std::string& console)
{
    struct Adapter {
        std::string name;
        unsigned int flags;
        std::vector<uint32_t> addresses;  // network byte order
    };
    // A linear search keeps adapters in first-seen order; an adapter's flags come from its first
    // entry. Example: eth0, eth0:1, lo give eth0 with two addresses, then lo.
    std::vector<Adapter> adapters;
    for (const NetInterfaceAddress& entry : addresses) {
        const std::string name = AdapterOf(entry.name);
        Adapter* adapter = nullptr;
        for (Adapter& known : adapters) {
            if (known.name == name) {
                adapter = &known;
                break;
            }
        }
        if (adapter == nullptr) {
            // The pointer is taken from back() after push_back, so no pointer survives a
            // reallocation.
            adapters.push_back(Adapter{name, entry.flags, {}});
            adapter = &adapters.back();
        }
        adapter->addresses.push_back(entry.address);
    }

    for (const Adapter& adapter : adapters) {
        // Loopback would announce 127.0.0.1 to remote peers.
        if (!IsUp(adapter.flags) || (adapter.flags & IFF_LOOPBACK) != 0) {
            continue;
        }
        console += AdapterLine(adapter.name);
        // The lookup runs once per adapter; with no lookup function the connection name is empty.
        const std::string connection = connectionName ? connectionName(adapter.name) : std::string();
        std::vector<uint32_t> hostOrder;
        for (uint32_t address : adapter.addresses) {
            console += kAddressLabel + AddressText(address) + "\n";
            console += kConnectionLabel + connection + "\n";
            // Stored in host byte order, while the printed text comes from the network-order
            // value.
            hostOrder.push_back(ntohl(address));
        }
        // emplace does not replace a key already present in out, so an adapter name that is
        // already there keeps its old list.
        out.emplace(adapter.name, std::move(hostOrder));
        console += "\n\n";
    }
}

int NetCardInfo::GetNetCardAddressMap(NetCardAddressMap& out)
{
    std::vector<NetInterfaceAddress> addresses;
    if (!ReadInterfaceAddresses(addresses)) {
        // 1 when the interfaces cannot be read, 0 otherwise.
        return 1;
    }
    std::string console;
    ListAdapters(addresses, &NetCardInfo::ReadConnectionName, out, console);
    ConsoleWrite(console);
    return 0;
}

int NetCardInfo::GetLoopbackAddresses(std::vector<uint32_t>& out)
{
    std::vector<NetInterfaceAddress> addresses;
    if (!ReadInterfaceAddresses(addresses)) {
        return 1;
    }
    const std::vector<uint32_t> loopback = LoopbackAddresses(addresses);
    out.insert(out.end(), loopback.begin(), loopback.end());
    return 0;
}

std::vector<uint32_t> NetCardInfo::LoopbackAddresses(const std::vector<NetInterfaceAddress>& addresses)
{
    std::vector<uint32_t> loopback;
    for (const NetInterfaceAddress& entry : addresses) {
        // Checked per address entry, using that entry's own flags.
        if (IsUp(entry.flags) && (entry.flags & IFF_LOOPBACK) != 0) {
            loopback.push_back(ntohl(entry.address));
        }
    }
    return loopback;
}

bool NetCardInfo::IsNetCardConnected(unsigned int index)
{
    ifreq request{};
    if (if_indextoname(index, request.ifr_name) == nullptr) {
        ConsolePrint("ErrorCode = %d\n", errno);
        return false;
    }
    const int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0) {
        ConsolePrint("ErrorCode = %d\n", errno);
        return false;
    }
    const int result = ioctl(probe, SIOCGIFFLAGS, &request);
    // Saved before close, which may change errno.
    const int error = errno;
    close(probe);
    if (result != 0) {
        ConsolePrint("ErrorCode = %d\n", error);
        return false;
    }
    // Casting through unsigned short keeps a negative short from sign-extending into the upper
    // flag bits.
    return IsUp(static_cast<unsigned short>(request.ifr_flags));
}

int NetCardInfo::GetConnectionName(const std::string& adapterName, std::string& connectionName)
{
    const std::string line = AdapterLine(adapterName);
    ConsoleWrite(line);
    // Always returns 0; the connection name falls back to the adapter name.
    connectionName = ReadConnectionName(adapterName);
    return 0;
}

std::string NetCardInfo::ReadConnectionName(const std::string& adapterName)
{
    // The name becomes part of a path: only a plain interface name may.
    if (!IsPlainInterfaceName(adapterName)) {
        return adapterName;
    }
    // If the file is missing the stream fails, nothing is read, and the adapter name is returned.
    std::ifstream file("/sys/class/net/" + adapterName + "/ifalias", std::ios::binary);
    std::string alias(kMaxAliasBytes, '\0');
    file.read(&alias[0], static_cast<std::streamsize>(alias.size()));
    // gcount is the number of bytes actually read, at most 256; the trailing newline and NULs are
    // then trimmed.
    alias.resize(static_cast<size_t>(file.gcount()));
    while (!alias.empty() && (alias.back() == '\n' || alias.back() == '\0')) {
        alias.pop_back();
    }
    // An empty alias, meaning none is set, falls back to the adapter name.
    return alias.empty() ? adapterName : alias;
}

}  // namespace corvane
