#pragma once

// The figures of one measurement and the line that carries them to
// run_bench.sh:
//
//   RESULT impl=I variant=V size=S mode=latency samples=N lost=L min_us=.. median_us=.. p99_us=..
//          ping_cpu_us=.. pong_cpu_us=.. ping_sleeps=.. pong_sleeps=..
//   RESULT impl=I variant=V size=S mode=throughput sent=N received=R lost=L corrupt=C misordered=M
//          seconds=.. samples_per_s=.. bits_per_s=..
//   RESULT impl=I variant=V size=0 mode=idle seconds=.. cpu_percent=..
//   RESULT impl=I variant=V size=S mode=blast sent=N received=R lost=L corrupt=C misordered=M
//          seconds=.. samples_per_s=.. bits_per_s=.. reader_cpu_us=.. reader_sleeps=..
//   RESULT impl=I variant=V size=S mode=blast-writer samples=N writer_cpu_us=.. writer_sleeps=..
//
// (one line each). The latency line's cpu and sleeps are per round trip, the
// warm-up included, of each side's whole process (ProcessUsage.h); those of
// the one-way blast's two processes per sample received or written. Lost, corrupt and misordered samples of a reliable variant
// are faults; they are reported all the same.

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "ControlMessage.h"
#include "ProcessUsage.h"

namespace bench {

struct LatencyResult {
    uint64_t samples = 0;
    uint64_t lost = 0;
    uint64_t corrupt = 0;
    double minUs = 0;
    double medianUs = 0;
    double p99Us = 0;
    UsagePerRoundTrip ping;
    UsagePerRoundTrip pong;
};

// roundTripsNs is reordered. The p99 is the smallest round trip that 99 % of
// the round trips do not exceed.
inline LatencyResult summarizeRoundTrips(std::vector<int64_t>& roundTripsNs, uint64_t lost, uint64_t corrupt)
{
    LatencyResult result;
    result.samples = roundTripsNs.size();
    result.lost = lost;
    result.corrupt = corrupt;
    if (roundTripsNs.empty()) {
        return result;
    }
    std::sort(roundTripsNs.begin(), roundTripsNs.end());
    const size_t count = roundTripsNs.size();
    const size_t p99Index = (count * 99 + 99) / 100 - 1;
    result.minUs = roundTripsNs.front() / 1000.0;
    result.medianUs = (count % 2 == 1 ? roundTripsNs[count / 2]
                                      : (roundTripsNs[count / 2 - 1] + roundTripsNs[count / 2]) / 2) /
                      1000.0;
    result.p99Us = roundTripsNs[std::min(p99Index, count - 1)] / 1000.0;
    return result;
}

// The round trips of one latency measurement, the warm-up left out.
class RoundTrips {
public:
    RoundTrips(uint64_t warmup, uint64_t samples) : m_warmup(warmup), m_samples(samples)
    {
        m_roundTripsNs.reserve(samples);
    }

    uint64_t total() const { return m_warmup + m_samples; }

    // roundTripNs negative: the echo never came.
    void record(uint64_t sequence, int64_t roundTripNs, bool intact)
    {
        if (sequence < m_warmup) {
            return;
        }
        if (roundTripNs < 0) {
            ++m_lost;
            return;
        }
        m_roundTripsNs.push_back(roundTripNs);
        m_corrupt += intact ? 0 : 1;
    }

