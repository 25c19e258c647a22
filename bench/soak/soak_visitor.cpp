// A short-lived participant of the soak test: it appears, exchanges a few
// samples with every node and leaves, normally or killed.
//
//   soak_visitor --id V [--nodes N] [--domain D] [--address A] [--samples K]
//                [--die-at none|discovery|exchange|done] [--dying-marker FILE]
//
// It writes on "SoakVisit" (reliable keep-all) and reads "SoakEcho", where
// nodes 1..N answer each of its samples. First it writes probes until every
// node has echoed one (so each node's reader and writer and its own are
// matched both ways); then it writes the numbers 1..K and waits until every
// node has echoed all of them, each exactly once and in order.
//
// --die-at makes it kill itself with SIGKILL, so that its participant
// vanishes without a goodbye: while discovery is under way, half-way through
// the exchange, or after it, instead of deleting the participant. Just
// before, it writes "dying id=V at=STAGE" into the file --dying-marker names
// (a file of its own, so that no other output can split the marker).
//
// Exit status: 0 when every node echoed 1..K, 1 otherwise (with the reason),
// 2 for a wrong command line.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CommandLine.h"
#include "SequenceCheck.h"
#include "SoakSample.h"
#include "TakeSamples.h"
#include "dcps/Corvane.h"

using namespace corvane;

namespace {

enum class DieAt { None, Discovery, Exchange, Done };

struct Options {
    int32_t id = 0;
    int32_t nodes = 2;
    int32_t domain = 0;
    std::string address;
    int64_t samples = 20;
    DieAt dieAt = DieAt::None;
    std::string dyingMarker;
};

bool parseOptions(int argc, char** argv, Options& options)
{
    soak::CommandLine line;
    int64_t id = 0;
    int64_t nodes = options.nodes;
    int64_t domain = 0;
    bool ok = line.parse(argc, argv, {"--id", "--nodes", "--domain", "--address", "--samples", "--die-at", "--dying-marker"}) &&
              line.has("--id") && line.number("--id", 1, 2000000000, id) && line.number("--nodes", 1, 1000, nodes) &&
              line.number("--domain", 0, 500, domain) && line.number("--samples", 1, 100000, options.samples);
    const std::string dieAt = line.text("--die-at", "none");
    const std::map<std::string, DieAt> fates = {
        {"none", DieAt::None}, {"discovery", DieAt::Discovery}, {"exchange", DieAt::Exchange}, {"done", DieAt::Done}};
    const auto fate = fates.find(dieAt);
    ok = ok && fate != fates.end();
    if (!ok) {
        std::fprintf(stderr,
                     "usage: %s --id V [--nodes N] [--domain D] [--address A] [--samples K]\n"
                     "          [--die-at none|discovery|exchange|done] [--dying-marker FILE]\n",
                     argv[0]);
        return false;
    }
    options.id = static_cast<int32_t>(id);
    options.nodes = static_cast<int32_t>(nodes);
    options.domain = static_cast<int32_t>(domain);
    options.address = line.text("--address", "");
    options.dieAt = fate->second;
    options.dyingMarker = line.text("--dying-marker", "");
    return true;
}

[[noreturn]] void die(const Options& options, const char* stage)
{
    if (!options.dyingMarker.empty()) {
        const std::string marker = "dying id=" + std::to_string(options.id) + " at=" + stage + "\n";
        const int file = open(options.dyingMarker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (file >= 0) {
            ssize_t written = write(file, marker.data(), marker.size());
            (void)written;
            close(file);
        }
    }
    std::printf("soak-visitor dying id=%d at=%s\n", options.id, stage);
    std::fflush(stdout);
    raise(SIGKILL);
    for (;;) {
    }
}

// The echoes addressed to this visitor, per node.
class EchoCheck : public DataReaderListener {
public:
    EchoCheck(int32_t visitor, int32_t nodes) : m_visitor(visitor), m_nodes(nodes) {}

    void on_data_available(DataReader* reader) override
    {
        soak::takeSamples(reader, [this](const soak::SoakSample& sample, soak::DecodeResult result) {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (result != soak::DecodeResult::Ok) {
                ++m_damaged;
                return;
            }
            if (sample.kind != soak::SampleKind::Echo || sample.subject != m_visitor) {
                return; // an echo for another visitor
            }
            if (sample.source < 1 || sample.source > m_nodes) {
                ++m_damaged;
                return;
            }
            PerNode& node = m_perNode[sample.source];
            if (sample.number == 0) {
                node.probed = true;
                node.check.probe();
            } else {
                node.check.data(sample.number);
            }
        });
        m_changed.notify_all();
    }

    bool waitForProbes(std::chrono::milliseconds bound)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, bound, [this] { return allNodes([](const PerNode& n) { return n.probed; }); });
    }

    bool waitForEchoes(int64_t samples, std::chrono::milliseconds bound)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, bound, [&] {
            return allNodes([samples](const PerNode& n) { return n.check.received() + n.check.lost() >= samples; });
        });
    }

    // Empty when every node echoed 1..samples exactly once and in order.
    std::string verdict(int64_t samples)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::string problems;
        if (m_damaged > 0) {
            problems += " damaged=" + std::to_string(m_damaged);
        }
        for (int32_t node = 1; node <= m_nodes; ++node) {
            soak::SequenceCheck check = m_perNode[node].check;
            check.end(samples);
            if (!check.clean()) {
                problems += " node" + std::to_string(node) + ":received=" + std::to_string(check.received()) +
                            ",lost=" + std::to_string(check.lost()) +
                            ",duplicates=" + std::to_string(check.duplicates()) +
                            ",misplaced=" + std::to_string(check.misplaced());
            }
        }
        return problems;
    }

