// One side of an interoperability case on this library's public interface:
// writes or reads Interop::Sample (SampleCdr.h) and prints what it discovered
// and received in the line form of PeerReport.h. It binds its participant to
// --address: loopback (127.0.0.1) unless it runs on one end of a link.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "PeerOptions.h"
#include "PeerReport.h"
#include "SampleCdr.h"
#include "dcps/Corvane.h"

namespace {

using interop::PeerOptions;
using interop::report;

constexpr const char* TYPE_NAME = "Interop::Sample";

// Copies every byte of the prefix, zeros included, because the length is given explicitly. The
// result can then be compared against m_self and kept in m_participants.
std::string prefixKey(const corvane::GuidPrefix_t& prefix)
{
    return std::string(reinterpret_cast<const char*>(prefix.value), sizeof prefix.value);
}

// Widens sec to 64 bits before multiplying, so a large 32-bit value cannot overflow. Any
// nanoseconds below a whole microsecond are dropped; for example, sec 1 and nanosec 500999 give
// 1000500.
int64_t microseconds(const corvane::Time_t& duration)
{
    return int64_t{duration.sec} * 1000000 + duration.nanosec / 1000;
}

// Everything the library tells us, on its threads, kept under one lock so
// that the main thread can wait for a condition on it.
class PeerState : public corvane::DomainParticipantListener {
public:
    // The tally gets the opposite of summaryOnly, the same flag that makes writeAll skip its
    // per-sample sent lines.
    PeerState(const PeerOptions& options) : m_options(options), m_tally(!options.summaryOnly) {}

    // The library reports this participant and its own endpoints as well, at
    // times before create_participant returns, so reports wait until we know
    // who we are.
    void on_participant_discovery(corvane::SPDPdiscoveredParticipantData* data,
                                  corvane::InstanceHandle_t* handle) override
    {
        if (data == nullptr || handle == nullptr) {
            return;
        }
        // The prefix and found flag are copied because the action may be queued in
        // m_untilSelfKnown and run later, from setSelf, after data is gone.
        const corvane::GuidPrefix_t prefix = data->guidPrefix;
        const bool found = handle->valid != 0;
        whenSelfKnown(prefix, [this, prefix, found] {
            const std::string key = prefixKey(prefix);
            if (found) {
                // Repeated discovery of a known participant prints nothing, since insert reports
                // false. Only a prefix that was found before can be counted and reported as lost.
                if (m_participants.insert(key).second) {
                    interop::reportPrefix("participant-found", prefix.value);
                }
            } else if (m_participants.erase(key) != 0) {
                ++m_lostParticipants;
                interop::reportPrefix("participant-lost", prefix.value);
            }
        });
    }

    void on_publication_discovery(corvane::DiscoveredWriterData* data, corvane::InstanceHandle_t* handle) override
    {
        // Only valid handles for this peer's own topic are reported. Other topics' endpoints on
        // the same participant are ignored.
        if (data == nullptr || handle == nullptr || handle->valid == 0 || data->topic_name != m_options.topic) {
            return;
        }
        // The line is formatted now, while data is still valid, and the lambda keeps its own
        // string copy. Lines from this peer's own writer are dropped by whenSelfKnown.
        char line[512];
        std::snprintf(line, sizeof line,
                      "publication topic=%s type=%s reliability=%s durability=%s max_blocking_us=%lld",
                      data->topic_name.c_str(), data->type_name.c_str(),
                      interop::reliabilityName(data->reliability.kind == corvane::RELIABLE_RELIABILITY_QOS),
                      interop::durabilityName(data->durability.kind),
                      static_cast<long long>(microseconds(data->reliability.max_blocking_time)));
        whenSelfKnown(data->remoteWriterGuid.prefix, [text = std::string(line)] { report("%s", text.c_str()); });
    }

