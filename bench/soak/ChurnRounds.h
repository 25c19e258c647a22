#pragma once

// Entity churn inside a long-lived participant: round after round, a topic of
// its own, a publisher and a subscriber, a data writer and a data reader of
// that topic are made, matched (through the participant's own discovery),
// exchange a few samples and are deleted again, while the main stream flows.
//
// Four kinds of round take turns, so that creation order, reliability and the
// way of deletion all vary:
//   0  reader first; reliable keep-all writer, reliable reader;
//      writer deleted, then reader, then publisher, subscriber and topic
//   1  writer first; reliable writer, best-effort reader;
//      publisher and subscriber deleted with their endpoints inside
//   2  reader first; best-effort writer and reader; reader deleted first
//   3  writer first; reliable keep-last writer, reliable reader;
//      subscriber deleted with its reader, then writer and publisher
// A reliable writer with a reliable reader must deliver every sample written
// once both sides have reported the match; best-effort deliveries are only
// counted.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "MatchBook.h"
#include "SequenceCheck.h"
#include "SoakSample.h"
#include "TakeSamples.h"
#include "dcps/Corvane.h"

namespace soak {

class ChurnRounds {
public:
    struct Results {
        long rounds = 0;
        long reliablePairs = 0;
        long reliableSamples = 0; // received in order, exactly once
        long reliableLost = 0;
        long disordered = 0; // duplicates, or out of order: wrong on any pair
        long damaged = 0;
        long bestEffortPairs = 0;
        long bestEffortSamples = 0;
        long bestEffortMissing = 0;
        long unmatched = 0;     // pairs whose match was not reported within the bound
        long failedCalls = 0;   // a create or delete that failed, a write that did not return 0
    };

    ChurnRounds(corvane::DomainParticipant* participant, int32_t nodeId, MatchBook& book,
                std::chrono::milliseconds interval)
        : m_participant(participant), m_nodeId(nodeId), m_book(book), m_interval(interval)
    {
    }

    ~ChurnRounds() { stop(); }

    ChurnRounds(const ChurnRounds&) = delete;
    ChurnRounds& operator=(const ChurnRounds&) = delete;

    void start()
    {
        m_thread = std::thread([this] { run(); });
    }

    // Lets the round under way finish.
    void stop()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

    Results results()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_results;
    }

    static constexpr int kSamplesPerRound = 20;

private:
    // Receives the samples of one round's writer.
    class RoundReader : public corvane::DataReaderListener {
    public:
        explicit RoundReader(int32_t source) : m_source(source) {}

        void on_data_available(corvane::DataReader* reader) override
        {
            takeSamples(reader, [this](const SoakSample& sample, DecodeResult result) {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (result != DecodeResult::Ok || sample.source != m_source || sample.kind != SampleKind::Data) {
                    m_check.damaged();
                } else {
                    m_check.data(sample.number);
                }
            });
            m_changed.notify_all();
        }

        bool waitForReceived(int64_t count, std::chrono::milliseconds bound)
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            return m_changed.wait_for(lock, bound, [&] { return m_check.received() + m_check.lost() >= count; });
        }

