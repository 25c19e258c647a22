#include "platform/NetCardInfo.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace corvane {
namespace {

// The console texts, byte for byte in GBK.
std::string Bytes(std::initializer_list<unsigned char> bytes)
{
    return std::string(bytes.begin(), bytes.end());
}
const std::string kAddressLabel = Bytes({0x49, 0x50, 0x20, 0xB5, 0xD8, 0xD6, 0xB7, 0x20, 0x20, 0x3A, 0x20});
const std::string kConnectionLabel = Bytes({0xCD, 0xF8, 0xBF, 0xA8, 0xC3, 0xFB, 0xB3, 0xC6, 0x20, 0x3A, 0x20});
const std::string kAdapterLabel = Bytes({0xCD, 0xF8, 0xBF, 0xA8, 0xC3, 0xFB, 0xB3, 0xC6, 0xA3, 0xBA});

constexpr unsigned kUp = IFF_UP | IFF_RUNNING | IFF_BROADCAST | IFF_MULTICAST;

NetInterfaceAddress Entry(const char* name, unsigned flags, const char* address)
{
    return NetInterfaceAddress{name, flags, inet_addr(address)};
}

// What the listing prints for one adapter.
std::string Printed(const std::string& adapter, const std::string& connection, std::initializer_list<const char*> addresses)
{
    std::string text = kAdapterLabel + adapter + "\n";
    for (const char* address : addresses) {
        text += kAddressLabel + address + "\n" + kConnectionLabel + connection + "\n";
    }
    return text + "\n\n";
}

std::string FakeConnectionName(const std::string& adapter)
{
    return adapter == "eth0" ? "LAN" : "";
}

struct ListCase {
    const char* what;
    std::vector<NetInterfaceAddress> addresses;
    NetCardAddressMap expected;
    std::string console;
};

TEST(NetCardInfoTest, ListingTable)
{
    const ListCase cases[] = {
        {"nothing listed", {}, {}, ""},
        {"one adapter, two addresses in list order",
         {Entry("eth0", kUp, "192.168.1.5"), Entry("eth0", kUp, "10.0.0.1")},
         {{"eth0", {0xC0A80105u, 0x0A000001u}}},
         Printed("eth0", "LAN", {"192.168.1.5", "10.0.0.1"})},
        {"up but not running is down",
         {Entry("eth1", IFF_UP | IFF_BROADCAST, "10.1.1.1"), Entry("eth0", kUp, "192.168.1.5")},
         {{"eth0", {0xC0A80105u}}},
         Printed("eth0", "LAN", {"192.168.1.5"})},
        {"not up",
         {Entry("eth1", IFF_RUNNING, "10.1.1.1")},
         {},
         ""},
        {"loopback",
         {Entry("lo", IFF_UP | IFF_RUNNING | IFF_LOOPBACK, "127.0.0.1")},
         {},
         ""},
        {"map by name, console in list order",
         {Entry("wlan0", kUp, "172.16.0.9"), Entry("eth0", kUp, "192.168.1.5"), Entry("docker0", kUp, "172.17.0.1")},
         {{"docker0", {0xAC110001u}}, {"eth0", {0xC0A80105u}}, {"wlan0", {0xAC100009u}}},
         Printed("wlan0", "", {"172.16.0.9"}) + Printed("eth0", "LAN", {"192.168.1.5"}) +
             Printed("docker0", "", {"172.17.0.1"})},
        {"labelled addresses belong to their interface, apart in the list",
         {Entry("eth0", kUp, "192.168.1.5"), Entry("eth1", kUp, "10.1.1.1"), Entry("eth0:1", kUp, "192.168.2.5")},
         {{"eth0", {0xC0A80105u, 0xC0A80205u}}, {"eth1", {0x0A010101u}}},
         Printed("eth0", "LAN", {"192.168.1.5", "192.168.2.5"}) + Printed("eth1", "", {"10.1.1.1"})},
    };
    for (const ListCase& c : cases) {
        NetCardAddressMap map;
        std::string console;
        NetCardInfo::ListAdapters(c.addresses, &FakeConnectionName, map, console);
        EXPECT_EQ(c.expected, map) << c.what;
        EXPECT_EQ(c.console, console) << c.what;
    }
}

TEST(NetCardInfoTest, AdapterAlreadyInTheMapKeepsItsAddresses)
{
    NetCardAddressMap map{{"eth0", {1u}}};
    std::string console;
    NetCardInfo::ListAdapters({Entry("eth0", kUp, "192.168.1.5")}, &FakeConnectionName, map, console);
    EXPECT_EQ((NetCardAddressMap{{"eth0", {1u}}}), map);
    EXPECT_EQ(Printed("eth0", "LAN", {"192.168.1.5"}), console);
}

TEST(NetCardInfoTest, LoopbackAddressesAreThoseOfLoopbackInterfacesThatAreUp)
{
    constexpr unsigned kLoopbackUp = IFF_UP | IFF_RUNNING | IFF_LOOPBACK;
    const struct {
        const char* what;
        std::vector<NetInterfaceAddress> addresses;
        std::vector<uint32_t> expected;
    } cases[] = {
        {"nothing listed", {}, {}},
        {"loopback up", {Entry("eth0", kUp, "192.168.1.5"), Entry("lo", kLoopbackUp, "127.0.0.1")}, {0x7F000001u}},
        {"two addresses in list order",
         {Entry("lo", kLoopbackUp, "127.0.0.1"), Entry("lo:1", kLoopbackUp, "127.0.0.53")},
         {0x7F000001u, 0x7F000035u}},
        {"loopback down", {Entry("lo", IFF_LOOPBACK, "127.0.0.1")}, {}},
        {"adapters only", {Entry("eth0", kUp, "192.168.1.5")}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, NetCardInfo::LoopbackAddresses(c.addresses)) << c.what;
    }
}

TEST(NetCardInfoTest, ConnectionNameReadsNoPathOutsideTheInterfaceFolder)
{
    for (const char* name : {"", ".", "..", "../../../etc/hostname", "eth0/../../x", "no-such-interface0"}) {
        EXPECT_EQ(name, NetCardInfo::ReadConnectionName(name)) << name;
    }
}

TEST(NetCardInfoTest, ConnectionNamePrintsTheAdapterName)
{
    NetCardInfo info;
    std::string connection;
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, info.GetConnectionName("no-such-interface0", connection));
    EXPECT_EQ(kAdapterLabel + "no-such-interface0\n", testing::internal::GetCapturedStdout());
    EXPECT_EQ("no-such-interface0", connection);
}

TEST(NetCardInfoTest, UnknownInterfaceIndexIsNotConnected)
{
    NetCardInfo info;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(info.IsNetCardConnected(0));
    EXPECT_EQ(0u, testing::internal::GetCapturedStdout().rfind("ErrorCode = ", 0));
}

TEST(NetCardInfoTest, MachineListingHasNoLoopback)
{
    NetCardInfo info;
    NetCardAddressMap map;
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, info.GetNetCardAddressMap(map));
    testing::internal::GetCapturedStdout();
    for (const auto& adapter : map) {
        EXPECT_FALSE(adapter.second.empty()) << adapter.first;
        for (uint32_t address : adapter.second) {
            EXPECT_NE(127u, address >> 24) << adapter.first;
        }
    }
}

}  // namespace
}  // namespace corvane
