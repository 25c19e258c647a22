#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "discovery/AnnouncementHistory.h"

namespace corvane {
namespace {

GUID_t Endpoint(char name)
{
    GUID_t guid = GUID_UNKNOWN;
    guid.prefix.value[0] = 0x01;
    guid.entityId.entityKey[2] = static_cast<octet>(name);
    guid.entityId.entityKind = 0x03;
    return guid;
}

// A history written as text, oldest first: "a" announces endpoint a, "A"
// disposes it; "*" marks a change not yet acknowledged by every reader and
// "?" one that is checked out.
std::vector<AnnouncementEntry> History(const std::string& text)
{
    std::vector<AnnouncementEntry> entries;
    int64_t sn = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '*' || c == '?') {
            continue;
        }
        AnnouncementEntry entry;
        entry.sn = SequenceNumber_t(0, static_cast<uint32_t>(++sn));
        entry.endpoint = Endpoint(static_cast<char>(std::tolower(c)));
        entry.dispose = std::isupper(static_cast<unsigned char>(c)) != 0;
        const char mark = i + 1 < text.size() ? text[i + 1] : ' ';
        entry.acked = mark != '*' && mark != '?';
        entry.readable = mark != '?';
        entries.push_back(entry);
    }
    return entries;
}

std::vector<uint32_t> Low(const std::vector<SequenceNumber_t>& sns)
{
    std::vector<uint32_t> low;
    for (const SequenceNumber_t& sn : sns) {
        low.push_back(sn.low);
    }
    return low;
}

TEST(AnnouncementHistory, OnlyAcknowledgedDeadChangesLeaveAndOnlyFromTheOldestEnd)
{
    struct Case {
        const char* history;
        size_t slack;
        std::vector<uint32_t> rewrite;
        std::vector<uint32_t> remove;
    };
    const Case cases[] = {
        {"", 4, {}, {}},
        {"ab", 4, {}, {}},
        // An endpoint created and deleted: both changes go once acknowledged.
        {"aAb", 4, {}, {1, 2}},
        {"aA*b", 4, {}, {1}},
        {"a*Ab", 4, {}, {}},
        // A newer announcement of the same endpoint supersedes the older.
        {"aab", 4, {}, {1}},
        // A live announcement in front holds the dead ones back ...
        {"abBcC", 4, {}, {}},
        // ... until they outnumber the slack and the live ones: then it is
        // written anew and the dead ones behind it go.
        {"abBcCdDeE", 2, {1}, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"abBcCdDeE", 8, {}, {}},
        // Whatever is checked out or unacknowledged stops the walk.
        {"abBcCdDe?E", 2, {1}, {1, 2, 3, 4, 5, 6, 7}},
        {"a*bBcCdDeE", 2, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.history);
        const AnnouncementPlan plan = PlanAnnouncementHistory(History(c.history), c.slack);
        EXPECT_EQ(Low(plan.rewrite), c.rewrite);
        EXPECT_EQ(Low(plan.remove), c.remove);
    }
}

} // namespace
} // namespace corvane
