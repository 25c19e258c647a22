// Round trips and blasts through the public API of the library: the ping side
// writes samples on "BenchPing", the pong side echoes them on "BenchPong" (or
// counts them, for a blast), and a reliable pair of control topics carries
// the requests and the receiver's report.
//
//   corvane_pingpong pong [--qos Q] [--depth N] [--domain D] [--address A] [--timeout S] [--loss-wait MS]
//   corvane_pingpong ping [same] [--sizes LIST] [--mode latency|throughput|both] [--samples N] ...
//   corvane_pingpong idle [same] [--idle-seconds S]
//
// Both sides must be given the same --qos, --depth and --domain. Sends
// datagrams: run it inside a private network namespace
// (tests/netns/run_in_netns.sh; run_bench.sh does).

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "AwaitedEcho.h"
#include "BenchClock.h"
#include "BenchOptions.h"
#include "BenchParticipant.h"
#include "BenchResults.h"
#include "BlastCounter.h"
#include "ControlInbox.h"
#include "ControlMessage.h"
#include "CorvaneCodec.h"
#include "PayloadPattern.h"
#include "OneWayBlast.h"
#include "ProcessUsage.h"
#include "dcps/Corvane.h"

namespace {

using bench::ControlKind;
using bench::ControlMessage;
using bench::Deadline;
using std::chrono::milliseconds;
using std::chrono::seconds;

const char* const IMPL = "corvane";

bool sendControl(corvane::DataWriter* writer, const ControlMessage& message)
{
    const std::vector<char> bytes = bench::serializeControl(message);
    const corvane::ReturnCode_t result =
        writer->write(bytes.data(), static_cast<unsigned int>(bytes.size()), corvane::HANDLE_NIL);
    if (result != corvane::RETCODE_OK) {
        std::fprintf(stderr, "corvane_pingpong: writing control message %u failed (%d)\n",
                     static_cast<unsigned>(message.kind), result);
        return false;
    }
    return true;
}

// The ping side's reader of echoes: notes when the echo of the sample in
// flight comes back, and wakes the thread that waits for it, or hands it to
// the relay, which writes the next ping from here. Runs on the dispatch
// thread.
class EchoCollector : public corvane::DataReaderListener {
public:
    using Relay = std::function<void(int64_t arrivedNs, bool intact)>;

    explicit EchoCollector(const bench::PayloadPattern& pattern) : m_echo(pattern) {}

    void on_data_available(corvane::DataReader* reader) override
    {
        std::vector<corvane::UserData> samples;
        reader->take(samples, corvane::sequence<corvane::SampleInfo>(), -1, 0, 0, 0);
        const int64_t nowNs = bench::nowNs();
        Relay* relay = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_relayMutex);
            relay = m_relay;
        }
        bool arrived = false;
        bool intact = false;
        for (const corvane::UserData& data : samples) {
            bench::SampleHeader header;
            const unsigned char* payload = nullptr;
            uint32_t length = 0;
            if (bench::parseSample(data.data, data.length, header, payload, length) &&
                m_echo.offer(header.phase, header.sequence, payload, length, nowNs, intact)) {
                arrived = true;
            }
        }
        reader->return_loan(samples);
        if (arrived && relay != nullptr) {
            (*relay)(nowNs, intact);
        } else if (arrived) {
            m_echo.wakeWaiter();
        }
    }

    // Set before the first ping and cleared (null) after the last echo:
    // called with every expected echo, on the dispatch thread.
    void relay(Relay* relay)
    {
        std::lock_guard<std::mutex> lock(m_relayMutex);
        m_relay = relay;
    }

    void expect(uint32_t phase, uint64_t sequence, uint32_t size) { m_echo.expect(phase, sequence, size); }

    bool wait(Deadline deadline, int64_t& arrivedNs, bool& intact) { return m_echo.wait(deadline, arrivedNs, intact); }

private:
    bench::AwaitedEcho m_echo;
    std::mutex m_relayMutex;
    Relay* m_relay = nullptr;
};

class Pinger {
public:
    explicit Pinger(const bench::BenchOptions& options)
        : m_options(options), m_pattern(*std::max_element(options.sizes.begin(), options.sizes.end())),
          m_echoes(m_pattern), m_side(options)
    {
    }

