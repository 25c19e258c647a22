#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <vector>

#include "core/Guid.h"
#include "dcps/OperationGate.h"
#include "dcps/ReturnCode.h"
#include "platform/Mutex.h"

namespace corvane {

class DomainParticipantImpl;
class Participant;

// The data writers of a publisher, or the data readers of a subscriber
// (Child DataWriterImpl with Wrapper DataWriter, or DataReaderImpl with
// DataReader), and their deletion: one at a time (delete_datawriter,
// delete_datareader) and all at once when the container goes.
//
// The container's operations (the creation and the deletion of its
// endpoints) run with a pass of its gate, and the container's deletion
// closes the gate and waits for the passes under way before anything is
// freed: a deletion of an endpoint that comes once the container's deletion
// has begun is refused, one that began before is waited for.
template <class Child, class Wrapper>
class ContainedEndpoints {
public:
    // What a refused deletion logs, followed by the endpoint's topic name.
    struct Refusals {
        // Not one of this container's endpoints (it is not read then).
        const char* notFound;
        // One of discovery's own, without which the participant goes deaf.
        const char* builtin;
        // Held by a callback on this thread, or by another thread for longer
        // than a deletion from a callback waits (DeletionClaim).
        const char* inUse;
        // The container's deletion has begun.
        const char* closing;
    };

    ContainedEndpoints(DomainParticipantImpl* participant, const Refusals& refusals);

    ContainedEndpoints(const ContainedEndpoints&) = delete;
    ContainedEndpoints& operator=(const ContainedEndpoints&) = delete;

    // The container's operations; closed by its deletion.
    OperationGate& Gate() { return m_Gate; }

    // Appends a new endpoint, complete but for its announcement.
    void Add(Child* child);
    // The endpoint whose wrapper is `wrapper`, found by the wrapper's address
    // alone: null for a stale or foreign wrapper.
    Child* Find(const Wrapper* wrapper);
    // The endpoints for which `match` holds, in creation order.
    std::list<Child*> Matching(const std::function<bool(Child*)>& match);
    // The RTPS entity ids of the endpoints; with `only`, of that one alone
    // (none when it is not one of these: it is not read).
    std::vector<EntityId_t> EndpointIds(const Child* only = nullptr);

    // Deletes the endpoint behind `wrapper`: RETCODE_OK, or
    // RETCODE_NOT_EXIST with nothing changed, logging why (Refusals).
    ReturnCode_t Delete(const Wrapper* wrapper);
    // Deletes every endpoint, as Delete does: the container's deletion, once
    // its gate is closed and no operation runs. Callbacks on this thread use
    // none of them (the deletion made sure); those on other threads, and
    // operations on the endpoints, are waited for.
    void DeleteAll();

private:
    // The participant's RTPS participant, or null.
    Participant* Engine();
    int32_t LogId();
    // The participant's entity mutex, held until the result goes; nothing
    // without a participant.
    std::optional<MutexGuard> LockEntities();
    // Takes the first endpoint out of the list; null when there is none.
    Child* UnlinkFirst();
    // Takes the endpoint out of the list; the list mutex is held.
    void UnlinkLocked(typename std::list<Child*>::iterator it);
    // Ends the operations, the announcement and the deadline of an unlinked
    // endpoint, deletes its RTPS endpoint, then frees it.
    void Destroy(Child* child);

    DomainParticipantImpl* const m_pParticipant;
    const Refusals m_Refusals;
    OperationGate m_Gate;
    // Guards m_List only: held for single list operations, never while
    // anything is called, since discovery walks the list from the dispatch
    // thread.
    std::mutex m_ListMutex;
    std::list<Child*> m_List;
};

} // namespace corvane
