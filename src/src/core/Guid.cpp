#include "core/Guid.h"
#include "core/GuidText.h"

#include <string>

#include "platform/Console.h"

namespace corvane {

std::string EntityIdText(const EntityId_t& entityId)
{
    std::string text;
    for (octet keyOctet : entityId.entityKey) {
        text += std::to_string(keyOctet) + ".";
    }
    return text + std::to_string(entityId.entityKind) + ".";
}

std::string GuidText(const GUID_t& guid)
{
    std::string text;
    for (octet prefixOctet : guid.prefix.value) {
        text += std::to_string(prefixOctet) + ".";
    }
    return text + EntityIdText(guid.entityId);
}

void PrintEntityId(const EntityId_t& entityId)
{
    ConsoleWrite(EntityIdText(entityId));
}

void PrintGuid(const GUID_t& guid)
{
    ConsoleWrite(GuidText(guid));
}

} // namespace corvane
