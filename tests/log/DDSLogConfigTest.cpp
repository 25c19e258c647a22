#include "log/DDSLogConfig.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>

#include "support/TempDir.h"

namespace corvane {
namespace {

using corvane_test::TempDir;

const char* const kNotice = "DDSLogConfig.xml does not exist,Use default configuration!\n";

void ExpectSameConfig(const DDSLogConfig& expected, const DDSLogConfig& actual)
{
    EXPECT_EQ(expected.m_bUseDDSLog, actual.m_bUseDDSLog);
    EXPECT_EQ(expected.m_DomainIdFilter, actual.m_DomainIdFilter);
    EXPECT_EQ(expected.m_LogDirectory, actual.m_LogDirectory);
    EXPECT_EQ(expected.m_FileSizeLimt, actual.m_FileSizeLimt);
    EXPECT_EQ(expected.m_SingleFileSize, actual.m_SingleFileSize);
    EXPECT_EQ(expected.m_bQueryAll, actual.m_bQueryAll);
    EXPECT_EQ(expected.m_bReadDetailAll, actual.m_bReadDetailAll);
    EXPECT_EQ(expected.m_bWriteDetailAll, actual.m_bWriteDetailAll);
    EXPECT_EQ(expected.m_QueryTopics, actual.m_QueryTopics);
    EXPECT_EQ(expected.m_ReadDetailTopics, actual.m_ReadDetailTopics);
    EXPECT_EQ(expected.m_WriteDetailTopics, actual.m_WriteDetailTopics);
}

struct ConfigCase {
    const char* name;
    const char* xml;  // null: no file at all
    int result;
    std::function<void(DDSLogConfig&)> expect;  // applied to the defaults
};

const char* const kFullFile = R"(<?xml version="1.0" encoding="UTF-8"?>
<DDSLog UseDDSLog="true">
  <DomainIdFilter><DomainId>1</DomainId><DomainId>2</DomainId></DomainIdFilter>
  <LogFileNamePrefix path="logs/trace"/>
  <LogPolocy><FileSizeLimt>10</FileSizeLimt><SingleFileSize>3</SingleFileSize></LogPolocy>
  <queryTopic QueryAll="yes"><Topic>A</Topic><Topic>B</Topic></queryTopic>
  <WriteFilter><Topic>ignored</Topic></WriteFilter>
  <ReadFilter><Topic>ignored</Topic></ReadFilter>
  <ReadDetail ReadDetailAll="1"><Topic>R</Topic></ReadDetail>
  <WriteDetail WriteDetailAll="True"><Topic>W</Topic><Topic>V</Topic></WriteDetail>
</DDSLog>
)";

// Every element up to LogPolocy, so that later cases add one element each.
#define CV_HEAD "<L UseDDSLog=\"1\"><DomainIdFilter/><LogFileNamePrefix path=\"d\"/><LogPolocy/>"

const ConfigCase kCases[] = {
    {"MissingFile", nullptr, -1, [](DDSLogConfig&) {}},
    {"EmptyFile", "", -1, [](DDSLogConfig&) {}},
    {"NotWellFormed", "<DDSLog UseDDSLog=\"true\"><DomainIdFilter>", -1, [](DDSLogConfig&) {}},
    {"NoRootElement", "<!-- nothing here -->", 1, [](DDSLogConfig&) {}},
    {"RootOnlyUpperCaseTrue", "<X UseDDSLog=\"TRUE\"/>", 2, [](DDSLogConfig& c) { c.m_bUseDDSLog = true; }},
    {"RootOnlyYes", "<X UseDDSLog=\"yes\"/>", 2, [](DDSLogConfig& c) { c.m_bUseDDSLog = true; }},
    {"OnIsNotABoolean", "<X UseDDSLog=\"on\"/>", 2, [](DDSLogConfig&) {}},
    {"EmptyIsNotABoolean", "<X UseDDSLog=\"\"/>", 2, [](DDSLogConfig&) {}},
    {"WordStartingLikeABoolean", "<X UseDDSLog=\"yesterday\"/>", 2, [](DDSLogConfig&) {}},
    {"NoAttribute", "<X/>", 2, [](DDSLogConfig&) {}},
    {"DomainIdWithSiblings",
     "<X UseDDSLog=\"1\"><DomainIdFilter><Before>9</Before><DomainId>0</DomainId><Other>7</Other>"
     "<DomainId/><DomainId>abc</DomainId><DomainId>12x</DomainId><DomainId>-4</DomainId>"
     "<DomainId>99999999999999</DomainId></DomainIdFilter></X>",
     3,
     [](DDSLogConfig& c) {
         c.m_bUseDDSLog = true;
         c.m_DomainIdFilter = {0, 7, 12, -4};
     }},
    {"DomainIdFilterWithoutDomainId", "<X><DomainIdFilter><Other>7</Other></DomainIdFilter></X>", 3,
     [](DDSLogConfig&) {}},
    {"PrefixWithoutPath", "<X><DomainIdFilter/><LogFileNamePrefix/></X>", 4, [](DDSLogConfig&) {}},
    {"PrefixPath", "<X><DomainIdFilter/><LogFileNamePrefix path=\"/var/log/dds\"/></X>", 4,
     [](DDSLogConfig& c) { c.m_LogDirectory = "/var/log/dds"; }},
    {"PartialPolicy", CV_HEAD "</L>", 5,
     [](DDSLogConfig& c) {
         c.m_bUseDDSLog = true;
         c.m_LogDirectory = "d";
     }},
    {"OnlySingleFileSize",
     "<X><DomainIdFilter/><LogFileNamePrefix/><LogPolocy><SingleFileSize>4</SingleFileSize></LogPolocy></X>", 5,
     [](DDSLogConfig& c) { c.m_SingleFileSize = 4; }},
    {"SizesBelowOneOrOutOfRangeKeepDefaults",
     "<X><DomainIdFilter/><LogFileNamePrefix/><LogPolocy><FileSizeLimt>0</FileSizeLimt>"
     "<SingleFileSize>-3</SingleFileSize></LogPolocy></X>",
     5, [](DDSLogConfig&) {}},
    {"HugeSizesKeepDefaults",
     "<X><DomainIdFilter/><LogFileNamePrefix/><LogPolocy><FileSizeLimt>99999999999</FileSizeLimt>"
     "<SingleFileSize>mega</SingleFileSize></LogPolocy></X>",
     5, [](DDSLogConfig&) {}},
    {"LargestSizes",
     "<X><DomainIdFilter/><LogFileNamePrefix/><LogPolocy><FileSizeLimt>2147483647</FileSizeLimt>"
     "<SingleFileSize>4096</SingleFileSize></LogPolocy></X>",
     5,
     [](DDSLogConfig& c) {
         c.m_FileSizeLimt = 2147483647;
         c.m_SingleFileSize = 4096;
     }},
    {"QueryAllTrueStopsBeforeReadDetail",
     CV_HEAD "<queryTopic QueryAll=\"true\"><Topic>A</Topic><Any>B</Any><Topic/></queryTopic>"
             "<WriteDetail WriteDetailAll=\"true\"><Topic>W</Topic></WriteDetail></L>",
     8,
     [](DDSLogConfig& c) {
         c.m_bUseDDSLog = true;
         c.m_LogDirectory = "d";
         c.m_bQueryAll = true;
         c.m_QueryTopics = {"A", "B"};
     }},
    {"ReadDetailWithoutWriteDetail",
     CV_HEAD "<queryTopic QueryAll=\"false\"/><ReadDetail ReadDetailAll=\"no\"><Topic>R</Topic></ReadDetail></L>", 9,
     [](DDSLogConfig& c) {
         c.m_bUseDDSLog = true;
         c.m_LogDirectory = "d";
         c.m_ReadDetailTopics = {"R"};
     }},
    {"FullFile", kFullFile, 0,
     [](DDSLogConfig& c) {
         c.m_bUseDDSLog = true;
         c.m_DomainIdFilter = {1, 2};
         c.m_LogDirectory = "logs/trace";
         c.m_FileSizeLimt = 10;
         c.m_SingleFileSize = 3;
         c.m_bQueryAll = true;
         c.m_QueryTopics = {"A", "B"};
         c.m_bReadDetailAll = true;
         c.m_ReadDetailTopics = {"R"};
         c.m_bWriteDetailAll = true;
         c.m_WriteDetailTopics = {"W", "V"};
     }},
};

#undef CV_HEAD

class DDSLogConfigRead : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(DDSLogConfigRead, ReadsUpToTheFirstAbsentElement)
{
    const ConfigCase& config = GetParam();
    TempDir dir;
    const std::string path = config.xml != nullptr ? dir.Write("DDSLogConfig.xml", config.xml)
                                                   : dir.File("DDSLogConfig.xml");
    DDSLogConfig actual;
    ::testing::internal::CaptureStdout();
    const int result = actual.Read(path);
    const std::string printed = ::testing::internal::GetCapturedStdout();

