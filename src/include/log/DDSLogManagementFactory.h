#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "core/Export.h"
#include "core/RTPSTypes.h"
#include "log/DDSLogType.h"

namespace corvane {

class DDSLogManagement;
class Mutex;

// The process-wide front of the trace log: the configuration read from
// DDSLogConfig.xml at load, and one DDSLogManagement per participant log id.
class CORVANE_API DDSLogManagementFactory {
public:
    static DDSLogManagementFactory* GetInstance();

    // Defaults, then DDSLogConfig.xml from the working directory.
    DDSLogManagementFactory();
    // Defaults, then the configuration file at configPath.
    explicit DDSLogManagementFactory(const std::string& configPath);
    ~DDSLogManagementFactory();

    // The factory owns its logs and its mutex: a copy would free them twice.
    DDSLogManagementFactory(const DDSLogManagementFactory&) = delete;
    DDSLogManagementFactory& operator=(const DDSLogManagementFactory&) = delete;

    // The log of logId, created and started when logging is on for its
    // domain (logId mod 65536); null otherwise.
    DDSLogManagement* CreateDDSManagement(int logId);
    // Stops and deletes the log of logId, if any. Returns 0.
    int RemoveDDSManagement(int logId);

    // Queues one record on the log of logId: 1 when that id has no log (or
    // its log takes no records), else 0. The text is copied; the caller may
    // reuse its buffer at once. Safe while the singleton is being destroyed:
    // the record is then dropped.
    static int WriteDDSLog(int logId, const char* text, uint64_t length, int type, const GUID_t& guid);
    // Whether any log exists: without one WriteDDSLog takes no record, so a
    // caller may skip formatting it.
    static bool AnyLogOpen();

    bool GetUseDDSLogFlag(int logId) const;
    // Topic filters: false unless logging is on for the domain; then a listed
    // topic yields the negation of the set's flag, an unlisted one the flag.
    bool IsQueryTopic(int logId, const std::string& topicName) const;
    bool IsReadALLTopic(int logId, const std::string& topicName) const;
    bool IsReadTopic(int logId, const std::string& topicName) const;
    bool IsWriteALLTopic(int logId, const std::string& topicName) const;
    bool IsWriteTopic(int logId, const std::string& topicName) const;

    // The 12 prefix bytes in decimal joined by '.', e.g. "172.16.0.5.7.0.0.0.1.0.0.0".
    static int GuidPrefixToString(const unsigned char* prefix, std::string& out);
    // "%02x.%02x.%02x.%02x" of the three key bytes and the kind.
    static int EntityToString(EntityId_t id, std::string& out);

    // Set while the library loads; cleared by the singleton's destructor.
    static DDSLogManagementFactory* m_pInstance;

private:
    void Init(const std::string& configPath);
    DDSLogManagement* GetDDSManagement(int logId);
    bool IsDomainLogged(int logId) const;
    bool FilterTopic(int logId, const std::set<std::string>& topics, bool flag,
                     const std::string& topicName) const;
    int GetProcessName(std::string& out);
    unsigned long DDSGetProcessId();
    int LogConfig(const std::string& path);

    std::map<int, DDSLogManagement*> m_LogManagementMap;
    std::set<int> m_DomainIdFilter;
    std::string m_LogDirectory;
    std::string m_ProcessName;
    bool m_bUseDDSLog;
    bool m_bWriteFilter;
    bool m_bWriteDetailAll;
    bool m_bReadFilter;
    bool m_bReadDetailAll;
    bool m_bQueryAll;
    int32_t m_SingleFileSize;
    int32_t m_FileSizeLimt;
    std::set<std::string> m_WriteFilterTopics;
    std::set<std::string> m_ReadFilterTopics;
    std::set<std::string> m_WriteDetailTopics;
    std::set<std::string> m_ReadDetailTopics;
    std::set<std::string> m_QueryTopics;
    Mutex* m_pMapMutex;
};

} // namespace corvane
