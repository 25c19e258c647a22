// Deletions that meet operations still running on other threads: a write
// waiting inside its writer, a callback of one participant deleting what
// another participant's callback holds. Real participants: these tests run
// only in the private network namespace (and under the address sanitizer in
// the sanitizer build, which is what makes a use after free fail them).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <string>
#include <thread>

#include "dcps/DataWriter.h"
#include "dcps/DataWriterImpl.h"
#include "dcps/DomainParticipant.h"
#include "dcps/DomainParticipantFactory.h"
#include "dcps/DomainParticipantImpl.h"
#include "dcps/Publisher.h"
#include "dcps/Topic.h"
#include "rtps/Participant.h"
#include "rtps/ReaderProxy.h"
#include "rtps/StatefulWriter.h"
#include "support/WaitFor.h"

namespace corvane {
namespace {

using testing_support::WaitFor;

constexpr int32_t kDomain = 13;
// Generous: what is bounded here ends within milliseconds.
constexpr auto kPrompt = std::chrono::seconds(10);

DomainParticipant* CreateParticipant(int32_t domain)
{
    DomainParticipantQos qos;
    qos.local_address = "127.0.0.1";
    return DomainParticipantFactory::get_instance()->create_participant(domain, qos, nullptr, 0);
}

// A reader somewhere that never acknowledges anything: its locator is a
// loopback port nobody listens on.
std::shared_ptr<ReaderProxy> SilentReader()
{
    GUID_t guid;
    guid.prefix.value[0] = 0x0C;
    guid.entityId = EntityId_t{{0x00, 0x09, 0x01}, 0x04};
    Locator_t locator;
    locator.kind = LOCATOR_KIND_UDPv4;
    locator.port = 17998;
    locator.address[12] = 127;
    locator.address[15] = 1;
    auto proxy = std::make_shared<ReaderProxy>(guid, std::list<Locator_t>{locator}, std::list<Locator_t>{}, true);
    proxy->setTopicInfo(0, "Blocked");
    return proxy;
}

// A participant with a reliable keep-all writer of depth 1, matched with a
// reader that never acknowledges: its second write waits inside the writer.
struct BlockedWriter {
    DomainParticipant* participant = nullptr;
    Publisher* publisher = nullptr;
    DataWriter* writer = nullptr;

    void Create()
    {
        participant = CreateParticipant(kDomain);
        ASSERT_NE(participant, nullptr);
        ASSERT_EQ(participant->register_type("BlockedType"), RETCODE_OK);
        Topic* topic = participant->create_topic("Blocked", "BlockedType", TOPIC_QOS_DEFAULT, nullptr, 0);
        publisher = participant->create_publisher(PUBLISHER_QOS_DEFAULT, nullptr, 0);
        ASSERT_TRUE(topic != nullptr && publisher != nullptr);
        DataWriterQos qos;
        qos.reliability.kind = RELIABLE_RELIABILITY_QOS;
        qos.history.kind = KEEP_ALL_HISTORY_QOS;
        qos.history.depth = 1;
        writer = publisher->create_datawriter(topic, qos, nullptr, 0);
        ASSERT_NE(writer, nullptr);
        // Matched as discovery matches: with the writer checked out.
        Participant* engine = participant->getImpl()->GetRTPSParticipant();
        Endpoint* endpoint = engine->takeEndpoint(writer->getGuid().entityId);
        ASSERT_NE(endpoint, nullptr);
        static_cast<StatefulWriter*>(endpoint)->matched_reader_add(SilentReader());
        engine->returnEndpoint(endpoint);
        ASSERT_EQ(writer->write("first", 5, HANDLE_NIL), RETCODE_OK);
    }
};

// The application deletes a writer, or what holds it, while another thread's
// write waits inside it for an acknowledgement that never comes: the write
// returns RETCODE_ERROR at once, the deletion succeeds, and nothing of the
// writer is touched after it is freed.
TEST(DeletionInProgress, AWriteWaitingInsideADeletedWriterReturnsAnError)
{
    const struct {
        const char* what;
        std::function<ReturnCode_t(BlockedWriter&)> remove;
    } cases[] = {
        {"delete_datawriter", [](BlockedWriter& b) { return b.publisher->delete_datawriter(b.writer); }},
        {"delete_publisher", [](BlockedWriter& b) { return b.participant->delete_publisher(b.publisher); }},
        {"delete_contained_entities", [](BlockedWriter& b) { return b.participant->delete_contained_entities(); }},
        {"delete_participant",
         [](BlockedWriter& b) {
             const ReturnCode_t deleted = DomainParticipantFactory::get_instance()->delete_participant(b.participant);
             b.participant = nullptr;
             return deleted;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BlockedWriter blocked;
        blocked.Create();
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
        // Every write clears the deadline flag once it is inside the writer
        // (this writer has no deadline timer to set it again).
        DataWriterImpl* impl = blocked.writer->getImpl();
        impl->SetDeadlineFlag(true);
        std::packaged_task<ReturnCode_t()> second([&] { return blocked.writer->write("second", 6, HANDLE_NIL); });
        std::future<ReturnCode_t> written = second.get_future();
        std::thread writing(std::move(second));
        ASSERT_TRUE(WaitFor([&] { return !impl->GetDeadlineFlag(); }, 10000));

        EXPECT_EQ(c.remove(blocked), RETCODE_OK);
        if (written.wait_for(kPrompt) != std::future_status::ready) {
            writing.detach();
            FAIL() << "the write still waits inside the deleted writer";
        }
        writing.join();
        EXPECT_EQ(written.get(), RETCODE_ERROR);
        if (blocked.participant != nullptr) {
            EXPECT_EQ(DomainParticipantFactory::get_instance()->delete_participant(blocked.participant), RETCODE_OK);
        }
    }
}

} // namespace
} // namespace corvane