    void on_subscription_discovery(corvane::DiscoveredReaderData* data, corvane::InstanceHandle_t* handle) override
    {
        if (data == nullptr || handle == nullptr || handle->valid == 0 || data->topic_name != m_options.topic) {
            return;
        }
        char line[512];
        std::snprintf(line, sizeof line, "subscription topic=%s type=%s reliability=%s durability=%s",
                      data->topic_name.c_str(), data->type_name.c_str(),
                      interop::reliabilityName(data->reliability.kind == corvane::RELIABLE_RELIABILITY_QOS),
                      interop::durabilityName(data->durability.kind));
        whenSelfKnown(data->remoteReaderGuid.prefix, [text = std::string(line)] { report("%s", text.c_str()); });
    }

    void on_publication_matched(corvane::DataWriter* writer, const corvane::PublicationMatchedStatus& status) override
    {
        // The count is recorded first, so waiters see the match before any callback writes begin.
        matched(status.current_count);
        // The exchange lets the writes run at most once, even if matches are reported again or on
        // several threads. The flag is atomic because this check runs outside the lock. The writes
        // then run on this listener thread until they end.
        if (writer != nullptr && status.current_count > 0 && m_writeInCallback && !m_callbackWrote.exchange(true)) {
            m_writeInCallback(writer);
        }
    }

    // What on_publication_matched runs once, at the first match
    // (--write-in-callback), with the writer it reports on: that may be
    // before create_datawriter returned it. Set before the writer is made.
    void writeInCallback(std::function<void(corvane::DataWriter*)> writes) { m_writeInCallback = std::move(writes); }

    void on_subscription_matched(corvane::DataReader*, const corvane::SubscriptionMatchedStatus& status) override
    {
        matched(status.current_count);
    }

    void on_sample_lost(corvane::DataReader*, const corvane::SampleLostStatus& status) override
    {
        // total_count is cumulative, so it replaces the stored value rather than adding to it.
        update([&] { m_lostSamples = status.total_count; });
    }

    void on_data_available(corvane::DataReader* reader) override
    {
        std::vector<corvane::UserData> samples;
        // Each sample is parsed and tallied inside one update. Waiters therefore see a consistent
        // tally and are woken once per batch. The loan is returned afterwards, outside the lock.
        reader->take(samples, corvane::sequence<corvane::SampleInfo>(), -1, 0, 0, 0);
        update([&] {
            for (const corvane::UserData& data : samples) {
                uint32_t seq = 0;
                uint32_t length = 0;
                const uint8_t* payload = nullptr;
                if (interop::parseSample(data.data, data.length, seq, payload, length)) {
                    m_tally.take(seq, payload, length);
                } else {
                    // Bytes that parseSample rejects count as corrupt, recorded with their raw
                    // length.
                    m_tally.corrupt(static_cast<uint32_t>(data.length));
                }
            }
        });
        reader->return_loan(samples);
    }

    // Called once, from create, after the endpoint exists. Queued actions run in arrival order,
    // but those from this participant's own prefix are discarded. That keeps self-discovery, and
    // the own writer or reader, out of the report.
    void setSelf(const corvane::GuidPrefix_t& prefix)
    {
        update([&] {
            m_self = prefixKey(prefix);
            interop::reportPrefix("self", prefix.value);
            for (const auto& [source, action] : m_untilSelfKnown) {
                if (source != m_self) {
                    action();
                }
            }
            m_untilSelfKnown.clear();
        });
    }

    void requestStop()
    {
        // The flag changes through update, so notify_all wakes every awaitUntil. Each then returns
        // false unless its condition already holds.
        update([&] { m_stopRequested = true; });
    }

    void giveGo()
    {
        update([&] { m_goGiven = true; });
    }

    // The writer's progress, for the watch on writes that do not return.
    void writeBegins(uint32_t seq)
    {
        update([&] {
            // Records the sequence number and start time, so WriteWatch can name the write that
            // hung and say how long it has waited.
            m_writing = seq;
            m_writeBeganNs = interop::monotonicNs();
        });
    }

    void writesEnd()
    {
        update([&] { m_writesEnded = true; });
    }

    bool stopped()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_stopRequested;
    }

