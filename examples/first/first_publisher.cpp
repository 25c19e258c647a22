// Publishes ten samples of struct Greeting { unsigned long number; string text; }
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
std::vector<char> encode(uint32_t number, const std::string& text)
{
    const unsigned char header[4] = {0x00, 0x01, 0x00, 0x00};
    CDR stream;  // grows with new[]: its buffer is ours to delete[]
    stream.PutByteStr(header, 4);
    stream.PutULong(number);
    stream.PutString(text.c_str());
    unsigned char* bytes = stream.GetBufferPtr();
    std::vector<char> sample(bytes, bytes + stream.GetContentLen());
    delete[] bytes;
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
        const std::vector<char> sample = encode(number, "Hello " + std::to_string(number));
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
