#pragma once

#include <cstddef>

#include "core/RTPSTypes.h"

namespace corvane {

// The size of a formatted trace record, terminating zero included.
constexpr size_t kLogRecordSize = 200;

// Formats one trace record and hands it to DDSLogManagementFactory::WriteDDSLog.
// The text is cut to kLogRecordSize - 1 bytes. Text from outside (topic, type
// and partition names) goes in as an argument, never as the format. Returns
// what WriteDDSLog returns: 1 when logId has no log.
int LogF(int logId, int type, const GUID_t& guid, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

} // namespace corvane
