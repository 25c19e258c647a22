#pragma once

// One side of the middleware ping-pong: a participant with a writer and a
// reader of samples, in the QoS variant measured, and a reliable writer and
// reader of control messages. The two sides use the same four topics with
// the directions swapped.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include "BenchOptions.h"
#include "dcps/Corvane.h"

namespace bench {

// A null name: the side has no such endpoint.
struct TopicNames {
    const char* samplesOut;
    const char* samplesIn;
    const char* controlOut;
    const char* controlIn;
};

constexpr TopicNames PING_TOPICS{"BenchPing", "BenchPong", "BenchRequest", "BenchReply"};
constexpr TopicNames PONG_TOPICS{"BenchPong", "BenchPing", "BenchReply", "BenchRequest"};
// A one-way blast between processes that hold nothing else: a writer-only
// and a reader-only participant.
constexpr TopicNames BLAST_WRITER_TOPICS{"BenchPing", nullptr, nullptr, nullptr};
constexpr TopicNames BLAST_READER_TOPICS{nullptr, "BenchPing", nullptr, nullptr};

using Deadline = std::chrono::steady_clock::time_point;

inline Deadline deadlineIn(std::chrono::milliseconds duration)
{
    return std::chrono::steady_clock::now() + duration;
}

// The participant's listener: remembers how many remote endpoints each of
// our writers and readers is matched with. The callbacks run on the dispatch
// thread, the first ones even inside create_datawriter/create_datareader.
// A writer's readers are counted by the calls, one per match: the status's
// current_count stays at 1 however many readers match.
class MatchTracker : public corvane::DomainParticipantListener {
public:
    void on_publication_matched(corvane::DataWriter* writer, const corvane::PublicationMatchedStatus& status) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_writers[writer] += status.current_count > 0 ? 1 : 0;
        }
        m_changed.notify_all();
    }

    void on_subscription_matched(corvane::DataReader* reader,
                                 const corvane::SubscriptionMatchedStatus& status) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_readers[reader] = status.current_count;
        }
        m_changed.notify_all();
    }

    // True when the writers and readers given (null: none) are matched
    // before the deadline, writer1 with at least writer1Readers readers.
    bool waitMatched(corvane::DataWriter* writer1, corvane::DataWriter* writer2, corvane::DataReader* reader1,
                     corvane::DataReader* reader2, Deadline deadline, int32_t writer1Readers = 1)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_until(lock, deadline, [&] {
            return matched(m_writers, writer1, writer1Readers) && matched(m_writers, writer2) &&
                   matched(m_readers, reader1) && matched(m_readers, reader2);
        });
    }

private:
    template <typename Endpoint>
    static bool matched(const std::map<Endpoint*, int32_t>& counts, Endpoint* endpoint, int32_t atLeast = 1)
    {
        if (endpoint == nullptr) {
            return true;
        }
        const auto found = counts.find(endpoint);
        return found != counts.end() && found->second >= atLeast;
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<corvane::DataWriter*, int32_t> m_writers;
    std::map<corvane::DataReader*, int32_t> m_readers;
};

class BenchParticipant {
public:
    explicit BenchParticipant(const BenchOptions& options) : m_options(options) {}

    ~BenchParticipant()
    {
        // Deletes everything in it; the listeners must outlive this, as the
        // dispatch thread may call them until the participant is gone.
        if (m_participant != nullptr) {
            corvane::DomainParticipantFactory::get_instance()->delete_participant(m_participant);
        }
    }

    BenchParticipant(const BenchParticipant&) = delete;
    BenchParticipant& operator=(const BenchParticipant&) = delete;

