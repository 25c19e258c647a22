#pragma once

#include "core/RTPSTypes.h"

namespace corvane {

// Anything of the protocol engine that has a GUID.
class RTPSEntity {
public:
    explicit RTPSEntity(const GUID_t& guid) : m_Guid(guid) {}
    virtual ~RTPSEntity() = default;

    RTPSEntity(const RTPSEntity&) = delete;
    RTPSEntity& operator=(const RTPSEntity&) = delete;

    GUID_t getGuid() const { return m_Guid; }
    EntityId_t getEntityId() const { return m_Guid.entityId; }

protected:
    // Fixed at construction, except that the participant writes its address
    // into its own GUID prefix while it sets up its network, before any other
    // thread reads it.
    GUID_t m_Guid;
};

} // namespace corvane
