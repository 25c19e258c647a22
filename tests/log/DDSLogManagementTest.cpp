#include "log/DDSLogManagement.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include "log/DDSLogType.h"
#include "support/TempDir.h"

namespace corvane {
namespace {

using corvane_test::ReadFile;
using corvane_test::TempDir;

// Domain 3, participant 1.
constexpr int kLogId = 3 + 1 * 65536;
constexpr int kMiB = 1048576;
const char* const kEnd = "DDSLogManagementEnd\n";

GUID_t MakeGuid()
{
    GUID_t guid;
    for (int i = 0; i < 12; ++i) {
        guid.prefix.value[i] = static_cast<octet>(i + 1);
    }
    guid.entityId = {{0xAA, 0x0B, 0x00}, 0xC2};
    return guid;
}

class ParticipantLog : public ::testing::Test {
protected:
    std::string FileOf(const char* word, int number) const
    {
        return m_dir.File("proc_3_1_" + std::string(word) + "_" + std::to_string(number) + ".txt");
    }

    DDSLogManagement* Start(unsigned single, unsigned limit, const std::string& directory)
    {
        m_log.reset(new DDSLogManagement());
        m_log->SetConfig(kLogId, single, limit, "proc", directory.c_str());
        m_log->SetUseFlag(true);
        return m_log.get();
    }
    DDSLogManagement* Start(unsigned single = 1, unsigned limit = 2) { return Start(single, limit, m_dir.Path()); }

    // Catches standard output from now on, including what the log thread
    // prints before the stop.
    void Capture()
    {
        ::testing::internal::CaptureStdout();
        m_capturing = true;
    }

    // Deletes the log, which writes its end records and flushes; returns
    // what was printed since Capture, or during the stop.
    std::string Stop()
    {
        if (!m_capturing) {
            ::testing::internal::CaptureStdout();
        }
        m_capturing = false;
        m_log.reset();
        return ::testing::internal::GetCapturedStdout();
    }

    void Add(int type, const std::string& text, const GUID_t& guid = GUID_UNKNOWN)
    {
        m_log->AddLogInfo(text.data(), static_cast<int>(text.size()), type, guid);
    }

    void MakeFile(const std::string& path, size_t size) const
    {
        std::filesystem::resize_file(m_dir.Write(path.substr(m_dir.Path().size() + 1), ""), size);
    }

    TempDir m_dir;
    std::unique_ptr<DDSLogManagement> m_log;
    bool m_capturing = false;
};

// The header of a record line: "\n%4X-%X-%4d.%02d.%02d %02d.%02d.%02d.%03d-".
const std::regex kHeader(R"(\n10003-([0-9A-F]+)-\d{4}\.\d{2}\.\d{2} \d{2}\.\d{2}\.\d{2}\.\d{3}-)");

// Splits a file into its record lines, each from its header to the next one.
std::vector<std::string> Records(const std::string& text)
{
    std::vector<size_t> starts;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), kHeader); it != std::sregex_iterator(); ++it) {
        starts.push_back(static_cast<size_t>(it->position(0)));
    }
    std::vector<std::string> records;
    for (size_t i = 0; i < starts.size(); ++i) {
        const size_t end = i + 1 < starts.size() ? starts[i + 1] : text.size();
        records.push_back(text.substr(starts[i], end - starts[i]));
    }
    if (!text.empty() && (starts.empty() || starts[0] != 0)) {
        ADD_FAILURE() << "text before the first record header";
    }
    return records;
}

std::string BodyOf(const std::string& record, unsigned* number = nullptr)
{
    std::smatch match;
    if (!std::regex_search(record, match, kHeader) || match.position(0) != 0) {
        ADD_FAILURE() << "no record header in [" << record << "]";
        return "";
    }
    if (number != nullptr) {
        *number = static_cast<unsigned>(std::stoul(match[1].str(), nullptr, 16));
    }
    return match.suffix().str();
}

