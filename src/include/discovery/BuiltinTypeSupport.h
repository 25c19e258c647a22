#pragma once

// The type supports of the three discovery topics: a type name each, and its
// registration with a participant.

#include <string>

#include "dcps/ReturnCode.h"

namespace corvane {

class DomainParticipant;

class SPDPdiscoveredParticipantDataTypeSupport {
public:
    static std::string get_type_name();
    // An empty type_name stands for get_type_name().
    static ReturnCode_t register_type(DomainParticipant* participant, std::string type_name);
};

class PublicationBuiltinTopicDataTypeSupport {
public:
    static std::string get_type_name();
    static ReturnCode_t register_type(DomainParticipant* participant, std::string type_name);
};

class SubscriptionBuiltinTopicDataTypeSupport {
public:
    static std::string get_type_name();
    static ReturnCode_t register_type(DomainParticipant* participant, std::string type_name);
};

} // namespace corvane
