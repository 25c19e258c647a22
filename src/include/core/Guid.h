#pragma once

#include <cstddef>

#include "core/Export.h"
#include "core/Octet.h"

namespace corvane {

struct CORVANE_API EntityId_t {
    octet entityKey[3];
    octet entityKind;
};

constexpr bool operator==(const EntityId_t& a, const EntityId_t& b)
{
    return a.entityKey[0] == b.entityKey[0] && a.entityKey[1] == b.entityKey[1] &&
           a.entityKey[2] == b.entityKey[2] && a.entityKind == b.entityKind;
}

constexpr bool operator!=(const EntityId_t& a, const EntityId_t& b)
{
    return !(a == b);
}

constexpr bool operator<(const EntityId_t& a, const EntityId_t& b)
{
    for (size_t i = 0; i < 3; ++i) {
        if (a.entityKey[i] != b.entityKey[i]) {
            return a.entityKey[i] < b.entityKey[i];
        }
    }
    return a.entityKind < b.entityKind;
}

struct CORVANE_API GuidPrefix_t {
    octet value[12];
};

struct CORVANE_API GUID_t {
    GuidPrefix_t prefix;
    EntityId_t entityId;

    constexpr GUID_t() : prefix{}, entityId{} {}
    constexpr GUID_t(const GuidPrefix_t& guidPrefix, const EntityId_t& id) : prefix(guidPrefix), entityId(id) {}
};

// The GUID is copied, hashed and sent as 16 contiguous bytes.
static_assert(sizeof(EntityId_t) == 4, "EntityId_t must be 4 octets");
static_assert(sizeof(GuidPrefix_t) == 12, "GuidPrefix_t must be 12 octets");
static_assert(sizeof(GUID_t) == 16, "GUID_t must be 16 octets without padding");

constexpr bool operator==(const GUID_t& a, const GUID_t& b)
{
    for (size_t i = 0; i < 12; ++i) {
        if (a.prefix.value[i] != b.prefix.value[i]) {
            return false;
        }
    }
    return a.entityId == b.entityId;
}

constexpr bool operator!=(const GUID_t& a, const GUID_t& b)
{
    return !(a == b);
}

// Key order of every map of remote and matched endpoints.
constexpr bool operator<(const GUID_t& a, const GUID_t& b)
{
    for (size_t i = 0; i < 12; ++i) {
        if (a.prefix.value[i] != b.prefix.value[i]) {
            return a.prefix.value[i] < b.prefix.value[i];
        }
    }
    return a.entityId < b.entityId;
}

inline constexpr EntityId_t ENTITYID_UNKNOWN = {{0x00, 0x00, 0x00}, 0x00};
inline constexpr EntityId_t ENTITYID_PARTICIPANT = {{0x00, 0x00, 0x01}, 0xc1};
inline constexpr EntityId_t ENTITYID_SEDP_BUILTIN_PUBLICATIONS_WRITER = {{0x00, 0x00, 0x03}, 0xc2};
inline constexpr EntityId_t ENTITYID_SEDP_BUILTIN_PUBLICATIONS_READER = {{0x00, 0x00, 0x03}, 0xc7};
inline constexpr EntityId_t ENTITYID_SEDP_BUILTIN_SUBSCRIPTIONS_WRITER = {{0x00, 0x00, 0x04}, 0xc2};
inline constexpr EntityId_t ENTITYID_SEDP_BUILTIN_SUBSCRIPTIONS_READER = {{0x00, 0x00, 0x04}, 0xc7};
inline constexpr EntityId_t ENTITYID_SPDP_BUILTIN_PARTICIPANT_WRITER = {{0x00, 0x01, 0x00}, 0xc2};
inline constexpr EntityId_t ENTITYID_SPDP_BUILTIN_PARTICIPANT_READER = {{0x00, 0x01, 0x00}, 0xc7};

inline constexpr GUID_t GUID_UNKNOWN{};

// Console printers: each octet as "%u.", no newline.
CORVANE_API void PrintEntityId(const EntityId_t& entityId);
CORVANE_API void PrintGuid(const GUID_t& guid);

} // namespace corvane
