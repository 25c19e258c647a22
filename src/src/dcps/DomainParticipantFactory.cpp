#include "dcps/DomainParticipantFactory.h"

namespace corvane {

ReturnCode_t DomainParticipantFactory::get_default_participant_qos(DomainParticipantQos&)
{
    return RETCODE_OK;
}

ReturnCode_t DomainParticipantFactory::set_default_participant_qos(const DomainParticipantQos&)
{
    return RETCODE_OK;
}

ReturnCode_t DomainParticipantFactory::get_qos(DomainParticipantFactoryQos&)
{
    return RETCODE_OK;
}

ReturnCode_t DomainParticipantFactory::set_qos(const DomainParticipantFactoryQos&)
{
    return RETCODE_OK;
}

} // namespace corvane