    bool start()
    {
        if (!m_side.create(bench::PING_TOPICS, &m_echoes, &m_replies) ||
            !m_side.waitMatched(bench::deadlineIn(seconds(m_options.timeoutSeconds)))) {
            return false;
        }
        // The pong side answers once its own endpoints are matched too; a
        // request that reached it before it knew our writer is asked again.
        const Deadline deadline = bench::deadlineIn(seconds(m_options.timeoutSeconds));
        ControlMessage hello;
        hello.kind = ControlKind::hello;
        ControlMessage ready;
        while (std::chrono::steady_clock::now() < deadline) {
            if (!sendControl(m_side.controlOut, hello)) {
                return false;
            }
            if (m_replies.expect(ControlKind::ready, 0, ready,
                                 std::min(deadline, bench::deadlineIn(milliseconds(100))))) {
                return true;
            }
        }
        std::fprintf(stderr, "corvane_pingpong: the pong side did not answer within %u s\n", m_options.timeoutSeconds);
        return false;
    }

    bool run()
    {
        for (const uint32_t size : m_options.sizes) {
            std::vector<char> sample = bench::buildSample(m_pattern.bytes(), size);
            if (sample.empty()) {
                std::fprintf(stderr, "corvane_pingpong: cannot serialize a sample of %u bytes\n", size);
                return false;
            }
            if (m_options.latency && !runLatency(size, sample)) {
                return false;
            }
            if (m_options.throughput && !runThroughput(size, sample)) {
                return false;
            }
        }
        ControlMessage bye;
        return exchange(ControlKind::quit, 0, 0, bye, seconds(m_options.timeoutSeconds));
    }

private:
    bool exchange(ControlKind kind, uint64_t size, uint64_t count, ControlMessage& reply, milliseconds wait)
    {
        ControlMessage request;
        request.kind = kind;
        request.phase = m_phase;
        request.size = size;
        request.count = count;
        if (!sendControl(m_side.controlOut, request)) {
            return false;
        }
        if (!m_replies.expect(bench::replyTo(kind), m_phase, reply, bench::deadlineIn(wait))) {
            std::fprintf(stderr,
                         "corvane_pingpong: no reply of the pong side to request %u of phase %u within %lld ms\n",
                         static_cast<unsigned>(kind), m_phase, static_cast<long long>(wait.count()));
            return false;
        }
        return true;
    }

    bool write(std::vector<char>& sample, uint64_t sequence, int64_t& sentNs)
    {
        sentNs = bench::nowNs();
        bench::SampleHeader header;
        header.phase = m_phase;
        header.sequence = sequence;
        header.sentNs = sentNs;
        const corvane::ReturnCode_t result = bench::stampSample(sample, header)
                                                 ? m_side.samplesOut->write(sample.data(),
                                                                            static_cast<unsigned int>(sample.size()),
                                                                            corvane::HANDLE_NIL)
                                                 : corvane::RETCODE_ERROR;
        if (result != corvane::RETCODE_OK) {
            std::fprintf(stderr, "corvane_pingpong: write of sample %llu of phase %u failed (%d)\n",
                         static_cast<unsigned long long>(sequence), m_phase, result);
            return false;
        }
        return true;
    }

    // Tells the pong side what the samples of the next phase are for.
    bool startPhase(ControlKind kind, uint32_t size)
    {
        ++m_phase;
        ControlMessage reply;
        return exchange(kind, size, 0, reply, seconds(m_options.timeoutSeconds));
    }

    bool runLatency(uint32_t size, std::vector<char>& sample)
    {
        ++m_phase;
        ControlMessage pongBefore;
        if (!exchange(ControlKind::latency, size, 0, pongBefore, seconds(m_options.timeoutSeconds))) {
            return false;
        }
        const bench::ProcessUsage pingBefore = bench::processUsage();
        // A reliable echo must come; a best-effort one may have been lost.
        const milliseconds echoWait =
            m_side.reliable() ? milliseconds(seconds(m_options.timeoutSeconds)) : milliseconds(m_options.lossWaitMs);
        bench::RoundTrips roundTrips(bench::warmupSampleCount(m_options, size),
                                     bench::latencySampleCount(m_options, size));
        const bool completed = m_options.pingFromListener ? relayRoundTrips(roundTrips, sample, size)
                                                          : waitRoundTrips(roundTrips, sample, size, echoWait);
        if (!completed) {
            return false;
        }
        const bench::ProcessUsage pingAfter = bench::processUsage();
        ControlMessage pongAfter;
        if (!exchange(ControlKind::usage, size, 0, pongAfter, seconds(m_options.timeoutSeconds))) {
            return false;
        }
        bench::LatencyResult result = roundTrips.summary();
        result.ping = bench::perRoundTrip(pingBefore, pingAfter, roundTrips.total());
        result.pong = bench::perRoundTrip(bench::ProcessUsage{pongBefore.cpuNs, pongBefore.sleeps},
                                          bench::ProcessUsage{pongAfter.cpuNs, pongAfter.sleeps}, roundTrips.total());
        bench::printLatency(IMPL, m_options.variant, size, result);
        return true;
    }

