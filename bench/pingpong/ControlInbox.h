#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "BenchParticipant.h"
#include "ControlMessage.h"
#include "CorvaneCodec.h"
#include "dcps/Corvane.h"

namespace bench {

// Collects the control messages that arrive, for the side's main thread to
// wait on. on_data_available runs on the participant's dispatch thread.
class ControlInbox : public corvane::DataReaderListener {
public:
    void on_data_available(corvane::DataReader* reader) override
    {
        std::vector<corvane::UserData> samples;
        reader->take(samples, corvane::sequence<corvane::SampleInfo>(), -1, 0, 0, 0);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (const corvane::UserData& data : samples) {
                ControlMessage message;
                if (parseControl(data.data, data.length, message)) {
                    m_messages.push_back(message);
                }
            }
        }
        reader->return_loan(samples);
        m_arrived.notify_all();
    }

    // The next message; false when none came before the deadline.
    bool next(ControlMessage& message, Deadline deadline)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_arrived.wait_until(lock, deadline, [this] { return !m_messages.empty(); })) {
            return false;
        }
        message = m_messages.front();
        m_messages.pop_front();
        return true;
    }

    // The next message of this kind and phase; those before it are dropped
    // (answers to requests that were repeated, for one).
    bool expect(ControlKind kind, uint32_t phase, ControlMessage& message, Deadline deadline)
    {
        while (next(message, deadline)) {
            if (message.kind == kind && message.phase == phase) {
                return true;
            }
        }
        return false;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::deque<ControlMessage> m_messages;
};

} // namespace bench
