#pragma once

#include <string>

#include "core/Guid.h"

namespace corvane {

// What PrintEntityId and PrintGuid print (each octet as "%u."), for a
// console line written whole.
std::string EntityIdText(const EntityId_t& entityId);
std::string GuidText(const GUID_t& guid);

} // namespace corvane