    // The application thread writes each ping and blocks until the echo's
    // listener wakes it.
    bool waitRoundTrips(bench::RoundTrips& roundTrips, std::vector<char>& sample, uint32_t size,
                        milliseconds echoWait)
    {
        for (uint64_t sequence = 0; sequence < roundTrips.total(); ++sequence) {
            m_echoes.expect(m_phase, sequence, size);
            int64_t sentNs = 0;
            if (!write(sample, sequence, sentNs)) {
                return false;
            }
            int64_t arrivedNs = 0;
            bool intact = false;
            if (m_echoes.wait(bench::deadlineIn(echoWait), arrivedNs, intact)) {
                roundTrips.record(sequence, arrivedNs - sentNs, intact);
            } else if (!m_side.reliable()) {
                roundTrips.record(sequence, -1, false);
            } else {
                std::fprintf(stderr,
                             "corvane_pingpong: no echo of reliable sample %llu (%u bytes, phase %u) within %u s\n",
                             static_cast<unsigned long long>(sequence), size, m_phase, m_options.timeoutSeconds);
                return false;
            }
        }
        return true;
    }

    // Each ping after the first is written by the listener that took the
    // previous echo in, on the dispatch thread; this thread only waits for
    // the last echo.
    bool relayRoundTrips(bench::RoundTrips& roundTrips, std::vector<char>& sample, uint32_t size)
    {
        std::mutex doneMutex;
        std::condition_variable doneChanged;
        bool done = false;
        bool failed = false;
        uint64_t sequence = 0;
        int64_t sentNs = 0;
        EchoCollector::Relay relay = [&](int64_t arrivedNs, bool intact) {
            roundTrips.record(sequence, arrivedNs - sentNs, intact);
            bool finished = ++sequence == roundTrips.total();
            if (!finished) {
                m_echoes.expect(m_phase, sequence, size);
                finished = failed = !write(sample, sequence, sentNs);
            }
            if (finished) {
                std::lock_guard<std::mutex> lock(doneMutex);
                done = true;
                doneChanged.notify_all();
            }
        };
        m_echoes.expect(m_phase, 0, size);
        m_echoes.relay(&relay);
        bool finished = write(sample, 0, sentNs);
        if (finished) {
            std::unique_lock<std::mutex> lock(doneMutex);
            finished = doneChanged.wait_until(lock, bench::deadlineIn(seconds(m_options.timeoutSeconds)),
                                              [&] { return done; });
        }
        m_echoes.relay(nullptr);
        if (!finished) {
            std::fprintf(stderr, "corvane_pingpong: the relayed round trips stopped at sample %llu of phase %u\n",
                         static_cast<unsigned long long>(sequence), m_phase);
        }
        return finished && !failed;
    }

    bool runThroughput(uint32_t size, std::vector<char>& sample)
    {
        if (!startPhase(ControlKind::throughput, size)) {
            return false;
        }
        const uint64_t samples = bench::throughputSampleCount(m_options, size);
        int64_t startNs = 0;
        for (uint64_t sequence = 0; sequence < samples; ++sequence) {
            int64_t sentNs = 0;
            if (!write(sample, sequence, sentNs)) {
                return false;
            }
            if (sequence == 0) {
                startNs = sentNs;
            }
        }
        // The pong side answers when everything came, or when nothing more
        // came for its repair or loss wait.
        ControlMessage report;
        if (!exchange(ControlKind::done, size, samples, report, seconds(m_options.timeoutSeconds))) {
            return false;
        }
        bench::printThroughput(IMPL, m_options.variant, size, bench::summarizeBlast(samples, startNs, report, size));
        return true;
    }

    const bench::BenchOptions& m_options;
    bench::PayloadPattern m_pattern;
    // The listeners outlive the participant, whose threads call them.
    EchoCollector m_echoes;
    bench::ControlInbox m_replies;
    bench::BenchParticipant m_side;
    uint32_t m_phase = 0;
};

// The pong side's reader of samples: echoes them, or counts them during a
// blast. Runs on the dispatch thread, and writes the echo from there: with
// one sample in flight the echo writer never waits. A keep-all writer may
// wait for acknowledgements, though, which only the dispatch thread brings:
// its echoes are handed to a thread of ours (startEchoThread).
class SampleHandler : public corvane::DataReaderListener {
public:
    explicit SampleHandler(const bench::PayloadPattern& pattern) : m_pattern(pattern) {}

