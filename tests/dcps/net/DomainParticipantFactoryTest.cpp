// Participants open sockets and announce themselves: these tests run only in
// the private network namespace.
#include "dcps/DomainParticipantFactory.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "dcps/DomainParticipant.h"
#include "dcps/DomainParticipantFactoryImpl.h"
#include "dcps/DomainParticipantImpl.h"
#include "log/DDSLogManagementFactory.h"
#include "log/DDSLogType.h"
#include "support/TempDir.h"

namespace corvane {
namespace {

const char* const kRangeText = "A vaild range of Domain Id : 0 ~ 500 !\n";

DomainParticipantQos LoopbackQos()
{
    DomainParticipantQos qos;
    qos.local_address = "127.0.0.1";
    return qos;
}

DomainParticipant* Create(int32_t domainId)
{
    return DomainParticipantFactory::get_instance()->create_participant(domainId, LoopbackQos(), nullptr, 0);
}

ReturnCode_t Delete(DomainParticipant* participant)
{
    return DomainParticipantFactory::get_instance()->delete_participant(participant);
}

// The threads of this process, as the kernel lists them.
int ThreadCount()
{
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) {
        return -1;
    }
    int count = 0;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] != '.') {
            ++count;
        }
    }
    closedir(tasks);
    return count;
}

// The count a test compares with once its participants are gone. A runtime
// may start a helper thread along with the process's first thread and keep
// it until exit (the thread sanitizer does); a thread started and joined
// here brings that helper in before the count is taken, so that it is not
// mistaken for a thread a participant left behind.
int ThreadCountBefore()
{
    std::thread([] {}).join();
    return ThreadCount();
}

TEST(DomainParticipantFactoryNet, DomainIdsOutsideZeroTo500AreRefusedWithTheRangeText)
{
    struct Case {
        int32_t domainId;
        bool accepted;
    };
    const Case cases[] = {{-1, false},  {0, true}, {500, true}, {501, false}, {-2147483647 - 1, false},
                          {2147483647, false}};
    DomainParticipantFactory* factory = DomainParticipantFactory::get_instance();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.domainId);

        ::testing::internal::CaptureStdout();
        DomainParticipant* created = Create(c.domainId);
        const std::string createText = ::testing::internal::GetCapturedStdout();
        ::testing::internal::CaptureStdout();
        DomainParticipant* found = factory->lookup_participant(c.domainId);
        const std::string lookupText = ::testing::internal::GetCapturedStdout();

        if (c.accepted) {
            ASSERT_NE(created, nullptr);
            EXPECT_EQ(created->get_domain_id(), c.domainId);
            EXPECT_EQ(found, created);
            EXPECT_EQ(createText.find(kRangeText), std::string::npos);
            EXPECT_EQ(lookupText, "");
            EXPECT_EQ(Delete(created), RETCODE_OK);
        } else {
            EXPECT_EQ(created, nullptr);
            EXPECT_EQ(found, nullptr);
            EXPECT_EQ(createText, kRangeText);
            EXPECT_EQ(lookupText, kRangeText);
        }
    }
}

TEST(DomainParticipantFactoryNet, LookupGivesTheOldestLiveParticipantOfTheDomain)
{
    DomainParticipantFactory* factory = DomainParticipantFactory::get_instance();
    DomainParticipant* first = Create(3);
    DomainParticipant* second = Create(3);
    DomainParticipant* elsewhere = Create(4);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(elsewhere, nullptr);

    EXPECT_EQ(factory->lookup_participant(3), first);
    EXPECT_EQ(factory->lookup_participant(4), elsewhere);

    EXPECT_EQ(Delete(first), RETCODE_OK);
    EXPECT_EQ(factory->lookup_participant(3), second);

    // The last one of a domain takes the domain with it.
    EXPECT_EQ(Delete(second), RETCODE_OK);
    EXPECT_EQ(factory->lookup_participant(3), nullptr);
    EXPECT_EQ(factory->lookup_participant(4), elsewhere);
    EXPECT_EQ(Delete(elsewhere), RETCODE_OK);
}

