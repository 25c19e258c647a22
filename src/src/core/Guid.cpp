#include "core/Guid.h"

#include <cstdio>

namespace corvane {

void PrintEntityId(const EntityId_t& entityId)
{
    for (octet keyOctet : entityId.entityKey) {
        printf("%u.", static_cast<unsigned>(keyOctet));
    }
    printf("%u.", static_cast<unsigned>(entityId.entityKind));
}

void PrintGuid(const GUID_t& guid)
{
    for (octet prefixOctet : guid.prefix.value) {
        printf("%u.", static_cast<unsigned>(prefixOctet));
    }
    PrintEntityId(guid.entityId);
}

} // namespace corvane
