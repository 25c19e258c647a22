#pragma once

#include <cstddef>
#include <vector>

#include "core/RTPSTypes.h"

namespace corvane {

// One change of an SEDP writer's history as the pruning sees it.
struct AnnouncementEntry {
    SequenceNumber_t sn;
    GUID_t endpoint;       // the local writer or reader it announces or disposes
    bool dispose = false;  // no payload: the endpoint is gone
    bool acked = false;    // every matched reader acknowledged it
    bool readable = true;  // false while the change is checked out: left alone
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
// entries are the history oldest first.
AnnouncementPlan PlanAnnouncementHistory(const std::vector<AnnouncementEntry>& entries, size_t slack);

} // namespace corvane
