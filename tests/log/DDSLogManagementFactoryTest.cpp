#include "log/DDSLogManagementFactory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "log/LogFormat.h"
#include "log/ProcessName.h"
#include "support/TempDir.h"

namespace corvane {
namespace {

using corvane_test::ReadFile;
using corvane_test::TempDir;

constexpr int kParticipant = 65536;

size_t Count(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

// Logging on for domains 0 and 7 into directory DIR, topic filters set.
const char* const kConfig = R"(<DDSLog UseDDSLog="true">
  <DomainIdFilter><DomainId>0</DomainId><Other>7</Other></DomainIdFilter>
  <LogFileNamePrefix path="DIR"/>
  <LogPolocy/>
  <queryTopic QueryAll="true"><Topic>A</Topic><Topic>B</Topic></queryTopic>
  <ReadDetail ReadDetailAll="false"><Topic>R</Topic></ReadDetail>
  <WriteDetail WriteDetailAll="true"><Topic>W</Topic></WriteDetail>
</DDSLog>)";

class LogFactory : public ::testing::Test {
protected:
    // A factory configured from text (DIR becomes the log directory), made
    // the process's singleton for the test.
    DDSLogManagementFactory& Make(std::string config = kConfig)
    {
        const size_t dir = config.find("DIR");
        if (dir != std::string::npos) {
            config.replace(dir, 3, m_dir.Path());
        }
        ::testing::internal::CaptureStdout();
        m_factory.reset(new DDSLogManagementFactory(m_dir.Write("config.xml", config)));
        m_printed = ::testing::internal::GetCapturedStdout();
        DDSLogManagementFactory::m_pInstance = m_factory.get();
        return *m_factory;
    }

    void TearDown() override
    {
        ::testing::internal::CaptureStdout();
        m_factory.reset();
        ::testing::internal::GetCapturedStdout();
        DDSLogManagementFactory::m_pInstance = m_loaded;
    }

    std::string LogFile(int logId, const char* word) const
    {
        std::string process;
        ProcessNameFromPath(ExecutablePath(), process);
        return m_dir.File(process + "_" + std::to_string(logId % kParticipant) + "_" +
                          std::to_string(logId / kParticipant) + "_" + word + "_1.txt");
    }

    // Removes the log, so that it writes its files.
    void Flush(int logId)
    {
        ::testing::internal::CaptureStdout();
        m_factory->RemoveDDSManagement(logId);
        ::testing::internal::GetCapturedStdout();
    }

    DDSLogManagementFactory* const m_loaded = DDSLogManagementFactory::m_pInstance;
    TempDir m_dir;
    std::unique_ptr<DDSLogManagementFactory> m_factory;
    std::string m_printed;
};

TEST_F(LogFactory, SingletonIsBuiltAtLoad)
{
    // The test binary's working directory has no DDSLogConfig.xml.
    ASSERT_NE(nullptr, DDSLogManagementFactory::GetInstance());
    EXPECT_FALSE(DDSLogManagementFactory::GetInstance()->GetUseDDSLogFlag(257));
}

TEST_F(LogFactory, DomainFilterAlwaysHolds257And258)
{
    struct Case {
        int logId;
        bool logged;
    };
    const Case cases[] = {
        {0, true},   {7, true},           {7 + kParticipant, true}, {2 * kParticipant, true}, {257, true},
        {258 + 3 * kParticipant, true},   {1, false},               {1 + kParticipant, false}, {259, false},
    };
    Make();
    for (const Case& c : cases) {
        EXPECT_EQ(c.logged, m_factory->GetUseDDSLogFlag(c.logId)) << c.logId;
    }
    std::string off = kConfig;
    off.replace(off.find("true"), 4, "false");
    Make(off);
    for (const Case& c : cases) {
        EXPECT_FALSE(m_factory->GetUseDDSLogFlag(c.logId)) << c.logId;
        EXPECT_EQ(nullptr, m_factory->CreateDDSManagement(c.logId)) << c.logId;
    }
}

TEST_F(LogFactory, TopicFilters)
{
    using Query = bool (DDSLogManagementFactory::*)(int, const std::string&) const;
    struct Case {
        const char* name;
        Query query;
        const char* topic;
        bool expected;
    };
    const Case cases[] = {
        {"IsQueryTopic", &DDSLogManagementFactory::IsQueryTopic, "A", false},
        {"IsQueryTopic", &DDSLogManagementFactory::IsQueryTopic, "B", false},
        {"IsQueryTopic", &DDSLogManagementFactory::IsQueryTopic, "C", true},
        {"IsReadALLTopic", &DDSLogManagementFactory::IsReadALLTopic, "R", true},
        {"IsReadALLTopic", &DDSLogManagementFactory::IsReadALLTopic, "A", false},
        {"IsWriteALLTopic", &DDSLogManagementFactory::IsWriteALLTopic, "W", false},
        {"IsWriteALLTopic", &DDSLogManagementFactory::IsWriteALLTopic, "A", true},
        {"IsReadTopic", &DDSLogManagementFactory::IsReadTopic, "R", false},
        {"IsWriteTopic", &DDSLogManagementFactory::IsWriteTopic, "W", false},
    };
    Make();
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, (m_factory.get()->*c.query)(7 + kParticipant, c.topic)) << c.name << " " << c.topic;
        EXPECT_FALSE((m_factory.get()->*c.query)(1 + kParticipant, c.topic)) << c.name << " " << c.topic;
    }
}

