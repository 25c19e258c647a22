#include "discovery/DisposeInlineQos.h"

#include <cstring>

#include "discovery/ParameterId.h"
#include "discovery/ParameterListReader.h"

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

namespace {

// The 16 octets of keyParameter in a serialized key, GUID_UNKNOWN when the
// list holds no whole one before its end.
GUID_t SerializedKey(const char* payload, int32_t payloadLength, int16_t keyParameter)
{
    GUID_t guid = GUID_UNKNOWN;
    ParameterListReader list(payload, payloadLength);
    ParameterView parameter;
    while (list.Next(parameter)) {
        if (parameter.id() == keyParameter) {
            parameter.ReadOctets(&guid, sizeof(guid));
            break;
        }
    }
    return guid;
}

const Parameter* Find(const std::list<Parameter>& inlineQos, int16_t id)
{
    for (const Parameter& parameter : inlineQos) {
        if (parameter.parameterId == id) {
            return &parameter;
        }
    }
    return nullptr;
}

} // namespace

GUID_t DisposedEntity(const std::list<Parameter>& inlineQos, const char* payload, int32_t payloadLength,
                      int16_t keyParameter)
{
    const Parameter* keyHash = Find(inlineQos, PID_KEY_HASH);
    GUID_t hashed = GUID_UNKNOWN;
    if (keyHash != nullptr) {
        // A key hash too short to hold a GUID names nothing, whatever the
        // payload says.
        if (keyHash->length < static_cast<int16_t>(sizeof(GUID_t))) {
            return GUID_UNKNOWN;
        }
        std::memcpy(&hashed, keyHash->value, sizeof(hashed));
    }
    if (payload == nullptr || payloadLength <= 0) {
        return hashed;
    }
    const GUID_t serialized = SerializedKey(payload, payloadLength, keyParameter);
    if (keyHash == nullptr || serialized == GUID_UNKNOWN) {
        return keyHash == nullptr ? serialized : hashed;
    }
    return serialized == hashed ? hashed : GUID_UNKNOWN;
}

int StatusInfoFlags(const std::list<Parameter>& inlineQos)
{
    const Parameter* status = Find(inlineQos, PID_STATUS_INFO);
    return status != nullptr && status->length >= 4 ? status->value[3] : 0;
}

bool NamesEntityInPayloadOnly(const std::list<Parameter>& inlineQos)
{
    return StatusInfoFlags(inlineQos) != 0 && Find(inlineQos, PID_KEY_HASH) == nullptr;
}

} // namespace corvane