    ~SampleHandler() override { stopEchoThread(); }

    SampleHandler(const SampleHandler&) = delete;
    SampleHandler& operator=(const SampleHandler&) = delete;

    void setEchoWriter(corvane::DataWriter* writer)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_echoWriter = writer;
    }

    void startEchoThread()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_handOver = true;
        }
        m_echoThread = std::thread([this] { echoLoop(); });
    }

    // Before the participant goes: the thread writes with its writer.
    void stopEchoThread()
    {
        if (!m_echoThread.joinable()) {
            return;
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
            m_handOver = false;
        }
        m_arrived.notify_all();
        m_echoThread.join();
    }

    void on_data_available(corvane::DataReader* reader) override
    {
        std::vector<corvane::UserData> samples;
        reader->take(samples, corvane::sequence<corvane::SampleInfo>(), -1, 0, 0, 0);
        const int64_t nowNs = bench::nowNs();
        std::vector<corvane::UserData> handedOver;
        // Only a waiter with something to do is woken: during a blast a wake
        // per take would cost this thread a system call and the echo thread
        // a sleep for nothing.
        bool wake = false;
        for (corvane::UserData& data : samples) {
            bench::SampleHeader header;
            const unsigned char* payload = nullptr;
            uint32_t length = 0;
            if (!bench::parseSample(data.data, data.length, header, payload, length)) {
                continue;
            }
            corvane::DataWriter* echoWriter = nullptr;
            bool handOver = false;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_lastArrivalNs = nowNs;
                m_reader = reader;
                if (m_echoing && header.phase == m_phase) {
                    echoWriter = m_echoWriter;
                    handOver = m_handOver;
                }
                if (m_counter.counting(header.phase)) {
                    m_counter.count(header.sequence, length == m_size && m_pattern.matches(payload, length), nowNs);
                    wake = wake || m_reportWaiting;
                }
            }
            if (handOver) {
                handedOver.push_back(data);
                data = corvane::UserData();
            } else if (echoWriter != nullptr) {
                echo(echoWriter, data);
            }
        }
        reader->return_loan(samples);
        if (!handedOver.empty()) {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Returned at once when the echo thread stopped meanwhile.
            if (m_handOver) {
                m_pendingEchoes.insert(m_pendingEchoes.end(), handedOver.begin(), handedOver.end());
                handedOver.clear();
                wake = true;
            }
        }
        reader->return_loan(handedOver);
        if (wake) {
            m_arrived.notify_all();
        }
    }

    // Whether a sample arrived after the given time.
    bool arrivedSince(int64_t timeNs)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lastArrivalNs > timeNs;
    }

    void echo(uint32_t phase)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_phase = phase;
        m_echoing = true;
    }

    void count(uint32_t phase, uint32_t size)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_phase = phase;
        m_echoing = false;
        m_size = size;
        m_counter.start(phase);
    }

    // The tally once `expected` samples came, or once none came for `quiet`.
    ControlMessage report(uint64_t expected, milliseconds quiet)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_reportWaiting = true;
        for (;;) {
            const uint64_t before = m_counter.received();
            if (before >= expected ||
                !m_arrived.wait_for(lock, quiet, [&] { return m_counter.received() != before; })) {
                m_reportWaiting = false;
                return m_counter.report();
            }
        }
    }

private:
    static void echo(corvane::DataWriter* writer, const corvane::UserData& data)
    {
        const corvane::ReturnCode_t result =
            writer->write(data.data, static_cast<unsigned int>(data.length), corvane::HANDLE_NIL);
        if (result != corvane::RETCODE_OK) {
            std::fprintf(stderr, "corvane_pingpong: an echo failed (%d)\n", result);
        }
    }

    void echoLoop()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_arrived.wait(lock, [this] { return m_stopping || !m_pendingEchoes.empty(); });
            std::vector<corvane::UserData> batch;
            batch.swap(m_pendingEchoes);
            corvane::DataWriter* writer = m_echoWriter;
            corvane::DataReader* reader = m_reader;
            const bool stopping = m_stopping;
            lock.unlock();
            for (const corvane::UserData& data : batch) {
                if (!stopping) {
                    echo(writer, data);
                }
            }
            if (!batch.empty()) {
                reader->return_loan(batch);
            }
            if (stopping) {
                return;
            }
            lock.lock();
        }
    }

    const bench::PayloadPattern& m_pattern;
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    corvane::DataWriter* m_echoWriter = nullptr;
    corvane::DataReader* m_reader = nullptr;
    int64_t m_lastArrivalNs = 0;
    uint32_t m_phase = 0;
    uint32_t m_size = 0;
    bool m_echoing = false;
    bench::BlastCounter m_counter;
    // report() waits for the count to move.
    bool m_reportWaiting = false;
    // Taken samples whose bytes are ours until the echo thread returns them.
    std::vector<corvane::UserData> m_pendingEchoes;
    bool m_handOver = false;
    bool m_stopping = false;
    std::thread m_echoThread;
};

