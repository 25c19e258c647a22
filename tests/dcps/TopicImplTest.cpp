#include "dcps/TopicImpl.h"

#include <gtest/gtest.h>

#include <memory>

#include "dcps/Topic.h"

namespace corvane {
namespace {

// Never dereferenced: the topic only hands the owner back.
DomainParticipantImpl* const kParticipant = reinterpret_cast<DomainParticipantImpl*>(0x1000);

TEST(TopicImpl, WrapperIsATopicOnTheSameImplementation)
{
    TopicImpl topic("Square", "ShapeType", kParticipant, TOPIC_QOS_DEFAULT, nullptr);

    TopicDescription* description = topic.GetTopicDescription();
    ASSERT_NE(description, nullptr);
    // The participant hands the same wrapper out as TopicDescription* and as
    // Topic*; data writers are refused for a description that is no topic.
    Topic* asTopic = dynamic_cast<Topic*>(description);
    ASSERT_NE(asTopic, nullptr);
    EXPECT_EQ(description->getImpl(), static_cast<TopicDescriptionImpl*>(&topic));
    EXPECT_EQ(dynamic_cast<TopicImpl*>(description->getImpl()), &topic);

    EXPECT_EQ(description->get_name(), "Square");
    EXPECT_EQ(description->get_type_name(), "ShapeType");
    EXPECT_EQ(topic.GetParticipant(), kParticipant);
}

TEST(TopicImpl, PlainDescriptionIsNoTopic)
{
    TopicDescriptionImpl description(kParticipant, "Square", "ShapeType");

    EXPECT_EQ(dynamic_cast<Topic*>(description.GetTopicDescription()), nullptr);
    EXPECT_EQ(dynamic_cast<TopicImpl*>(description.GetTopicDescription()->getImpl()), nullptr);
}

TEST(TopicImpl, TopicReportsTheQosItWasCreatedWith)
{
    TopicQos created = TOPIC_QOS_DEFAULT;
    created.reliability.kind = RELIABLE_RELIABILITY_QOS;
    created.history.depth = 7;
    TopicImpl topic("Square", "ShapeType", kParticipant, created, nullptr);

    TopicQos reported = TOPIC_QOS_DEFAULT;
    Topic* wrapper = dynamic_cast<Topic*>(topic.GetTopicDescription());
    ASSERT_NE(wrapper, nullptr);
    EXPECT_EQ(wrapper->get_qos(reported), RETCODE_OK);
    EXPECT_EQ(reported.reliability.kind, RELIABLE_RELIABILITY_QOS);
    EXPECT_EQ(reported.history.depth, 7);
}

// Under the address sanitizer: the wrapper made first and the Topic that
// replaces it are each freed exactly once, whichever base the topic is
// deleted through.
TEST(TopicImpl, DeletingTheTopicFreesItsWrapperOnce)
{
    std::unique_ptr<TopicDescriptionImpl> byDescription(
        new TopicImpl("Square", "ShapeType", kParticipant, TOPIC_QOS_DEFAULT, nullptr));
    std::unique_ptr<DomainEntity> byEntity(
        new TopicImpl("Circle", "ShapeType", kParticipant, TOPIC_QOS_DEFAULT, nullptr));
    byDescription.reset();
    byEntity.reset();
}

} // namespace
} // namespace corvane