// Under the address sanitizer this also shows that neither a deleted wrapper
// nor one of the wrong type is read.
TEST(DomainParticipantFactoryNet, DeleteAnswersNullStaleAndForeignPointersWithoutTouchingThem)
{
    DomainParticipantFactory* factory = DomainParticipantFactory::get_instance();
    DomainParticipant* participant = Create(9);
    ASSERT_NE(participant, nullptr);

    DomainParticipant* null = nullptr;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(factory->delete_participant(null), RETCODE_ERROR);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");

    auto foreignMemory = std::make_unique<char[]>(64);
    DomainParticipant* foreign = reinterpret_cast<DomainParticipant*>(foreignMemory.get());
    EXPECT_EQ(factory->delete_participant(foreign), RETCODE_PARTICIPANT_NOT_EXIST);
    EXPECT_EQ(factory->lookup_participant(9), participant);

    DomainParticipant* held = participant;
    EXPECT_EQ(factory->delete_participant(participant), RETCODE_OK);
    // The caller's pointer is left as it was; it now dangles.
    EXPECT_EQ(participant, held);
    EXPECT_EQ(factory->delete_participant(participant), RETCODE_PARTICIPANT_NOT_EXIST);
    EXPECT_EQ(factory->lookup_participant(9), nullptr);
}

class DomainParticipantFactoryLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::testing::internal::CaptureStdout();
        m_logs.reset(new DDSLogManagementFactory(m_dir.Write(
            "DDSLogConfig.xml", "<DDSLog UseDDSLog=\"true\"><DomainIdFilter><DomainId>11</DomainId>"
                                "</DomainIdFilter><LogFileNamePrefix path=\"" +
                                    m_dir.Path() + "\"/></DDSLog>")));
        ::testing::internal::GetCapturedStdout();
        DDSLogManagementFactory::m_pInstance = m_logs.get();
    }

    void TearDown() override
    {
        m_logs.reset();
        DDSLogManagementFactory::m_pInstance = m_loaded;
    }

    static int Write(int32_t logId)
    {
        static const char kText[] = "[DomainParticipantFactoryLog] record";
        return DDSLogManagementFactory::WriteDDSLog(logId, kText, sizeof(kText) - 1, DDSLogType::Info, GUID_UNKNOWN);
    }

    DDSLogManagementFactory* const m_loaded = DDSLogManagementFactory::m_pInstance;
    corvane_test::TempDir m_dir;
    std::unique_ptr<DDSLogManagementFactory> m_logs;
};

TEST_F(DomainParticipantFactoryLog, TheParticipantsLogLivesExactlyAsLongAsTheParticipant)
{
    DomainParticipant* participant = Create(11);
    ASSERT_NE(participant, nullptr);
    const int32_t logId = participant->getImpl()->GetLogId();

    EXPECT_EQ(Write(logId), 0);
    EXPECT_EQ(Delete(participant), RETCODE_OK);
    EXPECT_EQ(Write(logId), 1);
}

// Only loopback is up in the namespace: a participant without a local
// address records that it took loopback.
TEST_F(DomainParticipantFactoryLog, TakingLoopbackForWantOfAnAdapterIsAnInfoRecord)
{
    testing::internal::CaptureStdout();
    DomainParticipant* participant =
        DomainParticipantFactory::get_instance()->create_participant(11, DomainParticipantQos(), nullptr, 0);
    ASSERT_NE(participant, nullptr);
    EXPECT_EQ(Delete(participant), RETCODE_OK);
    testing::internal::GetCapturedStdout();

    std::string records;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir.Path())) {
        if (entry.path().filename().string().find("_Info_") != std::string::npos) {
            records += corvane_test::ReadFile(entry.path().string());
        }
    }
    EXPECT_NE(records.find("-[Participant::initLoaclNet] no network adapter is up, using loopback 127.0.0.1, "
                           "reachable only from this host\n"),
              std::string::npos)
        << records;
}

// Run under the address sanitizer, whose leak check at exit covers the loop;
// every participant's threads must be gone once it is deleted.
TEST(DomainParticipantFactoryNet, HundredParticipantsComeAndGoWithoutLeavingAThread)
{
    const int threadsBefore = ThreadCountBefore();
    ASSERT_GT(threadsBefore, 0);
    for (int i = 0; i < 100; ++i) {
        DomainParticipant* participant = Create(i % 3);
        ASSERT_NE(participant, nullptr) << i;
        ASSERT_EQ(Delete(participant), RETCODE_OK) << i;
    }
    EXPECT_EQ(ThreadCount(), threadsBefore);
}

TEST(DomainParticipantFactoryNet, DestroyingTheFactoryDestroysEveryParticipant)
{
    const int threadsBefore = ThreadCountBefore();
    auto factory = std::make_unique<DomainParticipantFactoryImpl>();
    ASSERT_NE(factory->create_participant(30, LoopbackQos(), nullptr, 0), nullptr);
    ASSERT_NE(factory->create_participant(30, LoopbackQos(), nullptr, 0), nullptr);
    ASSERT_NE(factory->create_participant(31, LoopbackQos(), nullptr, 0), nullptr);
    EXPECT_GT(ThreadCount(), threadsBefore);

    factory.reset();
    EXPECT_EQ(ThreadCount(), threadsBefore);
}

} // namespace
} // namespace corvane
