// The application-thread round trip on Cyclone DDS's C API, as a reference
// beside corvane_pingpong's: the ping side's application thread writes a
// sample and waits on a condition variable that the echo's listener
// signals; the pong side answers from its listener. Reliable, keep-last 1,
// on both sides, topics "CvPing" and "CvPong".
//
//   cyclone_pingpong pong [--domain D] [--timeout S]
//   cyclone_pingpong ping [--domain D] [--timeout S] [--sizes LIST] [--latency-samples N] [--warmup N]
//
// Prints the RESULT lines of corvane_pingpong's latency mode (impl=cyclone).
// Sends datagrams: run it inside a private network namespace
// (tests/netns/run_in_netns.sh; run_bench.sh does).

#include <dds/dds.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BenchClock.h"
#include "BenchResults.h"
#include "ProcessUsage.h"
#include "CycloneSample.h"

namespace {

// Sequence numbers the pong side answers with its process usage, or ends on.
constexpr uint64_t USAGE_MARK = UINT64_MAX - 1;
// The ping side numbers its ordinary samples from 0 upward and carries the count on across all
// sizes, so these two top values stay apart from any echo sequence in a run.
constexpr uint64_t STOP_MARK = UINT64_MAX;

// ping picks the role; sizes defaults to one 16-octet payload; samples is the measured count per
// size; a warmup of 0 means run derives one from samples.
struct Options {
    bool ping = false;
    uint32_t domain = 0;
    unsigned timeoutSeconds = 60;
    std::vector<uint32_t> sizes{16};
    uint64_t samples = 5000;
    uint64_t warmup = 0;
};

// Only a whole decimal string passes, so an empty string or trailing text fails; there is no errno
// check, so out-of-range text yields strtoull's saturated maximum and is accepted.
bool parseNumber(const char* text, uint64_t& value)
{
    char* end = nullptr;
    value = std::strtoull(text, &end, 10);
    return end != text && *end == '\0';
}

// Flags come as name/value pairs from argv[2]; the loop stops before a lone trailing flag, so the
// final argc parity check rejects it, e.g. "ping --warmup" has argc 3 and returns false.
bool parseOptions(int argc, char** argv, Options& options)
{
    if (argc < 2 || (std::strcmp(argv[1], "ping") != 0 && std::strcmp(argv[1], "pong") != 0)) {
        return false;
    }
    options.ping = std::strcmp(argv[1], "ping") == 0;
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        uint64_t number = 0;
        // A comma list such as "16,64" gives start 0 → "16", then start 3 → "64", then start 6
        // ends the loop; a trailing comma leaves an empty piece that parseNumber rejects, and each
        // size is capped at 1 MiB.
        if (name == "--sizes") {
            options.sizes.clear();
            std::string list = argv[i + 1];
            size_t start = 0;
            while (start <= list.size()) {
                // min turns npos into the string's end, so the last piece runs to the end of the
                // list.
                const size_t comma = std::min(list.find(',', start), list.size());
                if (!parseNumber(list.substr(start, comma - start).c_str(), number) || number > 1u << 20) {
                    return false;
                }
                options.sizes.push_back(static_cast<uint32_t>(number));
                start = comma + 1;
            }
        } else if (!parseNumber(argv[i + 1], number)) {
            return false;
        } else if (name == "--domain") {
            options.domain = static_cast<uint32_t>(number);
        } else if (name == "--timeout") {
            options.timeoutSeconds = static_cast<unsigned>(number);
        } else if (name == "--latency-samples") {
            options.samples = number;
        } else if (name == "--warmup") {
            options.warmup = number;
        } else {
            return false;
        }
    }
    return argc % 2 == 0;
}

using bench::nowNs;

// Participant, the topics, a writer on one and a reader on the other.
struct Side {
    // Cyclone entity handles: 0 means not yet created, a negative value is the error code of a
    // failed create.
    dds_entity_t participant = 0;
    dds_entity_t writer = 0;
    dds_entity_t reader = 0;

