#pragma once

#include "core/EntityQos.h"
#include "core/Export.h"
#include "dcps/ReturnCode.h"
#include "dcps/TopicDescription.h"

namespace corvane {

class TopicImpl;

class CORVANE_API Topic : public TopicDescription {
public:
    explicit Topic(TopicImpl* impl);
    ~Topic() override;

    // The QoS the topic was created with.
    ReturnCode_t get_qos(TopicQos& qos);

private:
    TopicImpl* m_pTopicImpl;
};

} // namespace corvane
