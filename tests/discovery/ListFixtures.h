#pragma once

// Helpers shared by the parameter-list tests: a builder of raw lists that can
// say anything a peer might, sample records, and field-wise comparisons.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "dcps/BuiltinTopicData.h"
#include "platform/Utility.h"

namespace corvane {
namespace testing_lists {

using Bytes = std::vector<uint8_t>;

// The golden lists are those of a little-endian host.
inline bool HostIsLittleEndian()
{
    return IsLittleEndian() == 1;
}

inline void PutU16(Bytes& out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

inline void PutU32(Bytes& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
}

inline Bytes U32(uint32_t v)
{
    Bytes out;
    PutU32(out, v);
    return out;
}

inline Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

inline Bytes Text(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

inline Bytes Zeros(size_t n)
{
    return Bytes(n, 0);
}

// A locator value: kind, port, twelve zero octets, then the IPv4 octets.
inline Bytes LocatorValue(int32_t kind, uint32_t port, std::initializer_list<uint8_t> ipv4)
{
    return Concat({U32(static_cast<uint32_t>(kind)), U32(port), Zeros(12), Bytes(ipv4)});
}

inline Locator_t MakeLocator(int32_t kind, uint32_t port, std::initializer_list<uint8_t> ipv4)
{
    Locator_t locator;
    locator.kind = kind;
    locator.port = port;
    size_t i = 12;
    for (uint8_t octet : ipv4) {
        locator.address[i++] = octet;
    }
    return locator;
}

// A raw list as a peer might send it, little-endian, lengths as given.
class RawList {
public:
    RawList() : m_Bytes{0x00, 0x03, 0x00, 0x00} {}

    RawList& Param(uint16_t id, const Bytes& value)
    {
        return ParamWithLength(id, static_cast<uint16_t>(value.size()), value);
    }

    // A length that need not match the value that follows.
    RawList& ParamWithLength(uint16_t id, uint16_t length, const Bytes& value)
    {
        PutU16(m_Bytes, id);
        PutU16(m_Bytes, length);
        m_Bytes.insert(m_Bytes.end(), value.begin(), value.end());
        return *this;
    }

    RawList& Sentinel() { return ParamWithLength(0x0001, 0, {}); }

    RawList& Raw(const Bytes& bytes)
    {
        m_Bytes.insert(m_Bytes.end(), bytes.begin(), bytes.end());
        return *this;
    }

    const Bytes& bytes() const { return m_Bytes; }

private:
    Bytes m_Bytes;
};

// A heap copy exactly as long as the sample, so that the address sanitizer
// flags any read past it.
class ExactSample {
public:
    explicit ExactSample(const Bytes& bytes) : m_Size(bytes.size()), m_Data(new char[bytes.size() ? bytes.size() : 1])
    {
        if (!bytes.empty()) {
            std::memcpy(m_Data.get(), bytes.data(), bytes.size());
        }
    }
    explicit ExactSample(const std::vector<char>& bytes) : ExactSample(Bytes(bytes.begin(), bytes.end())) {}

    const char* data() const { return m_Data.get(); }
    int32_t length() const { return static_cast<int32_t>(m_Size); }

private:
    size_t m_Size;
    std::unique_ptr<char[]> m_Data;
};

inline Bytes ToBytes(const std::vector<char>& list)
{
    return Bytes(list.begin(), list.end());
}

inline GuidPrefix_t SamplePrefix()
{
    GuidPrefix_t prefix;
    for (uint8_t i = 0; i < 12; ++i) {
        prefix.value[i] = static_cast<uint8_t>(i + 1);
    }
    return prefix;
}

inline Bytes SamplePrefixBytes()
{
    return {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c};
}

// One locator of each kind, as a participant in domain 0 with participant
// number 1 on 192.168.1.10 announces them.
inline SPDPdiscoveredParticipantData SampleParticipant()
{
    SPDPdiscoveredParticipantData data;
    data.participantGuid = GUID_t(SamplePrefix(), ENTITYID_PARTICIPANT);
    data.availableBuiltinEndpoints = 0x3F;
    data.protocolVersion = PROTOCOLVERSION;
    data.vendorId = VENDORID_LOCAL;
    data.defaultUnicastLocatorList.push_back(MakeLocator(1, 7413, {192, 168, 1, 10}));
    data.metatrafficUnicastLocatorList.push_back(MakeLocator(1, 7412, {192, 168, 1, 10}));
    data.metatrafficMulticastLocatorList.push_back(MakeLocator(1, 7400, {239, 255, 0, 1}));
    data.leaseDuration = Time_t{15, 0};
    return data;
}

inline DiscoveredWriterData SampleWriter()
{
    DiscoveredWriterData data;
    data.remoteWriterGuid = GUID_t(SamplePrefix(), EntityId_t{{0x00, 0x01, 0x02}, 0x03});
    data.topic_name = "Square";
    data.type_name = "ShapeType";
    data.reliability.kind = RELIABLE_RELIABILITY_QOS;
    data.reliability.max_blocking_time = Time_t{0, 100000000};
    data.ownership.kind = EXCLUSIVE_OWNERSHIP_QOS;
    data.ownership_strength.value = 5;
    data.durability.kind = TRANSIENT_LOCAL_DURABILITY_QOS;
    return data;
}

inline DiscoveredReaderData SampleReader()
{
    DiscoveredReaderData data;
    data.remoteReaderGuid = GUID_t(SamplePrefix(), EntityId_t{{0x00, 0x09, 0x01}, 0x04});
    data.topic_name = "Squa";
    data.type_name = "T";
    data.reliability.kind = BEST_EFFORT_RELIABILITY_QOS;
    data.reliability.max_blocking_time = Time_t{0, 100000000};
    // The extension entries' addresses, stored least significant octet first.
    data.multicastLocatorList.push_back(MakeLocator(1, 0, {0x02, 0x01, 0xff, 0xef}));
    data.multicastLocatorList.push_back(MakeLocator(2, 0, {0x03, 0x01, 0xff, 0xef}));
    data.partition.name.length(2, 2);
    data.partition.name[0] = "a";
    data.partition.name[1] = "bc";
    return data;
}

inline bool SameLocator(const Locator_t& a, const Locator_t& b)
{
    return a.kind == b.kind && a.port == b.port && std::memcmp(a.address, b.address, 16) == 0;
}

inline void ExpectSameLocators(const std::list<Locator_t>& actual, const std::list<Locator_t>& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    auto a = actual.begin();
    for (auto e = expected.begin(); e != expected.end(); ++e, ++a) {
        EXPECT_TRUE(SameLocator(*a, *e)) << "locator " << std::distance(expected.begin(), e);
    }
}

inline void ExpectSameTime(const Time_t& actual, const Time_t& expected)
{
    EXPECT_EQ(actual.sec, expected.sec);
    EXPECT_EQ(actual.nanosec, expected.nanosec);
}

inline void ExpectSameNames(const sequence<std::string>& actual, const sequence<std::string>& expected)
{
    ASSERT_EQ(actual.length(), expected.length());
    for (uint32_t i = 0; i < expected.length(); ++i) {
        EXPECT_EQ(actual[i], expected[i]) << "name " << i;
    }
}

// The fields the SPDP list carries, guidPrefix included: the decoder fills it
// from the participant GUID.
inline void ExpectSameParticipant(const SPDPdiscoveredParticipantData& actual,
                                  const SPDPdiscoveredParticipantData& expected)
{
    EXPECT_TRUE(actual.participantGuid == expected.participantGuid);
    EXPECT_EQ(0, std::memcmp(actual.guidPrefix.value, expected.participantGuid.prefix.value, 12));
    EXPECT_EQ(actual.availableBuiltinEndpoints, expected.availableBuiltinEndpoints);
    EXPECT_EQ(actual.protocolVersion.major, expected.protocolVersion.major);
    EXPECT_EQ(actual.protocolVersion.minor, expected.protocolVersion.minor);
    EXPECT_EQ(actual.vendorId.vendorId[0], expected.vendorId.vendorId[0]);
    EXPECT_EQ(actual.vendorId.vendorId[1], expected.vendorId.vendorId[1]);
    ExpectSameLocators(actual.defaultUnicastLocatorList, expected.defaultUnicastLocatorList);
    ExpectSameLocators(actual.metatrafficUnicastLocatorList, expected.metatrafficUnicastLocatorList);
    ExpectSameLocators(actual.metatrafficMulticastLocatorList, expected.metatrafficMulticastLocatorList);
    EXPECT_TRUE(actual.defaultMulticastLocatorList.empty());
    ExpectSameTime(actual.leaseDuration, expected.leaseDuration);
}

// The fields both SEDP lists carry.
template <typename Record>
void ExpectSameEndpointCommon(const Record& actual, const Record& expected)
{
    EXPECT_EQ(actual.topic_name, expected.topic_name);
    EXPECT_EQ(actual.type_name, expected.type_name);
    EXPECT_EQ(actual.reliability.kind, expected.reliability.kind);
    ExpectSameTime(actual.reliability.max_blocking_time, expected.reliability.max_blocking_time);
    EXPECT_EQ(actual.ownership.kind, expected.ownership.kind);
    EXPECT_EQ(actual.durability.kind, expected.durability.kind);
    ExpectSameNames(actual.partition.name, expected.partition.name);
}

inline void ExpectSameWriter(const DiscoveredWriterData& actual, const DiscoveredWriterData& expected)
{
    EXPECT_TRUE(actual.remoteWriterGuid == expected.remoteWriterGuid);
    ExpectSameEndpointCommon(actual, expected);
    EXPECT_EQ(actual.ownership_strength.value, expected.ownership_strength.value);
    EXPECT_TRUE(actual.multicastLocatorList.empty());
    EXPECT_TRUE(actual.unicastLocatorList.empty());
}

inline void ExpectSameReader(const DiscoveredReaderData& actual, const DiscoveredReaderData& expected)
{
    EXPECT_TRUE(actual.remoteReaderGuid == expected.remoteReaderGuid);
    ExpectSameEndpointCommon(actual, expected);
    ExpectSameLocators(actual.multicastLocatorList, expected.multicastLocatorList);
    EXPECT_TRUE(actual.unicastLocatorList.empty());
}

} // namespace testing_lists
} // namespace corvane
