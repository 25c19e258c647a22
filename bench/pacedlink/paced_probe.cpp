// One side of the paced-link scenario, on the library's public API.
//
//   paced_probe blast --address A [--seconds S] [--size N] [--depth D] [--history last|all]
//                     [--probe reliable|best-effort] [--relay-depth R]
//   paced_probe probe --address B [the same options]
//
// The blast side writes samples of N octets (1 MiB) as fast as a reliable
// writer of depth D (8), keep-last or keep-all (--history, last), takes
// them for S seconds (10), and in the
// same participant reads the other side's probe: its dispatch thread takes
// in the probe beside the blast's ACKNACKs, so the probe's delay shows every
// wait of that thread; the probe is reliable or best effort (--probe,
// reliable). It prints the probe delay's p50 and p99 and the samples it
// wrote, in all and per second. The probe side writes a 16-octet stamp every
// millisecond until S + 5 seconds have passed, counts the blast's samples
// and prints the blast's samples received per second.
// With --relay-depth R (0, off), the blast side's probe listener writes each
// probe onward on a reliable keep-last writer of depth R, on its dispatch
// thread, while the application thread's blast holds the send lock most of
// the time; it prints that write's mean cost in µs in the first and in the
// last second of the run, and how much the process's resident memory grew
// meanwhile. Both should stay flat however long the run.
// Both sides run on one machine, so the stamps of the monotonic clock match.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "dcps/Corvane.h"

namespace {

int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct Options {
    bool blast = true;
    std::string address;
    unsigned seconds = 10;
    unsigned size = 1u << 20;
    int32_t depth = 8;
    bool keepAll = false;
    bool probeBestEffort = false;
    int32_t relayDepth = 0;
};

bool parse(int argc, char** argv, Options& options)
{
    if (argc < 2) {
        return false;
    }
    const std::string role = argv[1];
    if (role != "blast" && role != "probe") {
        return false;
    }
    options.blast = role == "blast";
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const char* value = argv[i + 1];
        if (name == "--address") {
            options.address = value;
        } else if (name == "--seconds") {
            options.seconds = static_cast<unsigned>(std::strtoul(value, nullptr, 10));
        } else if (name == "--size") {
            options.size = static_cast<unsigned>(std::strtoul(value, nullptr, 10));
        } else if (name == "--depth") {
            options.depth = static_cast<int32_t>(std::strtol(value, nullptr, 10));
        } else if (name == "--history" && (std::strcmp(value, "last") == 0 || std::strcmp(value, "all") == 0)) {
            options.keepAll = std::strcmp(value, "all") == 0;
        } else if (name == "--probe" &&
                   (std::strcmp(value, "reliable") == 0 || std::strcmp(value, "best-effort") == 0)) {
            options.probeBestEffort = std::strcmp(value, "best-effort") == 0;
        } else if (name == "--relay-depth") {
            options.relayDepth = static_cast<int32_t>(std::strtol(value, nullptr, 10));
        } else {
            return false;
        }
    }
    return (argc % 2) == 0 && !options.address.empty() && options.seconds > 0 && options.size >= 16 &&
           options.depth > 0 && options.relayDepth >= 0;
}

// Counts the remote endpoints matched with our one writer and one reader.
class Matches : public corvane::DomainParticipantListener {
public:
    void on_publication_matched(corvane::DataWriter*, const corvane::PublicationMatchedStatus& status) override
    {
        set(m_writer, status.current_count);
    }
    void on_subscription_matched(corvane::DataReader*, const corvane::SubscriptionMatchedStatus& status) override
    {
        set(m_reader, status.current_count);
    }
    bool wait(std::chrono::seconds bound)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, bound, [&] { return m_writer > 0 && m_reader > 0; });
    }

private:
    void set(int32_t& count, int32_t value)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            count = value;
        }
        m_changed.notify_all();
    }
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int32_t m_writer = 0;
    int32_t m_reader = 0;
};

// Resident memory of this process in KiB (/proc/self/statm), 0 when unknown.
uint64_t residentKiB()
{
    unsigned long pages = 0;
    unsigned long resident = 0;
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr) {
        return 0;
    }
    const int read = std::fscanf(statm, "%lu %lu", &pages, &resident);
    std::fclose(statm);
    return read == 2 ? resident * 4 : 0;
}

