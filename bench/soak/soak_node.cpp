// A long-lived participant of the soak test (bench/soak/run_soak.sh starts
// two of them and many short-lived soak_visitor processes).
//
//   soak_node --id N --peer N [--domain D] [--address A] [--rate SAMPLES_PER_S]
//             [--churn-interval-ms MS] [--large-every K] [--large-size BYTES]
//             [--status-seconds S]
//
// It keeps one participant for the whole run and
//   - writes a numbered stream on "SoakStream<id>" with a reliable keep-all
//     writer and checks the peer's stream "SoakStream<peer>": every number
//     exactly once and in order, every sample intact;
//   - answers every visitor's sample on "SoakVisit" with an echo on "SoakEcho";
//   - makes and deletes topics, publishers, subscribers, writers and readers
//     in a churn thread while the stream flows (ChurnRounds.h).
//
// The stream starts with a handshake, so that "nothing lost" is exact: the
// node writes probes until its writer has a matched reader and the peer
// reports that something of this stream reached it; from then on every
// number must arrive. Every stream sample carries the writer's state of the
// peer's stream (StreamReceiver.h).
//
// Signals: SIGUSR1 stops the churn; the first SIGTERM ends the stream (an end
// mark with the last number, then status samples until both ends have seen
// each other's end mark: "soak-node finished"); a second SIGTERM, or SIGINT,
// deletes the participant and exits, 0 when nothing went wrong.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "ChurnRounds.h"
#include "CommandLine.h"
#include "EchoResponder.h"
#include "MatchBook.h"
#include "ParticipantEvents.h"
#include "ProcessMemory.h"
#include "SignalEvents.h"
#include "SoakSample.h"
#include "StreamReceiver.h"
#include "dcps/Corvane.h"

using namespace corvane;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
    int32_t id = 0;
    int32_t peer = 0;
    int32_t domain = 0;
    std::string address;
    int64_t rate = 200;
    int64_t churnIntervalMs = 500;
    int64_t largeEvery = 50;
    int64_t largeSize = 100000;
    int64_t statusSeconds = 5;
};

bool parseOptions(int argc, char** argv, Options& options)
{
    soak::CommandLine line;
    int64_t id = 0;
    int64_t peer = 0;
    int64_t domain = 0;
    const bool ok =
        line.parse(argc, argv,
                   {"--id", "--peer", "--domain", "--address", "--rate", "--churn-interval-ms", "--large-every",
                    "--large-size", "--status-seconds"}) &&
        line.has("--id") && line.has("--peer") && line.number("--id", 1, 1000, id) &&
        line.number("--peer", 1, 1000, peer) && id != peer && line.number("--domain", 0, 500, domain) &&
        line.number("--rate", 1, 100000, options.rate) &&
        line.number("--churn-interval-ms", 1, 3600000, options.churnIntervalMs) &&
        line.number("--large-every", 0, 1000000000, options.largeEvery) &&
        line.number("--large-size", 0, 16 * 1024 * 1024, options.largeSize) &&
        line.number("--status-seconds", 1, 3600, options.statusSeconds);
    if (!ok) {
        std::fprintf(stderr,
                     "usage: %s --id N --peer N [--domain D] [--address A] [--rate SAMPLES_PER_S]\n"
                     "          [--churn-interval-ms MS] [--large-every K] [--large-size BYTES]\n"
                     "          [--status-seconds S]\n"
                     "  id, peer    this node's and the other node's number, 1 to 1000, different\n"
                     "  large-every every K-th stream sample is large-size bytes (0: none)\n",
                     argv[0]);
        return false;
    }
    options.id = static_cast<int32_t>(id);
    options.peer = static_cast<int32_t>(peer);
    options.domain = static_cast<int32_t>(domain);
    options.address = line.text("--address", "");
    return true;
}

std::string streamTopic(int32_t node)
{
    return "SoakStream" + std::to_string(node);
}

uint32_t streamFillerLength(const Options& options, int64_t number)
{
    if (options.largeEvery > 0 && number % options.largeEvery == 0) {
        return static_cast<uint32_t>(options.largeSize);
    }
    return static_cast<uint32_t>(16 + (number * 37) % 1000);
}

struct Endpoints {
    DataWriter* stream = nullptr;
    DataReader* peerStream = nullptr;
    DataWriter* echo = nullptr;
    DataReader* visits = nullptr;
};

