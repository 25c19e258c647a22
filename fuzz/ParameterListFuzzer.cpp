// Feeds arbitrary samples to the three parameter-list decoders, from a heap
// copy exactly as long as the sample so that the address sanitizer catches a
// read past it. What a decoder made of a sample must also survive our own
// encoder and decoder unchanged.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "discovery/DisposeInlineQos.h"
#include "discovery/EndpointDataCodec.h"
#include "discovery/ParameterId.h"
#include "discovery/ParameterListReader.h"
#include "discovery/ParticipantDataCodec.h"

namespace {

using namespace corvane;

void Require(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

bool SameLocators(const std::list<Locator_t>& a, const std::list<Locator_t>& b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
        if (x->kind != y->kind || x->port != y->port || std::memcmp(x->address, y->address, 16) != 0) {
            return false;
        }
    }
    return true;
}

bool SameNames(const sequence<std::string>& a, const sequence<std::string>& b)
{
    if (a.length() != b.length()) {
        return false;
    }
    for (uint32_t i = 0; i < a.length(); ++i) {
        if (a[i] != b[i]) {
            return false;
        }
    }
    return true;
}

template <typename Record>
bool SameCommon(const Record& a, const Record& b)
{
    return a.topic_name == b.topic_name && a.type_name == b.type_name && a.reliability.kind == b.reliability.kind &&
           a.reliability.max_blocking_time.sec == b.reliability.max_blocking_time.sec &&
           a.reliability.max_blocking_time.nanosec == b.reliability.max_blocking_time.nanosec &&
           a.ownership.kind == b.ownership.kind && a.durability.kind == b.durability.kind &&
           SameNames(a.partition.name, b.partition.name);
}

template <typename Record, typename Encode, typename Decode>
void RoundTrip(const Record& decoded, Encode encode, Decode decode, bool (*same)(const Record&, const Record&))
{
    std::vector<char> list;
    // A decoded name may be longer than one parameter of ours can carry.
    if (!encode(decoded, list)) {
        return;
    }
    Record again;
    decode(list.data(), static_cast<int32_t>(list.size()), &again, 0);
    Require(same(decoded, again));
}

bool SameParticipant(const SPDPdiscoveredParticipantData& a, const SPDPdiscoveredParticipantData& b)
{
    return a.participantGuid == b.participantGuid && a.availableBuiltinEndpoints == b.availableBuiltinEndpoints &&
           std::memcmp(&a.protocolVersion, &b.protocolVersion, sizeof(a.protocolVersion)) == 0 &&
           std::memcmp(&a.vendorId, &b.vendorId, sizeof(a.vendorId)) == 0 &&
           SameLocators(a.defaultUnicastLocatorList, b.defaultUnicastLocatorList) &&
           SameLocators(a.metatrafficUnicastLocatorList, b.metatrafficUnicastLocatorList) &&
           SameLocators(a.metatrafficMulticastLocatorList, b.metatrafficMulticastLocatorList) &&
           a.leaseDuration.sec == b.leaseDuration.sec && a.leaseDuration.nanosec == b.leaseDuration.nanosec;
}

bool SameWriter(const DiscoveredWriterData& a, const DiscoveredWriterData& b)
{
    return a.remoteWriterGuid == b.remoteWriterGuid && SameCommon(a, b) &&
           a.ownership_strength.value == b.ownership_strength.value;
}

bool SameReader(const DiscoveredReaderData& a, const DiscoveredReaderData& b)
{
    return a.remoteReaderGuid == b.remoteReaderGuid && SameCommon(a, b) &&
           SameLocators(a.multicastLocatorList, b.multicastLocatorList);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 0x7FFFFFFF) {
        return 0;
    }
    std::unique_ptr<char[]> sample(new char[size > 0 ? size : 1]);
    if (size > 0) {
        std::memcpy(sample.get(), data, size);
    }
    const int32_t length = static_cast<int32_t>(size);

    SPDPdiscoveredParticipantData participant;
    InterpretSPDPdiscoveredParticipantData(sample.get(), length, &participant, 0);
    Require(participant.defaultUnicastLocatorList.size() <= kMaxDecodedLocatorsPerList &&
            participant.metatrafficUnicastLocatorList.size() <= kMaxDecodedLocatorsPerList &&
            participant.metatrafficMulticastLocatorList.size() <= kMaxDecodedLocatorsPerList);
    RoundTrip(participant, EncodeParticipantData, InterpretSPDPdiscoveredParticipantData, SameParticipant);

    DiscoveredWriterData writer;
    InterpretSPDPdiscoveredWriterData(sample.get(), length, &writer, 0);
    RoundTrip(writer, EncodePublicationData, InterpretSPDPdiscoveredWriterData, SameWriter);

    DiscoveredReaderData reader;
    InterpretSPDPdiscoveredReaderData(sample.get(), length, &reader, 0);
    Require(reader.multicastLocatorList.size() <= kMaxDecodedLocatorsPerList);
    RoundTrip(reader, EncodeSubscriptionData, InterpretSPDPdiscoveredReaderData, SameReader);

    // A goodbye without a key hash names its entity in the sample alone.
    Parameter status;
    status.parameterId = PID_STATUS_INFO;
    status.length = 4;
    status.value[3] = 3;
    const std::list<Parameter> goodbye = {status};
    DisposedEntity(goodbye, sample.get(), length, PID_PARTICIPANT_GUID);
    DisposedEntity(goodbye, sample.get(), length, PID_ENDPOINT_GUID);
    return 0;
}