    // True when done() holds, under the lock, before the time from until()
    // passes or a stop is requested.
    template <typename Done, typename Until>
    bool awaitUntil(Done done, Until until)
    {
        // until() is called again on every pass, so a deadline that moves (the reader's quiet
        // spell) is followed. done() is checked before the stop flag, so a condition that is
        // already met still returns true after a stop.
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            if (done()) {
                return true;
            }
            const int64_t left = until() - interop::monotonicNs();
            if (left <= 0 || m_stopRequested) {
                return false;
            }
            // Every change made through update calls notify_all. That wake-up, or the time running
            // out, leads back to the checks above.
            m_changed.wait_for(lock, std::chrono::nanoseconds(left));
        }
    }

    // Runs look() under the lock.
    template <typename Look>
    void inspect(Look look)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        look();
    }

    // Read under the lock, from inside awaitUntil's conditions or inspect.
    uint32_t matchedNow() const { return m_matched; }
    bool goGiven() const { return m_goGiven; }
    bool writesEnded() const { return m_writesEnded; }
    uint32_t writing() const { return m_writing; }
    int64_t writeBeganNs() const { return m_writeBeganNs; }
    bool everMatched() const { return m_everMatched; }
    uint32_t lostParticipants() const { return m_lostParticipants; }
    int64_t lostSamples() const { return m_lostSamples; }
    const interop::ReceiveTally& tally() const { return m_tally; }

private:
    // Every change to shared state goes through here. The notification comes after the lock is
    // released, so woken waiters can take it at once.
    template <typename Change>
    void update(Change change)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            change();
        }
        m_changed.notify_all();
    }

    // Runs action, under the lock, when `source` is another participant's.
    template <typename Action>
    void whenSelfKnown(const corvane::GuidPrefix_t& source, Action action)
    {
        // If m_self is still empty, the action is copied into the queue for setSelf. Otherwise it
        // runs at once, unless it comes from this participant's own prefix.
        const std::string key = prefixKey(source);
        update([&] {
            if (m_self.empty()) {
                m_untilSelfKnown.emplace_back(key, action);
            } else if (key != m_self) {
                action();
            }
        });
    }

    void matched(int32_t count)
    {
        update([&] {
            // A negative count is clamped to 0. m_everMatched latches on the first positive count
            // and never clears.
            m_matched = count > 0 ? static_cast<uint32_t>(count) : 0;
            m_everMatched = m_everMatched || count > 0;
            report("matched %d", count);
        });
    }

    // Held by reference, so the options must outlive this state.
    const PeerOptions& m_options;
    std::function<void(corvane::DataWriter*)> m_writeInCallback;
    // Atomic because on_publication_matched tests it outside the lock, on library threads.
    std::atomic<bool> m_callbackWrote{false};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_self;
    // Pairs of source-prefix key and action, held until this participant's own prefix is known.
    std::vector<std::pair<std::string, std::function<void()>>> m_untilSelfKnown;
    bool m_stopRequested = false;
    bool m_goGiven = false;
    uint32_t m_writing = 0;
    int64_t m_writeBeganNs = 0;
    bool m_writesEnded = false;
    std::set<std::string> m_participants;
    uint32_t m_lostParticipants = 0;
    uint32_t m_matched = 0;
    bool m_everMatched = false;
    int64_t m_lostSamples = 0;
    interop::ReceiveTally m_tally;
};

// Serves both DataWriterQos and DataReaderQos, which must share these member names. For
// maxBlockingMs 2500 this gives {2 s, 500000000 ns}. max_samples -1 is the DDS value for no limit.
template <typename EndpointQos>
EndpointQos endpointQos(const PeerOptions& options)
{
    EndpointQos qos;
    qos.reliability.kind =
        options.reliable ? corvane::RELIABLE_RELIABILITY_QOS : corvane::BEST_EFFORT_RELIABILITY_QOS;
    qos.reliability.max_blocking_time = {static_cast<int32_t>(options.maxBlockingMs / 1000),
                                         (options.maxBlockingMs % 1000) * 1000000u};
    qos.durability.kind =
        options.transientLocal ? corvane::TRANSIENT_LOCAL_DURABILITY_QOS : corvane::VOLATILE_DURABILITY_QOS;
    qos.history.kind = options.keepAll ? corvane::KEEP_ALL_HISTORY_QOS : corvane::KEEP_LAST_HISTORY_QOS;
    qos.history.depth = options.depth;
    qos.resource_limits.max_samples = -1;
    return qos;
}