private:
    struct PerNode {
        bool probed = false;
        soak::SequenceCheck check;
    };

    // With the mutex held: true when every node satisfies test.
    template <typename Test>
    bool allNodes(Test test)
    {
        for (int32_t node = 1; node <= m_nodes; ++node) {
            if (!test(m_perNode[node])) {
                return false;
            }
        }
        return true;
    }

    const int32_t m_visitor;
    const int32_t m_nodes;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<int32_t, PerNode> m_perNode;
    long m_damaged = 0;
};

ReturnCode_t writeVisit(DataWriter* writer, const Options& options, soak::SampleKind kind, int64_t number)
{
    soak::SoakSample sample;
    sample.kind = kind;
    sample.source = options.id;
    sample.number = number;
    sample.fillerLength = static_cast<uint32_t>(8 + (number * 29) % 200);
    const std::vector<char> bytes = soak::serialize(sample);
    return writer->write(bytes.data(), static_cast<unsigned int>(bytes.size()), HANDLE_NIL);
}

std::string prefixText(const GUID_t& guid)
{
    char text[25];
    for (int i = 0; i < 12; ++i) {
        std::snprintf(text + 2 * i, 3, "%02x", guid.prefix.value[i]);
    }
    return text;
}

// Empty when the exchange went as it should.
// echoes must outlive the participant: its reader calls it until then.
std::string exchange(DomainParticipant* participant, const Options& options, EchoCheck& echoes)
{
    if (participant->register_type(soak::kTypeName) != RETCODE_OK) {
        return "register_type failed";
    }
    Topic* visit = participant->create_topic("SoakVisit", soak::kTypeName, TopicQos(), nullptr, 0);
    Topic* echo = participant->create_topic("SoakEcho", soak::kTypeName, TopicQos(), nullptr, 0);
    Publisher* publisher = participant->create_publisher(PublisherQos(), nullptr, 0);
    Subscriber* subscriber = participant->create_subscriber(SubscriberQos(), nullptr, 0);
    if (visit == nullptr || echo == nullptr || publisher == nullptr || subscriber == nullptr) {
        return "cannot create topics, publisher and subscriber";
    }
    DataReaderQos readerQos;
    readerQos.reliability.kind = RELIABLE_RELIABILITY_QOS;
    readerQos.history.kind = KEEP_LAST_HISTORY_QOS;
    readerQos.history.depth = 1000;
    DataReader* reader = subscriber->create_datareader(echo, readerQos, &echoes, 0);
    DataWriterQos writerQos;
    writerQos.reliability.kind = RELIABLE_RELIABILITY_QOS;
    writerQos.history.kind = KEEP_ALL_HISTORY_QOS;
    writerQos.history.depth = 64;
    DataWriter* writer = publisher->create_datawriter(visit, writerQos, nullptr, 0);
    if (reader == nullptr || writer == nullptr) {
        return "cannot create the reader and writer";
    }
    std::printf("soak-visitor started id=%d prefix=%s\n", options.id, prefixText(writer->getGuid()).c_str());
    std::fflush(stdout);

    if (options.dieAt == DieAt::Discovery) {
        // Somewhere in the first half second, while discovery goes on.
        std::this_thread::sleep_for(std::chrono::milliseconds((options.id * 7919L) % 500));
        die(options, "discovery");
    }

    // Probes until every node has answered one; the echo then shows that
    // both directions are matched on both sides.
    const auto probeBound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!echoes.waitForProbes(std::chrono::milliseconds(50))) {
        if (std::chrono::steady_clock::now() > probeBound) {
            return "no probe echo from every node within 30 s";
        }
        writeVisit(writer, options, soak::SampleKind::Probe, 0);
    }

    // Progress lines: a visitor that hangs shows how far it came.
    std::printf("soak-visitor answered id=%d\n", options.id);
    std::fflush(stdout);
    for (int64_t number = 1; number <= options.samples; ++number) {
        if (options.dieAt == DieAt::Exchange && number == options.samples / 2 + 1) {
            die(options, "exchange");
        }
        const ReturnCode_t result = writeVisit(writer, options, soak::SampleKind::Data, number);
        if (result != RETCODE_OK) {
            return "write of sample " + std::to_string(number) + " returned " + std::to_string(result);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::printf("soak-visitor written id=%d\n", options.id);
    std::fflush(stdout);
    echoes.waitForEchoes(options.samples, std::chrono::seconds(30));
    const std::string problems = echoes.verdict(options.samples);
    if (!problems.empty()) {
        return "echoes wrong:" + problems;
    }
    if (options.dieAt == DieAt::Done) {
        die(options, "done");
    }
    return "";
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parseOptions(argc, argv, options)) {
        return 2;
    }
    EchoCheck echoes(options.id, options.nodes);
    DomainParticipantQos participantQos;
    participantQos.local_address = options.address.empty() ? nullptr : options.address.c_str();
    DomainParticipantFactory* factory = DomainParticipantFactory::get_instance();
    DomainParticipant* participant = factory->create_participant(options.domain, participantQos, nullptr, 0);
    if (participant == nullptr) {
        std::printf("soak-visitor result id=%d failed: cannot create a participant\n", options.id);
        return 1;
    }
    const std::string problem = exchange(participant, options, echoes);
    factory->delete_participant(participant);
    if (problem.empty()) {
        std::printf("soak-visitor result id=%d ok samples=%lld nodes=%d\n", options.id,
                    static_cast<long long>(options.samples), options.nodes);
    } else {
        std::printf("soak-visitor result id=%d failed: %s\n", options.id, problem.c_str());
    }
    std::fflush(stdout);
    return problem.empty() ? 0 : 1;
}
