#include "discovery/ParticipantDataCodec.h"

#include "discovery/ParameterId.h"
#include "discovery/ParameterListReader.h"
#include "discovery/ParameterListWriter.h"
#include "discovery/WireDuration.h"
#include "log/DDSLogType.h"
#include "log/LogFormat.h"

namespace corvane {

bool EncodeParticipantData(const SPDPdiscoveredParticipantData& data, std::vector<char>& list)
{
    ParameterListWriter writer(list);
    writer.AddOctets(PID_PARTICIPANT_GUID, &data.participantGuid, sizeof(data.participantGuid));
    writer.AddUInt32(PID_BUILTIN_ENDPOINT_SET, data.availableBuiltinEndpoints);
    writer.AddOctets(PID_PROTOCOL_VERSION, &data.protocolVersion, sizeof(data.protocolVersion));
    writer.AddOctets(PID_VENDORID, data.vendorId.vendorId, sizeof(data.vendorId.vendorId));
    for (const Locator_t& locator : data.defaultUnicastLocatorList) {
        writer.AddLocator(PID_DEFAULT_UNICAST_LOCATOR, locator);
    }
    for (const Locator_t& locator : data.metatrafficUnicastLocatorList) {
        writer.AddLocator(PID_METATRAFFIC_UNICAST_LOCATOR, locator);
    }
    for (const Locator_t& locator : data.metatrafficMulticastLocatorList) {
        writer.AddLocator(PID_METATRAFFIC_MULTICAST_LOCATOR, locator);
    }
    const WireDuration leaseDuration = ToWireDuration(data.leaseDuration);
    const uint32_t lease[2] = {static_cast<uint32_t>(leaseDuration.sec), leaseDuration.fraction};
    writer.AddOctets(PID_PARTICIPANT_LEASE_DURATION, lease, sizeof(lease));
    return writer.Finish();
}

namespace {

// Other kinds are dropped. False when a locator was dropped for want of room.
bool KeepLocator(const ParameterView& parameter, std::list<Locator_t>& locators)
{
    Locator_t locator;
    if (!parameter.ReadLocator(locator) || locator.kind != LOCATOR_KIND_UDPv4) {
        return true;
    }
    return AppendLocatorCapped(locators, locator);
}

} // namespace

int InterpretSPDPdiscoveredParticipantData(const char* list, int32_t length, SPDPdiscoveredParticipantData* record,
                                           int logId)
{
    if (list == nullptr || record == nullptr) {
        return 0;
    }
    bool allLocatorsKept = true;
    ParameterListReader reader(list, length);
    ParameterView parameter;
    while (reader.Next(parameter)) {
        switch (parameter.id()) {
        case PID_PARTICIPANT_GUID: {
            GuidPrefix_t prefix;
            if (parameter.ReadOctets(&prefix, sizeof(prefix))) {
                record->guidPrefix = prefix;
                record->participantGuid.prefix = prefix;
            }
            break;
        }
        case PID_BUILTIN_ENDPOINT_SET:
            parameter.ReadUInt32(0, record->availableBuiltinEndpoints);
            break;
        case PID_PROTOCOL_VERSION:
            parameter.ReadOctets(&record->protocolVersion, sizeof(record->protocolVersion));
            break;
        case PID_VENDORID:
            parameter.ReadOctets(record->vendorId.vendorId, sizeof(record->vendorId.vendorId));
            break;
        case PID_DEFAULT_UNICAST_LOCATOR:
            allLocatorsKept &= KeepLocator(parameter, record->defaultUnicastLocatorList);
            break;
        case PID_METATRAFFIC_UNICAST_LOCATOR:
            allLocatorsKept &= KeepLocator(parameter, record->metatrafficUnicastLocatorList);
            break;
        case PID_METATRAFFIC_MULTICAST_LOCATOR:
            allLocatorsKept &= KeepLocator(parameter, record->metatrafficMulticastLocatorList);
            break;
        case PID_PARTICIPANT_LEASE_DURATION: {
            int32_t sec = 0;
            uint32_t fraction = 0;
            if (parameter.ReadInt32(0, sec) && parameter.ReadUInt32(4, fraction)) {
                record->leaseDuration = FromWireDuration(WireDuration{sec, fraction});
            }
            break;
        }
        default:
            break;
        }
    }
    if (!allLocatorsKept) {
        LogF(logId, DDSLogType::Info, record->participantGuid,
             "[ParticipantDataReader::InterpretSPDPdiscoveredParticipantData] more than %zu locators in a list, the "
             "others dropped",
             kMaxDecodedLocatorsPerList);
    }
    return 0;
}

} // namespace corvane
