#pragma once

#include <cstdint>
#include <list>
#include <map>

#include "core/EntityQos.h"
#include "dcps/ReturnCode.h"
#include "dcps/Status.h"
#include "platform/Mutex.h"

namespace corvane {

class DomainParticipant;
class DomainParticipantImpl;
class DomainParticipantListener;

// The live participants of the process, by domain id, each domain's list in
// creation order. A domain has an entry exactly while one of its
// participants lives. Owns the participants.
class DomainParticipantFactoryImpl {
public:
    DomainParticipantFactoryImpl();
    // Deletes every remaining participant, by domain id and then in creation
    // order; their logs are left to the log factory.
    ~DomainParticipantFactoryImpl();

    DomainParticipantFactoryImpl(const DomainParticipantFactoryImpl&) = delete;
    DomainParticipantFactoryImpl& operator=(const DomainParticipantFactoryImpl&) = delete;

    // Builds the participant without the factory mutex (this takes at least
    // 91 ms), then records it.
    DomainParticipantImpl* create_participant(int32_t domainId, const DomainParticipantQos& qos,
                                              DomainParticipantListener* listener, StatusMask mask);
    // The oldest live participant of the domain, or null.
    DomainParticipantImpl* lookup_participant(int32_t domainId);
    // Takes the participant out of the factory under the factory mutex,
    // destroys it after releasing it (no thread is joined under the mutex),
    // sets the argument to null and then removes the participant's log. A participant that is not
    // recorded here gives RETCODE_PARTICIPANT_NOT_EXIST; the argument is
    // compared, never followed, until it has been found. From any listener
    // callback the deletion is refused with RETCODE_ERROR
    // (CallbackScope::InsideAny).
    ReturnCode_t delete_participant(DomainParticipantImpl*& participant);
    // The same for the participant behind that wrapper, found by the
    // wrapper's address alone.
    ReturnCode_t delete_participant(const DomainParticipant* wrapper);

    ReturnCode_t get_default_participant_qos(DomainParticipantQos& qos);
    ReturnCode_t set_default_participant_qos(const DomainParticipantQos& qos);
    ReturnCode_t get_qos(DomainParticipantFactoryQos& qos);
    ReturnCode_t set_qos(const DomainParticipantFactoryQos& qos);

private:
    // True, with an Info record, when called from a listener callback.
    static bool RefusedInCallback();

    std::map<int32_t, std::list<DomainParticipantImpl*>> m_DomainParticipantMap;
    Mutex m_FactoryMutex;
};

} // namespace corvane
