// Runs in the private namespace with the veth pair cv0 192.0.2.1 and
// cv1 192.0.2.2 besides loopback.
#include "platform/NetCardInfo.h"

#include <gtest/gtest.h>

#include <net/if.h>

#include <string>
#include <vector>

namespace corvane {
namespace {

TEST(NetCardInfoNetTest, ListsTheVethPairWithoutLoopback)
{
    NetCardInfo info;
    NetCardAddressMap map;
    testing::internal::CaptureStdout();
    ASSERT_EQ(0, info.GetNetCardAddressMap(map));
    const std::string console = testing::internal::GetCapturedStdout();

    const NetCardAddressMap expected{{"cv0", {0xC0000201u}}, {"cv1", {0xC0000202u}}};
    EXPECT_EQ(expected, map);
    EXPECT_NE(std::string::npos, console.find("IP \xB5\xD8\xD6\xB7  : 192.0.2.1\n"));
    EXPECT_EQ(std::string::npos, console.find("127.0.0.1"));
}

TEST(NetCardInfoNetTest, LoopbackIsListedApartAndSilently)
{
    NetCardInfo info;
    std::vector<uint32_t> loopback;
    testing::internal::CaptureStdout();
    ASSERT_EQ(0, info.GetLoopbackAddresses(loopback));
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    EXPECT_EQ(std::vector<uint32_t>{0x7F000001u}, loopback);
}

TEST(NetCardInfoNetTest, InterfacesThatAreUpAreConnected)
{
    NetCardInfo info;
    for (const char* name : {"lo", "cv0", "cv1"}) {
        const unsigned index = if_nametoindex(name);
        ASSERT_NE(0u, index) << name;
        EXPECT_TRUE(info.IsNetCardConnected(index)) << name;
    }
}

}  // namespace
}  // namespace corvane
