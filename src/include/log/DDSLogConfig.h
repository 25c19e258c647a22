#pragma once

#include <cstdint>
#include <set>
#include <string>

namespace corvane {

// The settings of DDSLogConfig.xml, with their defaults until Read replaces
// them. Kept apart from DDSLogManagementFactory so that the reader can be
// pointed at any file.
struct DDSLogConfig {
    bool m_bUseDDSLog = false;
    std::set<int> m_DomainIdFilter;
    std::string m_LogDirectory;
    int32_t m_FileSizeLimt = 2;
    int32_t m_SingleFileSize = 1;
    bool m_bQueryAll = false;
    bool m_bReadDetailAll = false;
    bool m_bWriteDetailAll = false;
    std::set<std::string> m_QueryTopics;
    std::set<std::string> m_ReadDetailTopics;
    std::set<std::string> m_WriteDetailTopics;

    // Reads the file at path. The elements are read in a fixed order and the
    // reading stops at the first absent one, returning its code: 1 no root
    // element, 2 DomainIdFilter, 3 LogFileNamePrefix, 4 LogPolocy,
    // 5 queryTopic, 8 ReadDetail, 9 WriteDetail. 0 when all are present, -1
    // (with a notice on standard output) when the file cannot be loaded.
    int Read(const std::string& path);
};

} // namespace corvane
