// Creates N reliable writers of one topic in one participant, one after
// another, and prints what a creation cost: the mean over all N, and the mean
// and median over the last tenth, where the participant already holds nearly
// N writers (what a creation costs at that size; the median leaves out the
// odd creation that waited for the processor). The participant hears its own
// announcements, as every participant does, so its discovery takes in each
// writer as well.
//
//   writer_creation N
//
// Prints one line:
// "writers N mean_us M last_tenth_us L last_tenth_median_us D total_s T".

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "dcps/Corvane.h"

using namespace corvane;

int main(int argc, char** argv)
{
    const long count = argc == 2 ? std::strtol(argv[1], nullptr, 10) : 0;
    if (count <= 0 || count > 100000) {
        std::fprintf(stderr, "usage: writer_creation N (1 to 100000)\n");
        return 2;
    }
    DomainParticipantFactory* factory = DomainParticipantFactory::get_instance();
    DomainParticipantQos participantQos;
    participantQos.local_address = "127.0.0.1";
    DomainParticipant* participant = factory->create_participant(0, participantQos, nullptr, 0);
    if (participant == nullptr) {
        std::fprintf(stderr, "writer_creation: no participant\n");
        return 1;
    }
    participant->register_type("CreationSample");
    Topic* topic = participant->create_topic("Creation", "CreationSample", TopicQos(), nullptr, 0);
    Publisher* publisher = participant->create_publisher(PublisherQos(), nullptr, 0);
    if (topic == nullptr || publisher == nullptr) {
        std::fprintf(stderr, "writer_creation: no topic or publisher\n");
        return 1;
    }
    DataWriterQos qos;
    qos.reliability.kind = RELIABLE_RELIABILITY_QOS;

    using Clock = std::chrono::steady_clock;
    std::vector<double> micros;
    micros.reserve(static_cast<size_t>(count));
    for (long i = 0; i < count; ++i) {
        const Clock::time_point start = Clock::now();
        DataWriter* writer = publisher->create_datawriter(topic, qos, nullptr, 0);
        const Clock::time_point end = Clock::now();
        if (writer == nullptr) {
            std::fprintf(stderr, "writer_creation: writer %ld not created\n", i);
            return 1;
        }
        micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }

    double total = 0;
    for (double us : micros) {
        total += us;
    }
    const size_t tenth = micros.size() / 10 > 0 ? micros.size() / 10 : 1;
    std::vector<double> lastTenth(micros.end() - static_cast<long>(tenth), micros.end());
    double last = 0;
    for (double us : lastTenth) {
        last += us;
    }
    std::sort(lastTenth.begin(), lastTenth.end());
    std::printf("writers %ld mean_us %.1f last_tenth_us %.1f last_tenth_median_us %.1f total_s %.2f\n", count,
                total / micros.size(), last / tenth, lastTenth[tenth / 2], total / 1e6);
    std::fflush(stdout);

    participant->delete_contained_entities();
    factory->delete_participant(participant);
    return 0;
}
