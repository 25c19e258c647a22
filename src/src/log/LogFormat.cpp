#include "log/LogFormat.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "log/DDSLogManagementFactory.h"

namespace corvane {

int LogF(int logId, int type, const GUID_t& guid, const char* format, ...)
{
    // With logging off (no log open) a record would be formatted only to be
    // dropped; the dispatch thread passes trace points for every sample.
    if (!DDSLogManagementFactory::AnyLogOpen()) {
        return 1;
    }
    char text[kLogRecordSize] = {};
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(text, sizeof(text), format, arguments);
    va_end(arguments);
    return DDSLogManagementFactory::WriteDDSLog(logId, text, strlen(text), type, guid);
}

} // namespace corvane
