#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "discovery/AnnouncementHistory.h"

namespace corvane {
namespace {

GUID_t Endpoint(char name)
{
    GUID_t guid = GUID_UNKNOWN;
    guid.prefix.value[0] = 0x01;
    guid.entityId.entityKey[2] = static_cast<octet>(std::tolower(name));
    guid.entityId.entityKind = 0x03;
    return guid;
}

std::vector<uint32_t> Low(const std::vector<SequenceNumber_t>& sns)
{
    std::vector<uint32_t> low;
    for (const SequenceNumber_t& sn : sns) {
        low.push_back(sn.low);
    }
    return low;
}

// A history written as text, oldest first: "a" announces endpoint a, "A"
// disposes it; "*" marks a change not yet acknowledged by every reader and
// "?" one that is checked out, which the pruning takes in only later.
class WrittenHistory {
public:
    explicit WrittenHistory(size_t slack) : m_History(slack) {}

    // Writes the changes of text after those written so far.
    void Write(const std::string& text)
    {
        for (size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            if (c == '*' || c == '?') {
                continue;
            }
            const SequenceNumber_t sn(0, ++m_Written);
            const char mark = i + 1 < text.size() ? text[i + 1] : ' ';
            if (mark == '*') {
                m_Unacked.insert(sn.low);
            }
            m_CheckedOut = m_CheckedOut || mark == '?';
            m_Names[sn.low] = c;
            if (!m_CheckedOut) {
                AnnouncementEntry entry;
                entry.sn = sn;
                entry.endpoint = Endpoint(c);
                entry.dispose = std::isupper(static_cast<unsigned char>(c)) != 0;
                m_History.Add(entry);
            }
        }
    }

    AnnouncementPlan Plan() const
    {
        return m_History.Plan([&](const AnnouncementEntry& entry) { return m_Unacked.count(entry.sn.low) == 0; });
    }

    // As the pruning does: the copies first, then the removals.
    void CarryOut(const AnnouncementPlan& plan)
    {
        std::string copies;
        for (const SequenceNumber_t& sn : plan.rewrite) {
            copies += m_Names[sn.low];
        }
        Write(copies);
        if (!plan.remove.empty()) {
            m_History.RemoveThrough(plan.remove.back());
        }
    }

    const AnnouncementHistory& History() const { return m_History; }

private:
    AnnouncementHistory m_History;
    uint32_t m_Written = 0;
    bool m_CheckedOut = false;
    std::set<uint32_t> m_Unacked;
    std::map<uint32_t, char> m_Names;
};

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
        WrittenHistory history(c.slack);
        history.Write(c.history);
        const AnnouncementPlan plan = history.Plan();
        EXPECT_EQ(Low(plan.rewrite), c.rewrite);
        EXPECT_EQ(Low(plan.remove), c.remove);
    }
}

// The picture is kept up across turns: what left and what was written anew
// counts as it does in the history, turn after turn.
TEST(AnnouncementHistory, EachTurnSeesWhatThePreviousOnesLeft)
{
    struct Turn {
        const char* written;
        std::vector<uint32_t> rewrite;
        std::vector<uint32_t> remove;
        size_t left;  // changes in the history after the plan was carried out
    };
    const Turn turns[] = {
        {"abBcCdDeE", {1}, {1, 2, 3, 4, 5, 6, 7, 8, 9}, 1},  // a again as 10
        {"fF", {}, {}, 3},
        {"gG", {10}, {10, 11, 12, 13, 14}, 1},  // a again as 15
        // The rewritten a is superseded by a newer announcement of a.
        {"ha", {}, {15}, 2},
        {"AH", {}, {16, 17, 18, 19}, 0},
    };
    WrittenHistory history(2);
    for (const Turn& turn : turns) {
        SCOPED_TRACE(turn.written);
        history.Write(turn.written);
        const AnnouncementPlan plan = history.Plan();
        EXPECT_EQ(Low(plan.rewrite), turn.rewrite);
        EXPECT_EQ(Low(plan.remove), turn.remove);
        history.CarryOut(plan);
        EXPECT_EQ(history.History().Size(), turn.left);
    }
}