class Ponger {
public:
    explicit Ponger(const bench::BenchOptions& options)
        : m_options(options), m_pattern(bench::MAX_SAMPLE_SIZE), m_samples(m_pattern), m_side(options)
    {
    }

    ~Ponger() { m_samples.stopEchoThread(); }

    Ponger(const Ponger&) = delete;
    Ponger& operator=(const Ponger&) = delete;

    bool start()
    {
        if (!m_side.create(bench::PONG_TOPICS, &m_samples, &m_requests)) {
            return false;
        }
        m_samples.setEchoWriter(m_side.samplesOut);
        if (m_options.variant == "reliable-keep-all") {
            m_samples.startEchoThread();
        }
        return m_side.waitMatched(bench::deadlineIn(seconds(m_options.timeoutSeconds)));
    }

    // Until the ping side says quit; false when neither a request nor a
    // sample came from it for longer than the time-out.
    bool run()
    {
        for (;;) {
            ControlMessage request;
            const int64_t waitFromNs = bench::nowNs();
            if (!m_requests.next(request, bench::deadlineIn(seconds(m_options.timeoutSeconds)))) {
                if (m_samples.arrivedSince(waitFromNs)) {
                    continue;
                }
                std::fprintf(stderr, "corvane_pingpong: nothing from the ping side for %u s\n",
                             m_options.timeoutSeconds);
                return false;
            }
            ControlMessage reply;
            reply.kind = bench::replyTo(request.kind);
            reply.phase = request.phase;
            switch (request.kind) {
            case ControlKind::latency:
                m_samples.echo(request.phase);
                break;
            case ControlKind::throughput:
                m_samples.count(request.phase, static_cast<uint32_t>(request.size));
                break;
            case ControlKind::done: {
                const uint32_t quietMs = m_side.reliable() ? m_options.repairWaitMs : m_options.lossWaitMs;
                reply = m_samples.report(request.count, milliseconds(quietMs));
                break;
            }
            default:
                break;
            }
            const bench::ProcessUsage used = bench::processUsage();
            reply.cpuNs = used.cpuNs;
            reply.sleeps = used.sleeps;
            if (!sendControl(m_side.controlOut, reply)) {
                return false;
            }
            if (request.kind == ControlKind::quit) {
                return true;
            }
        }
    }

private:
    const bench::BenchOptions& m_options;
    bench::PayloadPattern m_pattern;
    // The listeners outlive the participant, whose threads call them.
    SampleHandler m_samples;
    bench::ControlInbox m_requests;
    bench::BenchParticipant m_side;
};

} // namespace

// A participant with the pong side's endpoints and nobody to talk to: what
// its threads cost while nothing happens.
bool runIdle(const bench::BenchOptions& options)
{
    bench::PayloadPattern pattern(1);
    SampleHandler samples(pattern);
    bench::ControlInbox requests;
    bench::BenchParticipant side(options);
    if (!side.create(bench::PONG_TOPICS, &samples, &requests)) {
        return false;
    }
    const bench::ProcessUsage before = bench::processUsage();
    const int64_t startNs = bench::nowNs();
    std::this_thread::sleep_for(seconds(options.idleSeconds));
    const bench::ProcessUsage after = bench::processUsage();
    const double elapsed = (bench::nowNs() - startNs) / 1e9;
    bench::printIdle(IMPL, options.variant, elapsed, bench::ProcessUsage{after.cpuNs - before.cpuNs, after.sleeps - before.sleeps});
    return true;
}

int main(int argc, char** argv)
{
    bench::BenchOptions options;
    if (!bench::parseOptions(argc, argv, true, options)) {
        return 2;
    }
    if (options.role == bench::Role::idle) {
        return runIdle(options) ? 0 : 1;
    }
    if (options.role == bench::Role::pub) {
        return bench::runBlastWriter(options, IMPL) ? 0 : 1;
    }
    if (options.role == bench::Role::sub) {
        return bench::runBlastReader(options, IMPL) ? 0 : 1;
    }
    if (options.role == bench::Role::pong) {
        Ponger ponger(options);
        return ponger.start() && ponger.run() ? 0 : 1;
    }
    Pinger pinger(options);
    return pinger.start() && pinger.run() ? 0 : 1;
}
