#pragma once

// The command line that both interoperability peers understand, so that a
// test or the benchmark can start either vendor's side with the same words:
//
//   <peer> writer|reader [--reliability reliable|best-effort]
//          [--durability volatile|transient-local] [--history all|all:DEPTH|DEPTH]
//          [--count N] [--size BYTES] [--topic NAME] [--domain D]
//          [--timeout S] [--wait-readers N] [--quiet-ms MS]
//          [--max-blocking-ms MS] [--interval-us US] [--linger-ms MS]
//          [--leave-after-ms MS] [--summary-only] [--await-go]
//          [--write-in-callback] [--address IPV4]

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace interop {

struct PeerOptions {
    bool writer = false;
    bool reliable = true;
    bool transientLocal = false;
    // Keep-all: a writer holds its window of unacknowledged samples (at
    // least `depth`) and then waits; keep-last: the newest `depth`.
    bool keepAll = true;
    int32_t depth = 32;
    // A writer writes this many; a reader, once matched, waits for as many.
    uint32_t count = 10;
    uint32_t size = 1024;
    std::string topic = "InteropSamples";
    // The address this library's peer binds its participant to; Cyclone's
    // peer takes its interface from CYCLONEDDS_URI.
    std::string address = "127.0.0.1";
    int32_t domain = 0;
    // Everything the program waits for is bounded by this.
    uint32_t timeoutSeconds = 30;
    // A writer writes once this many readers are matched (0: at once).
    uint32_t waitReaders = 1;
    // A best-effort reader stops after this long without a sample.
    uint32_t quietMs = 2000;
    uint32_t maxBlockingMs = 250;
    // A writer waits this long between two writes (0: as fast as write
    // returns).
    uint32_t intervalUs = 0;
    // A reader that is done stays this long before it leaves, answering
    // whatever the protocol asks of it.
    uint32_t lingerMs = 0;
    // This library's writer, once it has written everything, stays this
    // long and then deletes its participant and ends, whether or not its
    // readers have everything: what has not arrived by then never does
    // (0: it stays until its readers leave).
    uint32_t leaveAfterMs = 0;
    // No line per sample: for the benchmark.
    bool summaryOnly = false;
    // A writer whose readers are matched also waits for SIGUSR2 before it
    // writes: a runner sends it once the reader's side has matched the
    // writer, as a volatile reader gets only what is written after that. A
    // reader that has all its samples waits for it before it leaves: a runner
    // sends it once the writer's side has matched the reader, which can only
    // see a reader leave that it saw come.
    bool awaitGo = false;
    // This library's writer writes all its samples from the callback that
    // reports its first matched reader, on the participant's dispatch
    // thread, which never waits to send: samples queue up behind the sends
    // in progress and leave packed. Cyclone's peer writes as usual.
    bool writeInCallback = false;
};

inline bool parseUnsigned(const char* text, uint32_t low, uint32_t high, uint32_t& value)
{
    char* end = nullptr;
    errno = 0;
    const unsigned long parsed = std::strtoul(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || text[0] == '-' || parsed < low || parsed > high) {
        return false;
    }
    value = static_cast<uint32_t>(parsed);
    return true;
}

inline bool parseOption(const char* name, const char* value, PeerOptions& options)
{
    const std::string option = name;
    uint32_t number = 0;
    if (option == "--reliability") {
        options.reliable = std::strcmp(value, "reliable") == 0;
        return options.reliable || std::strcmp(value, "best-effort") == 0;
    }
    if (option == "--durability") {
        options.transientLocal = std::strcmp(value, "transient-local") == 0;
        return options.transientLocal || std::strcmp(value, "volatile") == 0;
    }
    if (option == "--history") {
        // "all", or "all:DEPTH": keep-all with a history of that depth.
        options.keepAll = std::strncmp(value, "all", 3) == 0;
        if (options.keepAll && value[3] == '\0') {
            return true;
        }
        if (options.keepAll) {
            if (value[3] != ':' || !parseUnsigned(value + 4, 1, 1000000, number)) {
                return false;
            }
            options.depth = static_cast<int32_t>(number);
            return true;
        }
        if (!parseUnsigned(value, 1, 1000000, number)) {
            return false;
        }
        options.depth = static_cast<int32_t>(number);
        return true;
    }
    if (option == "--topic") {
        options.topic = value;
        return !options.topic.empty();
    }
    if (option == "--address") {
        options.address = value;
        return !options.address.empty();
    }
    if (option == "--domain") {
        if (!parseUnsigned(value, 0, 230, number)) {
            return false;
        }
        options.domain = static_cast<int32_t>(number);
        return true;
    }
    uint32_t* target = option == "--count"             ? &options.count
                       : option == "--size"            ? &options.size
                       : option == "--timeout"         ? &options.timeoutSeconds
                       : option == "--wait-readers"    ? &options.waitReaders
                       : option == "--quiet-ms"        ? &options.quietMs
                       : option == "--max-blocking-ms" ? &options.maxBlockingMs
                       : option == "--interval-us"     ? &options.intervalUs
                       : option == "--linger-ms"       ? &options.lingerMs
                       : option == "--leave-after-ms"  ? &options.leaveAfterMs
                                                       : nullptr;
    const uint32_t high = option == "--size" ? 16u * 1024 * 1024 : 100000000u;
    return target != nullptr && parseUnsigned(value, option == "--timeout" ? 1 : 0, high, *target);
}

// False, after printing the usage, when the command line is not understood.
inline bool parseOptions(int argc, char** argv, PeerOptions& options)
{
    bool ok = argc >= 2 && (std::strcmp(argv[1], "writer") == 0 || std::strcmp(argv[1], "reader") == 0);
    if (ok) {
        options.writer = std::strcmp(argv[1], "writer") == 0;
    }
    for (int i = 2; ok && i < argc; ++i) {
        if (std::strcmp(argv[i], "--summary-only") == 0) {
            options.summaryOnly = true;
        } else if (std::strcmp(argv[i], "--await-go") == 0) {
            options.awaitGo = true;
        } else if (std::strcmp(argv[i], "--write-in-callback") == 0) {
            options.writeInCallback = true;
        } else {
            ok = i + 1 < argc && parseOption(argv[i], argv[i + 1], options);
            ++i;
        }
    }
    if (!ok) {
        std::fprintf(stderr,
                     "usage: %s writer|reader [--reliability reliable|best-effort]"
                     " [--durability volatile|transient-local] [--history all|all:DEPTH|DEPTH] [--count N]"
                     " [--size BYTES] [--topic NAME] [--domain D] [--timeout S] [--wait-readers N]"
                     " [--quiet-ms MS] [--max-blocking-ms MS] [--interval-us US] [--linger-ms MS]"
                     " [--leave-after-ms MS] [--summary-only] [--await-go] [--write-in-callback] [--address IPV4]\n",
                     argc > 0 ? argv[0] : "peer");
    }
    return ok;
}

// A peer's whole program: 2 when the command line is not understood, 1 when
// its entities cannot be created, else what its role's run returns.
template <typename Peer>
int runPeer(int argc, char** argv)
{
    PeerOptions options;
    if (!parseOptions(argc, argv, options)) {
        return 2;
    }
    Peer peer(options);
    if (!peer.create()) {
        return 1;
    }
    return options.writer ? peer.runWriter() : peer.runReader();
}

} // namespace interop