TEST_F(ParticipantLog, RecordLinesLandInTheFileOfTheirType)
{
    Capture();
    Start();
    const GUID_t guid = MakeGuid();
    const char bytes[] = {0x01, static_cast<char>(0xAB)};
    m_log->AddLogInfo(bytes, 2, DDSLogType::Recv + DDSLogType::HexDump, GUID_UNKNOWN);
    Add(DDSLogType::Recv + DDSLogType::AppendNewline, "[Reader::Receive] line");
    Add(DDSLogType::Write, "[Writer::write] %s%n%x", guid);
    Add(DDSLogType::Write + DDSLogType::HexDump + DDSLogType::AppendNewline, "Z", guid);
    Add(DDSLogType::Match, "matched");
    Add(DDSLogType::Info, "info");
    Add(DDSLogType::Error, "error");
    Add(DDSLogType::DomainRelease, "released");
    Add(0x1044, "dropped body");
    m_log->AddLogInfo(nullptr, 5, DDSLogType::Info, GUID_UNKNOWN);
    m_log->AddLogInfo("negative", -1, DDSLogType::Info, GUID_UNKNOWN);
    const std::string printed = Stop();

    EXPECT_NE(std::string::npos, printed.find("error DDSLog Mode4164\n")) << printed;
    EXPECT_NE(std::string::npos, printed.find("Quit Log Thread\nStop Thread Sucessed 65539\n")) << printed;

    const std::string guidText = " GUID: 01.02.03.04.05.06.07.08.09.0a.0b.0c.aa.0b.00.c2";
    struct Expected {
        const char* word;
        std::vector<std::string> bodies;  // the end record follows them
    };
    const Expected expected[] = {
        {"Recv", {"01 AB ", "[Reader::Receive] line\n"}},
        {"Write", {"[Writer::write] %s%n%x" + guidText, "5A " + guidText + "\n"}},
        {"Match", {"matched"}},
        {"Info", {"info", "", ""}},
        {"Error", {"error", ""}},  // 0x1044: the header alone
        {"DomainRelease", {"released"}},
    };
    std::vector<unsigned> numbers;
    for (const Expected& type : expected) {
        SCOPED_TRACE(type.word);
        const std::vector<std::string> records = Records(ReadFile(FileOf(type.word, 1)));
        const bool hasEnd = std::string(type.word) != "DomainRelease";
        ASSERT_EQ(type.bodies.size() + (hasEnd ? 1 : 0), records.size());
        for (size_t i = 0; i < type.bodies.size(); ++i) {
            unsigned number = 0;
            EXPECT_EQ(type.bodies[i], BodyOf(records[i], &number));
            numbers.push_back(number);
        }
        if (hasEnd) {
            EXPECT_EQ(kEnd, BodyOf(records.back()));
        }
    }
    // Numbers run from 1 across all types, one per record.
    std::sort(numbers.begin(), numbers.end());
    for (size_t i = 0; i < numbers.size(); ++i) {
        EXPECT_EQ(i + 1, numbers[i]);
    }
}

