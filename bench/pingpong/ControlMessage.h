#pragma once

#include <cstdint>

namespace bench {

// What the two sides of a ping-pong say to each other besides the samples.
// Each request of the ping side has one reply, with the same phase.
enum class ControlKind : uint32_t {
    hello = 1,       // ping: are you there and matched?      pong: ready
    ready = 2,
    latency = 3,     // ping: echo the samples of this phase  pong: acknowledged
    throughput = 4,  // ping: count the samples of this phase pong: acknowledged
    acknowledged = 5,
    done = 6,        // ping: count has been sent             pong: report
    report = 7,
    quit = 8,        // ping: finish                          pong: bye
    bye = 9,
    usage = 10,      // ping: what have you used so far?      pong: used
    used = 11,
};

struct ControlMessage {
    ControlKind kind = ControlKind::hello;
    // Numbers the measurements of one run, so that a late sample of an earlier
    // one is never counted in a later one.
    uint32_t phase = 0;
    uint64_t size = 0;
    // done: samples sent; report: samples received whole.
    uint64_t count = 0;
    // report: samples whose payload was not the one sent, and samples that
    // came after one with a higher sequence number (or twice).
    uint64_t corrupt = 0;
    uint64_t misordered = 0;
    // report: monotonic times of the first and the last sample received.
    int64_t firstNs = 0;
    int64_t lastNs = 0;
    // Every reply: the pong process's processor time and sleeps so far
    // (ProcessUsage.h).
    int64_t cpuNs = 0;
    int64_t sleeps = 0;
};

// The reply that answers a request.
inline ControlKind replyTo(ControlKind request)
{
    switch (request) {
    case ControlKind::hello:
        return ControlKind::ready;
    case ControlKind::latency:
    case ControlKind::throughput:
        return ControlKind::acknowledged;
    case ControlKind::done:
        return ControlKind::report;
    case ControlKind::quit:
        return ControlKind::bye;
    case ControlKind::usage:
        return ControlKind::used;
    default:
        return request;
    }
}

} // namespace bench
