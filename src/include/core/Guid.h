#pragma once

#include <cstddef>
#include <cstdint>

#include "core/Export.h"
#include "core/Octet.h"

namespace corvane {

struct CORVANE_API EntityId_t {
    octet entityKey[3];
    octet entityKind;
};

namespace detail {

// Four octets as one number whose order is theirs read left to right: the
// comparisons below look up every received submessage's endpoints in maps,
// and a word compares in one step where the octets took up to sixteen.
constexpr uint32_t OctetsWord(octet a, octet b, octet c, octet d)
{
    return uint32_t{a} << 24 | uint32_t{b} << 16 | uint32_t{c} << 8 | uint32_t{d};
}

constexpr uint32_t EntityIdWord(const EntityId_t& id)
{
    return OctetsWord(id.entityKey[0], id.entityKey[1], id.entityKey[2], id.entityKind);
}

constexpr uint32_t PrefixWord(const octet (&prefix)[12], size_t word)
{
    return OctetsWord(prefix[4 * word], prefix[4 * word + 1], prefix[4 * word + 2], prefix[4 * word + 3]);
}

} // namespace detail

constexpr bool operator==(const EntityId_t& a, const EntityId_t& b)
{
    return detail::EntityIdWord(a) == detail::EntityIdWord(b);
}

constexpr bool operator!=(const EntityId_t& a, const EntityId_t& b)
{
    return !(a == b);
}

constexpr bool operator<(const EntityId_t& a, const EntityId_t& b)
{
    return detail::EntityIdWord(a) < detail::EntityIdWord(b);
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

// The words are named one by one: the compiler then loads each as one word.
constexpr bool operator==(const GUID_t& a, const GUID_t& b)
{
    return detail::PrefixWord(a.prefix.value, 0) == detail::PrefixWord(b.prefix.value, 0) &&
           detail::PrefixWord(a.prefix.value, 1) == detail::PrefixWord(b.prefix.value, 1) &&
           detail::PrefixWord(a.prefix.value, 2) == detail::PrefixWord(b.prefix.value, 2) && a.entityId == b.entityId;
}

constexpr bool operator!=(const GUID_t& a, const GUID_t& b)
{
    return !(a == b);
}

// Key order of every map of remote and matched endpoints.
constexpr bool operator<(const GUID_t& a, const GUID_t& b)
{
    const uint32_t a0 = detail::PrefixWord(a.prefix.value, 0);
    const uint32_t b0 = detail::PrefixWord(b.prefix.value, 0);
    if (a0 != b0) {
        return a0 < b0;
    }
    const uint32_t a1 = detail::PrefixWord(a.prefix.value, 1);
    const uint32_t b1 = detail::PrefixWord(b.prefix.value, 1);
    if (a1 != b1) {
        return a1 < b1;
    }
    const uint32_t a2 = detail::PrefixWord(a.prefix.value, 2);
    const uint32_t b2 = detail::PrefixWord(b.prefix.value, 2);
    if (a2 != b2) {
        return a2 < b2;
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