    // Both topics share one QoS, reliable with a 10 s blocking limit and keep-last 1; the listener
    // is attached only to the reader, so data-available callbacks fire for readTopic samples.
    bool open(uint32_t domain, const char* writeTopic, const char* readTopic, dds_listener_t* listener)
    {
        participant = dds_create_participant(domain, nullptr, nullptr);
        if (participant < 0) {
            std::fprintf(stderr, "cyclone_pingpong: dds_create_participant: %s\n", dds_strretcode(participant));
            return false;
        }
        dds_qos_t* qos = dds_create_qos();
        dds_qset_reliability(qos, DDS_RELIABILITY_RELIABLE, DDS_SECS(10));
        dds_qset_history(qos, DDS_HISTORY_KEEP_LAST, 1);
        const dds_entity_t out = dds_create_topic(participant, &CycloneBench_Sample_desc, writeTopic, qos, nullptr);
        const dds_entity_t in = dds_create_topic(participant, &CycloneBench_Sample_desc, readTopic, qos, nullptr);
        // A failed topic create leaves its error code in writer or reader, so one check below
        // covers both the topic and the endpoint.
        writer = out < 0 ? out : dds_create_writer(participant, out, qos, nullptr);
        reader = in < 0 ? in : dds_create_reader(participant, in, qos, listener);
        // The QoS is freed before the error check, so neither path leaks it.
        dds_delete_qos(qos);
        if (writer < 0 || reader < 0) {
            std::fprintf(stderr, "cyclone_pingpong: creating the writer or reader failed: %s\n",
                         dds_strretcode(writer < 0 ? writer : reader));
            return false;
        }
        return true;
    }

    // Both endpoints matched, within timeoutSeconds.
    bool awaitPeer(unsigned timeoutSeconds) const
    {
        // Polls every 10 ms until the deadline, so a peer that matches late can cost up to 10 ms
        // extra.
        const int64_t deadline = nowNs() + static_cast<int64_t>(timeoutSeconds) * 1000000000;
        while (nowNs() < deadline) {
            dds_publication_matched_status_t published{};
            dds_subscription_matched_status_t subscribed{};
            // Both directions must be matched: some reader for our writer and some writer for our
            // reader, or the first echo could go unseen.
            if (dds_get_publication_matched_status(writer, &published) == DDS_RETCODE_OK &&
                dds_get_subscription_matched_status(reader, &subscribed) == DDS_RETCODE_OK &&
                published.current_count > 0 && subscribed.current_count > 0) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::fprintf(stderr, "cyclone_pingpong: no peer within %u s\n", timeoutSeconds);
        return false;
    }

    ~Side()
    {
        // A participant handle that was never created or failed is skipped; deleting the
        // participant takes its topics, writer and reader with it.
        if (participant > 0) {
            dds_delete(participant);
        }
    }
};

// The sample points into the caller's vector instead of owning it; _release false keeps the write
// from freeing that buffer, and an empty vector gives a zero-length sequence for the marks.
bool writeSample(dds_entity_t writer, uint64_t sequence, std::vector<unsigned char>& payload)
{
    CycloneBench_Sample sample{};
    sample.number = sequence;
    sample.payload._buffer = payload.data();
    sample.payload._length = static_cast<uint32_t>(payload.size());
    sample.payload._maximum = static_cast<uint32_t>(payload.size());
    sample.payload._release = false;
    const dds_return_t result = dds_write(writer, &sample);
    if (result != DDS_RETCODE_OK) {
        std::fprintf(stderr, "cyclone_pingpong: dds_write: %s\n", dds_strretcode(result));
        return false;
    }
    return true;
}

// Takes every sample the reader holds, calling handle(sample) for each.
template <typename Handle>
void takeAll(dds_entity_t reader, Handle handle)
{
    // Takes one sample at a time; the slot is reset to null after each return so the next take
    // lends a fresh buffer, and invalid samples (no data) are skipped but still returned.
    void* samples[1] = {nullptr};
    dds_sample_info_t info[1];
    while (dds_take(reader, samples, info, 1, 1) > 0) {
        if (info[0].valid_data) {
            handle(*static_cast<const CycloneBench_Sample*>(samples[0]));
        }
        dds_return_loan(reader, samples, 1);
        samples[0] = nullptr;
    }
}

// The pong side: echoes every sample from its listener, answers a usage
// mark with its process usage, and ends at the stop mark.
struct Pong {
    // echo is reused across callbacks; mutex guards stop, which run waits on.
    Side side;
    std::mutex mutex;
    std::condition_variable stopped;
    bool stop = false;
    std::vector<unsigned char> echo;