// The plan of the whole history at once, written as plainly as possible:
// what the kept-up picture must always agree with.
AnnouncementPlan PlanOfWholeHistory(const std::vector<AnnouncementEntry>& entries, const std::set<uint32_t>& unacked,
                                    size_t slack)
{
    std::set<GUID_t> disposed;
    std::map<GUID_t, SequenceNumber_t> newest;
    for (const AnnouncementEntry& entry : entries) {
        if (entry.dispose) {
            disposed.insert(entry.endpoint);
        } else {
            newest[entry.endpoint] = entry.sn;
        }
    }
    const auto isDead = [&](const AnnouncementEntry& entry) {
        return entry.dispose || disposed.count(entry.endpoint) != 0 || newest[entry.endpoint] != entry.sn;
    };
    size_t dead = 0;
    for (const AnnouncementEntry& entry : entries) {
        dead += isDead(entry) ? 1 : 0;
    }
    const size_t live = entries.size() - dead;
    AnnouncementPlan plan;
    for (const AnnouncementEntry& entry : entries) {
        if (unacked.count(entry.sn.low) != 0) {
            break;
        }
        if (isDead(entry)) {
            --dead;
        } else if (dead > std::max(slack, live)) {
            plan.rewrite.push_back(entry.sn);
        } else {
            break;
        }
        plan.remove.push_back(entry.sn);
    }
    return plan;
}

TEST(AnnouncementHistory, AgreesWithAPlanOfTheWholeHistoryThroughLongRandomRuns)
{
    std::mt19937 random(31);
    for (int run = 0; run < 20; ++run) {
        SCOPED_TRACE(run);
        const size_t slack = random() % 6;
        AnnouncementHistory history(slack);
        std::vector<AnnouncementEntry> entries;
        std::set<uint32_t> unacked;
        uint32_t written = 0;
        const auto write = [&](char name) {
            AnnouncementEntry entry;
            entry.sn = SequenceNumber_t(0, ++written);
            entry.endpoint = Endpoint(name);
            entry.dispose = std::isupper(static_cast<unsigned char>(name)) != 0;
            if (random() % 8 == 0) {
                unacked.insert(written);
            }
            history.Add(entry);
            entries.push_back(entry);
        };
        for (int turn = 0; turn < 300; ++turn) {
            const std::string names = "abcdefABCDEF";
            write(names[random() % names.size()]);
            // Readers catch up now and then.
            if (random() % 4 == 0) {
                unacked.clear();
            }
            const AnnouncementPlan expected = PlanOfWholeHistory(entries, unacked, slack);
            const AnnouncementPlan plan =
                history.Plan([&](const AnnouncementEntry& entry) { return unacked.count(entry.sn.low) == 0; });
            ASSERT_EQ(Low(plan.rewrite), Low(expected.rewrite)) << "turn " << turn;
            ASSERT_EQ(Low(plan.remove), Low(expected.remove)) << "turn " << turn;
            std::vector<AnnouncementEntry> copies;
            for (const SequenceNumber_t& sn : plan.rewrite) {
                for (const AnnouncementEntry& entry : entries) {
                    if (entry.sn == sn) {
                        copies.push_back(entry);
                    }
                }
            }
            for (const AnnouncementEntry& copy : copies) {
                write(static_cast<char>(copy.endpoint.entityId.entityKey[2]));
            }
            if (!plan.remove.empty()) {
                history.RemoveThrough(plan.remove.back());
                entries.erase(entries.begin(), entries.begin() + static_cast<long>(plan.remove.size()));
            }
            ASSERT_EQ(history.Size(), entries.size());
        }
    }
}

} // namespace
} // namespace corvane
