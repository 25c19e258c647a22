#include "rtps/Endpoint.h"

namespace corvane {

Endpoint::Endpoint(const GUID_t& guid) : RTPSEntity(guid) {}

Endpoint::~Endpoint() = default;

void Endpoint::getDurationValue(Time_t& value)
{
    value = DURATION_INFINITE;
}

int32_t Endpoint::reservedHook()
{
    return 0;
}

} // namespace corvane
