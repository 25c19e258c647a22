#include "rtps/DeliveredWindow.h"

#include <cstring>

namespace corvane {

bool DeliveredWindow::InWindow(int64_t sn) const
{
    // Unsigned: the two numbers come from the network and may lie as far
    // apart as int64 allows.
    return m_bAny && sn <= m_Highest && static_cast<uint64_t>(m_Highest) - static_cast<uint64_t>(sn) < SIZE;
}

bool DeliveredWindow::Contains(const SequenceNumber_t& sn) const
{
    const int64_t n = SequenceNumberToInt64(sn);
    if (!InWindow(n)) {
        return false;
    }
    const uint64_t u = static_cast<uint64_t>(n);
    return (m_Bits[(u % SIZE) / WORD_BITS] & Bit(u)) != 0;
}

void DeliveredWindow::Insert(const SequenceNumber_t& sn)
{
    const int64_t n = SequenceNumberToInt64(sn);
    if (!m_bAny || n > m_Highest) {
        // The numbers the window moves over were not delivered.
        const uint64_t step = m_bAny ? static_cast<uint64_t>(n) - static_cast<uint64_t>(m_Highest) : SIZE;
        if (step >= SIZE) {
            std::memset(m_Bits, 0, sizeof(m_Bits));
        } else {
            for (uint64_t i = 1; i <= step; ++i) {
                Clear(static_cast<uint64_t>(m_Highest) + i);
            }
        }
        m_bAny = true;
        m_Highest = n;
    } else if (!InWindow(n)) {
        return;
    }
    const uint64_t u = static_cast<uint64_t>(n);
    m_Bits[(u % SIZE) / WORD_BITS] |= Bit(u);
}

} // namespace corvane
