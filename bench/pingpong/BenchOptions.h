#pragma once

// The command line both ping-pong programs share.
//
//   <program> ping|pong [options]
//   corvane_pingpong idle|pub|sub [options]
//
// The ping side drives: it runs the measurements and prints the results. The
// pong side answers until the ping side says it is done (or --timeout passes
// without a word from it). The idle side has a participant with the pong
// side's writers and readers, does nothing with them for --idle-seconds, and
// prints the processor time that took. pub and sub are the two ends of a
// one-way blast, each a fresh process with nothing but a writer (pub) or a
// reader (sub) of samples: the reader prints the results.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace bench {

enum class Role { ping, pong, idle, pub, sub };

struct BenchOptions {
    Role role = Role::ping;
    std::vector<uint32_t> sizes{16, 1024, 65536, 1048576};
    bool latency = true;
    bool throughput = true;
    // 0: the default of each size (defaultLatencySamples, defaultThroughputSamples).
    uint64_t latencySamples = 0;
    uint64_t throughputSamples = 0;
    // 0: a tenth of the latency samples, at least 10.
    uint64_t warmup = 0;
    std::string variant = "reliable-keep-last";
    int32_t depth = 32;
    int32_t domain = 0;
    std::string address = "127.0.0.1";
    uint16_t port = 7600;
    // Bound of every wait for something that must come: matching, the echo
    // of a reliable sample, a reply of the other side.
    uint32_t timeoutSeconds = 60;
    // How long an echo that may be lost is waited for, and how long the
    // receiver of a best-effort blast waits for one more sample before it
    // counts the rest as lost.
    uint32_t lossWaitMs = 500;
    // How long the receiver of a reliable blast waits for one more sample
    // before it counts the rest as lost: a repair may wait for the periodic
    // heartbeat, twice a second, when the heartbeat after a send is lost.
    uint32_t repairWaitMs = 3000;
    uint32_t idleSeconds = 10;
    // Round trips: the next ping is written by the application thread that
    // waited for the echo (false), or by the listener the echo came to.
    bool pingFromListener = false;
    // Raw UDP's round trips: a thread of its own receives the echo and wakes
    // the thread that wrote the ping, which waits on a condition variable
    // (the application-thread pattern on plain sockets), instead of the
    // writing thread receiving the echo itself.
    bool echoWakesWriter = false;
    // The blast's reader takes in its listener (true) or in a thread of its
    // own that the listener wakes.
    bool takeInListener = false;
    // The blast's writer starts once this many readers are matched (pub).
    uint32_t readers = 1;
};

// The largest sample the programs handle; the largest size measured.
constexpr uint32_t MAX_SAMPLE_SIZE = 16u * 1024u * 1024u;

// Counts that keep the whole run of four sizes at a few minutes.
inline uint64_t defaultLatencySamples(uint32_t size)
{
    if (size <= 1024) {
        return 5000;
    }
    return size <= 65536 ? 2000 : 300;
}

// The same counts for every variant, so that their blasts compare.
inline uint64_t defaultThroughputSamples(uint32_t size, const std::string& /*variant*/)
{
    if (size <= 1024) {
        return 100000;
    }
    return size <= 65536 ? 10000 : 500;
}

inline uint64_t latencySampleCount(const BenchOptions& options, uint32_t size)
{
    return options.latencySamples != 0 ? options.latencySamples : defaultLatencySamples(size);
}

inline uint64_t warmupSampleCount(const BenchOptions& options, uint32_t size)
{
    if (options.warmup != 0) {
        return options.warmup;
    }
    const uint64_t tenth = latencySampleCount(options, size) / 10;
    return tenth < 10 ? 10 : tenth;
}

inline uint64_t throughputSampleCount(const BenchOptions& options, uint32_t size)
{
    return options.throughputSamples != 0 ? options.throughputSamples
                                          : defaultThroughputSamples(size, options.variant);
}

