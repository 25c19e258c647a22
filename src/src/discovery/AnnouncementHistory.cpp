#include "discovery/AnnouncementHistory.h"

namespace corvane {

bool AnnouncementHistory::IsDead(const AnnouncementEntry& entry) const
{
    if (entry.dispose || m_Disposes.count(entry.endpoint) != 0) {
        return true;
    }
    auto newest = m_Newest.find(entry.endpoint);
    return newest == m_Newest.end() || newest->second != entry.sn;
}

void AnnouncementHistory::Add(const AnnouncementEntry& entry)
{
    const bool disposed = m_Disposes.count(entry.endpoint) != 0;
    auto newest = m_Newest.find(entry.endpoint);
    // The newest announcement so far dies now, unless a dispose killed it
    // already.
    if (newest != m_Newest.end() && !disposed) {
        ++m_Dead;
    }
    if (entry.dispose) {
        ++m_Disposes[entry.endpoint];
        ++m_Dead;
    } else {
        m_Newest[entry.endpoint] = entry.sn;
        m_Dead += disposed ? 1 : 0;
    }
    m_Entries.push_back(entry);
}

void AnnouncementHistory::RemoveOldest()
{
    const AnnouncementEntry& entry = m_Entries.front();
    m_Dead -= IsDead(entry) ? 1 : 0;
    if (entry.dispose) {
        auto disposes = m_Disposes.find(entry.endpoint);
        if (--disposes->second == 0) {
            m_Disposes.erase(disposes);
            // An announcement after the endpoint's last dispose lives again.
            m_Dead -= m_Newest.count(entry.endpoint) != 0 ? 1 : 0;
        }
    } else {
        auto newest = m_Newest.find(entry.endpoint);
        if (newest != m_Newest.end() && newest->second == entry.sn) {
            m_Newest.erase(newest);
        }
    }
    m_Left = entry.sn;
    m_Entries.pop_front();
}

} // namespace corvane