bool createEndpoints(DomainParticipant* participant, const Options& options, soak::StreamReceiver& receiver,
                     soak::EchoResponder& responder, Endpoints& endpoints)
{
    if (participant->register_type(soak::kTypeName) != RETCODE_OK) {
        return false;
    }
    Topic* own = participant->create_topic(streamTopic(options.id), soak::kTypeName, TopicQos(), nullptr, 0);
    Topic* peer = participant->create_topic(streamTopic(options.peer), soak::kTypeName, TopicQos(), nullptr, 0);
    Topic* visit = participant->create_topic("SoakVisit", soak::kTypeName, TopicQos(), nullptr, 0);
    Topic* echo = participant->create_topic("SoakEcho", soak::kTypeName, TopicQos(), nullptr, 0);
    Publisher* publisher = participant->create_publisher(PublisherQos(), nullptr, 0);
    Subscriber* subscriber = participant->create_subscriber(SubscriberQos(), nullptr, 0);
    if (own == nullptr || peer == nullptr || visit == nullptr || echo == nullptr || publisher == nullptr ||
        subscriber == nullptr) {
        return false;
    }

    // Keep-all: a write waits for acknowledgements rather than drop a sample.
    DataWriterQos streamQos;
    streamQos.reliability.kind = RELIABLE_RELIABILITY_QOS;
    streamQos.history.kind = KEEP_ALL_HISTORY_QOS;
    streamQos.history.depth = 256;
    // Reader caches keep the numbers of taken samples until they are pushed
    // out, so a bounded depth keeps a long-lived reader's memory bounded; the
    // listener takes every sample at once, far below this depth.
    DataReaderQos readerQos;
    readerQos.reliability.kind = RELIABLE_RELIABILITY_QOS;
    readerQos.history.kind = KEEP_LAST_HISTORY_QOS;
    readerQos.history.depth = 1000;
    // Keep-last: visitors that were killed stay matched until their lease
    // expires and never acknowledge; the echo writer must not wait for them.
    DataWriterQos echoQos;
    echoQos.reliability.kind = RELIABLE_RELIABILITY_QOS;
    echoQos.history.kind = KEEP_LAST_HISTORY_QOS;
    echoQos.history.depth = 256;

    endpoints.stream = publisher->create_datawriter(own, streamQos, nullptr, 0);
    endpoints.peerStream = subscriber->create_datareader(peer, readerQos, &receiver, 0);
    endpoints.echo = publisher->create_datawriter(echo, echoQos, nullptr, 0);
    endpoints.visits = subscriber->create_datareader(visit, readerQos, &responder, 0);
    return endpoints.stream != nullptr && endpoints.peerStream != nullptr && endpoints.echo != nullptr &&
           endpoints.visits != nullptr;
}

enum class Phase { Handshake, Streaming, Ending };

struct StreamWriting {
    int64_t sent = 0;
    long unmatchedWrites = 0; // READERPROXY_NOT_EXIST after the handshake: the peer's reader was lost
    long failedWrites = 0;
    bool finished = false;
};

ReturnCode_t writeStreamSample(DataWriter* writer, const Options& options, soak::SampleKind kind, int64_t number,
                               int32_t state)
{
    soak::SoakSample sample;
    sample.kind = kind;
    sample.source = options.id;
    sample.state = state;
    sample.number = number;
    sample.fillerLength = kind == soak::SampleKind::Data ? streamFillerLength(options, number) : 0;
    const std::vector<char> bytes = soak::serialize(sample);
    return writer->write(bytes.data(), static_cast<unsigned int>(bytes.size()), HANDLE_NIL);
}

void printStatus(const Options& options, Clock::time_point started, const StreamWriting& writing,
                 soak::StreamReceiver& receiver, soak::ParticipantEvents& events, soak::ChurnRounds& churn,
                 soak::EchoResponder& responder)
{
    const long elapsed =
        static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started).count());
    std::printf("soak-node status id=%d elapsed_s=%ld sent=%lld received=%lld rss_kb=%ld heap_kb=%ld "
                "participants=%zu churn_rounds=%ld visits=%ld sanitizer=%d\n",
                options.id, elapsed, static_cast<long long>(writing.sent),
                static_cast<long long>(receiver.check().received()), soak::residentKilobytes(),
                soak::heapInUseKilobytes(), events.participants().known, churn.results().rounds,
                responder.results().visits, soak::sanitizerBuild() ? 1 : 0);
    std::fflush(stdout);
}