    // Runs on the listener thread; each sample is answered with the same sequence number, except
    // the stop mark, which only wakes run and gets no reply.
    static void onData(dds_entity_t reader, void* argument)
    {
        Pong* self = static_cast<Pong*>(argument);
        takeAll(reader, [self](const CycloneBench_Sample& sample) {
            if (sample.number == STOP_MARK) {
                std::lock_guard<std::mutex> lock(self->mutex);
                self->stop = true;
                self->stopped.notify_all();
                return;
            }
            if (sample.number == USAGE_MARK) {
                const bench::ProcessUsage usage = bench::processUsage();
                // Usage reply layout: cpuNs in the first 8 octets, sleeps in the next 8, exactly
                // what Ping::onData reads and checks by length.
                self->echo.resize(2 * sizeof(int64_t));
                std::memcpy(self->echo.data(), &usage.cpuNs, sizeof usage.cpuNs);
                std::memcpy(self->echo.data() + sizeof usage.cpuNs, &usage.sleeps, sizeof usage.sleeps);
            } else {
                self->echo.assign(sample.payload._buffer, sample.payload._buffer + sample.payload._length);
            }
            writeSample(self->side.writer, sample.number, self->echo);
        });
    }

    int run(const Options& options)
    {
        // The listener carries this Pong as its argument, which is how onData reaches the shared
        // state.
        dds_listener_t* listener = dds_create_listener(this);
        dds_lset_data_available(listener, &Pong::onData);
        const bool opened = side.open(options.domain, "CvPong", "CvPing", listener);
        dds_delete_listener(listener);
        if (!opened) {
            return 1;
        }
        std::unique_lock<std::mutex> lock(mutex);
        // The pong side does not wait for a match; it allows ten times the timeout, e.g. 600 s for
        // the default 60, because the ping side runs every size before it sends the stop mark.
        if (!stopped.wait_for(lock, std::chrono::seconds(options.timeoutSeconds) * 10, [this] { return stop; })) {
            std::fprintf(stderr, "cyclone_pingpong: pong saw no end\n");
            return 1;
        }
        return 0;
    }
};

// The ping side: the application thread writes and waits for the echo that
// its listener hands over.
struct Ping {
    Side side;
    std::mutex mutex;
    std::condition_variable arrived;
    // expected, expectedLength, arrivedNs (-1 until an echo lands), intact and pongUsage are
    // shared between the listener thread and the application thread, always under mutex.
    uint64_t expected = 0;
    int64_t arrivedNs = -1;
    bool intact = false;
    uint32_t expectedLength = 0;
    bench::ProcessUsage pongUsage;

    static void onData(dds_entity_t reader, void* argument)
    {
        Ping* self = static_cast<Ping*>(argument);
        takeAll(reader, [self](const CycloneBench_Sample& sample) {
            // The arrival time is read before taking the lock, so waiting for the lock does not
            // count toward the round trip.
            const int64_t now = nowNs();
            std::lock_guard<std::mutex> lock(self->mutex);
            // Drops echoes of other sequence numbers, such as a late echo from an earlier
            // exchange, and any repeat after the first arrival.
            if (sample.number != self->expected || self->arrivedNs >= 0) {
                return;
            }
            if (sample.number == USAGE_MARK && sample.payload._length == 2 * sizeof(int64_t)) {
                std::memcpy(&self->pongUsage.cpuNs, sample.payload._buffer, sizeof(int64_t));
                std::memcpy(&self->pongUsage.sleeps, sample.payload._buffer + sizeof(int64_t), sizeof(int64_t));
            }
            self->intact = sample.payload._length == self->expectedLength;
            self->arrivedNs = now;
            self->arrived.notify_all();
        });
    }

    // Writes one sample and waits for its echo, which must carry echoLength
    // octets: the round trip in ns, or -1.
    int64_t exchange(uint64_t sequence, std::vector<unsigned char>& payload, uint32_t echoLength,
                     unsigned timeoutSeconds)
    {
        {
            // The reset happens under the lock before the write, so an echo that lands right after
            // dds_write is matched instead of being mistaken for a stale one.
            std::lock_guard<std::mutex> lock(mutex);
            expected = sequence;
            expectedLength = echoLength;
            arrivedNs = -1;
        }
        const int64_t sentNs = nowNs();
        if (!writeSample(side.writer, sequence, payload)) {
            return -1;
        }
        std::unique_lock<std::mutex> lock(mutex);
        if (!arrived.wait_for(lock, std::chrono::seconds(timeoutSeconds), [this] { return arrivedNs >= 0; })) {
            std::fprintf(stderr, "cyclone_pingpong: no echo of sample %llu within %u s\n",
                         static_cast<unsigned long long>(sequence), timeoutSeconds);
            return -1;
        }
        // Both stamps use nowNs, e.g. sent at 1000 and arrived at 46000 gives 45000 ns.
        return arrivedNs - sentNs;
    }

