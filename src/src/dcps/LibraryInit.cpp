// The objects the library builds while it loads, in the order they must
// exist. They live in this one file because the order of load-time objects
// is only fixed within a translation unit. The library never destroys them.

#include <atomic>
#include <cstdint>

#include "dcps/DomainParticipantFactory.h"
#include "dcps/DomainParticipantImpl.h"
#include "log/DDSLogManagementFactory.h"
#include "platform/Mutex.h"

namespace corvane {

// An empty domain map and its mutex: no thread, socket or log yet.
DomainParticipantFactory* DomainParticipantFactory::m_pDomainParticipantFactoryInstance =
    new DomainParticipantFactory();

// The participant index of the log ids, and the base of the participant ids
// (constant-initialised, so ready before anything above runs).
int32_t DomainParticipantImpl::m_ParticipantCounter = 0;
Mutex* DomainParticipantImpl::m_pParticipantCounterMutex = new Mutex("DomainParticipantImpl::m_ParticipantCounter");
std::atomic<int32_t> DomainParticipantImpl::m_ParticipantIdCounter{0};

// Defaults and DDSLogConfig.xml from the working directory.
DDSLogManagementFactory* DDSLogManagementFactory::m_pInstance = new DDSLogManagementFactory();

} // namespace corvane