TEST_F(ParticipantLog, FirstRecordIsFlushedAtOnce)
{
    Start();
    Add(DDSLogType::Info, "first");
    const std::string path = FileOf("Info", 1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ReadFile(path).empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const std::vector<std::string> records = Records(ReadFile(path));
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ("first", BodyOf(records[0]));
    Stop();
}

TEST_F(ParticipantLog, RingOfFilesRotates)
{
    struct Case {
        const char* name;
        unsigned single;
        unsigned limit;
        std::vector<std::pair<int, size_t>> before;  // files made beforehand: number, size
        // After the stop: files that hold only what the log wrote (number:
        // records of ours), files that must be absent, files left as made.
        std::vector<std::pair<int, size_t>> written;
        std::vector<int> absent;
        std::vector<int> untouched;
    };
    const Case cases[] = {
        // The default ring is one file: deleted by the flush that fills it,
        // started again by the next one.
        {"SingleFileRing", 1, 2, {{1, kMiB - 8}}, {{1, 1}}, {2}, {}},
        // Files 1 to 9; when 9 fills, file 1 is deleted and started again.
        {"NineFiles", 1, 10, {{1, kMiB}, {2, kMiB}, {3, kMiB}, {4, kMiB}, {5, kMiB}, {6, kMiB}, {7, kMiB}, {8, kMiB}, {9, kMiB - 8}},
         {{1, 1}}, {10}, {2, 3, 4, 5, 6, 7, 8}},
        // A full file is skipped, the next one takes the text.
        {"FullFileSkipped", 1, 4, {{1, kMiB}}, {{2, 2}}, {3}, {1}},
        // Every file full: the text is dropped.
        {"AllFull", 1, 3, {{1, kMiB}, {2, kMiB}}, {}, {3}, {1, 2}},
        // A limit not above the single size leaves no file at all.
        {"LimitEqualsSingle", 1, 1, {}, {}, {0, 1, 2}, {}},
        {"LimitBelowSingle", 2, 1, {}, {}, {0, 1, 2}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& file : c.before) {
            MakeFile(FileOf("Match", file.first), file.second);
        }
        Start(c.single, c.limit);
        Add(DDSLogType::Match, "one");
        Stop();

        for (const auto& file : c.written) {
            const std::vector<std::string> records = Records(ReadFile(FileOf("Match", file.first)));
            ASSERT_EQ(file.second, records.size()) << "file " << file.first;
            EXPECT_EQ(kEnd, BodyOf(records.back()));
        }
        for (int number : c.absent) {
            EXPECT_FALSE(std::filesystem::exists(FileOf("Match", number))) << "file " << number;
        }
        for (int number : c.untouched) {
            const auto size = std::filesystem::file_size(FileOf("Match", number));
            EXPECT_TRUE(size == kMiB) << "file " << number << " has " << size;
        }
        // The record before the end record went into the file that filled.
        if (std::string(c.name) == "NineFiles") {
            EXPECT_GT(std::filesystem::file_size(FileOf("Match", 9)), static_cast<uintmax_t>(kMiB));
        }
        std::filesystem::remove_all(m_dir.Path());
        std::filesystem::create_directory(m_dir.Path());
    }
}

TEST_F(ParticipantLog, MissingDirectoryIsCreated)
{
    const std::string directory = m_dir.File("logs");
    m_log.reset(new DDSLogManagement());
    m_log->SetConfig(kLogId, 1, 2, "proc", directory.c_str());
    m_log->SetUseFlag(true);
    Add(DDSLogType::Error, "x");
    Stop();
    EXPECT_EQ(2u, Records(ReadFile(directory + "/proc_3_1_Error_1.txt")).size());
}

TEST_F(ParticipantLog, BadDirectoryNeitherCrashesNorHangsTheStop)
{
    // A plain file where the directory should be, a directory with no parent,
    // and the empty directory.
    const std::string plainFile = m_dir.Write("plain", "x");
    for (const std::string& directory : {plainFile + "/sub", m_dir.File("a/b"), std::string()}) {
        SCOPED_TRACE(directory);
        Capture();
        Start(1, 2, directory);
        Add(DDSLogType::Info, "lost");
        const std::string printed = Stop();
        EXPECT_NE(std::string::npos,
                  printed.find("DDSLogManageMent  \xB4\xB4\xBD\xA8\xC4\xBF\xC2\xBC\xCA\xA7\xB0\xDC " + directory + "\n"))
            << printed;
        EXPECT_NE(std::string::npos, printed.find("Stop Thread Sucessed 65539\n"));
    }
    EXPECT_FALSE(std::filesystem::exists(m_dir.File("a")));
}

TEST_F(ParticipantLog, UnopenableFileIsDroppedAfterAFewTries)
{
    // A directory in place of the log file: every open fails.
    std::filesystem::create_directory(FileOf("Info", 1));
    Capture();
    Start();
    Add(DDSLogType::Info, "lost");
    Add(DDSLogType::Write, "kept");
    const std::string printed = Stop();
    EXPECT_NE(std::string::npos, printed.find(FileOf("Info", 1) + "\n")) << printed;
    EXPECT_EQ(2u, Records(ReadFile(FileOf("Write", 1))).size());
}

TEST_F(ParticipantLog, RecordsOfAStoppedLogAreDeletedUnwritten)
{
    // Never started: the stop returns at once and nothing is written.
    m_log.reset(new DDSLogManagement());
    m_log->SetConfig(kLogId, 1, 2, "proc", m_dir.Path().c_str());
    Add(DDSLogType::Info, "queued");
    const std::string printed = Stop();
    EXPECT_EQ("Stop Thread Sucessed 65539\n", printed);
    EXPECT_TRUE(std::filesystem::is_empty(m_dir.Path()));
}

TEST_F(ParticipantLog, LogWhoseThreadDidNotStartRefusesRecords)
{
    Capture();
    Start();
    m_log->SetUseFlag(false);
    // A thread starts once: this start fails, and no thread will ever take
    // records off the queue.
    m_log->SetUseFlag(true);
    EXPECT_EQ(1, m_log->AddLogInfo("lost", 4, DDSLogType::Info, GUID_UNKNOWN));
    Stop();
}

} // namespace
} // namespace corvane
