#include "dcps/Publisher.h"

namespace corvane {

// The implementation owns and deletes the wrapper; nothing to free here.
Publisher::~Publisher() = default;

ReturnCode_t Publisher::get_default_datawriter_qos(DataWriterQos&)
{
    return RETCODE_OK;
}

} // namespace corvane
