// The one-way blast on Cyclone DDS's C API, as a reference beside
// corvane_pingpong pub/sub: the same plain program, each end a process of
// its own. The writer (reliable, keep-all) writes --samples samples as fast
// as dds_write returns once --readers readers are matched, then stays to
// repair until it is told to go (SIGTERM or SIGINT) or the time-out passes,
// and prints what its process spent per sample. The reader (reliable,
// keep-all) takes in its application thread, which a waitset wakes, counts
// the samples, checks their order and length, and prints the rate and what
// its process spent per sample. Topic "CvBlast".
//
//   cyclone_blast pub --size S [--samples N] [--readers R] [--timeout S] [--domain D]
//   cyclone_blast sub --size S [--samples N] [--timeout S] [--repair-wait MS] [--domain D]
//
// Prints the RESULT lines of corvane_pingpong's blast modes (impl=cyclone,
// variant=reliable-keep-all). Sends datagrams: run it inside a private
// network namespace (tests/netns/; run_bench.sh and run_clean.sh do).

#include <dds/dds.h>
#include <signal.h>
#include <time.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "BenchClock.h"
#include "BenchResults.h"
#include "CycloneSample.h"
#include "ProcessUsage.h"

namespace {

constexpr const char* VARIANT = "reliable-keep-all";

struct Options {
    bool pub = false;
    uint32_t domain = 0;
    uint32_t size = 0;
    uint64_t samples = 10000;
    uint32_t readers = 1;
    unsigned timeoutSeconds = 60;
    unsigned repairWaitMs = 3000;
};

bool parseNumber(const char* text, uint64_t& value)
{
    char* end = nullptr;
    errno = 0;
    value = std::strtoull(text, &end, 10);
    return end != text && *end == '\0' && errno == 0;
}

bool parseOptions(int argc, char** argv, Options& options)
{
    if (argc < 2 || (std::strcmp(argv[1], "pub") != 0 && std::strcmp(argv[1], "sub") != 0) || argc % 2 != 0) {
        return false;
    }
    options.pub = std::strcmp(argv[1], "pub") == 0;
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        uint64_t number = 0;
        if (!parseNumber(argv[i + 1], number)) {
            return false;
        }
        if (name == "--size" && number >= sizeof(int64_t) && number <= (64u << 20)) {
            options.size = static_cast<uint32_t>(number);
        } else if (name == "--samples" && number > 0) {
            options.samples = number;
        } else if (name == "--readers" && number > 0 && number < 1000) {
            options.readers = static_cast<uint32_t>(number);
        } else if (name == "--timeout" && number > 0) {
            options.timeoutSeconds = static_cast<unsigned>(number);
        } else if (name == "--repair-wait" && number > 0) {
            options.repairWaitMs = static_cast<unsigned>(number);
        } else if (name == "--domain" && number <= 232) {
            options.domain = static_cast<uint32_t>(number);
        } else {
            return false;
        }
    }
    return options.size != 0;
}

using bench::nowNs;

// The participant and the topic, reliable keep-all.
struct Side {
    dds_entity_t participant = 0;
    dds_entity_t topic = 0;
    dds_qos_t* qos = nullptr;

    bool open(uint32_t domain)
    {
        participant = dds_create_participant(domain, nullptr, nullptr);
        if (participant < 0) {
            std::fprintf(stderr, "cyclone_blast: dds_create_participant: %s\n", dds_strretcode(participant));
            return false;
        }
        qos = dds_create_qos();
        dds_qset_reliability(qos, DDS_RELIABILITY_RELIABLE, DDS_SECS(10));
        dds_qset_history(qos, DDS_HISTORY_KEEP_ALL, 0);
        topic = dds_create_topic(participant, &CycloneBench_Sample_desc, "CvBlast", qos, nullptr);
        if (topic < 0) {
            std::fprintf(stderr, "cyclone_blast: dds_create_topic: %s\n", dds_strretcode(topic));
            return false;
        }
        return true;
    }

    ~Side()
    {
        if (qos != nullptr) {
            dds_delete_qos(qos);
        }
        if (participant > 0) {
            dds_delete(participant);
        }
    }
};

// The payload: the write time in its first 8 octets, then a pattern.
void stamp(std::vector<unsigned char>& payload, int64_t sentNs)
{
    std::memcpy(payload.data(), &sentNs, sizeof sentNs);
}

