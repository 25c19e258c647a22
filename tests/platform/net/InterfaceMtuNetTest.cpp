// Runs in the private namespace with the veth pair cv0 192.0.2.1 and
// cv1 192.0.2.2 besides loopback.
#include "platform/InterfaceMtu.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <string>

#include "support/InterfaceMtu.h"

namespace corvane {
namespace {

using testing_support::SetInterfaceMtu;

uint32_t Address(const char* dotted)
{
    return inet_addr(dotted);
}

TEST(InterfaceMtuNetTest, TheMtuOfAnInterfaceByNameOrAddress)
{
    ASSERT_TRUE(SetInterfaceMtu("cv0", 1500));
    ASSERT_TRUE(SetInterfaceMtu("cv1", 9000));
    struct Case {
        const char* name;
        bool known;
        uint32_t mtu;
    };
    const Case byName[] = {
        {"cv0", true, 1500},
        {"cv1", true, 9000},
        {"cv1:7", true, 9000},  // an address label names its interface
        {"lo", true, 65536},
        {"nosuch0", false, 0},
        {"", false, 0},
        {"an-interface-name-longer-than-the-system-allows", false, 0},
    };
    for (const Case& c : byName) {
        SCOPED_TRACE(c.name);
        uint32_t mtu = 0;
        EXPECT_EQ(c.known, QueryInterfaceMtu(c.name, mtu));
        EXPECT_EQ(c.mtu, mtu);
    }
    const Case byAddress[] = {
        {"192.0.2.1", true, 1500},
        {"192.0.2.2", true, 9000},
        {"127.0.0.1", true, 65536},
        {"10.9.9.9", false, 0},
    };
    for (const Case& c : byAddress) {
        SCOPED_TRACE(c.name);
        uint32_t mtu = 0;
        EXPECT_EQ(c.known, QueryAddressMtu(Address(c.name), mtu));
        EXPECT_EQ(c.mtu, mtu);
    }
    EXPECT_TRUE(SetInterfaceMtu("cv1", 1500));
}

}  // namespace
}  // namespace corvane