TEST_F(LogFactory, MissingConfigurationLeavesLoggingOff)
{
    ::testing::internal::CaptureStdout();
    m_factory.reset(new DDSLogManagementFactory(m_dir.File("absent.xml")));
    EXPECT_EQ("DDSLogConfig.xml does not exist,Use default configuration!\n",
              ::testing::internal::GetCapturedStdout());
    DDSLogManagementFactory::m_pInstance = m_factory.get();
    EXPECT_EQ(nullptr, m_factory->CreateDDSManagement(257));
    EXPECT_EQ(1, DDSLogManagementFactory::WriteDDSLog(257, "x", 1, DDSLogType::Error, GUID_UNKNOWN));
}

TEST_F(LogFactory, CreateOnceWritesTheBeginRecords)
{
    Make();
    EXPECT_EQ("", m_printed);
    const int logId = kParticipant;  // domain 0, participant 1
    ::testing::internal::CaptureStdout();
    DDSLogManagement* log = m_factory->CreateDDSManagement(logId);
    EXPECT_EQ(log, m_factory->CreateDDSManagement(logId));
    EXPECT_EQ("DDSLogManagement Create = 10000 \n", ::testing::internal::GetCapturedStdout());
    ASSERT_NE(nullptr, log);
    Flush(logId);

    // Begin records numbered 1 to 5 in the order Match, Error, Recv, Write,
    // Info; then the end record.
    const std::string begin = "DDSLogManagement Begin " + std::to_string(getpid());
    const char* const words[] = {"Match", "Error", "Recv", "Write", "Info"};
    for (int i = 0; i < 5; ++i) {
        const std::string text = ReadFile(LogFile(logId, words[i]));
        EXPECT_EQ(0u, text.find("\n10000-" + std::to_string(i + 1) + "-")) << words[i] << ": " << text;
        EXPECT_NE(std::string::npos, text.find("-" + begin + "\n")) << text;
        EXPECT_EQ(2u, Count(text, "\n10000-")) << text;
        EXPECT_EQ(text.size() - 20, text.rfind("DDSLogManagementEnd\n")) << text;
    }
}

TEST_F(LogFactory, RemoveAndCreateAgain)
{
    Make();
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(0, m_factory->RemoveDDSManagement(7));  // no log
    ASSERT_NE(nullptr, m_factory->CreateDDSManagement(7));
    EXPECT_EQ(0, m_factory->RemoveDDSManagement(7));
    EXPECT_EQ(0, m_factory->RemoveDDSManagement(7));
    EXPECT_EQ(1, DDSLogManagementFactory::WriteDDSLog(7, "x", 1, DDSLogType::Info, GUID_UNKNOWN));
    EXPECT_NE(nullptr, m_factory->CreateDDSManagement(7));
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(2u, Count(printed, "DDSLogManagement Create = 7 \n")) << printed;
    EXPECT_EQ(1u, Count(printed, "Stop Thread Sucessed 7\n")) << printed;
}