// The probe's delays, taken on the dispatch thread; with a relay, each probe
// written onward from there, and what each write cost.
class ProbeDelays : public corvane::DataReaderListener {
public:
    void on_data_available(corvane::DataReader* reader) override
    {
        std::vector<corvane::UserData> samples;
        reader->take(samples, corvane::sequence<corvane::SampleInfo>(), -1, 0, 0, 0);
        const int64_t now = nowNs();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (const corvane::UserData& data : samples) {
                int64_t stamp = 0;
                if (m_recording && data.length >= static_cast<int32_t>(sizeof stamp)) {
                    std::memcpy(&stamp, data.data, sizeof stamp);
                    m_delaysNs.push_back(now - stamp);
                }
                if (m_pRelay != nullptr && m_recording && data.length > 0) {
                    const int64_t before = nowNs();
                    m_pRelay->write(data.data, static_cast<unsigned int>(data.length), corvane::HANDLE_NIL);
                    const int64_t after = nowNs();
                    m_relayWrites.emplace_back(before, after - before);
                }
            }
        }
        reader->return_loan(samples);
    }
    void relayTo(corvane::DataWriter* writer) { m_pRelay = writer; }
    // The relay writes' mean cost in µs from `from` for a second; -1 when
    // none was made then.
    double relayMeanUs(int64_t from)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        int64_t sum = 0;
        int64_t count = 0;
        for (const auto& [at, took] : m_relayWrites) {
            if (at >= from && at < from + 1000000000) {
                sum += took;
                ++count;
            }
        }
        return count != 0 ? static_cast<double>(sum) / static_cast<double>(count) / 1e3 : -1.0;
    }
    size_t relayCount()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_relayWrites.size();
    }
    void record(bool on)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_recording = on;
    }
    std::vector<int64_t> delays()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_delaysNs;
    }

private:
    std::mutex m_mutex;
    bool m_recording = false;
    std::vector<int64_t> m_delaysNs;
    corvane::DataWriter* m_pRelay = nullptr;
    // When each relay write began, and what it took, in ns.
    std::vector<std::pair<int64_t, int64_t>> m_relayWrites;
};

// The blast's samples as the probe side takes them.
class BlastCount : public corvane::DataReaderListener {
public:
    void on_data_available(corvane::DataReader* reader) override
    {
        std::vector<corvane::UserData> samples;
        reader->take(samples, corvane::sequence<corvane::SampleInfo>(), -1, 0, 0, 0);
        if (samples.empty()) {
            return;
        }
        const int64_t now = nowNs();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_count == 0) {
                m_firstNs = now;
            }
            m_count += samples.size();
            m_lastNs = now;
        }
        reader->return_loan(samples);
    }
    double perSecond()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_count > 1 && m_lastNs > m_firstNs ? (m_count - 1) * 1e9 / static_cast<double>(m_lastNs - m_firstNs)
                                                   : 0.0;
    }
    uint64_t count()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_count;
    }

private:
    std::mutex m_mutex;
    uint64_t m_count = 0;
    int64_t m_firstNs = 0;
    int64_t m_lastNs = 0;
};

template <typename EndpointQos>
EndpointQos blastQos(const Options& options)
{
    EndpointQos qos;
    qos.reliability.kind = corvane::RELIABLE_RELIABILITY_QOS;
    qos.history.kind = options.keepAll ? corvane::KEEP_ALL_HISTORY_QOS : corvane::KEEP_LAST_HISTORY_QOS;
    qos.history.depth = options.depth;
    return qos;
}

template <typename EndpointQos>
EndpointQos probeQos(const Options& options)
{
    EndpointQos qos;
    qos.reliability.kind =
        options.probeBestEffort ? corvane::BEST_EFFORT_RELIABILITY_QOS : corvane::RELIABLE_RELIABILITY_QOS;
    qos.history.kind = corvane::KEEP_LAST_HISTORY_QOS;
    qos.history.depth = 1;
    return qos;
}