class Peer {
public:
    // m_state is declared before m_stopSignal, so the stop and go callbacks reach a constructed
    // state. The deadline counts from construction; with timeoutSeconds 30 it is now + 30e9 ns,
    // and it bounds creation and every wait after it.
    explicit Peer(const PeerOptions& options)
        : m_options(options), m_state(options), m_stopSignal([this] { m_state.requestStop(); }, [this] { m_state.giveGo(); }),
          m_deadline(interop::monotonicNs() + int64_t{options.timeoutSeconds} * 1000000000)
    {
    }

    // The listener outlives the participant: the library may call it until
    // the participant is deleted.
    ~Peer()
    {
        // Deleting the participant here, before the members are destroyed, keeps m_state alive for
        // any listener call the library makes until then.
        if (m_participant != nullptr) {
            corvane::DomainParticipantFactory::get_instance()->delete_participant(m_participant);
        }
    }

    bool create()
    {
        corvane::DomainParticipantQos participantQos;
        // The pointer refers into m_options.address, which outlives the participant.
        participantQos.local_address = m_options.address.c_str();
        m_participant = corvane::DomainParticipantFactory::get_instance()->create_participant(
            m_options.domain, participantQos, &m_state, 0);
        if (m_participant == nullptr) {
            report("error cannot create a participant in domain %d", m_options.domain);
            return false;
        }
        corvane::Topic* topic = nullptr;
        // A failed registration leaves topic null, and that ends in the error below.
        if (m_participant->register_type(TYPE_NAME) == corvane::RETCODE_OK) {
            topic = m_participant->create_topic(m_options.topic, TYPE_NAME, corvane::TopicQos(), nullptr, 0);
        }
        if (topic != nullptr && m_options.writer) {
            // The callback must be set before create_datawriter, because a match may be reported
            // during that call.
            if (m_options.writeInCallback) {
                m_state.writeInCallback([this](corvane::DataWriter* writer) {
                    const int64_t start = interop::monotonicNs();
                    report("writing start_ns=%lld", static_cast<long long>(start));
                    m_callbackWritesOk = writeAll(writer, start);
                    // The ok result is written before the atomic store, so a waiter that sees the
                    // flag set also sees the result.
                    m_callbackWritesDone.store(true);
                    // Wakes runWriter's wait.
                    m_state.giveGo();
                });
            }
            corvane::Publisher* publisher = m_participant->create_publisher(corvane::PublisherQos(), nullptr, 0);
            m_writer = publisher == nullptr ? nullptr
                                            : publisher->create_datawriter(
                                                  topic, endpointQos<corvane::DataWriterQos>(m_options), nullptr, 0);
        } else if (topic != nullptr) {
            corvane::Subscriber* subscriber = m_participant->create_subscriber(corvane::SubscriberQos(), nullptr, 0);
            // Only the reader gets m_state as its listener, which is how on_data_available and
            // on_sample_lost reach it.
            m_reader = subscriber == nullptr ? nullptr
                                             : subscriber->create_datareader(
                                                   topic, endpointQos<corvane::DataReaderQos>(m_options), &m_state, 0);
        }
        // One check covers a failed registration, topic, publisher, subscriber or endpoint.
        if (m_writer == nullptr && m_reader == nullptr) {
            report("error cannot create the topic and its %s", m_options.writer ? "writer" : "reader");
            return false;
        }
        // Uses the endpoint's prefix as this participant's identity; this releases every report
        // held until now.
        m_state.setSelf(m_writer != nullptr ? m_writer->getGuid().prefix : m_reader->getGuid().prefix);
        return true;
    }

