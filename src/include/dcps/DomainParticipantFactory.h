#pragma once

#include <cstdint>

#include "core/EntityQos.h"
#include "core/Export.h"
#include "dcps/ReturnCode.h"
#include "dcps/Status.h"

namespace corvane {

class DomainParticipant;
class DomainParticipantFactoryImpl;
class DomainParticipantListener;

// The process-wide entry point, created while the library loads and never
// deleted by the library. Domain ids 0 to 500 are accepted.
class CORVANE_API DomainParticipantFactory {
public:
    // Deletes every remaining participant and the log factory; the factory
    // must not be used afterwards.
    ~DomainParticipantFactory();

    static DomainParticipantFactory* get_instance();

    // Null for a domain id outside 0..500.
    DomainParticipant* create_participant(int32_t domainId, const DomainParticipantQos& qos,
                                          DomainParticipantListener* listener, StatusMask mask);
    // The oldest live participant of the domain, or null.
    DomainParticipant* lookup_participant(int32_t domainId);
    // The participant's wrapper is destroyed with it; the caller's pointer
    // must not be used again.
    ReturnCode_t delete_participant(DomainParticipant*& participant);

    // These four neither read nor store anything and return RETCODE_OK.
    ReturnCode_t get_default_participant_qos(DomainParticipantQos& qos);
    ReturnCode_t set_default_participant_qos(const DomainParticipantQos& qos);
    ReturnCode_t get_qos(DomainParticipantFactoryQos& qos);
    ReturnCode_t set_qos(const DomainParticipantFactoryQos& qos);

private:
    DomainParticipantFactory();

    DomainParticipantFactoryImpl* m_pDomainParticipantFactoryImpl;

    // Exported as data; set by the load-time initialisation.
    static DomainParticipantFactory* m_pDomainParticipantFactoryInstance;
};

} // namespace corvane