double percentileMs(std::vector<int64_t> values, double share)
{
    if (values.empty()) {
        return -1.0;
    }
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, static_cast<size_t>(share * static_cast<double>(values.size())));
    return static_cast<double>(values[index]) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parse(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: paced_probe blast|probe --address A [--seconds S] [--size N] [--depth D] "
                     "[--history last|all] [--probe reliable|best-effort] [--relay-depth R]\n");
        return 2;
    }
    corvane::DomainParticipantQos participantQos;
    participantQos.local_address = options.address.c_str();
    Matches matches;
    corvane::DomainParticipant* participant =
        corvane::DomainParticipantFactory::get_instance()->create_participant(0, participantQos, &matches, 0);
    if (participant == nullptr || participant->register_type("PacedSample") != corvane::RETCODE_OK) {
        std::fprintf(stderr, "paced_probe: cannot create the participant on %s\n", options.address.c_str());
        return 1;
    }
    corvane::Topic* blastTopic =
        participant->create_topic("PacedBlast", "PacedSample", corvane::TopicQos(), nullptr, 0);
    corvane::Topic* probeTopic =
        participant->create_topic("PacedProbe", "PacedSample", corvane::TopicQos(), nullptr, 0);
    corvane::Topic* relayTopic =
        participant->create_topic("PacedRelay", "PacedSample", corvane::TopicQos(), nullptr, 0);
    corvane::Publisher* publisher = participant->create_publisher(corvane::PublisherQos(), nullptr, 0);
    corvane::Subscriber* subscriber = participant->create_subscriber(corvane::SubscriberQos(), nullptr, 0);
    ProbeDelays probeDelays;
    BlastCount blastCount;
    corvane::DataWriter* writer = nullptr;
    corvane::DataReader* reader = nullptr;
    if (blastTopic != nullptr && probeTopic != nullptr && publisher != nullptr && subscriber != nullptr) {
        if (options.blast) {
            writer = publisher->create_datawriter(blastTopic, blastQos<corvane::DataWriterQos>(options),
                                                  nullptr, 0);
            reader = subscriber->create_datareader(probeTopic, probeQos<corvane::DataReaderQos>(options), &probeDelays, 0);
            if (options.relayDepth > 0 && relayTopic != nullptr) {
                Options relayOptions;
                relayOptions.depth = options.relayDepth;
                corvane::DataWriter* relay = publisher->create_datawriter(
                    relayTopic, blastQos<corvane::DataWriterQos>(relayOptions), nullptr, 0);
                if (relay == nullptr) {
                    std::fprintf(stderr, "paced_probe: cannot create the relay writer\n");
                    return 1;
                }
                probeDelays.relayTo(relay);
            }
        } else {
            // What the blast side relays, if it does: taken and dropped.
            if (relayTopic == nullptr ||
                subscriber->create_datareader(relayTopic, probeQos<corvane::DataReaderQos>(options), nullptr, 0) ==
                    nullptr) {
                std::fprintf(stderr, "paced_probe: cannot create the relay reader\n");
                return 1;
            }
            writer = publisher->create_datawriter(probeTopic, probeQos<corvane::DataWriterQos>(options), nullptr, 0);
            reader = subscriber->create_datareader(blastTopic, blastQos<corvane::DataReaderQos>(options),
                                                   &blastCount, 0);
        }
    }
    if (writer == nullptr || reader == nullptr) {
        std::fprintf(stderr, "paced_probe: cannot create the writer and the reader\n");
        return 1;
    }
    if (!matches.wait(std::chrono::seconds(30))) {
        std::fprintf(stderr, "paced_probe: the other side was not matched within 30 s\n");
        return 1;
    }

    int status = 0;
    if (options.blast) {
        std::vector<char> sample(options.size, 'x');
        const uint64_t residentBefore = residentKiB();
        probeDelays.record(true);
        const int64_t start = nowNs();
        const int64_t end = start + static_cast<int64_t>(options.seconds) * 1000000000;
        uint64_t written = 0;
        while (nowNs() < end) {
            if (writer->write(sample.data(), static_cast<unsigned int>(sample.size()), corvane::HANDLE_NIL) ==
                corvane::RETCODE_OK) {
                ++written;
            }
        }
        const double seconds = static_cast<double>(nowNs() - start) / 1e9;
        probeDelays.record(false);
        const std::vector<int64_t> delays = probeDelays.delays();
        std::printf("probe_samples %zu\nprobe_p50_ms %.3f\nprobe_p99_ms %.3f\nprobe_max_ms %.3f\n"
                    "blast_written %llu\nblast_written_per_s %.1f\n",
                    delays.size(), percentileMs(delays, 0.50), percentileMs(delays, 0.99),
                    percentileMs(delays, 1.0), static_cast<unsigned long long>(written),
                    static_cast<double>(written) / seconds);
        status = delays.empty() ? 1 : 0;
        if (options.relayDepth > 0) {
            const int64_t lastSecond = start + (static_cast<int64_t>(options.seconds) - 1) * 1000000000;
            std::printf("relay_writes %zu\nrelay_write_us_first_s %.1f\nrelay_write_us_last_s %.1f\n"
                        "rss_growth_mib %.1f\n",
                        probeDelays.relayCount(), probeDelays.relayMeanUs(start), probeDelays.relayMeanUs(lastSecond),
                        (static_cast<double>(residentKiB()) - static_cast<double>(residentBefore)) / 1024.0);
        }
    } else {
        const auto period = std::chrono::milliseconds(1);
        auto next = std::chrono::steady_clock::now();
        const auto end = next + std::chrono::seconds(options.seconds + 5);
        while (next < end) {
            const int64_t stamp = nowNs();
            char data[16] = {};
            std::memcpy(data, &stamp, sizeof stamp);
            writer->write(data, sizeof data, corvane::HANDLE_NIL);
            next += period;
            std::this_thread::sleep_until(next);
        }
        std::printf("blast_received %llu\nblast_received_per_s %.1f\n",
                    static_cast<unsigned long long>(blastCount.count()), blastCount.perSecond());
        status = blastCount.count() == 0 ? 1 : 0;
    }
    std::fflush(stdout);
    corvane::DomainParticipantFactory::get_instance()->delete_participant(participant);
    return status;
}
