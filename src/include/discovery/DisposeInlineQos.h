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

} // namespace corvane
