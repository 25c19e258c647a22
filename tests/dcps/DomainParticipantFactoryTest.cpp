// What the factory does without making a participant: no socket is opened.
// The domain id range and the deletion of pointers the factory never made are
// in net/DomainParticipantFactoryTest.cpp, beside the participants they are
// told apart from.
#include "dcps/DomainParticipantFactory.h"

#include <gtest/gtest.h>

#include "dcps/DomainParticipant.h"
#include "dcps/DomainParticipantImpl.h"
#include "log/DDSLogManagementFactory.h"

namespace corvane {
namespace {

TEST(DomainParticipantFactory, LoadTimeObjectsExistBeforeTheFirstCall)
{
    EXPECT_NE(DomainParticipantFactory::get_instance(), nullptr);
    EXPECT_EQ(DomainParticipantFactory::get_instance(), DomainParticipantFactory::get_instance());
    EXPECT_NE(DomainParticipantImpl::m_pParticipantCounterMutex, nullptr);
    EXPECT_NE(DDSLogManagementFactory::GetInstance(), nullptr);
}

TEST(DomainParticipantFactory, QosOperationsLeaveTheirArgumentsAlone)
{
    DomainParticipantFactory* factory = DomainParticipantFactory::get_instance();
    DomainParticipantQos participantQos;
    participantQos.local_address = "192.0.2.1";
    DomainParticipantFactoryQos factoryQos;
    factoryQos.entity_factory.autoenable_created_entities = false;

    EXPECT_EQ(factory->get_default_participant_qos(participantQos), RETCODE_OK);
    EXPECT_EQ(factory->set_default_participant_qos(PARTICIPANT_QOS_DEFAULT), RETCODE_OK);
    EXPECT_EQ(factory->get_qos(factoryQos), RETCODE_OK);
    EXPECT_EQ(factory->set_qos(DomainParticipantFactoryQos()), RETCODE_OK);
    EXPECT_STREQ(participantQos.local_address, "192.0.2.1");
    EXPECT_FALSE(factoryQos.entity_factory.autoenable_created_entities);
}

TEST(DomainParticipant, CurrentTimeSplitsTheTickCountIntoSecondsAndNanoseconds)
{
    struct Case {
        uint32_t tickMs;
        int32_t sec;
        uint32_t nanosec;
    };
    const Case cases[] = {
        {0, 0, 0},
        {999, 0, 999000000u},
        {5250, 5, 250000000u},
        {0xFFFFFFFFu, 4294967, 295000000u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tickMs);
        const Time_t time = DomainParticipantImpl::TickCountToTime(c.tickMs);
        EXPECT_EQ(time.sec, c.sec);
        EXPECT_EQ(time.nanosec, c.nanosec);
    }

    Time_t now{-1, 0};
    EXPECT_EQ(DomainParticipant::get_current_time(now), RETCODE_OK);
    EXPECT_GE(now.sec, 0);
    EXPECT_LT(now.nanosec, 1000000000u);
}

} // namespace
} // namespace corvane
