#pragma once

// A node's answer to visitors: every probe and every numbered sample a visitor
// writes on "SoakVisit" comes back as an echo on "SoakEcho". The echoes are
// written by a thread of their own, never from the listener: a write must not
// run on the dispatch thread, which is the thread that handles the
// acknowledgements a write may wait for.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "SoakSample.h"
#include "TakeSamples.h"
#include "dcps/Corvane.h"

namespace soak {

class EchoResponder : public corvane::DataReaderListener {
public:
    struct Results {
        long visits = 0;      // probes and numbered samples received from visitors
        long malformed = 0;   // samples on "SoakVisit" that were not a visitor's
        long echoes = 0;      // echoes written and accepted
        long unanswered = 0;  // echoes written while no visitor's reader was matched
        long failedWrites = 0;
    };

    explicit EchoResponder(int32_t nodeId) : m_nodeId(nodeId) {}

    ~EchoResponder() { stop(); }

    EchoResponder(const EchoResponder&) = delete;
    EchoResponder& operator=(const EchoResponder&) = delete;

    void start(corvane::DataWriter* writer)
    {
        m_writer = writer;
        m_thread = std::thread([this] { run(); });
    }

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

    void on_data_available(corvane::DataReader* reader) override
    {
        takeSamples(reader, [this](const SoakSample& sample, DecodeResult result) {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (result != DecodeResult::Ok || (sample.kind != SampleKind::Probe && sample.kind != SampleKind::Data)) {
                ++m_results.malformed;
                return;
            }
            ++m_results.visits;
            m_pending.push_back({sample.source, sample.kind == SampleKind::Probe ? 0 : sample.number});
        });
        m_wake.notify_all();
    }

    Results results()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_results;
    }

private:
    struct Echo {
        int32_t visitor;
        int64_t number;
    };

    void run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_stopping || !m_pending.empty(); });
            if (m_stopping) {
                return;
            }
            const Echo echo = m_pending.front();
            m_pending.pop_front();
            lock.unlock();
            SoakSample sample;
            sample.kind = SampleKind::Echo;
            sample.source = m_nodeId;
            sample.subject = echo.visitor;
            sample.number = echo.number;
            sample.fillerLength = 24;
            const std::vector<char> bytes = serialize(sample);
            const corvane::ReturnCode_t result =
                m_writer->write(bytes.data(), static_cast<unsigned int>(bytes.size()), corvane::HANDLE_NIL);
            lock.lock();
            if (result == corvane::RETCODE_OK) {
                ++m_results.echoes;
            } else if (result == corvane::READERPROXY_NOT_EXIST) {
                ++m_results.unanswered;
            } else {
                ++m_results.failedWrites;
            }
        }
    }

    const int32_t m_nodeId;
    corvane::DataWriter* m_writer = nullptr;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Echo> m_pending;
    bool m_stopping = false;
    Results m_results;
    std::thread m_thread;
};

} // namespace soak
