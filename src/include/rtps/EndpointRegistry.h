#pragma once

#include "core/RTPSTypes.h"
#include "platform/Utility.h"

namespace corvane {

class Endpoint;

// The check-out of a participant's endpoints. An endpoint that is taken is in
// use by exactly one thread until that thread returns it; meanwhile nobody
// else gets it. The participant implements this; tests use fakes.
class EndpointRegistry {
public:
    virtual ~EndpointRegistry() = default;

    // Whether id is registered, taken or not.
    virtual bool isEndpointExist(const EntityId_t& id) = 0;
    // Waits while the endpoint is taken by another thread; null when id is
    // not (or no longer) registered.
    virtual Endpoint* takeEndpoint(const EntityId_t& id) = 0;
    // One attempt that never waits: null when the endpoint is taken or not
    // registered (tell them apart with isEndpointExist).
    virtual Endpoint* tryTakeEndpoint(const EntityId_t& id) = 0;
    // 0, or 1 when the endpoint was unregistered while it was out.
    virtual int returnEndpoint(Endpoint* endpoint) = 0;
    // For a taker that found the endpoint out: waits until it is returned
    // (or unregistered), but no longer than milliseconds. Called without the
    // send lock. A registry that cannot tell simply waits the time out.
    virtual void waitEndpointReturned(const EntityId_t& /*id*/, int milliseconds) { SleepMs(milliseconds); }
};

} // namespace corvane