inline bool parseUnsigned(const char* text, uint64_t low, uint64_t high, uint64_t& value)
{
    if (text == nullptr || *text < '0' || *text > '9') {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    const unsigned long long parsed = std::strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0' || parsed < low || parsed > high) {
        return false;
    }
    value = parsed;
    return true;
}

inline bool parseSizes(const std::string& text, std::vector<uint32_t>& sizes)
{
    sizes.clear();
    size_t start = 0;
    while (start <= text.size()) {
        const size_t comma = text.find(',', start);
        const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        uint64_t size = 0;
        if (!parseUnsigned(item.c_str(), 0, MAX_SAMPLE_SIZE, size)) {
            return false;
        }
        sizes.push_back(static_cast<uint32_t>(size));
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    return !sizes.empty();
}

inline void printUsage(const char* program, bool withQos)
{
    std::fprintf(stderr,
                 "usage: %s ping|pong%s [options]\n"
                 "  --sizes LIST             payload sizes in bytes, comma-separated (ping; default "
                 "16,1024,65536,1048576)\n"
                 "  --mode M                 latency, throughput or both (ping; default both)\n"
                 "  --samples N              round trips and blast samples per size (ping; default per size)\n"
                 "  --latency-samples N      round trips per size, after the warm-up (ping)\n"
                 "  --throughput-samples N   samples blasted per size (ping)\n"
                 "  --warmup N               round trips not counted (ping; default a tenth, at least 10)\n"
                 "  --timeout S              bound of every wait for the other side (default 60)\n"
                 "  --loss-wait MS           wait before an unreliable sample counts as lost (default 500)\n",
                 program, withQos ? "|idle|pub|sub" : "");
    if (withQos) {
        std::fprintf(stderr,
                     "  --qos Q                  reliable-keep-last, reliable-keep-all or best-effort (both sides;\n"
                     "                           default reliable-keep-last)\n"
                     "  --depth N                history depth of the reliable writers and keep-last readers "
                     "(default 32)\n"
                     "  --domain D               domain id (default 0)\n"
                     "  --address A              local IPv4 address of the participant (default 127.0.0.1)\n"
                     "  --repair-wait MS         wait before a reliable sample counts as lost (default 3000)\n"
                     "  --idle-seconds S         how long the idle side measures (default 10)\n"
                     "  --ping-from W            thread or listener: who writes the next ping (ping; default\n"
                     "                           thread, which waits for the echo's listener to wake it)\n"
                     "  --take W                 thread or listener: where the blast's reader takes (sub;\n"
                     "                           default thread). pub and sub blast --samples of the one --sizes\n"
                     "  --readers N              readers the blast's writer waits for before it writes (pub;\n"
                     "                           default 1)\n");
    } else {
        std::fprintf(stderr,
                     "  --port P                 the pong side's UDP and TCP port on 127.0.0.1 (default 7600)\n"
                     "  --echo-wakes-writer Y    yes: a thread of its own receives each echo and wakes the\n"
                     "                           thread that writes the next ping (ping; default no: that\n"
                     "                           thread receives the echo itself)\n");
    }
}

// False, after the usage, when the command line is not understood. withQos:
// the options of the middleware program, otherwise those of raw UDP.
inline bool parseOptions(int argc, char** argv, bool withQos, BenchOptions& options)
{
    bool ok = argc >= 2;
    if (ok) {
        if (std::strcmp(argv[1], "ping") == 0) {
            options.role = Role::ping;
        } else if (std::strcmp(argv[1], "pong") == 0) {
            options.role = Role::pong;
        } else if (withQos && std::strcmp(argv[1], "idle") == 0) {
            options.role = Role::idle;
        } else if (withQos && std::strcmp(argv[1], "pub") == 0) {
            options.role = Role::pub;
        } else if (withQos && std::strcmp(argv[1], "sub") == 0) {
            options.role = Role::sub;
        } else {
            ok = false;
        }
    }
    for (int i = 2; ok && i < argc; i += 2) {
        const std::string name = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        uint64_t number = 0;
        if (value == nullptr) {
            ok = false;
        } else if (name == "--sizes") {
            ok = parseSizes(value, options.sizes);
        } else if (name == "--mode") {
            const std::string mode = value;
            options.latency = mode == "latency" || mode == "both";
            options.throughput = mode == "throughput" || mode == "both";
            ok = options.latency || options.throughput;
        } else if (name == "--samples" && (ok = parseUnsigned(value, 1, UINT32_MAX, number))) {
            options.latencySamples = number;
            options.throughputSamples = number;
        } else if (name == "--latency-samples" && (ok = parseUnsigned(value, 1, UINT32_MAX, number))) {
            options.latencySamples = number;
        } else if (name == "--throughput-samples" && (ok = parseUnsigned(value, 1, UINT32_MAX, number))) {
            options.throughputSamples = number;
        } else if (name == "--warmup" && (ok = parseUnsigned(value, 1, UINT32_MAX, number))) {
            options.warmup = number;
        } else if (name == "--timeout" && (ok = parseUnsigned(value, 1, 86400, number))) {
            options.timeoutSeconds = static_cast<uint32_t>(number);
        } else if (name == "--loss-wait" && (ok = parseUnsigned(value, 1, 60000, number))) {
            options.lossWaitMs = static_cast<uint32_t>(number);
        } else if (withQos && name == "--qos") {
            options.variant = value;
            ok = options.variant == "reliable-keep-last" || options.variant == "reliable-keep-all" ||
                 options.variant == "best-effort";
        } else if (withQos && name == "--depth" && (ok = parseUnsigned(value, 1, 1000000, number))) {
            options.depth = static_cast<int32_t>(number);
        } else if (withQos && name == "--domain" && (ok = parseUnsigned(value, 0, 232, number))) {
            options.domain = static_cast<int32_t>(number);
        } else if (withQos && name == "--repair-wait" && (ok = parseUnsigned(value, 1, 3600000, number))) {
            options.repairWaitMs = static_cast<uint32_t>(number);
        } else if (withQos && name == "--idle-seconds" && (ok = parseUnsigned(value, 1, 3600, number))) {
            options.idleSeconds = static_cast<uint32_t>(number);
        } else if (withQos && (name == "--ping-from" || name == "--take")) {
            const std::string where = value;
            ok = where == "thread" || where == "listener";
            (name == "--take" ? options.takeInListener : options.pingFromListener) = where == "listener";
        } else if (withQos && name == "--readers" && (ok = parseUnsigned(value, 1, 1000, number))) {
            options.readers = static_cast<uint32_t>(number);
        } else if (withQos && name == "--address") {
            options.address = value;
        } else if (!withQos && name == "--echo-wakes-writer") {
            const std::string answer = value;
            ok = answer == "yes" || answer == "no";
            options.echoWakesWriter = answer == "yes";
        } else if (!withQos && name == "--port" && (ok = parseUnsigned(value, 1024, 65534, number))) {
            options.port = static_cast<uint16_t>(number);
        } else {
            ok = false;
        }
    }
    // A listener that writes may wait for acknowledgements that only its own
    // thread would bring in, and a lost best-effort echo would end the chain.
    if (ok && options.pingFromListener && options.variant != "reliable-keep-last") {
        std::fprintf(stderr, "%s: --ping-from listener needs --qos reliable-keep-last\n", argv[0]);
        ok = false;
    }
    if (ok && (options.role == Role::pub || options.role == Role::sub) && options.sizes.size() != 1) {
        std::fprintf(stderr, "%s: pub and sub blast one size (--sizes S)\n", argv[0]);
        ok = false;
    }
    if (!ok) {
        printUsage(argv[0], withQos);
    }
    return ok;
}

} // namespace bench
