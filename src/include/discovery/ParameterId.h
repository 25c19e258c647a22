#pragma once

#include <cstdint>

#include "core/Parameter.h"

namespace corvane {

// Parameter ids of the SPDP and SEDP lists and of the dispose inline QoS, with
// their RTPS 2.2 values. PID_SENTINEL comes from core/Parameter.h.
inline constexpr int16_t PID_PARTICIPANT_LEASE_DURATION = 0x0002;
inline constexpr int16_t PID_TOPIC_NAME = 0x0005;
inline constexpr int16_t PID_OWNERSHIP_STRENGTH = 0x0006;
inline constexpr int16_t PID_TYPE_NAME = 0x0007;
inline constexpr int16_t PID_PROTOCOL_VERSION = 0x0015;
inline constexpr int16_t PID_VENDORID = 0x0016;
inline constexpr int16_t PID_RELIABILITY = 0x001a;
inline constexpr int16_t PID_DURABILITY = 0x001d;
inline constexpr int16_t PID_OWNERSHIP = 0x001f;
inline constexpr int16_t PID_PARTITION = 0x0029;
inline constexpr int16_t PID_MULTICAST_LOCATOR = 0x0030;
inline constexpr int16_t PID_DEFAULT_UNICAST_LOCATOR = 0x0031;
inline constexpr int16_t PID_METATRAFFIC_UNICAST_LOCATOR = 0x0032;
inline constexpr int16_t PID_METATRAFFIC_MULTICAST_LOCATOR = 0x0033;
inline constexpr int16_t PID_PARTICIPANT_GUID = 0x0050;
inline constexpr int16_t PID_BUILTIN_ENDPOINT_SET = 0x0058;
inline constexpr int16_t PID_ENDPOINT_GUID = 0x005a;
inline constexpr int16_t PID_KEY_HASH = 0x0070;
inline constexpr int16_t PID_STATUS_INFO = 0x0071;

// Encapsulation identifiers that open a parameter list; two option octets 00 00
// follow.
inline constexpr uint8_t PL_CDR_BE[2] = {0x00, 0x02};
inline constexpr uint8_t PL_CDR_LE[2] = {0x00, 0x03};

} // namespace corvane