TEST_F(LogFactory, WriteDDSLogAndLogFReachTheLog)
{
    Make();
    const int logId = 7 + 2 * kParticipant;
    ::testing::internal::CaptureStdout();
    m_factory->CreateDDSManagement(logId);
    ::testing::internal::GetCapturedStdout();

    EXPECT_EQ(0, DDSLogManagementFactory::WriteDDSLog(logId, "plain", 5, DDSLogType::Info, GUID_UNKNOWN));
    EXPECT_EQ(1, DDSLogManagementFactory::WriteDDSLog(logId + 1, "other", 5, DDSLogType::Info, GUID_UNKNOWN));
    // Outside text is an argument: its '%' are written as they are, and a
    // long one is cut at the record size.
    const std::string remote = "%s%n%x" + std::string(500, 'T');
    EXPECT_EQ(0, LogF(logId, DDSLogType::Info, GUID_UNKNOWN, "[Test::LogF] %d %s", 42, remote.c_str()));
    EXPECT_EQ(1, LogF(logId + 1, DDSLogType::Info, GUID_UNKNOWN, "[Test::LogF] %d", 1));
    Flush(logId);

    const std::string text = ReadFile(LogFile(logId, "Info"));
    EXPECT_NE(std::string::npos, text.find("-plain\n")) << text;
    const std::string formatted = ("[Test::LogF] 42 " + remote).substr(0, kLogRecordSize - 1);
    EXPECT_NE(std::string::npos, text.find("-" + formatted + "\n")) << text;
    EXPECT_EQ(std::string::npos, text.find(formatted + "T"));
    EXPECT_EQ(std::string::npos, text.find("other"));
}

// LogF formats nothing while no log is open; the count it asks must follow
// every way a log comes and goes, or records would be lost (or formatted
// for nothing).
TEST_F(LogFactory, OpenLogsAreCountedThroughCreateRemoveAndDestruction)
{
    Make();
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(DDSLogManagementFactory::AnyLogOpen());
    m_factory->CreateDDSManagement(7);
    m_factory->CreateDDSManagement(7);
    EXPECT_TRUE(DDSLogManagementFactory::AnyLogOpen());
    m_factory->RemoveDDSManagement(7);
    EXPECT_FALSE(DDSLogManagementFactory::AnyLogOpen()) << "a log created twice is one log";
    m_factory->RemoveDDSManagement(7);
    m_factory->CreateDDSManagement(7);
    EXPECT_TRUE(DDSLogManagementFactory::AnyLogOpen()) << "a second remove counted twice";
    EXPECT_EQ(0, LogF(7, DDSLogType::Info, GUID_UNKNOWN, "[Test::LogF] %d", 7));
    m_factory->CreateDDSManagement(kParticipant);
    m_factory.reset();
    ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(DDSLogManagementFactory::AnyLogOpen());
    EXPECT_EQ(1, LogF(7, DDSLogType::Info, GUID_UNKNOWN, "[Test::LogF] %d", 7));
}

TEST_F(LogFactory, WriteRacingRemoveIsSafe)
{
    Make();
    const int logId = 7;
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    ::testing::internal::CaptureStdout();
    m_factory->CreateDDSManagement(logId);
    for (int i = 0; i < 4; ++i) {
        writers.emplace_back([&stop, logId] {
            // Bounded, so that a slow log thread cannot let the queue grow far.
            for (int n = 0; n < 50000 && !stop; ++n) {
                LogF(logId, DDSLogType::Recv, GUID_UNKNOWN, "[Test::Race] %s", "record");
            }
        });
    }
    for (int round = 0; round < 5; ++round) {
        m_factory->RemoveDDSManagement(logId);
        m_factory->CreateDDSManagement(logId);
    }
    m_factory->RemoveDDSManagement(logId);
    stop = true;
    for (std::thread& writer : writers) {
        writer.join();
    }
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(1, LogF(logId, DDSLogType::Recv, GUID_UNKNOWN, "after"));
}

