// Receives the Greetings of first_publisher with a reliable data reader. Exits
// with 0 once samples 1 to 10 have arrived in order with their values, 1 if not
// within 30 s.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "dcps/Corvane.h"

using namespace corvane;

// Anything may arrive from the network: the header and every member are checked.
bool decode(const UserData& sample, uint32_t& number, double& value, std::string& text)
{
    auto* bytes = reinterpret_cast<unsigned char*>(sample.data);
    if (sample.length < 4 || bytes[0] != 0x00 || bytes[1] > 0x01) {
        return false;  // not plain CDR
    }
    // The members are aligned from the end of the header: a stream of their
    // own. Byte order 1 is little-endian, as this host; 0, big-endian, is swapped.
    CDR stream(bytes + 4, static_cast<unsigned int>(sample.length - 4), bytes[1]);
    char* chars = nullptr;
    if (!stream.GetULong(number) || !stream.GetDouble(value) || !stream.GetString(chars)) {
        return false;
    }
    text = chars;
    delete[] chars;
    return true;
}

class GreetingListener : public DataReaderListener {
public:
    // Runs on the participant's dispatch thread: keep it short.
    void on_data_available(DataReader* reader) override
    {
        std::vector<UserData> samples;
        // Every sample the reader holds; their bytes are ours now.
        reader->take(samples, sequence<SampleInfo>(), -1, 0, 0, 0);
        for (const UserData& sample : samples) {
            uint32_t number = 0;
            double value = 0;
            std::string text;
            const bool greeting = decode(sample, number, value, text);
            std::printf(greeting ? "received %u %g \"%s\"\n" : "received no Greeting\n", number, value, text.c_str());
            // The publisher writes number / 4 as the value.
            inOrder = inOrder && greeting && number == count + 1 && value == number / 4.0;
            ++count;
        }
        reader->return_loan(samples);  // hands the bytes back to the reader
    }

    std::atomic<uint32_t> count{0};
    std::atomic<bool> inOrder{true};
};

int main()
{
    GreetingListener listener;  // outlives the participant that calls it
    DomainParticipantFactory* factory = DomainParticipantFactory::get_instance();
    DomainParticipant* participant = factory->create_participant(0, DomainParticipantQos(), nullptr, 0);
    if (participant == nullptr) {
        return 1;
    }
    participant->register_type("Greeting");
    Topic* topic = participant->create_topic("Greetings", "Greeting", TopicQos(), nullptr, 0);
    Subscriber* subscriber = participant->create_subscriber(SubscriberQos(), nullptr, 0);
    DataReaderQos qos;
    qos.reliability.kind = RELIABLE_RELIABILITY_QOS;
    DataReader* reader = subscriber->create_datareader(topic, qos, &listener, 0);

    for (int tick = 0; reader != nullptr && tick < 300 && listener.count < 10; ++tick) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const bool all = listener.inOrder && listener.count == 10;
    // From the main thread, never from a callback: this waits for the
    // participant's threads to end.
    factory->delete_participant(participant);
    std::printf(all ? "samples 1 to 10 arrived in order\n" : "samples 1 to 10 did not arrive in order\n");
    return all ? 0 : 1;
}
