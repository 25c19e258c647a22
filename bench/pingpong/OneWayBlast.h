#pragma once

// The two ends of a one-way blast, each a process of its own that holds
// nothing but its writer or its reader of samples, as a publishing and a
// subscribing application would: no pool or thread of the other direction is
// warm. The writer writes --samples samples as fast as write returns, then
// stays until its reader has left; the reader counts them, taking in its
// listener or in a thread of its own that the listener wakes, and prints the
// rate and what its process spent per sample. The writer cannot see its
// reader leave: it stays, to repair what the reader still misses, until it is
// told to go (SIGTERM or SIGINT, which run_bench.sh sends once the reader is
// done) or the time-out passes, and then prints what its process spent per
// sample.

#include <signal.h>
#include <time.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <vector>

#include "BenchClock.h"
#include "BenchOptions.h"
#include "BenchParticipant.h"
#include "BenchResults.h"
#include "BlastCounter.h"
#include "CorvaneCodec.h"
#include "PayloadPattern.h"
#include "ProcessUsage.h"
#include "dcps/Corvane.h"

namespace bench {

// The phase the writer stamps on every sample of the blast.
constexpr uint32_t BLAST_PHASE = 1;

// Blocked in every thread of the process (the participant's threads inherit
// the mask), so that they can be awaited with sigtimedwait.
inline sigset_t blockStopSignals()
{
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    return stop;
}

inline bool runBlastWriter(const BenchOptions& options, const char* impl)
{
    const sigset_t stop = blockStopSignals();
    const uint32_t size = options.sizes.front();
    const PayloadPattern pattern(size);
    std::vector<char> sample = buildSample(pattern.bytes(), size);
    BenchParticipant side(options);
    const auto timeout = std::chrono::seconds(options.timeoutSeconds);
    if (sample.empty() || !side.create(BLAST_WRITER_TOPICS, nullptr, nullptr) ||
        !side.waitMatched(deadlineIn(timeout))) {
        return false;
    }
    const uint64_t samples = throughputSampleCount(options, size);
    const ProcessUsage before = processUsage();
    for (uint64_t sequence = 0; sequence < samples; ++sequence) {
        SampleHeader header;
        header.phase = BLAST_PHASE;
        header.sequence = sequence;
        header.sentNs = nowNs();
        if (!stampSample(sample, header) ||
            side.samplesOut->write(sample.data(), static_cast<unsigned int>(sample.size()), corvane::HANDLE_NIL) !=
                corvane::RETCODE_OK) {
            std::fprintf(stderr, "corvane_pingpong: write of blast sample %llu failed\n",
                         static_cast<unsigned long long>(sequence));
            return false;
        }
    }
    const timespec wait{static_cast<time_t>(options.timeoutSeconds), 0};
    while (sigtimedwait(&stop, nullptr, &wait) < 0 && errno == EINTR) {
    }
    printBlastWriter(impl, options.variant, size, samples, perRoundTrip(before, processUsage(), samples));
    return true;
}

// The reading end's listener and counter.
class BlastReader : public corvane::DataReaderListener {
public:
    BlastReader(const BenchOptions& options, const PayloadPattern& pattern)
        : m_options(options), m_pattern(pattern), m_size(options.sizes.front())
    {
        m_counter.start(BLAST_PHASE);
    }

    void on_data_available(corvane::DataReader* reader) override
    {
        if (m_options.takeInListener) {
            takeAndCount(reader);
            return;
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_reader = reader;
            m_dataAvailable = true;
        }
        m_changed.notify_one();
    }

    // Until every sample came, or none came for the quiet time (after a
    // first one) or the time-out (before it). In thread mode this thread
    // takes; in listener mode it is woken only at the end.
    ControlMessage count(uint64_t expected, std::chrono::milliseconds quiet, std::chrono::seconds timeout)
    {
        const Deadline start = deadlineIn(std::chrono::milliseconds(0));
        std::unique_lock<std::mutex> lock(m_mutex);
        m_expected = expected;
        for (;;) {
            if (m_counter.received() >= expected) {
                break;
            }
            const Deadline deadline =
                m_counter.received() == 0
                    ? start + timeout
                    : Deadline(std::chrono::nanoseconds(m_counter.lastNs())) +
                          std::chrono::duration_cast<Deadline::duration>(quiet);
            if (!m_changed.wait_until(lock, deadline,
                                      [this] { return m_dataAvailable || m_counter.received() >= m_expected; })) {
                if (std::chrono::steady_clock::now() >= deadline) {
                    break;
                }
                continue;
            }
            if (m_dataAvailable) {
                m_dataAvailable = false;
                corvane::DataReader* reader = m_reader;
                lock.unlock();
                takeAndCount(reader);
                lock.lock();
            }
        }
        return m_counter.report();
    }

    // The time the writer stamped on the first sample, 0 when none came.
    int64_t firstSentNs()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_firstSentNs;
    }

private:
    void takeAndCount(corvane::DataReader* reader)
    {
        std::vector<corvane::UserData> samples;
        reader->take(samples, corvane::sequence<corvane::SampleInfo>(), -1, 0, 0, 0);
        const int64_t now = nowNs();
        // Checked before the lock that the listener takes for every sample:
        // the dispatch thread is not to wait while a batch is looked at.
        std::vector<Arrival> arrivals;
        arrivals.reserve(samples.size());
        for (const corvane::UserData& data : samples) {
            SampleHeader header;
            const unsigned char* payload = nullptr;
            uint32_t length = 0;
            if (parseSample(data.data, data.length, header, payload, length)) {
                arrivals.push_back(Arrival{header, length == m_size && m_pattern.matches(payload, length)});
            }
        }
        reader->return_loan(samples);
        bool complete = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (const Arrival& arrival : arrivals) {
                if (!m_counter.counting(arrival.header.phase)) {
                    continue;
                }
                if (m_counter.received() == 0) {
                    m_firstSentNs = arrival.header.sentNs;
                }
                m_counter.count(arrival.header.sequence, arrival.intact, now);
            }
            complete = m_expected != 0 && m_counter.received() >= m_expected;
        }
        if (complete) {
            m_changed.notify_one();
        }
    }

    struct Arrival {
        SampleHeader header;
        bool intact;
    };

    const BenchOptions& m_options;
    const PayloadPattern& m_pattern;
    const uint32_t m_size;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    corvane::DataReader* m_reader = nullptr;
    bool m_dataAvailable = false;
    uint64_t m_expected = 0;
    int64_t m_firstSentNs = 0;
    BlastCounter m_counter;
};

inline bool runBlastReader(const BenchOptions& options, const char* impl)
{
    const uint32_t size = options.sizes.front();
    const PayloadPattern pattern(size);
    // The listener outlives the participant, whose threads call it.
    BlastReader counter(options, pattern);
    ControlMessage report;
    int64_t firstSentNs = 0;
    UsagePerRoundTrip used;
    const uint64_t samples = throughputSampleCount(options, size);
    {
        BenchParticipant side(options);
        if (!side.create(BLAST_READER_TOPICS, &counter, nullptr)) {
            return false;
        }
        const ProcessUsage before = processUsage();
        const uint32_t quietMs = side.reliable() ? options.repairWaitMs : options.lossWaitMs;
        report = counter.count(samples, std::chrono::milliseconds(quietMs), std::chrono::seconds(options.timeoutSeconds));
        used = perRoundTrip(before, processUsage(), report.count);
        firstSentNs = counter.firstSentNs();
    }
    ThroughputResult result = summarizeBlast(samples, firstSentNs, report, size);
    printBlastReader(impl, options.variant, size, result, used);
    return report.count > 0;
}

} // namespace bench
