#pragma once

#include <cstring>
#include <map>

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

// What a participant knows of one kind of remote entity (participants,
// writers or readers): the records by GUID, one handle per discovery in
// discovery order, and the lock that guards both. The handle sequence only
// grows: a lost entity's handles stay, marked invalid, so that an application
// that listed them can still ask about them.
//
// Nothing here locks by itself except Data and Handles: the callers hold
// Lock() across the changes they make to several tables at once.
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

    // Appends the entity's handle and gives it to announce (the listener call)
    // before the record enters the table; returns the table's record.
    template <class Announce>
    Record& Add(const GUID_t& guid, Record& record, Announce announce)
    {
        const InstanceHandle_t handle = HandleOfGuid(guid);
        AppendHandle(handle);
        InstanceHandle_t copy = handle;
        announce(record, copy);
        return m_Records.emplace(guid, record).first->second;
    }

    // Takes the record out into removed and marks every handle of the entity
    // invalid, handing each marked entry to lost. False when it is unknown.
    template <class Lost>
    bool Remove(const GUID_t& guid, Record& removed, Lost lost)
    {
        auto found = m_Records.find(guid);
        if (found == m_Records.end()) {
            return false;
        }
        removed = found->second;
        InvalidateHandles(guid, removed, lost);
        m_Records.erase(guid);
        return true;
    }

    // Marks the entity's handles invalid whether or not the table holds it.
    template <class Lost>
    void InvalidateHandles(const GUID_t& guid, Record& record, Lost lost)
    {
        const InstanceHandle_t handle = HandleOfGuid(guid);
        for (uint32_t i = 0; i < m_Handles.length(); ++i) {
            InstanceHandle_t& entry = m_Handles[i];
            if (entry == handle) {
                entry.valid = 0;
                lost(record, entry);
            }
        }
    }

    // The record of the handle's GUID, or a default one: copied under the lock.
    template <class Part>
    Part Data(const InstanceHandle_t& handle)
    {
        MutexGuard guard(m_Mutex);
        const Record* found = Find(GuidOfHandle(handle));
        return found != nullptr ? static_cast<const Part&>(*found) : Part();
    }

    sequence<InstanceHandle_t> Handles()
    {
        MutexGuard guard(m_Mutex);
        return m_Handles;
    }

private:
    void AppendHandle(const InstanceHandle_t& handle)
    {
        const uint32_t at = m_Handles.length();
        if (at == m_Handles.maximum()) {
            m_Handles.maximum(at < 8 ? 16 : at * 2);
        }
        if (m_Handles.length(at + 1)) {
            m_Handles[at] = handle;
        }
    }

    Mutex m_Mutex;
    std::map<GUID_t, Record> m_Records;
    sequence<InstanceHandle_t> m_Handles;
};

} // namespace corvane
