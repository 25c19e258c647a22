#include "discovery/AnnouncementHistory.h"

#include <map>
#include <set>

namespace corvane {

AnnouncementPlan PlanAnnouncementHistory(const std::vector<AnnouncementEntry>& entries, size_t slack)
{
    std::set<GUID_t> disposed;
    std::map<GUID_t, SequenceNumber_t> newest;
    for (const AnnouncementEntry& entry : entries) {
        if (!entry.readable) {
            continue;
        }
        if (entry.dispose) {
            disposed.insert(entry.endpoint);
        } else {
            newest[entry.endpoint] = entry.sn;
        }
    }
    const auto isDead = [&](const AnnouncementEntry& entry) {
        return entry.readable && (entry.dispose || disposed.count(entry.endpoint) != 0 || newest[entry.endpoint] != entry.sn);
    };
    size_t deadCount = 0;
    for (const AnnouncementEntry& entry : entries) {
        deadCount += isDead(entry) ? 1 : 0;
    }
    const size_t liveCount = entries.size() - deadCount;
    const size_t worthARewrite = slack > liveCount ? slack : liveCount;

    AnnouncementPlan plan;
    for (const AnnouncementEntry& entry : entries) {
        if (!entry.readable || !entry.acked) {
            break;
        }
        if (isDead(entry)) {
            --deadCount;
        } else if (deadCount > worthARewrite) {
            plan.rewrite.push_back(entry.sn);
        } else {
            break;
        }
        plan.remove.push_back(entry.sn);
    }
    return plan;
}

} // namespace corvane
