#include "log/DDSLogManagementFactory.h"
#include "platform/Console.h"

#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "log/DDSLogConfig.h"
#include "log/DDSLogManagement.h"
#include "log/ProcessName.h"
#include "platform/Mutex.h"

namespace corvane {

namespace {

constexpr int kDomainsPerLogId = 65536;

// Guards m_pInstance against the singleton's destructor: WriteDDSLog holds it
// from reading the instance until the record is queued, and the destructor
// takes it to clear the instance, so no writer is left holding a factory that
// is being deleted. A std::mutex, because it is ready before any object of
// the library is built at load time and needs no destruction.
std::mutex g_instanceMutex;

// Logs that exist, in any factory: while there are none no record can be
// written, and LogF need not format one.
std::atomic<int> g_openLogs{0};

} // namespace

DDSLogManagementFactory* DDSLogManagementFactory::GetInstance()
{
    return m_pInstance;
}

DDSLogManagementFactory::DDSLogManagementFactory() : DDSLogManagementFactory(std::string("DDSLogConfig.xml")) {}

// Runs while the library loads: it must use nothing that another translation
// unit builds at load time.
DDSLogManagementFactory::DDSLogManagementFactory(const std::string& configPath)
    : m_bUseDDSLog(false),
      m_bWriteFilter(false),
      m_bWriteDetailAll(false),
      m_bReadFilter(false),
      m_bReadDetailAll(false),
      m_bQueryAll(false),
      m_SingleFileSize(1),
      m_FileSizeLimt(2),
      m_pMapMutex(new Mutex())
{
    m_DomainIdFilter.insert(257);
    m_DomainIdFilter.insert(258);
    GetProcessName(m_ProcessName);
    LogConfig(configPath);
}

DDSLogManagementFactory::~DDSLogManagementFactory()
{
    {
        // From here on records are dropped: WriteDDSLog finds no factory.
        std::lock_guard<std::mutex> lock(g_instanceMutex);
        if (m_pInstance == this) {
            m_pInstance = nullptr;
        }
    }
    m_bUseDDSLog = false;
    m_WriteFilterTopics.clear();
    m_ReadFilterTopics.clear();
    m_WriteDetailTopics.clear();
    m_ReadDetailTopics.clear();
    m_QueryTopics.clear();
    m_pMapMutex->Lock();
    for (auto& entry : m_LogManagementMap) {
        if (entry.second != nullptr) {
            delete entry.second;
            --g_openLogs;
        }
    }
    m_LogManagementMap.clear();
    m_pMapMutex->Unlock();
    delete m_pMapMutex;
}

int DDSLogManagementFactory::LogConfig(const std::string& path)
{
    DDSLogConfig config;
    const int result = config.Read(path);
    m_bUseDDSLog = config.m_bUseDDSLog;
    m_DomainIdFilter.insert(config.m_DomainIdFilter.begin(), config.m_DomainIdFilter.end());
    m_LogDirectory = config.m_LogDirectory;
    m_SingleFileSize = config.m_SingleFileSize;
    m_FileSizeLimt = config.m_FileSizeLimt;
    m_bQueryAll = config.m_bQueryAll;
    m_bReadDetailAll = config.m_bReadDetailAll;
    m_bWriteDetailAll = config.m_bWriteDetailAll;
    m_QueryTopics = config.m_QueryTopics;
    m_ReadDetailTopics = config.m_ReadDetailTopics;
    m_WriteDetailTopics = config.m_WriteDetailTopics;
    return result;
}

int DDSLogManagementFactory::GetProcessName(std::string& out)
{
    return ProcessNameFromPath(ExecutablePath(), out);
}

unsigned long DDSLogManagementFactory::DDSGetProcessId()
{
    return static_cast<unsigned long>(getpid());
}

bool DDSLogManagementFactory::IsDomainLogged(int logId) const
{
    return m_bUseDDSLog && m_DomainIdFilter.count(logId % kDomainsPerLogId) != 0;
}

DDSLogManagement* DDSLogManagementFactory::CreateDDSManagement(int logId)
{
    if (!IsDomainLogged(logId)) {
        return nullptr;
    }
    m_pMapMutex->Lock();
    DDSLogManagement*& log = m_LogManagementMap[logId];
    if (log == nullptr) {
        ConsolePrint("DDSLogManagement Create = %x \n", static_cast<unsigned>(logId));
        log = new DDSLogManagement();
        ++g_openLogs;
        log->SetConfig(logId, static_cast<unsigned>(m_SingleFileSize), static_cast<unsigned>(m_FileSizeLimt),
                       m_ProcessName.c_str(), m_LogDirectory.c_str());
        log->SetUseFlag(m_bUseDDSLog);
        char text[200] = {};
        snprintf(text, sizeof(text), "DDSLogManagement Begin %d", static_cast<int>(DDSGetProcessId()));
        for (int type : {DDSLogType::Match, DDSLogType::Error, DDSLogType::Recv, DDSLogType::Write, DDSLogType::Info}) {
            log->AddLogInfo(text, static_cast<int>(strlen(text)), type, GUID_UNKNOWN);
        }
    }
    DDSLogManagement* result = log;
    m_pMapMutex->Unlock();
    return result;
}

int DDSLogManagementFactory::RemoveDDSManagement(int logId)
{
    m_pMapMutex->Lock();
    auto entry = m_LogManagementMap.find(logId);
    if (entry != m_LogManagementMap.end() && entry->second != nullptr) {
        delete entry->second;
        entry->second = nullptr;
        --g_openLogs;
    }
    m_pMapMutex->Unlock();
    return 0;
}

DDSLogManagement* DDSLogManagementFactory::GetDDSManagement(int logId)
{
    m_pMapMutex->Lock();
    auto entry = m_LogManagementMap.find(logId);
    DDSLogManagement* log = entry != m_LogManagementMap.end() ? entry->second : nullptr;
    m_pMapMutex->Unlock();
    return log;
}

bool DDSLogManagementFactory::AnyLogOpen()
{
    return g_openLogs.load(std::memory_order_relaxed) != 0;
}

int DDSLogManagementFactory::WriteDDSLog(int logId, const char* text, uint64_t length, int type, const GUID_t& guid)
{
    std::lock_guard<std::mutex> instanceLock(g_instanceMutex);
    DDSLogManagementFactory* factory = m_pInstance;
    if (factory == nullptr) {
        return 1;
    }
    // The map stays locked (the mutex is re-entrant) until the record is
    // queued, so that RemoveDDSManagement cannot delete the log under us.
    factory->m_pMapMutex->Lock();
    DDSLogManagement* log = factory->GetDDSManagement(logId);
    int result = 1;
    if (log != nullptr) {
        const int recordLength = length > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(length);
        result = log->AddLogInfo(text, recordLength, type, guid) == 0 ? 0 : 1;
    }
    factory->m_pMapMutex->Unlock();
    return result;
}

bool DDSLogManagementFactory::GetUseDDSLogFlag(int logId) const
{
    return IsDomainLogged(logId);
}

bool DDSLogManagementFactory::FilterTopic(int logId, const std::set<std::string>& topics, bool flag,
                                          const std::string& topicName) const
{
    if (!IsDomainLogged(logId)) {
        return false;
    }
    return topics.count(topicName) != 0 ? !flag : flag;
}

bool DDSLogManagementFactory::IsQueryTopic(int logId, const std::string& topicName) const
{
    return FilterTopic(logId, m_QueryTopics, m_bQueryAll, topicName);
}

bool DDSLogManagementFactory::IsReadALLTopic(int logId, const std::string& topicName) const
{
    return FilterTopic(logId, m_ReadDetailTopics, m_bReadDetailAll, topicName);
}

bool DDSLogManagementFactory::IsReadTopic(int logId, const std::string& topicName) const
{
    return FilterTopic(logId, m_ReadFilterTopics, m_bReadFilter, topicName);
}

bool DDSLogManagementFactory::IsWriteALLTopic(int logId, const std::string& topicName) const
{
    return FilterTopic(logId, m_WriteDetailTopics, m_bWriteDetailAll, topicName);
}

bool DDSLogManagementFactory::IsWriteTopic(int logId, const std::string& topicName) const
{
    return FilterTopic(logId, m_WriteFilterTopics, m_bWriteFilter, topicName);
}

int DDSLogManagementFactory::GuidPrefixToString(const unsigned char* prefix, std::string& out)
{
    out.clear();
    for (int i = 0; i < 12; ++i) {
        out += std::to_string(static_cast<unsigned>(prefix[i]));
        if (i < 11) {
            out += '.';
        }
    }
    return 0;
}

int DDSLogManagementFactory::EntityToString(EntityId_t id, std::string& out)
{
    char text[16] = {};
    snprintf(text, sizeof(text), "%02x.%02x.%02x.%02x", id.entityKey[0], id.entityKey[1], id.entityKey[2],
             id.entityKind);
    out = text;
    return 0;
}

} // namespace corvane