int runPub(const Options& options)
{
    // Blocked before the participant's threads start, which inherit the mask.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    Side side;
    if (!side.open(options.domain)) {
        return 1;
    }
    const dds_entity_t writer = dds_create_writer(side.participant, side.topic, side.qos, nullptr);
    if (writer < 0) {
        std::fprintf(stderr, "cyclone_blast: dds_create_writer: %s\n", dds_strretcode(writer));
        return 1;
    }
    const int64_t deadline = nowNs() + static_cast<int64_t>(options.timeoutSeconds) * 1000000000;
    for (;;) {
        dds_publication_matched_status_t matched{};
        if (dds_get_publication_matched_status(writer, &matched) == DDS_RETCODE_OK &&
            matched.current_count >= options.readers) {
            break;
        }
        if (nowNs() >= deadline) {
            std::fprintf(stderr, "cyclone_blast: %u readers were not matched within %u s\n", options.readers,
                         options.timeoutSeconds);
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::vector<unsigned char> payload(options.size);
    for (uint32_t i = sizeof(int64_t); i < options.size; ++i) {
        payload[i] = static_cast<unsigned char>(i * 7 + options.size);
    }
    CycloneBench_Sample sample{};
    sample.payload._buffer = payload.data();
    sample.payload._length = options.size;
    sample.payload._maximum = options.size;
    sample.payload._release = false;
    const bench::ProcessUsage before = bench::processUsage();
    for (uint64_t sequence = 0; sequence < options.samples; ++sequence) {
        stamp(payload, nowNs());
        sample.number = sequence;
        const dds_return_t result = dds_write(writer, &sample);
        if (result != DDS_RETCODE_OK) {
            std::fprintf(stderr, "cyclone_blast: dds_write of sample %llu: %s\n",
                         static_cast<unsigned long long>(sequence), dds_strretcode(result));
            return 1;
        }
    }
    const timespec wait{static_cast<time_t>(options.timeoutSeconds), 0};
    while (sigtimedwait(&stop, nullptr, &wait) < 0 && errno == EINTR) {
    }
    bench::printBlastWriter("cyclone", VARIANT, options.size, options.samples,
                            bench::perRoundTrip(before, bench::processUsage(), options.samples));
    return 0;
}

int runSub(const Options& options)
{
    Side side;
    if (!side.open(options.domain)) {
        return 1;
    }
    const dds_entity_t reader = dds_create_reader(side.participant, side.topic, side.qos, nullptr);
    if (reader < 0) {
        std::fprintf(stderr, "cyclone_blast: dds_create_reader: %s\n", dds_strretcode(reader));
        return 1;
    }
    const dds_entity_t waitset = dds_create_waitset(side.participant);
    dds_set_status_mask(reader, DDS_DATA_AVAILABLE_STATUS);
    dds_waitset_attach(waitset, reader, reader);

    constexpr size_t BATCH = 64;
    void* samples[BATCH] = {};
    dds_sample_info_t infos[BATCH];
    bench::ControlMessage report;
    report.kind = bench::ControlKind::report;
    int64_t firstSentNs = 0;
    uint64_t lastSequence = 0;
    const int64_t start = nowNs();
    const bench::ProcessUsage before = bench::processUsage();
    while (report.count < options.samples) {
        const int64_t now = nowNs();
        const int64_t until = report.count == 0
                                  ? start + static_cast<int64_t>(options.timeoutSeconds) * 1000000000
                                  : report.lastNs + static_cast<int64_t>(options.repairWaitMs) * 1000000;
        if (now >= until) {
            break;
        }
        dds_waitset_wait(waitset, nullptr, 0, until - now);
        dds_return_t taken = 0;
        while ((taken = dds_take(reader, samples, infos, BATCH, BATCH)) > 0) {
            const int64_t arrived = nowNs();
            for (dds_return_t i = 0; i < taken; ++i) {
                if (!infos[i].valid_data) {
                    continue;
                }
                const auto* sample = static_cast<const CycloneBench_Sample*>(samples[i]);
                if (sample->payload._length != options.size) {
                    ++report.corrupt;
                } else if (report.count == 0) {
                    std::memcpy(&firstSentNs, sample->payload._buffer, sizeof firstSentNs);
                }
                if (report.count > 0 && sample->number <= lastSequence) {
                    ++report.misordered;
                } else {
                    lastSequence = sample->number;
                }
                if (report.count == 0) {
                    report.firstNs = arrived;
                }
                ++report.count;
                report.lastNs = arrived;
            }
            dds_return_loan(reader, samples, taken);
        }
    }
    const bench::UsagePerRoundTrip used = bench::perRoundTrip(before, bench::processUsage(), report.count);
    bench::printBlastReader("cyclone", VARIANT, options.size,
                            bench::summarizeBlast(options.samples, firstSentNs, report, options.size), used);
    return report.count > 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parseOptions(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: cyclone_blast pub|sub --size S [--samples N] [--readers R] [--timeout S]"
                     " [--repair-wait MS] [--domain D]\n");
        return 2;
    }
    return options.pub ? runPub(options) : runSub(options);
}
