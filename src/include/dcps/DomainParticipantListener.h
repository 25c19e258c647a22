#pragma once

#include "core/Export.h"
#include "core/InstanceHandle.h"
#include "dcps/DataReaderListener.h"
#include "dcps/DataWriterListener.h"

namespace corvane {

struct SPDPdiscoveredParticipantData;
struct DiscoveredReaderData;
struct DiscoveredWriterData;

// The participant's listener: discovery reports found and lost remote
// entities here (handle valid 1 found, 0 lost) and every match of a local
// reader or writer. The reader part comes first and the three discovery
// callbacks follow its slots; the base order and the declaration order are
// part of the binary interface.
class CORVANE_API DomainParticipantListener : public DataReaderListener, public DataWriterListener {
public:
    DomainParticipantListener();
    ~DomainParticipantListener() override;

    virtual void on_participant_discovery(SPDPdiscoveredParticipantData* data, InstanceHandle_t* handle);
    virtual void on_subscription_discovery(DiscoveredReaderData* data, InstanceHandle_t* handle);
    virtual void on_publication_discovery(DiscoveredWriterData* data, InstanceHandle_t* handle);
};

} // namespace corvane
