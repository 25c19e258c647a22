#pragma once

#include <string>

#include "core/EntityQos.h"
#include "dcps/Entity.h"
#include "dcps/ReturnCode.h"
#include "dcps/TopicDescriptionImpl.h"

namespace corvane {

class TopicListener;

// Every topic of a participant; its wrapper is a Topic.
class TopicImpl : public TopicDescriptionImpl, public DomainEntity {
public:
    TopicImpl(std::string name, std::string typeName, DomainParticipantImpl* participant, const TopicQos& qos,
              TopicListener* listener);
    ~TopicImpl() override;

    ReturnCode_t get_qos(TopicQos& qos);

private:
    const TopicQos m_qos;
    // Stored only: nothing calls a topic listener.
    TopicListener* const m_pListener;
};

} // namespace corvane
