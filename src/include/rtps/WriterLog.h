#pragma once

#include <cstdint>
#include <string>

#include "rtps/EndpointLogInfo.h"

namespace corvane {

class Writer;

// The log filters the writer side asks before its progress records.
// False when the process has no log factory.
bool UseDDSLog(int32_t logId);
bool IsQueryTopic(int32_t logId, const std::string& topicName);

using WriterLogInfo = EndpointLogInfo;

// Log id and topic name of a writer's records (Writer::GetLogInfo).
const WriterLogInfo& GetWriterLogInfo(const Writer& writer);

} // namespace corvane
