#include "core/CacheChange.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <type_traits>

namespace corvane {
namespace {

static_assert(!std::is_copy_constructible<_CACHE_CHANGE>::value, "a copied change would free its payload twice");
static_assert(!std::is_copy_assignable<_CACHE_CHANGE>::value, "a copied change would free its payload twice");

TEST(CacheChangeTest, DefaultsAndOwnedPayload)
{
    auto* empty = new _CACHE_CHANGE;
    EXPECT_TRUE(empty->writerGuid == GUID_UNKNOWN);
    EXPECT_TRUE(empty->instanceHandle == HANDLE_NIL);
    EXPECT_EQ(empty->instanceHandle.valid, 0);
    EXPECT_TRUE(empty->sequenceNumber == SEQUENCENUMBER_UNKNOWN);
    EXPECT_EQ(empty->dataLength, 0u);
    EXPECT_EQ(empty->pDatavalue, nullptr);
    EXPECT_TRUE(empty->inlineQos.empty());
    delete empty;

    // The change releases its payload (ASan reports a leak otherwise).
    auto* change = new _CACHE_CHANGE;
    change->kind = 1;
    change->dataLength = 5;
    change->pDatavalue = new char[5];
    std::memcpy(change->pDatavalue, "hello", 5);
    change->inlineQos.emplace_back();
    delete change;
}

TEST(CacheChangeTest, ProxyRecordsStartUnsentAndUnknownAndNeverOwnTheChange)
{
    const ChangeForReader forReader;
    EXPECT_EQ(forReader.status, UNSENT);
    EXPECT_TRUE(forReader.sequenceNumber == SEQUENCENUMBER_UNKNOWN);

    auto* change = new _CACHE_CHANGE;
    change->dataLength = 1;
    change->pDatavalue = new char[1]{'x'};
    {
        std::map<SequenceNumber_t, ChangeFromWriter> fromWriter;
        EXPECT_EQ(fromWriter[SequenceNumber_t(0, 1)].status, UNKNOWN);
        EXPECT_EQ(fromWriter[SequenceNumber_t(0, 1)].change, nullptr);
        fromWriter[SequenceNumber_t(0, 1)].change = change;
        fromWriter.erase(SequenceNumber_t(0, 1));
    }
    // Still alive after its entry went (ASan reports a use after free otherwise).
    EXPECT_EQ(change->pDatavalue[0], 'x');
    delete change;

    const RequestedDeadlineMissedStatus status;
    EXPECT_EQ(status.total_count, 0);
    EXPECT_EQ(status.total_count_change, 0);
}

} // namespace
} // namespace corvane
