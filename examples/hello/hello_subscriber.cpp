// Subscribes to the topic "Hello" and prints every HelloType sample.
//
//   hello_subscriber [domain] [count] [local_address]
//
// Stops on SIGINT or SIGTERM, or after count samples. Exits with 0 when it
// received at least one sample, 1 otherwise.

#include <atomic>
#include <cstdio>
#include <vector>

#include "ExampleSupport.h"
#include "HelloType.h"
#include "dcps/Corvane.h"

using namespace corvane;

namespace {

// The callbacks run on the participant's dispatch thread. They must return
// promptly and must never delete the participant (or anything in it): the
// participant waits for this very thread to stop while it is deleted.
class MatchListener : public DomainParticipantListener {
public:
    void on_subscription_matched(DataReader*, const SubscriptionMatchedStatus& status) override
    {
        std::printf("matched a writer (%d matched now)\n", status.current_count);
        std::fflush(stdout);
    }
};

class HelloListener : public DataReaderListener {
public:
    HelloListener(long count, hello::StopSignal& stopSignal) : m_count(count), m_stopSignal(stopSignal) {}

    void on_data_available(DataReader* reader) override
    {
        // One call per delivered sample, but a take takes whatever is cached:
        // an earlier call may already have taken this call's sample.
        std::vector<UserData> samples;
        reader->take(samples, sequence<SampleInfo>(), -1, 0, 0, 0);
        for (const UserData& data : samples) {
            HelloType sample;
            switch (hello::deserialize(data.data, data.length, sample)) {
            case hello::ReadResult::ok:
                std::printf("received id=%d counter=%d text=\"%s\"\n", sample.id, sample.counter,
                            sample.text.c_str());
                break;
            case hello::ReadResult::noEncapsulation:
                std::printf("received %d bytes without a CDR encapsulation header (00 00 or 00 01 and two option "
                            "octets); the publisher must write one before the sample\n",
                            data.length);
                break;
            case hello::ReadResult::malformed:
                std::printf("received %d bytes that are not a HelloType\n", data.length);
                break;
            }
            ++m_received;
        }
        std::fflush(stdout);
        reader->return_loan(samples);
        if (m_count > 0 && m_received >= m_count) {
            m_stopSignal.stop();
        }
    }

    long received() const { return m_received; }

private:
    const long m_count;
    hello::StopSignal& m_stopSignal;
    std::atomic<long> m_received{0};
};

} // namespace

int main(int argc, char** argv)
{
    hello::Arguments arguments;
    if (!hello::parseArguments(argc, argv, "samples to wait for", arguments)) {
        return 2;
    }
    hello::StopSignal stopSignal;

    DomainParticipantQos participantQos;
    participantQos.local_address = arguments.localAddress;
    MatchListener matchListener;
    HelloListener listener(arguments.count, stopSignal);
    DomainParticipantFactory* factory = DomainParticipantFactory::get_instance();
    DomainParticipant* participant =
        factory->create_participant(arguments.domain, participantQos, &matchListener, 0);
    if (participant == nullptr) {
        std::fprintf(stderr, "cannot create a participant in domain %d\n", arguments.domain);
        return 1;
    }

    Topic* topic = nullptr;
    Subscriber* subscriber = nullptr;
    DataReader* reader = nullptr;
    if (participant->register_type("HelloType") == RETCODE_OK) {
        topic = participant->create_topic("Hello", "HelloType", TopicQos(), nullptr, 0);
    }
    if (topic != nullptr) {
        subscriber = participant->create_subscriber(SubscriberQos(), nullptr, 0);
    }
    if (subscriber != nullptr) {
        DataReaderQos readerQos;
        readerQos.reliability.kind = RELIABLE_RELIABILITY_QOS;
        reader = subscriber->create_datareader(topic, readerQos, &listener, 0);
    }
    if (reader == nullptr) {
        std::fprintf(stderr, "cannot create the topic \"Hello\" and its data reader\n");
    } else {
        std::printf("subscribed to \"Hello\" in domain %d\n", arguments.domain);
        std::fflush(stdout);
        stopSignal.wait();
    }

    // From the main thread, never from a callback: this stops the dispatch
    // thread and waits for it.
    factory->delete_participant(participant);
    std::printf("received %ld samples\n", listener.received());
    return listener.received() > 0 ? 0 : 1;
}
