#pragma once

// The receiving half of "nothing lost": the numbers of one writer's stream
// must arrive as 1, 2, 3, ... each exactly once, after any probes and before
// the end mark, whose number says how many there were.

#include <cstdint>

namespace soak {

class SequenceCheck {
public:
    void probe()
    {
        if (m_next > 1 || m_ended) {
            ++m_misplaced;
        }
    }

    void data(int64_t number)
    {
        if (m_ended) {
            ++m_misplaced;
            return;
        }
        if (number == m_next) {
            ++m_received;
            ++m_next;
        } else if (number > m_next) {
            m_lost += number - m_next;
            ++m_received;
            m_next = number + 1;
        } else {
            // Already counted, or it arrives after a later one: either way
            // not in order exactly once.
            ++m_duplicates;
        }
    }

    void end(int64_t lastNumber)
    {
        if (m_ended) {
            ++m_misplaced;
            return;
        }
        m_ended = true;
        m_last = lastNumber;
        if (lastNumber >= m_next) {
            m_lost += lastNumber - m_next + 1;
        } else if (lastNumber < m_next - 1) {
            // More arrived than the writer says it wrote.
            m_duplicates += m_next - 1 - lastNumber;
        }
    }

    void damaged() { ++m_damaged; }

    int64_t received() const { return m_received; }
    int64_t lost() const { return m_lost; }
    int64_t duplicates() const { return m_duplicates; }
    int64_t misplaced() const { return m_misplaced; }
    int64_t damagedCount() const { return m_damaged; }
    bool ended() const { return m_ended; }
    int64_t last() const { return m_last; }
    // What arrived so far is in order, whole and without gaps.
    bool clean() const { return m_lost == 0 && m_duplicates == 0 && m_misplaced == 0 && m_damaged == 0; }

private:
    int64_t m_next = 1;
    int64_t m_received = 0;
    int64_t m_lost = 0;
    int64_t m_duplicates = 0;
    int64_t m_misplaced = 0;
    int64_t m_damaged = 0;
    bool m_ended = false;
    int64_t m_last = 0;
};

} // namespace soak
