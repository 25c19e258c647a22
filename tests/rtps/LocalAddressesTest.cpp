// Which addresses a participant that names no local address takes.
#include "rtps/LocalAddresses.h"

#include <gtest/gtest.h>

#include <vector>

namespace corvane {
namespace {

// The constants are host-order integers, the same form as the hostOrder list that each chosen
// result is compared against.
constexpr uint32_t kLoopback = 0x7F000001u;   // 127.0.0.1
constexpr uint32_t kEth0 = 0xC0A80105u;       // 192.168.1.5
constexpr uint32_t kEth0Second = 0x0A000001u; // 10.0.0.1
constexpr uint32_t kWlan0 = 0xAC100009u;      // 172.16.0.9

// Per the cases, each adapter gives only its first address, in order of adapter name (eth0 before
// wlan0, though listed second), and loopback's first address is taken only when no adapter has any
// address.
TEST(LocalAddressesTest, AdaptersFirstAndLoopbackOnlyWhenThereIsNone)
{
    const struct {
        const char* what;
        NetCardAddressMap adapters;
        std::vector<uint32_t> loopback;
        std::vector<uint32_t> expected;
        // Expected true exactly when loopback supplied the choice; with no adapter address and
        // loopback down nothing is chosen and it stays false.
        bool loopbackOnly;
    } cases[] = {
        {"first address of each adapter, by name",
         {{"wlan0", {kWlan0}}, {"eth0", {kEth0, kEth0Second}}},
         {kLoopback},
         {kEth0, kWlan0},
         false},
        {"loopback only", {}, {kLoopback}, {kLoopback}, true},
        {"loopback's first address", {}, {kLoopback, 0x7F000035u}, {kLoopback}, true},
        {"an adapter without address is none", {{"eth0", {}}}, {kLoopback}, {kLoopback}, true},
        {"no adapter and loopback down", {}, {}, {}, false},
    };
    for (const auto& c : cases) {
        const LocalAddresses chosen = ChooseLocalAddresses(c.adapters, c.loopback);
        // The case's what text is added to each failure message, so a failing row can be told
        // apart.
        EXPECT_EQ(c.expected, chosen.hostOrder) << c.what;
        EXPECT_EQ(c.loopbackOnly, chosen.loopbackOnly) << c.what;
    }
}

} // namespace
} // namespace corvane