    int runWriter()
    {
        // If waitReaders is 0, the condition holds at once.
        if (!m_state.awaitUntil([this] { return m_state.matchedNow() >= m_options.waitReaders; }, deadline())) {
            report("error %u readers were not matched within %u s", m_options.waitReaders, m_options.timeoutSeconds);
            return 1;
        }
        if (m_options.awaitGo && !m_state.awaitUntil([this] { return m_state.goGiven(); }, deadline())) {
            report("error no go within %u s", m_options.timeoutSeconds);
            return 1;
        }
        int64_t start = interop::monotonicNs();
        if (m_options.writeInCallback) {
            // m_callbackWritesDone does not change through update. The callback's giveGo is what
            // wakes this wait.
            if (!m_state.awaitUntil([this] { return m_callbackWritesDone.load(); }, deadline()) ||
                !m_callbackWritesOk) {
                report("error the writes in the matching callback did not end well within %u s",
                       m_options.timeoutSeconds);
                return 1;
            }
        } else {
            report("writing start_ns=%lld", static_cast<long long>(start));
            if (!writeAll(m_writer, start)) {
                return 1;
            }
        }
        // write_timeouts is always 0 here. A write that never returns ends the program from
        // WriteWatch instead.
        report("done sent=%u start_ns=%lld write_timeouts=0 last_write_ns=%lld", m_options.count,
               static_cast<long long>(start), static_cast<long long>(interop::monotonicNs()));
        if (m_options.leaveAfterMs != 0) {
            // The scenario's own time, not a wait for a condition: the
            // writer goes this long after its last write, and the reader
            // must have had everything by then.
            const int64_t leave = interop::monotonicNs() + int64_t{m_options.leaveAfterMs} * 1000000;
            // The condition is never true, so this sleeps until leave, or less if a stop is
            // requested.
            m_state.awaitUntil([] { return false; }, [leave] { return leave; });
            report("leaving %u ms after the last write", m_options.leaveAfterMs);
            return 0;
        }
        // Stays until every reader has left (a reliable reader has all by
        // then) or the runner says they are done, and says when their
        // participants are removed.
        if (!m_state.awaitUntil([this] { return m_state.everMatched() && m_state.matchedNow() == 0; }, deadline()) &&
            !m_state.stopped()) {
            report("error the readers did not leave within %u s", m_options.timeoutSeconds);
            return 1;
        }
        // Waits for a participant-lost report, at most until the removal time or the run's
        // deadline, whichever comes first. The result is ignored, so the writer returns 0 either
        // way.
        const int64_t removal = interop::monotonicNs() + interop::PARTICIPANT_REMOVAL_NS;
        m_state.awaitUntil([this] { return m_state.lostParticipants() > 0; },
                           [&] { return std::min(removal, m_deadline); });
        return 0;
    }

    int runReader()
    {
        const int64_t quietNs = int64_t{m_options.quietMs} * 1000000;
        // This reference is read only inside awaitUntil and inspect, under the lock.
        const interop::ReceiveTally& tally = m_state.tally();
        // With best effort and quietMs 500, a last sample at time t ends the wait at t + 500 ms
        // unless another sample arrives. Reliable runs, and runs that have received nothing yet,
        // wait for the full deadline.
        const bool complete = m_state.awaitUntil(
            [&] { return m_state.everMatched() && tally.received() >= m_options.count; },
                                                 [&] {
                                                     // Best effort may lose the end of a blast: a quiet
                                                     // spell ends it.
                                                     return m_options.reliable || tally.received() == 0
                                                                ? m_deadline
                                                                : tally.lastNs() + quietNs;
                                                 });
        bool failed = false;
        bool broken = false;
        m_state.inspect([&] {
            if (m_state.lostSamples() > 0) {
                report("lost %lld", static_cast<long long>(m_state.lostSamples()));
            }
            tally.reportDone(m_state.lostSamples());
            // An incomplete best-effort run that received something is not a failure. A reliable
            // run fails if it is incomplete or if the tally is not whole given the lost count.
            failed = !complete && (m_options.reliable || tally.received() == 0);
            broken = m_options.reliable && !tally.whole(m_state.lostSamples());
        });
        if (failed) {
            report("error received fewer than %u samples within %u s", m_options.count, m_options.timeoutSeconds);
        } else if (broken) {
            report("error reliable delivery was not whole (see the done line)");
        } else if (m_options.awaitGo && !m_state.awaitUntil([this] { return m_state.goGiven(); }, deadline())) {
            report("error no go within %u s", m_options.timeoutSeconds);
            return 1;
        } else {
            const int64_t leave = interop::monotonicNs() + int64_t{m_options.lingerMs} * 1000000;
            m_state.awaitUntil([] { return false; }, [leave] { return leave; });
        }
        return failed || broken ? 1 : 0;
    }

private:
    // A keep-all write waits for acknowledgements without a bound. One that
    // has not returned when the run's time is up, or when the runner stops
    // the writer (its reader is done), is the fault to report: the program
    // says which write it was and ends, as nothing else would end that wait.
    class WriteWatch {
    public:
        // The thread starts in the constructor; m_peer is declared before m_thread, so it is set
        // by then.
        explicit WriteWatch(Peer& peer)
            : m_peer(peer), m_thread([this] {
                  PeerState& state = m_peer.m_state;
                  if (state.awaitUntil([&] { return state.writesEnded(); }, m_peer.deadline())) {
                      return;
                  }
                  state.inspect([&] {
                      report("error write of sample %u of %u has not returned after %lld ms", state.writing(),
                             m_peer.m_options.count,
                             static_cast<long long>((interop::monotonicNs() - state.writeBeganNs()) / 1000000));
                  });
                  // Ends the process without running destructors or exit handlers, since the hung
                  // write would keep any orderly end waiting.
                  std::_Exit(1);
              })
        {
        }

