#pragma once

#include <list>

#include "core/RTPSTypes.h"

namespace corvane {

// The inline QoS of a dispose message, which carries no payload: the key hash
// (the disposed entity's 16 GUID octets), the status info 00 00 00 03
// (disposed and unregistered), and the sentinel that the DATA encoder expects
// its caller to put last. The receiver reads the key hash before the status,
// so the order is fixed.
std::list<Parameter> MakeDisposeInlineQos(const GUID_t& guid);

// The entity that a received dispose or unregister names. The key hash of the
// inline QoS names it; a peer may leave that out and send a key-only DATA,
// whose payload is a parameter list holding the key: keyParameter
// (PID_PARTICIPANT_GUID or PID_ENDPOINT_GUID) with the 16 GUID octets.
// GUID_UNKNOWN when neither holds all 16 octets within its bounds, or when
// the two name different entities.
GUID_t DisposedEntity(const std::list<Parameter>& inlineQos, const char* payload, int32_t payloadLength,
                      int16_t keyParameter);

// The status-info flags of the inline QoS; 0 when it carries none whole.
int StatusInfoFlags(const std::list<Parameter>& inlineQos);

// Whether a dispose or unregister names its entity only in the payload (no
// key hash), which the receiver then has to read.
bool NamesEntityInPayloadOnly(const std::list<Parameter>& inlineQos);

} // namespace corvane
