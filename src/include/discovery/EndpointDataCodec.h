#pragma once

#include <cstdint>
#include <vector>

#include "dcps/BuiltinTopicData.h"

namespace corvane {

// The SEDP publication list: writer GUID, topic name, type name, reliability,
// ownership, ownership strength, durability, the partition when it names any,
// the sentinel. The list replaces what list held. False (and an empty list)
// when a name does not fit a parameter.
bool EncodePublicationData(const DiscoveredWriterData& data, std::vector<char>& list);

// The SEDP subscription list: reader GUID, one parameter per multicast
// locator, topic name, type name, reliability, durability, ownership (in this
// order, unlike the publication list), the partition when it names any, the
// sentinel.
bool EncodeSubscriptionData(const DiscoveredReaderData& data, std::vector<char>& list);

// Fill record from the length bytes at list, never reading past them; what the
// list does not carry keeps the value record had. The reader side keeps
// multicast locators of any kind, up to kMaxDecodedLocatorsPerList (an Info
// record tells of the others). When logging is on for logId, a Match record
// names the topic and type received. A null list or record changes nothing.
// Return 0.
int InterpretSPDPdiscoveredWriterData(const char* list, int32_t length, DiscoveredWriterData* record, int logId);
int InterpretSPDPdiscoveredReaderData(const char* list, int32_t length, DiscoveredReaderData* record, int logId);

} // namespace corvane
