#include "dcps/Subscriber.h"

namespace corvane {

// The implementation owns and deletes the wrapper; nothing to free here.
Subscriber::~Subscriber() = default;

SubscriberListener* Subscriber::get_listener()
{
    return nullptr;
}

ReturnCode_t Subscriber::set_qos(const SubscriberQos&)
{
    return RETCODE_OK;
}

ReturnCode_t Subscriber::get_default_datareader_qos(DataReaderQos&)
{
    return RETCODE_OK;
}

} // namespace corvane
