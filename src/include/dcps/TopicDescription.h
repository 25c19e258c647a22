#pragma once

#include <string>

#include "core/Export.h"

namespace corvane {

class DomainParticipant;
class TopicDescriptionImpl;

// The application's view of a topic; every topic the library hands out is in
// fact a Topic. The wrapper never owns its implementation: the
// implementation creates and deletes it.
class CORVANE_API TopicDescription {
public:
    explicit TopicDescription(TopicDescriptionImpl* impl);
    // Virtual operations in slot order: destructor, get_type_name, get_name.
    virtual ~TopicDescription();
    virtual std::string get_type_name();
    virtual std::string get_name();

    DomainParticipant* get_participant();
    TopicDescriptionImpl* getImpl();

private:
    TopicDescriptionImpl* m_pTopicDescriptionImpl;
};

} // namespace corvane