    // False, after saying what failed, when an entity could not be created.
    bool create(const TopicNames& names, corvane::DataReaderListener* sampleListener,
                corvane::DataReaderListener* controlListener)
    {
        corvane::DomainParticipantQos participantQos;
        participantQos.local_address = m_options.address.c_str();
        m_participant = corvane::DomainParticipantFactory::get_instance()->create_participant(
            m_options.domain, participantQos, &m_matches, 0);
        if (m_participant == nullptr) {
            std::fprintf(stderr, "corvane_pingpong: cannot create a participant in domain %d\n", m_options.domain);
            return false;
        }
        if (m_participant->register_type("BenchSample") != corvane::RETCODE_OK ||
            m_participant->register_type("BenchControl") != corvane::RETCODE_OK) {
            std::fprintf(stderr, "corvane_pingpong: cannot register the types\n");
            return false;
        }
        corvane::Publisher* publisher = m_participant->create_publisher(corvane::PublisherQos(), nullptr, 0);
        corvane::Subscriber* subscriber = m_participant->create_subscriber(corvane::SubscriberQos(), nullptr, 0);
        if (publisher == nullptr || subscriber == nullptr) {
            std::fprintf(stderr, "corvane_pingpong: cannot create the publisher and the subscriber\n");
            return false;
        }
        using corvane::DataReaderQos;
        using corvane::DataWriterQos;
        samplesOut = writer(publisher, names.samplesOut, "BenchSample", sampleQos<DataWriterQos>());
        controlOut = writer(publisher, names.controlOut, "BenchControl", controlQos<DataWriterQos>());
        samplesIn = reader(subscriber, names.samplesIn, "BenchSample", sampleQos<DataReaderQos>(), sampleListener);
        controlIn = reader(subscriber, names.controlIn, "BenchControl", controlQos<DataReaderQos>(), controlListener);
        if ((names.samplesOut != nullptr && samplesOut == nullptr) ||
            (names.controlOut != nullptr && controlOut == nullptr) ||
            (names.samplesIn != nullptr && samplesIn == nullptr) ||
            (names.controlIn != nullptr && controlIn == nullptr)) {
            std::fprintf(stderr, "corvane_pingpong: cannot create the writers and readers of %s\n",
                         m_options.variant.c_str());
            return false;
        }
        return true;
    }

    bool waitMatched(Deadline deadline)
    {
        if (m_matches.waitMatched(samplesOut, controlOut, samplesIn, controlIn, deadline,
                                  static_cast<int32_t>(m_options.readers))) {
            return true;
        }
        std::fprintf(stderr, "corvane_pingpong: the other side's writers and readers were not matched within %u s\n",
                     m_options.timeoutSeconds);
        return false;
    }

    bool reliable() const { return m_options.variant != "best-effort"; }

    corvane::DataWriter* samplesOut = nullptr;
    corvane::DataWriter* controlOut = nullptr;
    corvane::DataReader* samplesIn = nullptr;
    corvane::DataReader* controlIn = nullptr;

private:
    // Null, without a word, when name is null: the side has no such endpoint.
    corvane::DataWriter* writer(corvane::Publisher* publisher, const char* name, const char* type,
                                const corvane::DataWriterQos& qos)
    {
        return name == nullptr ? nullptr : publisher->create_datawriter(topic(name, type), qos, nullptr, 0);
    }

    corvane::DataReader* reader(corvane::Subscriber* subscriber, const char* name, const char* type,
                                const corvane::DataReaderQos& qos, corvane::DataReaderListener* listener)
    {
        return name == nullptr ? nullptr : subscriber->create_datareader(topic(name, type), qos, listener, 0);
    }

    corvane::Topic* topic(const char* name, const char* type)
    {
        corvane::Topic* created = m_participant->create_topic(name, type, corvane::TopicQos(), nullptr, 0);
        if (created == nullptr) {
            std::fprintf(stderr, "corvane_pingpong: cannot create the topic \"%s\"\n", name);
        }
        return created;
    }

    // keep-last: the newest `depth` samples; keep-all: the writer holds its
    // window of samples that a reader has not acknowledged (at least
    // `depth`) and waits for acknowledgements beyond, while the reader keeps
    // everything.
    template <typename EndpointQos>
    EndpointQos sampleQos() const
    {
        EndpointQos qos;
        qos.reliability.kind = reliable() ? corvane::RELIABLE_RELIABILITY_QOS : corvane::BEST_EFFORT_RELIABILITY_QOS;
        qos.history.kind =
            m_options.variant == "reliable-keep-all" ? corvane::KEEP_ALL_HISTORY_QOS : corvane::KEEP_LAST_HISTORY_QOS;
        qos.history.depth = m_options.depth;
        qos.resource_limits.max_samples = -1;
        return qos;
    }

    template <typename EndpointQos>
    static EndpointQos controlQos()
    {
        EndpointQos qos;
        qos.reliability.kind = corvane::RELIABLE_RELIABILITY_QOS;
        qos.history.depth = CONTROL_DEPTH;
        return qos;
    }

    static constexpr int32_t CONTROL_DEPTH = 32;

    const BenchOptions& m_options;
    MatchTracker m_matches;
    corvane::DomainParticipant* m_participant = nullptr;
};

} // namespace bench
