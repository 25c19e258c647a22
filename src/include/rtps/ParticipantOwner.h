#pragma once

#include <cstdint>

#include "core/Qos.h"
#include "core/RTPSTypes.h"

namespace corvane {

// What the RTPS participant needs of the domain participant that owns it.
// The DCPS participant implements this (answering the matched-reader look-up
// through its discovery); the engine is tested with fakes.
class ParticipantOwner {
public:
    virtual ~ParticipantOwner() = default;

    // The domain id: the receive ports, the entity ids of user endpoints and
    // the names of the worker threads derive from it.
    virtual int32_t GetOwnerDomainId() = 0;
    // The participant log id under which the engine writes its records.
    virtual int32_t GetOwnerLogId() = 0;
    // A copy of the participant QoS; its local_address is read once, while
    // the local network is set up.
    virtual DomainParticipantQos GetOwnerQos() = 0;
    // The entity id of the local reader discovery matched to that remote
    // writer, or ENTITYID_UNKNOWN when there is none (also when discovery
    // does not exist yet or any more). Called on the dispatch thread.
    virtual EntityId_t LookupMatchedReaderEntity(const GUID_t& remoteWriter) = 0;
};

} // namespace corvane
