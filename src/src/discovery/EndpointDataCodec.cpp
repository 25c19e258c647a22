#include "discovery/EndpointDataCodec.h"

#include "discovery/ParameterId.h"
#include "discovery/ParameterListReader.h"
#include "discovery/ParameterListWriter.h"
#include "discovery/WireDuration.h"
#include "log/DDSLogManagementFactory.h"
#include "log/LogFormat.h"

namespace corvane {

namespace {

void AddReliability(ParameterListWriter& writer, const ReliabilityQosPolicy& reliability)
{
    const WireDuration blocking = ToWireDuration(reliability.max_blocking_time);
    const uint32_t value[3] = {static_cast<uint32_t>(reliability.kind), static_cast<uint32_t>(blocking.sec),
                               blocking.fraction};
    writer.AddOctets(PID_RELIABILITY, value, sizeof(value));
}

void AddPartitionWhenNamed(ParameterListWriter& writer, const PartitionQosPolicy& partition)
{
    if (partition.name.length() > 0) {
        writer.AddPartition(PID_PARTITION, partition.name);
    }
}

void ReadReliability(const ParameterView& parameter, ReliabilityQosPolicy& reliability)
{
    int32_t kind = 0;
    int32_t sec = 0;
    uint32_t fraction = 0;
    if (parameter.ReadInt32(0, kind) && parameter.ReadInt32(4, sec) && parameter.ReadUInt32(8, fraction)) {
        reliability.kind = kind;
        reliability.max_blocking_time = FromWireDuration(WireDuration{sec, fraction});
    }
}

// The parameters both SEDP lists carry alike. False for an id they do not
// share.
template <typename Record>
bool ReadCommonParameter(const ParameterView& parameter, Record& record)
{
    switch (parameter.id()) {
    case PID_TOPIC_NAME:
        parameter.ReadString(record.topic_name);
        return true;
    case PID_TYPE_NAME:
        parameter.ReadString(record.type_name);
        return true;
    case PID_RELIABILITY:
        ReadReliability(parameter, record.reliability);
        return true;
    case PID_OWNERSHIP:
        parameter.ReadInt32(0, record.ownership.kind);
        return true;
    case PID_DURABILITY:
        parameter.ReadInt32(0, record.durability.kind);
        return true;
    case PID_PARTITION:
        parameter.ReadPartition(record.partition.name);
        return true;
    default:
        return false;
    }
}

// The walk both SEDP decoders share: the endpoint GUID and the common
// parameters; every other id goes to ownParameter.
template <typename Record, typename OwnParameter>
void WalkEndpointList(const char* list, int32_t length, Record& record, GUID_t& guid, OwnParameter ownParameter)
{
    ParameterListReader reader(list, length);
    ParameterView parameter;
    while (reader.Next(parameter)) {
        if (parameter.id() == PID_ENDPOINT_GUID) {
            parameter.ReadOctets(&guid, sizeof(guid));
        } else if (!ReadCommonParameter(parameter, record)) {
            ownParameter(parameter);
        }
    }
}

template <typename Record>
void LogReceivedEndpoint(int logId, const GUID_t& guid, const char* kind, const Record& record)
{
    const DDSLogManagementFactory* factory = DDSLogManagementFactory::GetInstance();
    if (factory != nullptr && factory->GetUseDDSLogFlag(logId)) {
        LogF(logId, DDSLogType::Match, guid, "Recv Remote %s TopicName = %s TopicType = %s", kind,
             record.topic_name.c_str(), record.type_name.c_str());
    }
}

} // namespace

bool EncodePublicationData(const DiscoveredWriterData& data, std::vector<char>& list)
{
    ParameterListWriter writer(list);
    writer.AddOctets(PID_ENDPOINT_GUID, &data.remoteWriterGuid, sizeof(data.remoteWriterGuid));
    writer.AddString(PID_TOPIC_NAME, data.topic_name);
    writer.AddString(PID_TYPE_NAME, data.type_name);
    AddReliability(writer, data.reliability);
    writer.AddInt32(PID_OWNERSHIP, data.ownership.kind);
    writer.AddInt32(PID_OWNERSHIP_STRENGTH, data.ownership_strength.value);
    writer.AddInt32(PID_DURABILITY, data.durability.kind);
    AddPartitionWhenNamed(writer, data.partition);
    return writer.Finish();
}

bool EncodeSubscriptionData(const DiscoveredReaderData& data, std::vector<char>& list)
{
    ParameterListWriter writer(list);
    writer.AddOctets(PID_ENDPOINT_GUID, &data.remoteReaderGuid, sizeof(data.remoteReaderGuid));
    for (const Locator_t& locator : data.multicastLocatorList) {
        writer.AddLocator(PID_MULTICAST_LOCATOR, locator);
    }
    writer.AddString(PID_TOPIC_NAME, data.topic_name);
    writer.AddString(PID_TYPE_NAME, data.type_name);
    AddReliability(writer, data.reliability);
    writer.AddInt32(PID_DURABILITY, data.durability.kind);
    writer.AddInt32(PID_OWNERSHIP, data.ownership.kind);
    AddPartitionWhenNamed(writer, data.partition);
    return writer.Finish();
}

int InterpretSPDPdiscoveredWriterData(const char* list, int32_t length, DiscoveredWriterData* record, int logId)
{
    if (list == nullptr || record == nullptr) {
        return 0;
    }
    // A peer leaves out a policy at its default, and a data writer's default
    // reliability is reliable (a data reader's, the record's own, best effort).
    record->reliability.kind = RELIABLE_RELIABILITY_QOS;
    WalkEndpointList(list, length, *record, record->remoteWriterGuid, [record](const ParameterView& parameter) {
        if (parameter.id() == PID_OWNERSHIP_STRENGTH) {
            parameter.ReadInt32(0, record->ownership_strength.value);
        }
    });
    LogReceivedEndpoint(logId, record->remoteWriterGuid, "DW", *record);
    return 0;
}

int InterpretSPDPdiscoveredReaderData(const char* list, int32_t length, DiscoveredReaderData* record, int logId)
{
    if (list == nullptr || record == nullptr) {
        return 0;
    }
    bool allLocatorsKept = true;
    WalkEndpointList(list, length, *record, record->remoteReaderGuid,
                     [record, &allLocatorsKept](const ParameterView& parameter) {
                         Locator_t locator;
                         if (parameter.id() == PID_MULTICAST_LOCATOR && parameter.ReadLocator(locator)) {
                             allLocatorsKept &= AppendLocatorCapped(record->multicastLocatorList, locator);
                         }
                     });
    if (!allLocatorsKept) {
        LogF(logId, DDSLogType::Info, record->remoteReaderGuid,
             "[SubscriptionsDataReader::InterpretSPDPdiscoveredReaderData] more than %zu multicast locators, the "
             "others dropped",
             kMaxDecodedLocatorsPerList);
    }
    LogReceivedEndpoint(logId, record->remoteReaderGuid, "DR", *record);
    return 0;
}

} // namespace corvane
