#pragma once

#include <cstdint>
#include <string>

#include "core/RTPSTypes.h"

namespace corvane {

// One queued trace record, waiting for the log thread.
struct DDSLog_DATA_INFO {
    std::string data;    // a copy of the record's bytes
    std::string header;  // the start of the record line, stamped when queued
    int32_t length = 0;
    int32_t type = 0;
    GUID_t guid = GUID_UNKNOWN;
};

} // namespace corvane
