// Publishes HelloType samples on the topic "Hello" once a second.
//
//   hello_publisher [domain] [count] [local_address]
//
// count is the number of samples that reach a reader; until a reader has been
// matched the writer has nobody to send to and the program says so.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "ExampleSupport.h"
#include "HelloType.h"
#include "dcps/Corvane.h"

using namespace corvane;

namespace {

// Runs on the participant's dispatch thread.
class MatchListener : public DomainParticipantListener {
public:
    void on_publication_matched(DataWriter*, const PublicationMatchedStatus& status) override
    {
        std::printf("matched a reader (%d matched now)\n", status.current_count);
        std::fflush(stdout);
    }
};

} // namespace

int main(int argc, char** argv)
{
    hello::Arguments arguments;
    if (!hello::parseArguments(argc, argv, "samples to send", arguments)) {
        return 2;
    }
    hello::StopSignal stopSignal;

    DomainParticipantQos participantQos;
    participantQos.local_address = arguments.localAddress;
    MatchListener listener;
    DomainParticipantFactory* factory = DomainParticipantFactory::get_instance();
    DomainParticipant* participant = factory->create_participant(arguments.domain, participantQos, &listener, 0);
    if (participant == nullptr) {
        std::fprintf(stderr, "cannot create a participant in domain %d\n", arguments.domain);
        return 1;
    }

    int status = 1;
    Topic* topic = nullptr;
    Publisher* publisher = nullptr;
    DataWriter* writer = nullptr;
    if (participant->register_type("HelloType") == RETCODE_OK) {
        topic = participant->create_topic("Hello", "HelloType", TopicQos(), nullptr, 0);
    }
    if (topic != nullptr) {
        publisher = participant->create_publisher(PublisherQos(), nullptr, 0);
    }
    if (publisher != nullptr) {
        DataWriterQos writerQos;
        writerQos.reliability.kind = RELIABLE_RELIABILITY_QOS;
        // A reader that learns of this writer only after the first writes
        // gets those samples by repair, and only while the writer still holds
        // them: with the default depth of 1 the first sample could be lost.
        if (arguments.count > 0) {
            writerQos.history.depth = static_cast<int32_t>(std::min<long>(arguments.count, INT32_MAX));
        }
        writer = publisher->create_datawriter(topic, writerQos, nullptr, 0);
    }
    if (writer == nullptr) {
        std::fprintf(stderr, "cannot create the topic \"Hello\" and its data writer\n");
    } else {
        std::printf("publishing on \"Hello\" in domain %d\n", arguments.domain);
        std::fflush(stdout);
        status = 0;
        HelloType sample;
        sample.id = 1;
        while (arguments.count == 0 || sample.counter < arguments.count) {
            HelloType next = sample;
            next.counter = sample.counter + 1;
            next.text = "Hello, world " + std::to_string(next.counter);
            const std::vector<char> bytes = hello::serialize(next);
            const ReturnCode_t result =
                writer->write(bytes.data(), static_cast<unsigned int>(bytes.size()), HANDLE_NIL);
            if (result == READERPROXY_NOT_EXIST) {
                std::printf("no reader yet\n");
            } else if (result == RETCODE_OK) {
                std::printf("sent id=%d counter=%d text=\"%s\"\n", next.id, next.counter, next.text.c_str());
                sample = next;
            } else {
                std::printf("write failed (%d)\n", result);
            }
            std::fflush(stdout);
            if (stopSignal.waitFor(std::chrono::seconds(1))) {
                break;
            }
        }
        // A reader that missed one of the last samples asks again after the
        // next heartbeat; stay long enough to answer.
        stopSignal.waitFor(std::chrono::seconds(2));
    }

    // Deleting the participant deletes its publisher, writer and topic too.
    factory->delete_participant(participant);
    return status;
}
