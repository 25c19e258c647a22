#pragma once

#include <cstdint>
#include <vector>

#include "dcps/BuiltinTopicData.h"

namespace corvane {

// The SPDP participant list: participant GUID, built-in endpoint set, protocol
// version, vendor id, the default unicast, metatraffic unicast and metatraffic
// multicast locators in list order, the lease duration, the sentinel:
// 64 + 28 bytes per locator. The list replaces what list held. False (and an
// empty list) only when the list cannot be built.
bool EncodeParticipantData(const SPDPdiscoveredParticipantData& data, std::vector<char>& list);

// Fills record from the length bytes at list, never reading past them. The
// entity id of participantGuid is left as it is; locators of a kind other than
// UDPv4 are dropped and the rest appended to the record's lists, up to
// kMaxDecodedLocatorsPerList each (an Info record under logId tells of the
// others). A null list or record changes nothing. Returns 0.
int InterpretSPDPdiscoveredParticipantData(const char* list, int32_t length, SPDPdiscoveredParticipantData* record,
                                           int logId);

} // namespace corvane
