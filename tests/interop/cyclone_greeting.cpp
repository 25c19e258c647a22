// The counterpart of README.md's first program on Cyclone DDS's C API: the
// same topic "Greetings" of type "Greeting", reliable, so that each of the
// two programs meets a peer that serializes the sample its own way.
//
//   cyclone_greeting subscribe   receives until sample 10 has arrived (at
//                                most 30 s): exits with 0 when every sample
//                                received holds number n, value n / 4 and
//                                "Hello n", in order, and 10 arrived
//   cyclone_greeting publish     writes samples 1 to 10 once SIGUSR2 came
//                                (at most 30 s): a volatile reader is owed
//                                only what is written after it knows the
//                                writer, which the runner sees in its output
//
// Network set-up from CYCLONEDDS_URI.

#include <dds/dds.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "Greeting.h"

namespace {

volatile std::sig_atomic_t g_Go = 0;

void OnGo(int)
{
    g_Go = 1;
}

dds_qos_t* ReliableQos()
{
    dds_qos_t* qos = dds_create_qos();
    dds_qset_reliability(qos, DDS_RELIABILITY_RELIABLE, DDS_MSECS(100));
    dds_qset_history(qos, DDS_HISTORY_KEEP_LAST, 10);
    return qos;
}

int Subscribe(dds_entity_t participant, dds_entity_t topic)
{
    dds_qos_t* qos = ReliableQos();
    const dds_entity_t reader = dds_create_reader(participant, topic, qos, nullptr);
    dds_delete_qos(qos);
    if (reader < 0) {
        std::printf("no reader: %s\n", dds_strretcode(reader));
        return 1;
    }
    const dds_entity_t waitset = dds_create_waitset(participant);
    dds_waitset_attach(waitset, dds_create_readcondition(reader, DDS_ANY_STATE), 0);
    const dds_time_t until = dds_time() + DDS_SECS(30);
    uint32_t last = 0;
    uint32_t received = 0;
    bool right = true;
    while (last < 10 && dds_time() < until) {
        dds_waitset_wait_until(waitset, nullptr, 0, until);
        void* samples[10] = {};
        dds_sample_info_t infos[10];
        const dds_return_t taken = dds_take(reader, samples, infos, 10, 10);
        for (dds_return_t i = 0; i < taken; ++i) {
            if (!infos[i].valid_data) {
                continue;
            }
            const Greeting* sample = static_cast<const Greeting*>(samples[i]);
            const std::string expected = "Hello " + std::to_string(sample->number);
            const bool good = sample->number > last && sample->value == sample->number / 4.0 &&
                              sample->text != nullptr && expected == sample->text;
            std::printf("received %u %g \"%s\"%s\n", sample->number, sample->value,
                        sample->text != nullptr ? sample->text : "", good ? "" : ": not as written");
            right = right && good;
            last = sample->number;
            ++received;
        }
        if (taken > 0) {
            dds_return_loan(reader, samples, taken);
        }
    }
    // The first samples may go before this reader knows the writer; every
    // one that arrived must be as written, and the last must have come.
    const bool all = right && last == 10;
    std::printf("%u received, %s\n", received, all ? "each as written" : "not as written");
    return all ? 0 : 1;
}

int Publish(dds_entity_t participant, dds_entity_t topic)
{
    dds_qos_t* qos = ReliableQos();
    const dds_entity_t writer = dds_create_writer(participant, topic, qos, nullptr);
    dds_delete_qos(qos);
    if (writer < 0) {
        std::printf("no writer: %s\n", dds_strretcode(writer));
        return 1;
    }
    std::printf("writer created\n");
    std::fflush(stdout);
    const dds_time_t until = dds_time() + DDS_SECS(30);
    while (g_Go == 0 && dds_time() < until) {
        dds_sleepfor(DDS_MSECS(10));
    }
    if (g_Go == 0) {
        std::printf("never told to write\n");
        return 1;
    }
    for (uint32_t number = 1; number <= 10; ++number) {
        std::string text = "Hello " + std::to_string(number);
        Greeting sample{number, number / 4.0, &text[0]};
        if (dds_write(writer, &sample) != DDS_RETCODE_OK) {
            std::printf("write %u failed\n", number);
            return 1;
        }
        std::printf("sent %u\n", number);
    }
    const dds_return_t acked = dds_wait_for_acks(writer, DDS_SECS(10));
    std::printf(acked == DDS_RETCODE_OK ? "acknowledged\n" : "not acknowledged\n");
    return acked == DDS_RETCODE_OK ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc == 2 ? argv[1] : "";
    if (mode != "subscribe" && mode != "publish") {
        std::fprintf(stderr, "usage: cyclone_greeting subscribe|publish\n");
        return 2;
    }
    std::signal(SIGUSR2, OnGo);
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const dds_entity_t participant = dds_create_participant(0, nullptr, nullptr);
    if (participant < 0) {
        std::printf("no participant: %s\n", dds_strretcode(participant));
        return 1;
    }
    const dds_entity_t topic = dds_create_topic(participant, &Greeting_desc, "Greetings", nullptr, nullptr);
    const int status = topic < 0 ? 1 : mode == "subscribe" ? Subscribe(participant, topic) : Publish(participant, topic);
    dds_delete(participant);
    return status;
}
