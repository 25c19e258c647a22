// Publishes ten samples of struct Greeting { unsigned long number; double value; string text; }
// on the topic "Greetings" with a reliable data writer.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "dcps/Corvane.h"

using namespace corvane;

// The 4-octet encapsulation header that DDS implementations expect (plain CDR,
// little-endian: the CDR class writes the host's byte order), then the members.
// CDR aligns each member from the end of that header, and the CDR class from
// the start of its buffer: the members go through a stream of their own, so
// that the double lands on an 8-octet boundary of the data, where other
// vendors read it.
std::vector<char> encode(uint32_t number, double value, const std::string& text)
{
    CDR stream;  // grows with new[]: its buffer is ours to delete[]
    stream.PutULong(number);
    stream.PutDouble(value);
    stream.PutString(text.c_str());
    unsigned char* bytes = stream.GetBufferPtr();
    std::vector<char> sample = {0x00, 0x01, 0x00, 0x00};
    sample.insert(sample.end(), bytes, bytes + stream.GetContentLen());
    delete[] bytes;
    // Other vendors take only whole four-octet units: zeros pad the sample,
    // and the header's last octet counts them.
    const size_t padding = (4 - sample.size() % 4) % 4;
    sample.resize(sample.size() + padding, 0);
    sample[3] = static_cast<char>(padding);
    return sample;
}

int main()
{
    DomainParticipantFactory* factory = DomainParticipantFactory::get_instance();
    DomainParticipant* participant = factory->create_participant(0, DomainParticipantQos(), nullptr, 0);
    if (participant == nullptr) {
        return 1;
    }
    participant->register_type("Greeting");
    Topic* topic = participant->create_topic("Greetings", "Greeting", TopicQos(), nullptr, 0);
    Publisher* publisher = participant->create_publisher(PublisherQos(), nullptr, 0);
    DataWriterQos qos;
    qos.reliability.kind = RELIABLE_RELIABILITY_QOS;  // the default is best effort
    qos.history.depth = 10;  // the default, 1, keeps only the newest sample for repairs
    DataWriter* writer = publisher->create_datawriter(topic, qos, nullptr, 0);

    uint32_t number = 1;
    for (int tick = 0; writer != nullptr && number <= 10 && tick < 300; ++tick) {
        const std::vector<char> sample = encode(number, number / 4.0, "Hello " + std::to_string(number));
        // 200 (READERPROXY_NOT_EXIST) until a reader is matched: the sample
        // went nowhere, so the same number is written again.
        if (writer->write(sample.data(), sample.size(), HANDLE_NIL) == RETCODE_OK) {
            std::printf("sent %u\n", number++);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // A reader that missed a sample asks for it again after the writer's
    // next heartbeat: stay long enough to answer.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    // Deletes the topic, the publisher and the writer too.
    factory->delete_participant(participant);
    return number > 10 ? 0 : 1;
}