    // Sends an empty payload under USAGE_MARK and expects a 16-octet echo; the copy is made under
    // the lock because the listener wrote it.
    bool pongUsageNow(unsigned timeoutSeconds, bench::ProcessUsage& usage)
    {
        std::vector<unsigned char> none;
        if (exchange(USAGE_MARK, none, 2 * sizeof(int64_t), timeoutSeconds) < 0) {
            return false;
        }
        std::lock_guard<std::mutex> lock(mutex);
        usage = pongUsage;
        if (!intact) {
            std::fprintf(stderr, "cyclone_pingpong: the pong side's usage came malformed\n");
        }
        return intact;
    }

    int run(const Options& options)
    {
        dds_listener_t* listener = dds_create_listener(this);
        dds_lset_data_available(listener, &Ping::onData);
        const bool opened = side.open(options.domain, "CvPing", "CvPong", listener);
        dds_delete_listener(listener);
        if (!opened || !side.awaitPeer(options.timeoutSeconds)) {
            return 1;
        }
        int status = 0;
        uint64_t sequence = 0;
        for (const uint32_t size : options.sizes) {
            // Octet i holds i*7+size, the same pattern the blast writer uses; the pong side echoes
            // it back unchanged.
            std::vector<unsigned char> payload(size);
            for (uint32_t i = 0; i < size; ++i) {
                payload[i] = static_cast<unsigned char>(i * 7 + size);
            }
            // With no --warmup, warmup is a tenth of samples but at least 10: 5000 gives 500, 50
            // gives 10.
            const uint64_t warmup = options.warmup != 0 ? options.warmup : std::max<uint64_t>(10, options.samples / 10);
            bench::RoundTrips roundTrips(warmup, options.samples);
            bench::ProcessUsage pongBefore;
            bench::ProcessUsage pongAfter;
            // Pong usage is taken right before and after this size's round trips, so the pong
            // figures cover only these round trips plus the two usage exchanges.
            if (!pongUsageNow(options.timeoutSeconds, pongBefore)) {
                status = 1;
                break;
            }
            const bench::ProcessUsage pingBefore = bench::processUsage();
            bool completed = true;
            for (uint64_t i = 0; i < roundTrips.total() && completed; ++i) {
                const int64_t roundTripNs = exchange(sequence++, payload, size, options.timeoutSeconds);
                completed = roundTripNs >= 0;
                // intact is written by the listener, so it is read under the lock; a failed
                // exchange is still recorded, with -1.
                std::lock_guard<std::mutex> lock(mutex);
                roundTrips.record(i, roundTripNs, intact);
            }
            const bench::ProcessUsage pingAfter = bench::processUsage();
            // A failed round trip skips the closing usage fetch and stops all remaining sizes.
            if (!completed || !pongUsageNow(options.timeoutSeconds, pongAfter)) {
                status = 1;
                break;
            }
            bench::LatencyResult result = roundTrips.summary();
            result.ping = bench::perRoundTrip(pingBefore, pingAfter, roundTrips.total());
            result.pong = bench::perRoundTrip(pongBefore, pongAfter, roundTrips.total());
            bench::printLatency("cyclone", "reliable-keep-last-1", size, result);
        }
        // The stop mark is sent even after a failure, so the pong side can leave before its long
        // wait runs out.
        std::vector<unsigned char> none;
        writeSample(side.writer, STOP_MARK, none);
        // The stop mark is reliable: let it reach the pong side before the
        // participant goes.
        dds_wait_for_acks(side.writer, DDS_SECS(5));
        return status;
    }
};

} // namespace

int main(int argc, char** argv)
{
    Options options;
    // Exit code 2 marks bad arguments, apart from the 1 that either side returns on a run failure.
    if (!parseOptions(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: cyclone_pingpong pong|ping [--domain D] [--timeout S] [--sizes LIST]"
                     " [--latency-samples N] [--warmup N]\n");
        return 2;
    }
    if (options.ping) {
        Ping ping;
        return ping.run(options);
    }
    Pong pong;
    return pong.run(options);
}