        ~WriteWatch()
        {
            // Sets writesEnded, which wakes the watch thread so the join returns. The flag is
            // never cleared, which suits writeAll running once per run.
            m_peer.m_state.writesEnd();
            m_thread.join();
        }

        WriteWatch(const WriteWatch&) = delete;
        WriteWatch& operator=(const WriteWatch&) = delete;

    private:
        Peer& m_peer;
        std::thread m_thread;
    };

    // Writes the samples, each once it is its turn when paced; false, said
    // why, when a write fails.
    bool writeAll(corvane::DataWriter* writer, int64_t start)
    {
        // Constructed first, so every return from writeAll, including the error returns, ends the
        // watch.
        const WriteWatch watch(*this);
        // Allocated once. The sequence number and payload are rewritten in place for each sample.
        std::vector<char> sample = interop::sampleBuffer(m_options.size);
        for (uint32_t seq = 1; seq <= m_options.count; ++seq) {
            interop::setSequence(sample, seq);
            interop::fillPayload(seq, interop::payloadOf(sample), m_options.size);
            m_state.writeBegins(seq);
            const corvane::ReturnCode_t written =
                writer->write(sample.data(), static_cast<unsigned int>(sample.size()), corvane::InstanceHandle_t());
            if (written != corvane::RETCODE_OK) {
                report("error write of sample %u returned %d", seq, written);
                return false;
            }
            if (!m_options.summaryOnly) {
                report("sent %u %u %08x", seq, m_options.size,
                       interop::crc32(interop::payloadOf(sample), m_options.size));
            }
            interop::pace(start, seq, m_options.intervalUs);
        }
        return true;
    }

    // awaitUntil expects a callable for its time limit; this one always returns the fixed run
    // deadline.
    std::function<int64_t()> deadline() const
    {
        return [this] { return m_deadline; };
    }

    const PeerOptions& m_options;
    PeerState m_state;
    // Its two callbacks call into m_state, which is declared and constructed before it.
    interop::StopSignal m_stopSignal;
    const int64_t m_deadline;
    corvane::DomainParticipant* m_participant = nullptr;
    corvane::DataWriter* m_writer = nullptr;
    corvane::DataReader* m_reader = nullptr;
    // Set on a library thread in callback mode and read by runWriter, hence atomic.
    // m_callbackWritesOk is read only after this flag is seen set.
    std::atomic<bool> m_callbackWritesDone{false};
    bool m_callbackWritesOk = false;
};

} // namespace

int main(int argc, char** argv)
{
    // The Peer class is passed as a template argument to runPeer.
    return interop::runPeer<Peer>(argc, argv);
}