    EXPECT_EQ(config.result, result);
    EXPECT_EQ(result == -1 ? kNotice : "", printed);
    DDSLogConfig expected;
    config.expect(expected);
    ExpectSameConfig(expected, actual);
}

INSTANTIATE_TEST_SUITE_P(Table, DDSLogConfigRead, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ConfigCase>& info) { return info.param.name; });

std::string Nested(int depth, const std::string& inner)
{
    std::string text = "<X UseDDSLog=\"1\">";
    for (int i = 0; i < depth; ++i) {
        text += "<a>";
    }
    text += inner;
    for (int i = 0; i < depth; ++i) {
        text += "</a>";
    }
    return text + "</X>";
}

TEST(DDSLogConfigLoad, FilesThatAreNoConfigurationAreNotLoaded)
{
    TempDir dir;
    struct Case {
        const char* name;
        std::string path;
    };
    const Case cases[] = {
        {"Directory", dir.Path()},
        {"Oversized", dir.Write("big.xml", "<X UseDDSLog=\"1\">" + std::string(2 * 1024 * 1024, ' ') + "</X>")},
        // Deep enough to overflow the stack of a recursive parser.
        {"DeeplyNested", dir.Write("deep.xml", Nested(200000, ""))},
    };
    for (const Case& c : cases) {
        DDSLogConfig config;
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(-1, config.Read(c.path)) << c.name;
        EXPECT_EQ(kNotice, ::testing::internal::GetCapturedStdout()) << c.name;
        EXPECT_FALSE(config.m_bUseDDSLog) << c.name;
    }
}

