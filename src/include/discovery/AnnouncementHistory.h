#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include "core/RTPSTypes.h"

namespace corvane {

// One change of an SEDP writer's history as the pruning sees it.
struct AnnouncementEntry {
    SequenceNumber_t sn;
    GUID_t endpoint;       // the local writer or reader it announces or disposes
    bool dispose = false;  // no payload: the endpoint is gone
    uint64_t seenMs = 0;   // when the pruning first saw it
};

// What to do with an SEDP writer's history: copies of the announcements to
// write anew (each before the old change is removed), then the changes to
// remove, oldest first.
struct AnnouncementPlan {
    std::vector<SequenceNumber_t> rewrite;
    std::vector<SequenceNumber_t> remove;
};

// The SEDP writers are transient-local so that a participant that joins later
// hears of every endpoint that exists; kept whole, their histories grow with
// every endpoint ever created. A change is dead when its endpoint was
// disposed, or when a newer announcement of the same endpoint follows it.
// Changes leave only from the oldest end (a reader cannot tell a change taken
// out of the middle from one still to come), and only once every matched
// reader acknowledged them, so no peer misses a dispose. A live announcement
// at the oldest end that holds back more than max(slack, live count) dead
// changes is written anew at the newest end, which lets the dead ones behind
// it go: the history stays within about twice the live endpoints plus slack,
// and each rewrite is paid for by that many removals.
//
// This is the pruning's picture of one SEDP writer's history, kept up as
// changes come in and leave, so that a look at it costs what it may remove
// and not the size of the history: every endpoint created adds a change and
// looks, and a participant may hold thousands of endpoints.
class AnnouncementHistory {
public:
    explicit AnnouncementHistory(size_t slack) : m_Slack(slack) {}

    // The newest change taken in; SEQUENCENUMBER_UNKNOWN before the first.
    SequenceNumber_t Newest() const { return m_Entries.empty() ? m_Left : m_Entries.back().sn; }
    size_t Size() const { return m_Entries.size(); }

    // Takes in the next change of the history, numbered above Newest().
    void Add(const AnnouncementEntry& entry);

    // What may go now, walking from the oldest end; acked(entry) says whether
    // every matched reader has that change, and is asked only along the walk.
    template <class Acked>
    AnnouncementPlan Plan(Acked acked) const
    {
        size_t dead = m_Dead;
        const size_t live = m_Entries.size() - m_Dead;
        const size_t worthARewrite = m_Slack > live ? m_Slack : live;
        AnnouncementPlan plan;
        for (const AnnouncementEntry& entry : m_Entries) {
            if (!acked(entry)) {
                break;
            }
            if (IsDead(entry)) {
                --dead;
            } else if (dead > worthARewrite) {
                plan.rewrite.push_back(entry.sn);
            } else {
                break;
            }
            plan.remove.push_back(entry.sn);
        }
        return plan;
    }

    // The changes up to sn left the history: a plan carried out.
    void RemoveThrough(const SequenceNumber_t& sn)
    {
        RemoveWhile([&](const SequenceNumber_t& oldest) { return oldest <= sn; });
    }
    // The changes below sn are no longer in the history.
    void RemoveBefore(const SequenceNumber_t& sn)
    {
        RemoveWhile([&](const SequenceNumber_t& oldest) { return oldest < sn; });
    }

private:
    bool IsDead(const AnnouncementEntry& entry) const;
    template <class Leaves>
    void RemoveWhile(Leaves leaves)
    {
        while (!m_Entries.empty() && leaves(m_Entries.front().sn)) {
            RemoveOldest();
        }
    }
    void RemoveOldest();

    const size_t m_Slack;
    std::deque<AnnouncementEntry> m_Entries;  // oldest first
    // The newest announcement of each endpoint, and the disposes of each
    // endpoint, among m_Entries.
    std::map<GUID_t, SequenceNumber_t> m_Newest;
    std::map<GUID_t, size_t> m_Disposes;
    size_t m_Dead = 0;  // of m_Entries
    SequenceNumber_t m_Left = SEQUENCENUMBER_UNKNOWN;  // the newest that left
};

} // namespace corvane
