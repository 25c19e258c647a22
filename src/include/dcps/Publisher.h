#pragma once

#include <list>
#include <string>

#include "core/EntityQos.h"
#include "core/Export.h"
#include "dcps/ReturnCode.h"
#include "dcps/Status.h"

namespace corvane {

class DataWriter;
class DataWriterListener;
class DomainParticipant;
class PublisherImpl;
class Topic;

// Created and destroyed by its implementation; the publisher owns its data
// writers. Status masks are accepted and ignored.
class CORVANE_API Publisher {
public:
    explicit Publisher(PublisherImpl* impl);
    virtual ~Publisher();

    DataWriter* create_datawriter(Topic* topic, const DataWriterQos& qos, DataWriterListener* listener,
                                  StatusMask mask);
    // The caller's pointer is left as it was and, after success, dangles.
    ReturnCode_t delete_datawriter(DataWriter* writer);
    std::list<DataWriter*> lookup_datawriter(const std::string& topic_name);
    ReturnCode_t get_qos(PublisherQos& qos);
    // Leaves the argument untouched.
    ReturnCode_t get_default_datawriter_qos(DataWriterQos& qos);
    DomainParticipant* get_participant();
    PublisherImpl* getImpl();

private:
    PublisherImpl* m_pPublisherImpl;
};

} // namespace corvane
