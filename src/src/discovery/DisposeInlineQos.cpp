#include "discovery/DisposeInlineQos.h"

#include <cstring>

#include "discovery/ParameterId.h"

namespace corvane {

namespace {

// The status-info flags of RTPS: disposed 1, unregistered 2, in the last octet.
constexpr octet kDisposedAndUnregistered[4] = {0x00, 0x00, 0x00, 0x03};

} // namespace

std::list<Parameter> MakeDisposeInlineQos(const GUID_t& guid)
{
    Parameter keyHash;
    keyHash.parameterId = PID_KEY_HASH;
    keyHash.length = sizeof(guid);
    std::memcpy(keyHash.value, &guid, sizeof(guid));

    Parameter statusInfo;
    statusInfo.parameterId = PID_STATUS_INFO;
    statusInfo.length = sizeof(kDisposedAndUnregistered);
    std::memcpy(statusInfo.value, kDisposedAndUnregistered, sizeof(kDisposedAndUnregistered));

    Parameter sentinel;
    sentinel.parameterId = PID_SENTINEL;
    sentinel.length = 0;

    return {keyHash, statusInfo, sentinel};
}

} // namespace corvane
