#pragma once

// A node's reader of its peer's stream. Besides checking the numbers, it
// keeps the two facts the stream handshake rests on: whether anything of the
// peer's stream has arrived here (so the peer's writer reaches this reader),
// and the highest state the peer reports about this node's own stream.

#include <algorithm>
#include <cstdint>
#include <mutex>

#include "SequenceCheck.h"
#include "SoakSample.h"
#include "TakeSamples.h"
#include "dcps/Corvane.h"

namespace soak {

// What a stream sample's state says about the other side's stream.
enum StreamState : int32_t {
    NothingSeen = 0,
    Seen = 1,  // something of it arrived: its writer and this reader are matched both ways
    EndSeen = 2,
};

class StreamReceiver : public corvane::DataReaderListener {
public:
    explicit StreamReceiver(int32_t peer) : m_peer(peer) {}

    void on_data_available(corvane::DataReader* reader) override
    {
        takeSamples(reader, [this](const SoakSample& sample, DecodeResult result) {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (result != DecodeResult::Ok || sample.source != m_peer) {
                m_check.damaged();
                return;
            }
            m_seen = true;
            m_peerState = std::max(m_peerState, sample.state);
            switch (sample.kind) {
            case SampleKind::Probe:
                m_check.probe();
                break;
            case SampleKind::Data:
                m_check.data(sample.number);
                break;
            case SampleKind::End:
                m_check.end(sample.number);
                break;
            case SampleKind::Status:
                break;
            default:
                m_check.damaged();
                break;
            }
        });
    }

    // What this node reports about the peer's stream.
    int32_t ownState()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_check.ended() ? EndSeen : (m_seen ? Seen : NothingSeen);
    }

    // What the peer reports about this node's stream.
    int32_t peerState()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_peerState;
    }

    SequenceCheck check()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_check;
    }

private:
    const int32_t m_peer;
    std::mutex m_mutex;
    SequenceCheck m_check;
    bool m_seen = false;
    int32_t m_peerState = NothingSeen;
};

} // namespace soak
