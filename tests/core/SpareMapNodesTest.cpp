/*
 * Checks SpareMapNodes, which keeps up to a set number of nodes erased from a std::map and puts
 * them to use on later inserts before the map allocates new ones. Erasing more than the limit
 * frees the extra nodes, and emplacing a key already present leaves both the map and the kept
 * nodes as they were.
 */
#include "core/SpareMapNodes.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace corvane {
namespace {

using Map = std::map<int, std::string>;

std::vector<int> Keys(const Map& map)
{
    std::vector<int> keys;
    for (const auto& entry : map) {
        keys.push_back(entry.first);
    }
    return keys;
}

TEST(SpareMapNodesTest, ErasedNodesServeLaterInsertsUpToTheLimit)
{
    Map map{{1, "a"}, {2, "b"}, {3, "c"}, {4, "d"}};
    SpareMapNodes<Map> spare(2);
    // Address of the value in key 1's node, used to show that a kept node returns holding another
    // key.
    const std::string* first = &map.at(1);
    spare.Erase(map, map.begin(), map.find(4));
    EXPECT_EQ(Keys(map), std::vector<int>{4});
    EXPECT_EQ(spare.KeptCount(), 2u) << "the third node is freed";

    // Out of order and below what is there.
    EXPECT_TRUE(spare.Emplace(map, 0, "zero").second);
    EXPECT_TRUE(spare.Emplace(map, 9, "nine").second);
    EXPECT_EQ(spare.KeptCount(), 0u);
    EXPECT_EQ(Keys(map), (std::vector<int>{0, 4, 9}));
    EXPECT_EQ(map.at(0), "zero");
    EXPECT_EQ(map.at(9), "nine");
    // Either insert may be the one that reuses the node.
    EXPECT_TRUE(&map.at(0) == first || &map.at(9) == first) << "a kept node is used again";

    // Without kept nodes it inserts as the map does.
    EXPECT_TRUE(spare.Emplace(map, 5, "five").second);
    EXPECT_EQ(map.at(5), "five");
}

TEST(SpareMapNodesTest, AKeyPresentKeepsItsValueAndTheSpareNode)
{
    Map map{{1, "a"}, {2, "b"}};
    SpareMapNodes<Map> spare(4);
    EXPECT_TRUE(spare.Erase(map, 1));
    // Erasing a key that is not there returns false and keeps nothing more.
    EXPECT_FALSE(spare.Erase(map, 1));
    const auto result = spare.Emplace(map, 2, "other");
    EXPECT_FALSE(result.second);
    EXPECT_EQ(result.first->second, "b");
    // The existing value wins and the kept node stays unused.
    EXPECT_EQ(spare.KeptCount(), 1u);
}

} // namespace
} // namespace corvane
