#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/RTPSTypes.h"
#include "log/DDSLog_DATA_INFO.h"
#include "platform/Mutex.h"
#include "platform/Thread.h"

namespace corvane {

// The trace log of one participant. Any thread queues records; the log's own
// thread formats them into lines, collects the lines in one buffer per record
// type and appends the buffers to rotating files
// "<directory>/<process>_<domain>_<participant>_<Type>_<n>.txt".
class DDSLogManagement {
public:
    DDSLogManagement();
    // Stops the log thread, which first writes its end records and flushes.
    ~DDSLogManagement();

    DDSLogManagement(const DDSLogManagement&) = delete;
    DDSLogManagement& operator=(const DDSLogManagement&) = delete;

    // Sizes in megabytes; singleFileSize must be at least 1.
    int SetConfig(int logId, unsigned singleFileSize, unsigned fileSizeLimit, const char* processName,
                  const char* directory);
    // true starts the log thread, false stops it.
    int SetUseFlag(bool use);
    void StartDDSLogTask();
    void StopDDSLogTask();

    // Copies length bytes of text into a new record, stamps it and queues it:
    // 0. A null text or a negative length makes an empty record. 1, and
    // nothing queued, when the log's thread failed to start.
    int AddLogInfo(const char* text, int length, int type, const GUID_t& guid);

private:
    int GetLogHead(std::string& header);
    static uint32_t LogTask(void* argument);
    // 1 when the queue was empty, else 0.
    int ProcessLogData();
    int SaveLogInfo(const std::string& line, int length, int type);
    // 1 when the directory can be neither found nor created, else 0.
    int WriteLogFile(int type);
    void WriteAllLogFiles();
    std::string LogFileName(const char* word, uint32_t number) const;
    std::string* BufferOf(int type, const char** word);
    static long GetFileSize(FILE* file);

    uint64_t m_SingleFileSize;
    uint32_t m_FileCount;
    uint32_t m_RecordCounter;
    std::string m_Directory;
    std::string m_ProcessName;
    int m_LogId;
    bool m_bUse;
    std::atomic<bool> m_bStop;
    std::atomic<bool> m_bThreadEnded;
    std::atomic<bool> m_bStartFailed;
    bool m_bFlushDue;
    uint32_t m_LastFlushTime;
    std::string m_MatchBuffer;
    std::string m_RecvBuffer;
    std::string m_WriteBuffer;
    std::string m_InfoBuffer;
    std::string m_ErrorBuffer;
    std::string m_DomainReleaseBuffer;
    Mutex m_CounterMutex;
    Mutex m_QueueMutex;
    Thread m_Thread;
    std::vector<DDSLog_DATA_INFO> m_Queue;
};

} // namespace corvane
