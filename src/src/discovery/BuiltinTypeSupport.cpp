#include "discovery/BuiltinTypeSupport.h"

#include "dcps/DomainParticipant.h"

namespace corvane {
namespace {

ReturnCode_t Register(DomainParticipant* participant, std::string typeName, const std::string& ownName)
{
    if (participant == nullptr) {
        return RETCODE_ERROR;
    }
    return participant->register_type(typeName.empty() ? ownName : typeName);
}

} // namespace

std::string SPDPdiscoveredParticipantDataTypeSupport::get_type_name()
{
    return "SPDPdiscoveredParticipantData";
}

ReturnCode_t SPDPdiscoveredParticipantDataTypeSupport::register_type(DomainParticipant* participant,
                                                                     std::string type_name)
{
    return Register(participant, type_name, get_type_name());
}

std::string PublicationBuiltinTopicDataTypeSupport::get_type_name()
{
    return "PublicationBuiltinTopicData";
}

ReturnCode_t PublicationBuiltinTopicDataTypeSupport::register_type(DomainParticipant* participant,
                                                                   std::string type_name)
{
    return Register(participant, type_name, get_type_name());
}

std::string SubscriptionBuiltinTopicDataTypeSupport::get_type_name()
{
    return "SubscriptionBuiltinTopicData";
}

ReturnCode_t SubscriptionBuiltinTopicDataTypeSupport::register_type(DomainParticipant* participant,
                                                                    std::string type_name)
{
    return Register(participant, type_name, get_type_name());
}

} // namespace corvane
