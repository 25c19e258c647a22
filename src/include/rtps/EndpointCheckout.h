#pragma once

#include "core/RTPSTypes.h"
#include "platform/Utility.h"
#include "rtps/EndpointRegistry.h"

namespace corvane {

class Endpoint;
class MessageProcessor;

// Takes the send lock and checks an endpoint out, in the engine's lock order
// (written down at MessageProcessor::Lock): the send lock first, then the
// endpoint. The dispatch thread keeps a reader checked out while listeners
// and discovery take the send lock, so this never waits for an endpoint while
// holding the send lock: it tries once and, when the endpoint is out,
// releases the send lock, waits until the endpoint is returned (at most
// RETRY_WAIT_MS) and starts again. The loop ends when the endpoint no longer
// exists. Every request acquires through this class.
//
// SendLock is MessageProcessor in the engine (Lock/Unlock); tests use fakes.
template <class SendLock>
class BasicEndpointCheckout {
public:
    static constexpr int RETRY_WAIT_MS = 1;

    // Holds both, or neither when the endpoint does not exist (or either
    // argument is null).
    BasicEndpointCheckout(SendLock* sendLock, EndpointRegistry* registry, const EntityId_t& id)
        : m_pSendLock(sendLock), m_pRegistry(registry)
    {
        if (sendLock == nullptr || registry == nullptr) {
            return;
        }
        while (registry->isEndpointExist(id)) {
            sendLock->Lock();
            m_pEndpoint = registry->tryTakeEndpoint(id);
            if (m_pEndpoint != nullptr) {
                m_bLocked = true;
                return;
            }
            sendLock->Unlock();
            registry->waitEndpointReturned(id, RETRY_WAIT_MS);
        }
    }

    // Returns the endpoint, then releases the send lock.
    ~BasicEndpointCheckout()
    {
        ReturnEndpoint();
        if (m_bLocked) {
            m_pSendLock->Unlock();
        }
    }

    BasicEndpointCheckout(const BasicEndpointCheckout&) = delete;
    BasicEndpointCheckout& operator=(const BasicEndpointCheckout&) = delete;

    explicit operator bool() const { return m_pEndpoint != nullptr; }
    Endpoint* get() const { return m_pEndpoint; }
    // The endpoint as the class the caller knows it to be.
    template <class T>
    T* as() const
    {
        return static_cast<T*>(m_pEndpoint);
    }

    // Puts the endpoint back early; the send lock stays held until the
    // destructor.
    void ReturnEndpoint()
    {
        if (m_pEndpoint != nullptr) {
            m_pRegistry->returnEndpoint(m_pEndpoint);
            m_pEndpoint = nullptr;
        }
    }

private:
    SendLock* const m_pSendLock;
    EndpointRegistry* const m_pRegistry;
    Endpoint* m_pEndpoint = nullptr;
    bool m_bLocked = false;
};

using EndpointCheckout = BasicEndpointCheckout<MessageProcessor>;

// The send lock alone, for a send that a writer's own write makes on the
// writing thread. That thread is inside the writer already, so the writer
// cannot go meanwhile; and checking it out would make the write wait for
// the dispatch thread's ACKNACK work on the same writer, and that work wait
// for the write's send, a hand-off through futexes on every collision. What
// such a send touches of the writer keeps its own locks (lock order 3 to 5).
template <class SendLock>
class BasicSendLockHold {
public:
    explicit BasicSendLockHold(SendLock* sendLock) : m_pSendLock(sendLock)
    {
        if (sendLock != nullptr) {
            sendLock->Lock();
        }
    }
    ~BasicSendLockHold()
    {
        if (m_pSendLock != nullptr) {
            m_pSendLock->Unlock();
        }
    }

    BasicSendLockHold(const BasicSendLockHold&) = delete;
    BasicSendLockHold& operator=(const BasicSendLockHold&) = delete;

private:
    SendLock* const m_pSendLock;
};

using SendLockHold = BasicSendLockHold<MessageProcessor>;

// The send lock for the dispatch thread, which never waits for it
// (MessageProcessor::Lock): held only when nobody else held it. A send that
// finds it taken goes to the send thread instead.
template <class SendLock>
class BasicSendLockTry {
public:
    explicit BasicSendLockTry(SendLock* sendLock)
        : m_pSendLock(sendLock != nullptr && sendLock->TryLock() ? sendLock : nullptr)
    {
    }
    ~BasicSendLockTry()
    {
        if (m_pSendLock != nullptr) {
            m_pSendLock->Unlock();
        }
    }

    BasicSendLockTry(const BasicSendLockTry&) = delete;
    BasicSendLockTry& operator=(const BasicSendLockTry&) = delete;

    explicit operator bool() const { return m_pSendLock != nullptr; }

private:
    SendLock* const m_pSendLock;
};

using SendLockTry = BasicSendLockTry<MessageProcessor>;

} // namespace corvane
