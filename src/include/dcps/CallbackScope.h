#pragma once

namespace corvane {

class DomainParticipantImpl;

// Marks the calling thread as running an application callback for as long as
// the object lives. A deletion asks it whether it would take away what such a
// callback on its own thread still stands on: the data writer or data reader
// the callback reports on, the publisher or subscriber that holds it, or the
// participant. Callbacks on other threads do not count: a deletion waits for
// those to return.
//
// Scopes nest (a callback may create a writer whose creation reports a match)
// and live on the stack of their thread; nothing is allocated.
class CallbackScope {
public:
    // A callback of a data writer or data reader (endpoint), held by its
    // publisher or subscriber (container) in participant. Null parts are
    // allowed: an endpoint made without a participant.
    CallbackScope(const void* endpoint, const void* container, DomainParticipantImpl* participant);
    // Work of the participant's own that calls its listener (discovery):
    // nothing of that participant may be deleted from there, since that work
    // goes on with the endpoints and tables it holds.
    explicit CallbackScope(DomainParticipantImpl* participant);
    ~CallbackScope();

    CallbackScope(const CallbackScope&) = delete;
    CallbackScope& operator=(const CallbackScope&) = delete;

    // Whether deleting entity, an entity of participant (the participant
    // itself included), would pull it from under a callback that runs on the
    // calling thread.
    static bool Forbids(const void* entity, const DomainParticipantImpl* participant);
    // The participant of the innermost callback running on the calling
    // thread; null outside every callback. Deleting any participant from a
    // callback is refused: the thread may hold the participant's entity
    // mutex or be one that a participant's destruction waits for.
    static DomainParticipantImpl* InnermostParticipant();
    static bool InsideAny();
    // Whether a callback of participant (not null) runs on the calling
    // thread, innermost or not: then the thread is one that participant
    // needs to go on, its dispatch thread or one of its timers, or it holds
    // what that participant's dispatch thread needs.
    static bool InsideCallbackOf(const DomainParticipantImpl* participant);
    // Whether test(participant) holds for the participant of any callback
    // running on the calling thread, innermost or not.
    template <typename Test>
    static bool AnyParticipant(const Test& test)
    {
        for (const CallbackScope* scope = Innermost(); scope != nullptr; scope = scope->m_pOuter) {
            if (scope->m_pParticipant != nullptr && test(scope->m_pParticipant)) {
                return true;
            }
        }
        return false;
    }

private:
    // The innermost scope of the calling thread, null outside every
    // callback.
    static const CallbackScope* Innermost();

    const void* const m_pEndpoint;
    const void* const m_pContainer;
    DomainParticipantImpl* const m_pParticipant;
    // Set for the participant's own work: every entity of it is in use.
    const bool m_WholeParticipant;
    const CallbackScope* const m_pOuter;
};

} // namespace corvane
