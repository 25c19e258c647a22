#pragma once

#include <cstdint>
#include <string>

namespace corvane {

class Writer;

// The log filters the writer side asks before its progress records.
// False when the process has no log factory.
bool UseDDSLog(int32_t logId);
bool IsQueryTopic(int32_t logId, const std::string& topicName);

// Log id and topic name of a writer's records, from its DCPS writer; 0 and
// empty while the writer has none.
struct WriterLogInfo {
    int32_t logId = 0;
    std::string topicName;
};

WriterLogInfo GetWriterLogInfo(const Writer& writer);

} // namespace corvane