        SequenceCheck finish(int64_t lastNumber)
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_check.end(lastNumber);
            return m_check;
        }

    private:
        const int32_t m_source;
        std::mutex m_mutex;
        std::condition_variable m_changed;
        SequenceCheck m_check;
    };

    struct Pair {
        corvane::Topic* topic = nullptr;
        corvane::Publisher* publisher = nullptr;
        corvane::Subscriber* subscriber = nullptr;
        corvane::DataWriter* writer = nullptr;
        corvane::DataReader* reader = nullptr;
    };

    void run()
    {
        for (long round = 0;; ++round) {
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                // Pacing only: the next round starts after the interval or at stop.
                if (m_wake.wait_for(lock, m_interval, [this] { return m_stopping; })) {
                    return;
                }
            }
            Results delta;
            runRound(round, delta);
            std::lock_guard<std::mutex> lock(m_mutex);
            add(m_results, delta);
        }
    }

    static void add(Results& total, const Results& delta)
    {
        total.rounds += 1;
        total.reliablePairs += delta.reliablePairs;
        total.reliableSamples += delta.reliableSamples;
        total.reliableLost += delta.reliableLost;
        total.disordered += delta.disordered;
        total.damaged += delta.damaged;
        total.bestEffortPairs += delta.bestEffortPairs;
        total.bestEffortSamples += delta.bestEffortSamples;
        total.bestEffortMissing += delta.bestEffortMissing;
        total.unmatched += delta.unmatched;
        total.failedCalls += delta.failedCalls;
    }

    void runRound(long round, Results& results)
    {
        const int kind = static_cast<int>(round % 4);
        const bool readerFirst = kind == 0 || kind == 2;
        const bool reliableWriter = kind != 2;
        const bool reliableReader = kind == 0 || kind == 3;
        const std::string name = "SoakChurn_" + std::to_string(m_nodeId) + "_" + std::to_string(round);

        corvane::DataWriterQos writerQos;
        writerQos.reliability.kind =
            reliableWriter ? corvane::RELIABLE_RELIABILITY_QOS : corvane::BEST_EFFORT_RELIABILITY_QOS;
        writerQos.history.kind = kind == 3 ? corvane::KEEP_LAST_HISTORY_QOS : corvane::KEEP_ALL_HISTORY_QOS;
        writerQos.history.depth = 2 * kSamplesPerRound;
        corvane::DataReaderQos readerQos;
        readerQos.reliability.kind =
            reliableReader ? corvane::RELIABLE_RELIABILITY_QOS : corvane::BEST_EFFORT_RELIABILITY_QOS;
        readerQos.history.kind = corvane::KEEP_LAST_HISTORY_QOS;
        readerQos.history.depth = 4 * kSamplesPerRound;

        RoundReader listener(m_nodeId);
        Pair pair;
        pair.topic = m_participant->create_topic(name, kTypeName, corvane::TopicQos(), nullptr, 0);
        pair.publisher = m_participant->create_publisher(corvane::PublisherQos(), nullptr, 0);
        pair.subscriber = m_participant->create_subscriber(corvane::SubscriberQos(), nullptr, 0);
        if (pair.topic != nullptr && pair.publisher != nullptr && pair.subscriber != nullptr) {
            if (readerFirst) {
                pair.reader = pair.subscriber->create_datareader(pair.topic, readerQos, &listener, 0);
            }
            pair.writer = pair.publisher->create_datawriter(pair.topic, writerQos, nullptr, 0);
            if (!readerFirst) {
                pair.reader = pair.subscriber->create_datareader(pair.topic, readerQos, &listener, 0);
            }
        }
        if (pair.writer == nullptr || pair.reader == nullptr) {
            ++results.failedCalls;
        } else {
            exchange(pair, listener, reliableWriter && reliableReader, results);
        }
        remove(kind, pair, results);
    }

    void exchange(const Pair& pair, RoundReader& listener, bool reliable, Results& results)
    {
        const corvane::GUID_t writerGuid = pair.writer->getGuid();
        const corvane::GUID_t readerGuid = pair.reader->getGuid();
        if (!m_book.waitForBoth(writerGuid, readerGuid, std::chrono::seconds(10))) {
            ++results.unmatched;
            std::printf("soak-node churn: writer and reader of \"%s\" not matched within 10 s\n",
                        pair.topic->get_name().c_str());
            std::fflush(stdout);
        } else {
            for (int number = 1; number <= kSamplesPerRound; ++number) {
                SoakSample sample;
                sample.kind = SampleKind::Data;
                sample.source = m_nodeId;
                sample.number = number;
                sample.fillerLength = static_cast<uint32_t>((number * 53) % 700);
                const std::vector<char> bytes = serialize(sample);
                if (pair.writer->write(bytes.data(), static_cast<unsigned int>(bytes.size()), corvane::HANDLE_NIL) !=
                    corvane::RETCODE_OK) {
                    ++results.failedCalls;
                }
            }
            // Best effort: whatever came within a short while is what came.
            listener.waitForReceived(kSamplesPerRound,
                                     reliable ? std::chrono::milliseconds(10000) : std::chrono::milliseconds(1000));
            const SequenceCheck check = listener.finish(kSamplesPerRound);
            results.damaged += check.damagedCount();
            if (reliable) {
                ++results.reliablePairs;
                results.reliableSamples += check.received();
                results.reliableLost += check.lost();
                results.disordered += check.duplicates() + check.misplaced();
                if (!check.clean()) {
                    std::printf("soak-node churn: \"%s\" received %lld of %d, lost %lld, duplicates %lld\n",
                                pair.topic->get_name().c_str(), static_cast<long long>(check.received()),
                                kSamplesPerRound, static_cast<long long>(check.lost()),
                                static_cast<long long>(check.duplicates()));
                    std::fflush(stdout);
                }
            } else {
                ++results.bestEffortPairs;
                results.bestEffortSamples += check.received();
                results.bestEffortMissing += check.lost();
                // Best effort may lose, never duplicate or reorder.
                results.disordered += check.duplicates() + check.misplaced();
            }
        }
        m_book.forget(writerGuid);
        m_book.forget(readerGuid);
    }

    void remove(int kind, Pair& pair, Results& results)
    {
        auto expectOk = [&results](corvane::ReturnCode_t result) {
            if (result != corvane::RETCODE_OK) {
                ++results.failedCalls;
            }
        };
        auto deleteWriter = [&] {
            if (pair.writer != nullptr && pair.publisher != nullptr) {
                expectOk(pair.publisher->delete_datawriter(pair.writer));
            }
        };
        auto deleteReader = [&] {
            if (pair.reader != nullptr && pair.subscriber != nullptr) {
                expectOk(pair.subscriber->delete_datareader(pair.reader));
            }
        };
        auto deletePublisher = [&] {
            if (pair.publisher != nullptr) {
                expectOk(m_participant->delete_publisher(pair.publisher));
            }
        };
        auto deleteSubscriber = [&] {
            if (pair.subscriber != nullptr) {
                expectOk(m_participant->delete_subscriber(pair.subscriber));
            }
        };
        switch (kind) {
        case 0:
            deleteWriter();
            deleteReader();
            deletePublisher();
            deleteSubscriber();
            break;
        case 1:
            deletePublisher();
            deleteSubscriber();
            break;
        case 2:
            deleteReader();
            deleteWriter();
            deletePublisher();
            deleteSubscriber();
            break;
        default:
            deleteSubscriber();
            deleteWriter();
            deletePublisher();
            break;
        }
        if (pair.topic != nullptr) {
            expectOk(m_participant->delete_topic(pair.topic));
        }
    }

    corvane::DomainParticipant* const m_participant;
    const int32_t m_nodeId;
    MatchBook& m_book;
    const std::chrono::milliseconds m_interval;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    Results m_results;
    std::thread m_thread;
};

} // namespace soak
