#include "discovery/DisposeInlineQos.h"

#include <gtest/gtest.h>

#include "ListFixtures.h"

namespace corvane {
namespace {

using namespace testing_lists;

// The inline QoS as a DATA submessage carries it: each parameter's id, length
// and value octets, in list order.
Bytes Flatten(const std::list<Parameter>& parameters)
{
    Bytes out;
    for (const Parameter& parameter : parameters) {
        PutU16(out, static_cast<uint16_t>(parameter.parameterId));
        PutU16(out, static_cast<uint16_t>(parameter.length));
        out.insert(out.end(), parameter.value, parameter.value + parameter.length);
    }
    return out;
}

TEST(DisposeInlineQosTest, KeyHashThenStatusDisposedAndUnregisteredThenSentinel)
{
    if (!HostIsLittleEndian()) {
        GTEST_SKIP() << "the golden bytes are those of a little-endian host";
    }
    const GUID_t guid(SamplePrefix(), EntityId_t{{0x00, 0x01, 0x02}, 0x03});
    const Bytes golden = Concat({
        {0x70, 0x00, 0x10, 0x00}, SamplePrefixBytes(), {0x00, 0x01, 0x02, 0x03},
        {0x71, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x03},
        {0x01, 0x00, 0x00, 0x00},
    });
    const std::list<Parameter> inlineQos = MakeDisposeInlineQos(guid);
    ASSERT_EQ(inlineQos.size(), 3u);
    EXPECT_EQ(Flatten(inlineQos), golden);
}

} // namespace
} // namespace corvane