    LatencyResult summary() { return summarizeRoundTrips(m_roundTripsNs, m_lost, m_corrupt); }

private:
    uint64_t m_warmup;
    uint64_t m_samples;
    std::vector<int64_t> m_roundTripsNs;
    uint64_t m_lost = 0;
    uint64_t m_corrupt = 0;
};

struct ThroughputResult {
    uint64_t sent = 0;
    uint64_t received = 0;
    uint64_t corrupt = 0;
    uint64_t misordered = 0;
    double seconds = 0;
    double samplesPerSecond = 0;
    double bitsPerSecond = 0;
};

// From the first write to the last sample received; payload bits only.
inline ThroughputResult summarizeBlast(uint64_t sent, int64_t startNs, const ControlMessage& report, uint32_t size)
{
    ThroughputResult result;
    result.sent = sent;
    result.received = report.count;
    result.corrupt = report.corrupt;
    result.misordered = report.misordered;
    if (report.count > 0 && report.lastNs > startNs) {
        result.seconds = (report.lastNs - startNs) / 1e9;
        result.samplesPerSecond = report.count / result.seconds;
        result.bitsPerSecond = result.samplesPerSecond * size * 8.0;
    }
    return result;
}

inline void printLatency(const std::string& impl, const std::string& variant, uint32_t size,
                         const LatencyResult& result)
{
    std::printf("RESULT impl=%s variant=%s size=%u mode=latency samples=%" PRIu64 " lost=%" PRIu64
                " corrupt=%" PRIu64 " min_us=%.1f median_us=%.1f p99_us=%.1f ping_cpu_us=%.1f pong_cpu_us=%.1f"
                " ping_sleeps=%.2f pong_sleeps=%.2f\n",
                impl.c_str(), variant.c_str(), size, result.samples, result.lost, result.corrupt, result.minUs,
                result.medianUs, result.p99Us, result.ping.cpuUs, result.pong.cpuUs, result.ping.sleeps,
                result.pong.sleeps);
    std::fflush(stdout);
}

inline void printThroughput(const std::string& impl, const std::string& variant, uint32_t size,
                            const ThroughputResult& result)
{
    std::printf("RESULT impl=%s variant=%s size=%u mode=throughput sent=%" PRIu64 " received=%" PRIu64
                " lost=%" PRIu64 " corrupt=%" PRIu64 " misordered=%" PRIu64
                " seconds=%.3f samples_per_s=%.0f bits_per_s=%.0f\n",
                impl.c_str(), variant.c_str(), size, result.sent, result.received,
                result.sent > result.received ? result.sent - result.received : 0, result.corrupt,
                result.misordered, result.seconds, result.samplesPerSecond, result.bitsPerSecond);
    std::fflush(stdout);
}

inline void printBlastReader(const std::string& impl, const std::string& variant, uint32_t size,
                             const ThroughputResult& result, const UsagePerRoundTrip& used)
{
    std::printf("RESULT impl=%s variant=%s size=%u mode=blast sent=%" PRIu64 " received=%" PRIu64 " lost=%" PRIu64
                " corrupt=%" PRIu64 " misordered=%" PRIu64
                " seconds=%.3f samples_per_s=%.0f bits_per_s=%.0f reader_cpu_us=%.2f reader_sleeps=%.3f\n",
                impl.c_str(), variant.c_str(), size, result.sent, result.received,
                result.sent > result.received ? result.sent - result.received : 0, result.corrupt,
                result.misordered, result.seconds, result.samplesPerSecond, result.bitsPerSecond, used.cpuUs,
                used.sleeps);
    std::fflush(stdout);
}

inline void printBlastWriter(const std::string& impl, const std::string& variant, uint32_t size, uint64_t samples,
                             const UsagePerRoundTrip& used)
{
    std::printf("RESULT impl=%s variant=%s size=%u mode=blast-writer samples=%" PRIu64
                " writer_cpu_us=%.2f writer_sleeps=%.3f\n",
                impl.c_str(), variant.c_str(), size, samples, used.cpuUs, used.sleeps);
    std::fflush(stdout);
}

inline void printIdle(const std::string& impl, const std::string& variant, double seconds, const ProcessUsage& used)
{
    std::printf("RESULT impl=%s variant=%s size=0 mode=idle seconds=%.1f cpu_percent=%.3f\n", impl.c_str(),
                variant.c_str(), seconds, seconds > 0 ? used.cpuNs / 1e7 / seconds : 0.0);
    std::fflush(stdout);
}

} // namespace bench
