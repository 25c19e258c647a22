#include "log/DDSLogConfig.h"
#include "platform/Console.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <tinyxml.h>

#include "log/XmlNesting.h"

namespace corvane {

namespace {

// A configuration file is a few hundred bytes; anything far larger is not
// one, and is not read into memory.
constexpr off_t kMaxConfigFileBytes = 1024 * 1024;

// The configuration nests three levels; far deeper nesting would overflow the
// stack of TinyXML's recursive parse.
constexpr int kMaxNesting = 256;

// Reads the whole of a regular file of at most kMaxConfigFileBytes into
// bytes. Opened without waiting (a FIFO would wait for a writer, a device for
// whatever it waits for), and checked on the descriptor it was opened as, so
// that nothing can swap the file between the check and the reading.
bool ReadRegularFile(const std::string& path, std::string& bytes)
{
    const int file = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (file < 0) {
        return false;
    }
    struct stat status;
    bool whole = fstat(file, &status) == 0 && S_ISREG(status.st_mode) && status.st_size <= kMaxConfigFileBytes;
    if (whole) {
        bytes.resize(static_cast<size_t>(status.st_size));
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t count = read(file, &bytes[done], bytes.size() - done);
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count <= 0) {
                break;
            }
            done += static_cast<size_t>(count);
        }
        whole = done == bytes.size();
    }
    close(file);
    return whole;
}

// Hands the file to TinyXML only when it is a regular file of modest size
// nested no deeper than kMaxNesting.
bool LoadDocument(TiXmlDocument& document, const std::string& path)
{
    std::string bytes;
    if (!ReadRegularFile(path, bytes)) {
        return false;
    }
    const std::string text = XmlParseText(bytes);
    if (MaxElementNesting(text, kMaxNesting) > kMaxNesting) {
        return false;
    }
    document.Parse(text.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
    return !document.Error();
}

// The number at the start of text as atoi reads it (a text that is no number
// gives 0), but false when it does not fit an int instead of an undefined
// value.
bool ParseInt(const char* text, int& value)
{
    errno = 0;
    const long parsed = strtol(text, nullptr, 10);
    if (errno == ERANGE || parsed < INT_MIN || parsed > INT_MAX) {
        return false;
    }
    value = static_cast<int>(parsed);
    return true;
}

bool EqualsNoCase(const char* text, const char* word)
{
    return strcasecmp(text, word) == 0;
}

// Only "true"/"yes"/"1" and "false"/"no"/"0" (letter case ignored) change the
// flag; any other value or no attribute leaves it alone. Compared here rather
// than by TiXmlElement::QueryBoolAttribute, which aborts the process on an
// empty value and takes any value that merely starts with one of the words.
void ReadFlag(const TiXmlElement* element, const char* attribute, bool& flag)
{
    const char* value = element->Attribute(attribute);
    if (value == nullptr) {
        return;
    }
    if (EqualsNoCase(value, "true") || EqualsNoCase(value, "yes") || EqualsNoCase(value, "1")) {
        flag = true;
    } else if (EqualsNoCase(value, "false") || EqualsNoCase(value, "no") || EqualsNoCase(value, "0")) {
        flag = false;
    }
}

// A size in megabytes; below 1 (or out of range) it would break the file
// count division of the log, so the default stays.
void ReadSize(const TiXmlElement* policy, const char* name, int32_t& size)
{
    const TiXmlElement* element = policy->FirstChildElement(name);
    if (element == nullptr || element->GetText() == nullptr) {
        return;
    }
    int value = 0;
    if (ParseInt(element->GetText(), value) && value >= 1) {
        size = value;
    }
}

// The texts of the first child named first and of every sibling element that
// follows it, whatever their names.
template <typename Visit>
void ForEachText(const TiXmlElement* parent, const char* first, Visit visit)
{
    for (const TiXmlElement* element = parent->FirstChildElement(first); element != nullptr;
         element = element->NextSiblingElement()) {
        if (element->GetText() != nullptr) {
            visit(element->GetText());
        }
    }
}

void ReadTopics(const TiXmlElement* element, const char* flagName, bool& flag,
                std::set<std::string>& topics)
{
    ReadFlag(element, flagName, flag);
    ForEachText(element, "Topic", [&topics](const char* text) { topics.insert(text); });
}

} // namespace

int DDSLogConfig::Read(const std::string& path)
{
    TiXmlDocument document;
    if (!LoadDocument(document, path)) {
        ConsoleWrite("DDSLogConfig.xml does not exist,Use default configuration!\n");
        return -1;
    }
    const TiXmlElement* root = document.RootElement();
    if (root == nullptr) {
        return 1;
    }
    ReadFlag(root, "UseDDSLog", m_bUseDDSLog);

    const TiXmlElement* domainIdFilter = root->FirstChildElement("DomainIdFilter");
    if (domainIdFilter == nullptr) {
        return 2;
    }
    ForEachText(domainIdFilter, "DomainId", [this](const char* text) {
        int domainId = 0;
        if (ParseInt(text, domainId)) {
            m_DomainIdFilter.insert(domainId);
        }
    });

    const TiXmlElement* logFileNamePrefix = root->FirstChildElement("LogFileNamePrefix");
    if (logFileNamePrefix == nullptr) {
        return 3;
    }
    if (const char* directory = logFileNamePrefix->Attribute("path")) {
        m_LogDirectory = directory;
    }

    const TiXmlElement* logPolicy = root->FirstChildElement("LogPolocy");
    if (logPolicy == nullptr) {
        return 4;
    }
    ReadSize(logPolicy, "FileSizeLimt", m_FileSizeLimt);
    ReadSize(logPolicy, "SingleFileSize", m_SingleFileSize);

    const TiXmlElement* queryTopic = root->FirstChildElement("queryTopic");
    if (queryTopic == nullptr) {
        return 5;
    }
    ReadTopics(queryTopic, "QueryAll", m_bQueryAll, m_QueryTopics);

    const TiXmlElement* readDetail = root->FirstChildElement("ReadDetail");
    if (readDetail == nullptr) {
        return 8;
    }
    ReadTopics(readDetail, "ReadDetailAll", m_bReadDetailAll, m_ReadDetailTopics);

    const TiXmlElement* writeDetail = root->FirstChildElement("WriteDetail");
    if (writeDetail == nullptr) {
        return 9;
    }
    ReadTopics(writeDetail, "WriteDetailAll", m_bWriteDetailAll, m_WriteDetailTopics);
    return 0;
}

} // namespace corvane