// Runs Read on a thread with a small stack in a child process, so that a parse
// that overflows the stack fails the test instead of ending the test binary.
// True when the child ran to the end and the file was refused.
bool RefusedWithoutCrash(const std::string& path)
{
    const pid_t child = fork();
    if (child == 0) {
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setstacksize(&attributes, 256 * 1024);
        pthread_t thread;
        static std::string configPath;
        configPath = path;
        static int result = 0;
        auto run = [](void*) -> void* {
            DDSLogConfig config;
            result = config.Read(configPath);
            return nullptr;
        };
        if (pthread_create(&thread, &attributes, run, nullptr) != 0 || pthread_join(thread, nullptr) != 0) {
            _exit(2);
        }
        _exit(result == -1 ? 0 : 1);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A FIFO (or any file whose opening waits for a peer) under the configuration's
// name must not hold up loading. Read runs in a child process under an alarm,
// so that an opening that blocks fails the test instead of hanging the suite.
TEST(DDSLogConfigLoad, FifoIsRefusedWithoutWaitingForAWriter)
{
    TempDir dir;
    const std::string path = dir.File("DDSLogConfig.xml");
    ASSERT_EQ(0, mkfifo(path.c_str(), 0600));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(5);
        ::testing::internal::CaptureStdout();
        DDSLogConfig config;
        const int result = config.Read(path);
        const bool noticed = ::testing::internal::GetCapturedStdout() == kNotice;
        _exit(result == -1 && noticed && !config.m_bUseDDSLog ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_FALSE(WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) << "Read waited on the FIFO";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

// Markup that looks like the end of an element, or hides one, to a scan that
// does not follow the XML structure. Each level adds one real element.
TEST(DDSLogConfigLoad, DeepNestingIsRefusedHoweverItIsDisguised)
{
    const struct {
        const char* name;
        const char* level;  // opens one element, closes none
    } cases[] = {
        {"EmptyTagInText", "<a>/>"},
        {"EmptyTagInAttribute", "<a b='/>'>"},
        {"EndTagInComment", "<a><!-- </a> -->"},
        {"EndTagInCdata", "<a><![CDATA[</a>]]>"},
        {"EndTagInAttribute", "<a b=\"</a>\">"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        std::string text = "<X UseDDSLog=\"1\">";
        for (int i = 0; i < 20000; ++i) {
            text += c.level;
        }
        ASSERT_LT(text.size(), 512u * 1024) << c.name;
        EXPECT_TRUE(RefusedWithoutCrash(dir.Write(std::string(c.name) + ".xml", text))) << c.name;
    }
}

TEST(DDSLogConfigLoad, ModestNestingAndManySiblingsAreRead)
{
    TempDir dir;
    std::string siblings = "<X UseDDSLog=\"1\"><DomainIdFilter><DomainId>0</DomainId>";
    for (int i = 1; i < 1000; ++i) {
        siblings += "<D" + std::to_string(i) + "/><DomainId>" + std::to_string(i) + "</DomainId>";
    }
    siblings += "</DomainIdFilter></X>";
    DDSLogConfig config;
    EXPECT_EQ(3, config.Read(dir.Write("siblings.xml", siblings)));
    EXPECT_EQ(1000u, config.m_DomainIdFilter.size());

    DDSLogConfig nested;
    EXPECT_EQ(2, nested.Read(dir.Write("nested.xml", Nested(100, "<!-- <<<< -->"))));
    EXPECT_TRUE(nested.m_bUseDDSLog);
}

} // namespace
} // namespace corvane