// Runs the stream until the signals say to exit.
void runStream(const Options& options, DataWriter* writer, soak::StreamReceiver& receiver,
               soak::SignalEvents& signals, soak::ChurnRounds& churn, soak::ParticipantEvents& events,
               soak::EchoResponder& responder, StreamWriting& writing)
{
    const Clock::time_point started = Clock::now();
    const auto streamPeriod = std::chrono::microseconds(1000000 / options.rate);
    const auto probePeriod = std::chrono::milliseconds(50);
    const auto statusPeriod = std::chrono::seconds(options.statusSeconds);
    Phase phase = Phase::Handshake;
    bool writerReaches = false;
    bool churnStopped = false;
    Clock::time_point nextWrite = started;
    Clock::time_point nextStatus = started + statusPeriod;
    soak::SignalEvents::Counts counts = signals.counts();
    for (;;) {
        if (counts.interrupt > 0 || counts.terminate >= 2) {
            return;
        }
        if (counts.user1 > 0 && !churnStopped) {
            churn.stop();
            churnStopped = true;
            std::printf("soak-node churn-stopped id=%d rounds=%ld\n", options.id, churn.results().rounds);
            std::fflush(stdout);
        }
        if (counts.terminate >= 1 && phase != Phase::Ending) {
            const ReturnCode_t result = writeStreamSample(writer, options, soak::SampleKind::End, writing.sent,
                                                          receiver.ownState());
            if (result != RETCODE_OK) {
                ++writing.failedWrites;
            }
            phase = Phase::Ending;
            std::printf("soak-node ending id=%d last=%lld\n", options.id, static_cast<long long>(writing.sent));
            std::fflush(stdout);
        }
        Clock::time_point now = Clock::now();
        if (now >= nextWrite) {
            switch (phase) {
            case Phase::Handshake:
                if (writeStreamSample(writer, options, soak::SampleKind::Probe, 0, receiver.ownState()) ==
                    RETCODE_OK) {
                    writerReaches = true;
                }
                if (writerReaches && receiver.peerState() >= soak::Seen) {
                    phase = Phase::Streaming;
                    std::printf("soak-node streaming id=%d\n", options.id);
                    std::fflush(stdout);
                    if (!churnStopped) {
                        churn.start();
                    }
                }
                nextWrite += probePeriod;
                break;
            case Phase::Streaming: {
                const ReturnCode_t result = writeStreamSample(writer, options, soak::SampleKind::Data,
                                                              writing.sent + 1, receiver.ownState());
                if (result == RETCODE_OK) {
                    ++writing.sent;
                } else if (result == READERPROXY_NOT_EXIST) {
                    ++writing.unmatchedWrites;
                } else {
                    ++writing.failedWrites;
                }
                nextWrite += streamPeriod;
                break;
            }
            case Phase::Ending:
                writeStreamSample(writer, options, soak::SampleKind::Status, 0, receiver.ownState());
                if (!writing.finished && receiver.ownState() == soak::EndSeen &&
                    receiver.peerState() == soak::EndSeen) {
                    writing.finished = true;
                    std::printf("soak-node finished id=%d\n", options.id);
                    std::fflush(stdout);
                }
                nextWrite += probePeriod;
                break;
            }
            now = Clock::now();
            // A keep-all write that waited for acknowledgements: go on from
            // now rather than write a burst to catch up.
            if (nextWrite + std::chrono::seconds(1) < now) {
                nextWrite = now;
            }
        }
        if (now >= nextStatus) {
            printStatus(options, started, writing, receiver, events, churn, responder);
            nextStatus += statusPeriod;
        }
        const Clock::time_point wake = std::min(nextWrite, nextStatus);
        const auto pause = std::chrono::duration_cast<std::chrono::milliseconds>(wake - Clock::now());
        if (pause.count() > 0) {
            counts = signals.waitFor(pause, counts);
        } else {
            counts = signals.counts();
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parseOptions(argc, argv, options)) {
        return 2;
    }
    soak::SignalEvents signals;

    soak::MatchBook book;
    soak::ParticipantEvents events(book);
    DomainParticipantQos participantQos;
    participantQos.local_address = options.address.empty() ? nullptr : options.address.c_str();
    DomainParticipantFactory* factory = DomainParticipantFactory::get_instance();
    DomainParticipant* participant = factory->create_participant(options.domain, participantQos, &events, 0);
    if (participant == nullptr) {
        std::fprintf(stderr, "soak-node: cannot create a participant in domain %d\n", options.domain);
        return 1;
    }

    soak::StreamReceiver receiver(options.peer);
    soak::EchoResponder responder(options.id);
    soak::ChurnRounds churn(participant, options.id, book, std::chrono::milliseconds(options.churnIntervalMs));
    Endpoints endpoints;
    StreamWriting writing;
    const bool created = createEndpoints(participant, options, receiver, responder, endpoints);
    if (!created) {
        std::fprintf(stderr, "soak-node: cannot create the topics and endpoints\n");
    } else {
        std::printf("soak-node started id=%d peer=%d\n", options.id, options.peer);
        std::fflush(stdout);
        responder.start(endpoints.echo);
        runStream(options, endpoints.stream, receiver, signals, churn, events, responder, writing);
    }
    churn.stop();
    responder.stop();

    const soak::SequenceCheck check = receiver.check();
    const soak::ChurnRounds::Results rounds = churn.results();
    const soak::EchoResponder::Results echoes = responder.results();
    const soak::ParticipantEvents::Participants participants = events.participants();

    // From the main thread, never from a callback: this stops the dispatch
    // thread and waits for it.
    factory->delete_participant(participant);

    std::printf("soak-node result id=%d sent=%lld unmatched_writes=%ld failed_writes=%ld finished=%d\n", options.id,
                static_cast<long long>(writing.sent), writing.unmatchedWrites, writing.failedWrites,
                writing.finished ? 1 : 0);
    std::printf("soak-node result id=%d stream_from=%d received=%lld last=%lld lost=%lld duplicates=%lld "
                "misplaced=%lld damaged=%lld ended=%d\n",
                options.id, options.peer, static_cast<long long>(check.received()),
                static_cast<long long>(check.last()), static_cast<long long>(check.lost()),
                static_cast<long long>(check.duplicates()), static_cast<long long>(check.misplaced()),
                static_cast<long long>(check.damagedCount()), check.ended() ? 1 : 0);
    std::printf("soak-node result id=%d churn_rounds=%ld reliable_pairs=%ld reliable_samples=%ld reliable_lost=%ld "
                "disordered=%ld damaged=%ld best_effort_pairs=%ld best_effort_samples=%ld "
                "best_effort_missing=%ld unmatched=%ld failed_calls=%ld\n",
                options.id, rounds.rounds, rounds.reliablePairs, rounds.reliableSamples, rounds.reliableLost,
                rounds.disordered, rounds.damaged, rounds.bestEffortPairs, rounds.bestEffortSamples,
                rounds.bestEffortMissing, rounds.unmatched, rounds.failedCalls);
    std::printf("soak-node result id=%d visits=%ld echoes=%ld unanswered=%ld failed_echo_writes=%ld malformed=%ld\n",
                options.id, echoes.visits, echoes.echoes, echoes.unanswered, echoes.failedWrites, echoes.malformed);
    std::printf("soak-node result id=%d participants_found=%ld participants_lost=%ld participants_known=%zu "
                "endpoints_found=%ld endpoints_lost=%ld\n",
                options.id, participants.found, participants.lost, participants.known, participants.endpointsFound,
                participants.endpointsLost);

    std::string failures;
    auto failIf = [&failures](bool condition, const char* reason) {
        if (condition) {
            failures += failures.empty() ? "" : ", ";
            failures += reason;
        }
    };
    failIf(!created, "no endpoints");
    failIf(writing.sent == 0, "stream never started");
    failIf(writing.unmatchedWrites > 0, "stream writer lost its reader");
    failIf(writing.failedWrites > 0, "stream writes failed");
    failIf(!writing.finished, "end of streams not confirmed");
    failIf(!check.ended(), "peer's end mark missing");
    failIf(!check.clean(), "peer's stream not received exactly once, in order, intact");
    failIf(rounds.reliableLost > 0 || rounds.disordered > 0 || rounds.damaged > 0, "churn pair samples wrong");
    failIf(rounds.unmatched > 0, "churn pairs not matched");
    failIf(rounds.failedCalls > 0, "churn calls failed");
    failIf(echoes.failedWrites > 0 || echoes.malformed > 0, "visitor exchange failed");
    std::printf("soak-node verdict id=%d %s%s\n", options.id, failures.empty() ? "ok" : "failed: ", failures.c_str());
    std::fflush(stdout);
    return failures.empty() ? 0 : 1;
}
