#include "discovery/DisposeInlineQos.h"

#include <gtest/gtest.h>

#include <cstring>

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

Bytes GuidBytes(const GUID_t& guid)
{
    Bytes out(16);
    std::memcpy(out.data(), &guid, 16);
    return out;
}

std::list<Parameter> InlineQos(std::initializer_list<std::pair<int16_t, Bytes>> parameters)
{
    std::list<Parameter> list;
    for (const auto& [id, value] : parameters) {
        Parameter parameter;
        parameter.parameterId = id;
        parameter.length = static_cast<int16_t>(value.size());
        std::memcpy(parameter.value, value.data(), value.size());
        list.push_back(parameter);
    }
    return list;
}

// A peer that leaves the key hash out names the disposed entity in the
// serialized key of a key-only DATA; what either says is believed only whole,
// and only when both agree.
TEST(DisposeInlineQosTest, DisposedEntityFromKeyHashOrSerializedKey)
{
    const GUID_t participant(SamplePrefix(), ENTITYID_PARTICIPANT);
    const GUID_t endpoint(SamplePrefix(), EntityId_t{{0x00, 0x01, 0x02}, 0x03});
    const Bytes disposed = {0x00, 0x00, 0x00, 0x03};
    const Bytes participantKey = RawList().Param(0x0050, GuidBytes(participant)).Sentinel().bytes();
    const Bytes endpointKey = RawList().Param(0x005a, GuidBytes(endpoint)).Sentinel().bytes();
    Bytes truncated = RawList().Param(0x0050, GuidBytes(participant)).bytes();
    truncated.resize(truncated.size() - 4);
    const struct Case {
        const char* name;
        std::list<Parameter> inlineQos;
        Bytes payload;
        int16_t keyParameter;
        GUID_t expected;
    } cases[] = {
        {"key hash only", InlineQos({{0x70, GuidBytes(participant)}, {0x71, disposed}}), {}, 0x0050, participant},
        {"key hash after the status", InlineQos({{0x71, disposed}, {0x70, GuidBytes(endpoint)}}), {}, 0x005a,
         endpoint},
        {"serialized participant key only", InlineQos({{0x71, disposed}}), participantKey, 0x0050, participant},
        {"serialized endpoint key only", InlineQos({{0x71, disposed}}), endpointKey, 0x005a, endpoint},
        {"serialized key after another parameter", InlineQos({{0x71, disposed}}),
         RawList().Param(0x0015, {2, 1, 0, 0}).Param(0x0050, GuidBytes(participant)).Sentinel().bytes(), 0x0050,
         participant},
        {"both agreeing", InlineQos({{0x70, GuidBytes(participant)}, {0x71, disposed}}), participantKey, 0x0050,
         participant},
        {"both disagreeing", InlineQos({{0x70, GuidBytes(endpoint)}, {0x71, disposed}}), participantKey, 0x0050,
         GUID_UNKNOWN},
        {"short key hash", InlineQos({{0x70, Bytes(8, 0x11)}, {0x71, disposed}}), {}, 0x0050, GUID_UNKNOWN},
        {"short key hash beside a whole serialized key", InlineQos({{0x70, Bytes(8, 0x11)}, {0x71, disposed}}),
         participantKey, 0x0050, GUID_UNKNOWN},
        {"serialized key of 8 octets", InlineQos({{0x71, disposed}}),
         RawList().Param(0x0050, Bytes(8, 0x11)).Sentinel().bytes(), 0x0050, GUID_UNKNOWN},
        {"serialized key cut off by the end of the sample", InlineQos({{0x71, disposed}}), truncated, 0x0050,
         GUID_UNKNOWN},
        {"length of 16 with 4 octets present", InlineQos({{0x71, disposed}}),
         RawList().ParamWithLength(0x0050, 16, {1, 2, 3, 4}).bytes(), 0x0050, GUID_UNKNOWN},
        {"serialized key after the sentinel", InlineQos({{0x71, disposed}}),
         RawList().Sentinel().Param(0x0050, GuidBytes(participant)).bytes(), 0x0050, GUID_UNKNOWN},
        {"the other built-in topic's key", InlineQos({{0x71, disposed}}), endpointKey, 0x0050, GUID_UNKNOWN},
        {"payload shorter than its header", InlineQos({{0x71, disposed}}), {0x00, 0x03}, 0x0050, GUID_UNKNOWN},
        {"neither", InlineQos({{0x71, disposed}}), {}, 0x0050, GUID_UNKNOWN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ExactSample payload(c.payload);
        const GUID_t named = DisposedEntity(c.inlineQos, c.payload.empty() ? nullptr : payload.data(),
                                            payload.length(), c.keyParameter);
        EXPECT_EQ(std::memcmp(&named, &c.expected, sizeof(GUID_t)), 0);
    }
}

TEST(DisposeInlineQosTest, StatusFlagsAndWhereTheEntityIsNamed)
{
    const GUID_t participant(SamplePrefix(), ENTITYID_PARTICIPANT);
    const struct Case {
        const char* name;
        std::list<Parameter> inlineQos;
        int flags;
        bool inPayloadOnly;
    } cases[] = {
        {"key hash and status", MakeDisposeInlineQos(participant), 3, false},
        {"status without key hash", InlineQos({{0x71, {0, 0, 0, 3}}}), 3, true},
        {"unregistered only", InlineQos({{0x71, {0, 0, 0, 2}}}), 2, true},
        {"short status", InlineQos({{0x71, {0, 0}}}), 0, false},
        {"no status", InlineQos({{0x70, GuidBytes(participant)}}), 0, false},
        {"nothing", {}, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(StatusInfoFlags(c.inlineQos), c.flags);
        EXPECT_EQ(NamesEntityInPayloadOnly(c.inlineQos), c.inPayloadOnly);
    }
}

} // namespace
} // namespace corvane
