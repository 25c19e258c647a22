#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "core/InstanceHandle.h"
#include "core/RTPSTypes.h"
#include "core/sequence.h"
#include "platform/Mutex.h"

namespace corvane {

// The handle of a discovered entity: its 16 GUID octets.
inline InstanceHandle_t HandleOfGuid(const GUID_t& guid)
{
    InstanceHandle_t handle;
    std::memcpy(handle.value, guid.prefix.value, 12);
    handle.value[12] = guid.entityId.entityKey[0];
    handle.value[13] = guid.entityId.entityKey[1];
    handle.value[14] = guid.entityId.entityKey[2];
    handle.value[15] = guid.entityId.entityKind;
    handle.length = 16;
    handle.valid = 1;
    return handle;
}

inline GUID_t GuidOfHandle(const InstanceHandle_t& handle)
{
    GUID_t guid;
    std::memcpy(guid.prefix.value, handle.value, 12);
    guid.entityId.entityKey[0] = handle.value[12];
    guid.entityId.entityKey[1] = handle.value[13];
    guid.entityId.entityKey[2] = handle.value[14];
    guid.entityId.entityKind = handle.value[15];
    return guid;
}

// Whether two GUIDs belong to one participant.
inline bool SamePrefix(const GUID_t& a, const GUID_t& b)
{
    return std::memcmp(a.prefix.value, b.prefix.value, 12) == 0;
}

// The GUID of that entity of guid's participant.
inline GUID_t WithEntity(const GUID_t& guid, const EntityId_t& entity)
{
    GUID_t result = guid;
    result.entityId = entity;
    return result;
}

// The handle a listener gets when the entity is lost: its GUID, valid 0.
inline InstanceHandle_t LostHandleOfGuid(const GUID_t& guid)
{
    InstanceHandle_t handle = HandleOfGuid(guid);
    handle.valid = 0;
    return handle;
}

// What a participant knows of one kind of remote entity (participants,
// writers or readers): the records by GUID, when each was discovered, and the
// lock that guards both. Only what is known now is kept: a lost entity leaves
// no record and no handle, so the table holds what exists, not what the
// participant has ever seen; the listener hears of the loss when it happens.
//
// Nothing here locks by itself except Data and Handles: the callers hold
// Lock() across the changes they make to several tables at once. Records are
// changed in place but leave only through Remove.
template <class Record>
class RemoteTable {
public:
    RemoteTable() = default;
    RemoteTable(const RemoteTable&) = delete;
    RemoteTable& operator=(const RemoteTable&) = delete;

    Mutex& Lock() { return m_Mutex; }

    Record* Find(const GUID_t& guid)
    {
        auto found = m_Records.find(guid);
        return found != m_Records.end() ? &found->second : nullptr;
    }
    bool Contains(const GUID_t& guid) const { return m_Records.count(guid) != 0; }
    size_t Size() const { return m_Records.size(); }
    std::map<GUID_t, Record>& Records() { return m_Records; }

    // The GUIDs of the entities of that participant: GUIDs order by prefix
    // first, so they lie together and are found without a walk of the rest.
    std::vector<GUID_t> GuidsOfParticipant(const GUID_t& participant) const
    {
        std::vector<GUID_t> guids;
        for (auto it = m_Records.lower_bound(WithEntity(participant, ENTITYID_UNKNOWN));
             it != m_Records.end() && SamePrefix(it->first, participant); ++it) {
            guids.push_back(it->first);
        }
        return guids;
    }

    // Gives the entity's handle to announce (the listener call) before the
    // record enters the table; returns the table's record.
    template <class Announce>
    Record& Add(const GUID_t& guid, Record& record, Announce announce)
    {
        InstanceHandle_t handle = HandleOfGuid(guid);
        announce(record, handle);
        m_Discovered[guid] = ++m_Discoveries;
        return m_Records.emplace(guid, record).first->second;
    }

    // Takes the record and its handle out, the record into removed. False
    // when it is unknown.
    bool Remove(const GUID_t& guid, Record& removed)
    {
        auto found = m_Records.find(guid);
        if (found == m_Records.end()) {
            return false;
        }
        removed = found->second;
        m_Records.erase(found);
        m_Discovered.erase(guid);
        return true;
    }

    // The record of the handle's GUID, or a default one: copied under the lock.
    template <class Part>
    Part Data(const InstanceHandle_t& handle)
    {
        MutexGuard guard(m_Mutex);
        const Record* found = Find(GuidOfHandle(handle));
        return found != nullptr ? static_cast<const Part&>(*found) : Part();
    }

    // The handles of the entities known now, in the order of their discovery.
    sequence<InstanceHandle_t> Handles()
    {
        std::vector<std::pair<uint64_t, GUID_t>> known;
        {
            MutexGuard guard(m_Mutex);
            known.reserve(m_Discovered.size());
            for (const auto& entry : m_Discovered) {
                known.emplace_back(entry.second, entry.first);
            }
        }
        std::sort(known.begin(), known.end(),
                  [](const std::pair<uint64_t, GUID_t>& a, const std::pair<uint64_t, GUID_t>& b) {
                      return a.first < b.first;
                  });
        sequence<InstanceHandle_t> handles;
        if (!known.empty() && handles.maximum(static_cast<uint32_t>(known.size())) &&
            handles.length(static_cast<uint32_t>(known.size()))) {
            for (uint32_t i = 0; i < handles.length(); ++i) {
                handles[i] = HandleOfGuid(known[i].second);
            }
        }
        return handles;
    }

private:
    Mutex m_Mutex;
    std::map<GUID_t, Record> m_Records;
    // When each known entity was discovered: a count of discoveries.
    std::map<GUID_t, uint64_t> m_Discovered;
    uint64_t m_Discoveries = 0;
};

} // namespace corvane