TEST_F(LogFactory, DestructorDeletesTheRemainingLogs)
{
    Make();
    ::testing::internal::CaptureStdout();
    m_factory->CreateDDSManagement(0);
    m_factory->CreateDDSManagement(kParticipant);
    {
        // Another factory's end leaves the singleton alone.
        DDSLogManagementFactory other(m_dir.File("absent.xml"));
    }
    EXPECT_EQ(m_factory.get(), DDSLogManagementFactory::m_pInstance);
    m_factory.reset();
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(nullptr, DDSLogManagementFactory::m_pInstance);
    EXPECT_EQ(1, DDSLogManagementFactory::WriteDDSLog(0, "x", 1, DDSLogType::Info, GUID_UNKNOWN));
    EXPECT_NE(std::string::npos, printed.find("Stop Thread Sucessed 0\n"));
    EXPECT_NE(std::string::npos, printed.find("Stop Thread Sucessed 65536\n"));
    EXPECT_NE(std::string::npos, ReadFile(LogFile(kParticipant, "Error")).find("DDSLogManagementEnd\n"));
}

TEST_F(LogFactory, WritesWhileTheFactoryIsDestroyedAreDropped)
{
    Make();
    const int logId = 7;
    std::atomic<bool> stop{false};
    std::atomic<int> dropped{0};
    std::vector<std::thread> writers;
    ::testing::internal::CaptureStdout();
    m_factory->CreateDDSManagement(logId);
    for (int i = 0; i < 4; ++i) {
        writers.emplace_back([&stop, &dropped, logId] {
            while (!stop) {
                if (DDSLogManagementFactory::WriteDDSLog(logId, "x", 1, DDSLogType::Recv, GUID_UNKNOWN) == 1) {
                    ++dropped;
                }
            }
        });
    }
    // The destructor stops the log thread, which takes a while: the writers
    // run into every step of the teardown.
    m_factory.reset();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (dropped < 1000 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    stop = true;
    for (std::thread& writer : writers) {
        writer.join();
    }
    ::testing::internal::GetCapturedStdout();
    EXPECT_GE(dropped, 1000);
}

TEST(LogFactoryText, PrefixAndEntityToString)
{
    const unsigned char prefix[12] = {172, 16, 0, 5, 7, 0, 0, 0, 1, 0, 0, 255};
    std::string out = "old";
    EXPECT_EQ(0, DDSLogManagementFactory::GuidPrefixToString(prefix, out));
    EXPECT_EQ("172.16.0.5.7.0.0.0.1.0.0.255", out);
    EXPECT_EQ(0, DDSLogManagementFactory::EntityToString({{0, 0, 1}, 0xc1}, out));
    EXPECT_EQ("00.00.01.c1", out);
    DDSLogManagementFactory::EntityToString({{0xAB, 0x10, 0xFF}, 0x03}, out);
    EXPECT_EQ("ab.10.ff.03", out);
}

TEST(LogFactoryText, ProcessName)
{
    struct Case {
        const char* path;
        const char* name;
        int result;
    };
    const Case cases[] = {
        {"/opt/apps/sensor.exe", "sensor", 0},
        {"/usr/bin/sensor", "sensor", 0},
        {"/a/b.exe.exe", "b.exe", 0},
        {"./ab", "ab", 0},
        {"/sensor", "/sensor", 1},
        {"sensor.exe", "sensor.exe", 1},
    };
    for (const Case& c : cases) {
        std::string name;
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(c.result, ProcessNameFromPath(c.path, name)) << c.path;
        const std::string printed = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(c.name, name);
        EXPECT_EQ(c.result == 1 ? "ProcessName : " + std::string(c.path) + "\n" : "", printed);
    }
    const std::string path = ExecutablePath();
    EXPECT_EQ(path.size() - 9, path.rfind("/test_log")) << path;
}

} // namespace
} // namespace corvane
