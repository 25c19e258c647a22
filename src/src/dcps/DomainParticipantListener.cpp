#include "dcps/DomainParticipantListener.h"

namespace corvane {

DomainParticipantListener::DomainParticipantListener() = default;
DomainParticipantListener::~DomainParticipantListener() = default;

void DomainParticipantListener::on_participant_discovery(SPDPdiscoveredParticipantData*, InstanceHandle_t*) {}
void DomainParticipantListener::on_subscription_discovery(DiscoveredReaderData*, InstanceHandle_t*) {}
void DomainParticipantListener::on_publication_discovery(DiscoveredWriterData*, InstanceHandle_t*) {}

} // namespace corvane
