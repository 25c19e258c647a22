#include "log/DDSLogManagement.h"
#include "platform/Console.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <utility>

#include "log/DDSLogType.h"
#include "platform/Clock.h"
#include "platform/Utility.h"

namespace corvane {

namespace {

// "创建目录失败" (could not create the directory) in GBK, as the console
// texts of the library have always been written.
#define CV_GBK_MKDIR_FAILED "\xB4\xB4\xBD\xA8\xC4\xBF\xC2\xBC\xCA\xA7\xB0\xDC"

// A file that cannot be opened is tried this many times, 50 ms apart, before
// its text is dropped: a stop must never wait on a broken directory.
constexpr int kOpenAttempts = 3;
constexpr int kOpenRetryMs = 50;

constexpr int kFlagBits = 0xF;

void AppendHexByte(std::string& line, unsigned char byte, const char* digits)
{
    line += digits[byte >> 4];
    line += digits[byte & 0xF];
}

FILE* OpenForAppend(const std::string& path)
{
    for (int attempt = 1;; ++attempt) {
        FILE* file = fopen(path.c_str(), "a+e");
        if (file != nullptr) {
            return file;
        }
        if (attempt == kOpenAttempts) {
            ConsolePrint("%s\n", path.c_str());
            perror("fopen(LogName a+ ");
            return nullptr;
        }
        SleepMs(kOpenRetryMs);
    }
}

} // namespace

DDSLogManagement::DDSLogManagement()
    : m_SingleFileSize(128),
      m_FileCount(5),
      m_RecordCounter(0),
      m_Directory("DDS"),
      m_LogId(0),
      m_bUse(false),
      m_bStop(true),
      m_bThreadEnded(false),
      m_bStartFailed(false),
      m_bFlushDue(false),
      m_LastFlushTime(0)
{
}

DDSLogManagement::~DDSLogManagement()
{
    StopDDSLogTask();
    ConsolePrint("Stop Thread Sucessed %u\n", static_cast<unsigned>(m_LogId));
}

int DDSLogManagement::SetConfig(int logId, unsigned singleFileSize, unsigned fileSizeLimit, const char* processName,
                                const char* directory)
{
    m_LogId = logId;
    // In 64 bits: 4096 MB and more would wrap to a size every file exceeds.
    m_SingleFileSize = static_cast<uint64_t>(singleFileSize) * 1048576u;
    m_FileCount = singleFileSize != 0 ? fileSizeLimit / singleFileSize : 0;
    m_ProcessName = processName != nullptr ? processName : "";
    m_Directory = directory != nullptr ? directory : "";
    return 0;
}

int DDSLogManagement::SetUseFlag(bool use)
{
    m_bUse = use;
    if (use) {
        StartDDSLogTask();
    } else {
        StopDDSLogTask();
    }
    return 0;
}

void DDSLogManagement::StartDDSLogTask()
{
    if (!m_bStop) {
        return;
    }
    m_bStop = false;
    m_bThreadEnded = false;
    char name[200] = {};
    snprintf(name, sizeof(name), "DDSLogManagement::StartDDSLogTask_%X", static_cast<unsigned>(m_LogId));
    if (!m_Thread.Start(&DDSLogManagement::LogTask, this, 0, name)) {
        // No thread will ever take records off the queue: refuse them
        // rather than let them pile up until the log is deleted.
        m_bStop = true;
        m_bThreadEnded = true;
        m_bStartFailed = true;
    }
}

void DDSLogManagement::StopDDSLogTask()
{
    if (m_bStop.exchange(true)) {
        return;
    }
    while (!m_bThreadEnded) {
        SleepMs(10);
    }
}

int DDSLogManagement::AddLogInfo(const char* text, int length, int type, const GUID_t& guid)
{
    if (m_bStartFailed) {
        return 1;
    }
    DDSLog_DATA_INFO record;
    record.type = type;
    record.guid = guid;
    if (text != nullptr && length > 0) {
        record.data.assign(text, static_cast<size_t>(length));
        record.length = length;
    }
    GetLogHead(record.header);
    MutexGuard lock(m_QueueMutex);
    m_Queue.push_back(std::move(record));
    return 0;
}

int DDSLogManagement::GetLogHead(std::string& header)
{
    uint32_t number;
    {
        MutexGuard lock(m_CounterMutex);
        number = ++m_RecordCounter;
    }
    const LocalTime now = LocalNow();
    char buffer[200] = {};
    snprintf(buffer, sizeof(buffer), "\n%4X-%X-%4d.%02d.%02d %02d.%02d.%02d.%03d-", static_cast<unsigned>(m_LogId),
             number, now.year, now.month, now.day, now.hour, now.minute, now.second, now.milliseconds);
    header = buffer;
    return 0;
}

uint32_t DDSLogManagement::LogTask(void* argument)
{
    DDSLogManagement* log = static_cast<DDSLogManagement*>(argument);
    while (!log->m_bStop) {
        const int idle = log->ProcessLogData();
        SleepMs(idle != 0 ? 100 : 10);
    }

    char end[200] = {};
    snprintf(end, sizeof(end), "DDSLogManagementEnd\n");
    for (int type : {DDSLogType::Match, DDSLogType::Info, DDSLogType::Error, DDSLogType::Recv, DDSLogType::Write}) {
        log->AddLogInfo(end, static_cast<int>(strlen(end)), type, GUID_UNKNOWN);
    }
    log->ProcessLogData();
    log->WriteAllLogFiles();

    // Printed before the ended flag: once it is set the log may be deleted.
    ConsoleWrite("Quit Log Thread\n");
    log->m_bThreadEnded = true;
    return 0;
}

int DDSLogManagement::ProcessLogData()
{
    std::vector<DDSLog_DATA_INFO> batch;
    {
        MutexGuard lock(m_QueueMutex);
        batch.swap(m_Queue);
    }
    if (batch.empty()) {
        return 1;
    }
    static const char kUpperDigits[] = "0123456789ABCDEF";
    static const char kLowerDigits[] = "0123456789abcdef";
    for (const DDSLog_DATA_INFO& record : batch) {
        std::string line = record.header;
        int type = record.type;
        const bool newline = (type & DDSLogType::AppendNewline) != 0;
        type &= ~DDSLogType::AppendNewline;
        if ((type & kFlagBits) == 0) {
            line.append(record.data);
        } else if ((type & DDSLogType::HexDump) != 0) {
            for (unsigned char byte : record.data) {
                AppendHexByte(line, byte, kUpperDigits);
                line += ' ';
            }
            type &= ~DDSLogType::HexDump;
        }
        if (record.guid != GUID_UNKNOWN) {
            line += " GUID: ";
            for (int i = 0; i < 12; ++i) {
                AppendHexByte(line, record.guid.prefix.value[i], kLowerDigits);
                line += '.';
            }
            for (int i = 0; i < 3; ++i) {
                AppendHexByte(line, record.guid.entityId.entityKey[i], kLowerDigits);
                line += '.';
            }
            AppendHexByte(line, record.guid.entityId.entityKind, kLowerDigits);
        }
        if (newline) {
            line += '\n';
        }
        SaveLogInfo(line, static_cast<int>(line.size()), type);
    }
    return 0;
}

int DDSLogManagement::SaveLogInfo(const std::string& line, int /*length*/, int type)
{
    const char* word = nullptr;
    std::string* buffer = BufferOf(type, &word);
    if (buffer == nullptr) {
        ConsolePrint("error DDSLog Mode%u\n", static_cast<unsigned>(type));
        buffer = &m_ErrorBuffer;
    }
    buffer->append(line);

    const uint32_t now = TickCountMs();
    if ((now - m_LastFlushTime) / 1000 > 1) {
        m_LastFlushTime = now;
        m_bFlushDue = true;
    }
    if (m_bFlushDue) {
        WriteAllLogFiles();
        m_bFlushDue = false;
    }
    return 0;
}

void DDSLogManagement::WriteAllLogFiles()
{
    // DomainRelease comes last: the library writes none, but records an
    // application queues with that type must not pile up in memory.
    for (int type : {DDSLogType::Match, DDSLogType::Write, DDSLogType::Recv, DDSLogType::Info, DDSLogType::Error,
                     DDSLogType::DomainRelease}) {
        WriteLogFile(type);
    }
}

std::string* DDSLogManagement::BufferOf(int type, const char** word)
{
    switch (type) {
    case DDSLogType::Match:
        *word = "Match";
        return &m_MatchBuffer;
    case DDSLogType::DomainRelease:
        *word = "DomainRelease";
        return &m_DomainReleaseBuffer;
    case DDSLogType::Recv:
        *word = "Recv";
        return &m_RecvBuffer;
    case DDSLogType::Write:
        *word = "Write";
        return &m_WriteBuffer;
    case DDSLogType::Error:
        *word = "Error";
        return &m_ErrorBuffer;
    case DDSLogType::Info:
        *word = "Info";
        return &m_InfoBuffer;
    default:
        return nullptr;
    }
}

std::string DDSLogManagement::LogFileName(const char* word, uint32_t number) const
{
    return m_Directory + "/" + m_ProcessName + "_" + std::to_string(m_LogId % 65536) + "_" +
           std::to_string(m_LogId / 65536) + "_" + word + "_" + std::to_string(number) + ".txt";
}

long DDSLogManagement::GetFileSize(FILE* file)
{
    struct stat status;
    if (fstat(fileno(file), &status) != 0) {
        return -1;
    }
    return static_cast<long>(status.st_size);
}

int DDSLogManagement::WriteLogFile(int type)
{
    const char* word = nullptr;
    std::string* buffer = BufferOf(type, &word);
    if (buffer == nullptr) {
        return 0;
    }
    std::string text;
    text.swap(*buffer);
    if (text.empty()) {
        return 0;
    }
    // The files of one type form a ring of m_FileCount - 1 files: the first
    // one that is not full takes the whole text, and once it fills, the next
    // one is deleted so that the following flush starts it afresh.
    for (uint32_t number = 1; number < m_FileCount; ++number) {
        if (access(m_Directory.c_str(), F_OK) != 0 && mkdir(m_Directory.c_str(), 0777) != 0) {
            ConsolePrint("DDSLogManageMent  " CV_GBK_MKDIR_FAILED " %s\n", m_Directory.c_str());
            perror(CV_GBK_MKDIR_FAILED ":");
            return 1;
        }
        const std::string path = LogFileName(word, number);
        struct stat status;
        if (stat(path.c_str(), &status) == 0 && static_cast<uint64_t>(status.st_size) >= m_SingleFileSize) {
            continue;
        }
        FILE* file = OpenForAppend(path);
        if (file == nullptr) {
            return 0;
        }
        fwrite(text.data(), 1, text.size(), file);
        fflush(file);
        const long length = GetFileSize(file);
        fclose(file);
        if (length >= 0 && static_cast<uint64_t>(length) >= m_SingleFileSize) {
            const uint32_t next = number == m_FileCount - 1 ? 1 : number + 1;
            remove(LogFileName(word, next).c_str());
        }
        return 0;
    }
    return 0;
}

} // namespace corvane
