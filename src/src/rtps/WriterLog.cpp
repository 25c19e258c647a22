/*
 * Free helpers that ask the log management singleton whether DDS logging is on for a log id, or
 * whether a topic is queried. Both return false when no factory instance exists.
 */
#include "rtps/WriterLog.h"

#include "log/DDSLogManagementFactory.h"
#include "rtps/Writer.h"

namespace corvane {

bool UseDDSLog(int32_t logId)
{
    const DDSLogManagementFactory* factory = DDSLogManagementFactory::GetInstance();
    return factory != nullptr && factory->GetUseDDSLogFlag(logId);
}

bool IsQueryTopic(int32_t logId, const std::string& topicName)
{
    const DDSLogManagementFactory* factory = DDSLogManagementFactory::GetInstance();
    return factory != nullptr && factory->IsQueryTopic(logId, topicName);
}

const WriterLogInfo& GetWriterLogInfo(const Writer& writer)
{
    return writer.GetLogInfo();
}

} // namespace corvane
