#include "rtps/SpareChanges.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/CacheChange.h"

namespace corvane {
namespace {

// A record that carried a sample with inline QoS.
std::unique_ptr<_CACHE_CHANGE> UsedChange()
{
    auto change = std::make_unique<_CACHE_CHANGE>();
    change->kind = 1;
    change->sequenceNumber = SequenceNumber_t(0, 7);
    change->dataLength = 100;
    change->inlineQos.push_back(Parameter());
    return change;
}

// A kept record comes back as a new one: nothing of the sample it carried
// may reach the next one.
TEST(SpareChangesTest, AKeptRecordComesBackEmpty)
{
    SpareChanges spares(4);
    EXPECT_EQ(nullptr, spares.Take());
    std::vector<std::unique_ptr<_CACHE_CHANGE>> used;
    used.push_back(UsedChange());
    used.push_back(nullptr);
    spares.Keep(used);
    EXPECT_TRUE(used.empty());
    spares.Keep(UsedChange());
    for (int i = 0; i < 2; ++i) {
        std::unique_ptr<_CACHE_CHANGE> change = spares.Take();
        ASSERT_NE(nullptr, change);
        EXPECT_EQ(0, change->kind);
        EXPECT_EQ(0u, change->dataLength);
        EXPECT_EQ(nullptr, change->pDatavalue);
        EXPECT_TRUE(change->inlineQos.empty());
    }
    EXPECT_EQ(nullptr, spares.Take());
}

TEST(SpareChangesTest, KeepsNoMoreThanItsLimit)
{
    SpareChanges spares(2);
    std::vector<std::unique_ptr<_CACHE_CHANGE>> used;
    for (int i = 0; i < 5; ++i) {
        used.push_back(UsedChange());
    }
    spares.Keep(used);
    spares.Keep(UsedChange());
    EXPECT_NE(nullptr, spares.Take());
    EXPECT_NE(nullptr, spares.Take());
    EXPECT_EQ(nullptr, spares.Take());
}

} // namespace
} // namespace corvane
