/*
 * Tallies one blast on the receiving side: start resets it for a phase, count records each
 * arrival, and report packs the totals into a report message. Callers check counting(phase) first,
 * since count does not check the phase.
 */
#pragma once

#include <cstdint>

#include "ControlMessage.h"

namespace bench {

// The receiving side's tally of one blast.
class BlastCounter {
public:
    void start(uint32_t phase)
    {
        *this = BlastCounter();
        m_phase = phase;
        m_counting = true;
    }

    bool counting(uint32_t phase) const { return m_counting && phase == m_phase; }

    void count(uint64_t sequence, bool payloadIntact, int64_t nowNs)
    {
        // The first sample sets the start time; a later one at or below the highest sequence so
        // far is misordered, duplicates included.
        if (m_received == 0) {
            m_firstNs = nowNs;
        } else if (sequence <= m_lastSequence) {
            ++m_misordered;
        }
        // For 0, 2, 1, 3 the 1 is misordered and the highest stays 2 until 3.
        if (m_received == 0 || sequence > m_lastSequence) {
            m_lastSequence = sequence;
        }
        if (!payloadIntact) {
            ++m_corrupt;
        }
        ++m_received;
        m_lastNs = nowNs;
    }

    uint64_t received() const { return m_received; }
    int64_t lastNs() const { return m_lastNs; }

    ControlMessage report() const
    {
        ControlMessage message;
        message.kind = ControlKind::report;
        message.phase = m_phase;
        message.count = m_received;
        message.corrupt = m_corrupt;
        message.misordered = m_misordered;
        message.firstNs = m_firstNs;
        message.lastNs = m_lastNs;
        return message;
    }

private:
    uint32_t m_phase = 0;
    bool m_counting = false;
    uint64_t m_received = 0;
    uint64_t m_corrupt = 0;
    uint64_t m_misordered = 0;
    uint64_t m_lastSequence = 0;
    int64_t m_firstNs = 0;
    int64_t m_lastNs = 0;
};

} // namespace bench
