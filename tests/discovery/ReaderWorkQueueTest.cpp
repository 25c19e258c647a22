#include <gtest/gtest.h>

#include <map>

#include "discovery/ReaderWorkQueue.h"
#include "rtps/EndpointRegistry.h"

namespace corvane {
namespace {

// Readers that exist and are held by somebody else all along.
class BusyReaders : public EndpointRegistry {
public:
    bool isEndpointExist(const EntityId_t& id) override { return m_Exists.count(id) != 0; }
    Endpoint* takeEndpoint(const EntityId_t&) override { return nullptr; }
    Endpoint* tryTakeEndpoint(const EntityId_t& id) override
    {
        ++m_Tries[id];
        return nullptr;
    }
    int returnEndpoint(Endpoint*) override { return 0; }

    std::map<EntityId_t, int> m_Exists;
    std::map<EntityId_t, int> m_Tries;
};

GUID_t Writer(octet key)
{
    GUID_t guid = GUID_UNKNOWN;
    guid.prefix.value[0] = 0xAB;
    guid.entityId = {{0, 0, key}, 0x03};
    return guid;
}

// The dispatch thread settles proxies after every DATA, often while it holds
// the very reader the work is for: it must try once and move on, leaving the
// work for a thread that may wait.
TEST(ReaderWorkQueue, APassThatMayNotWaitTriesABusyReaderOnceAndKeepsTheWork)
{
    const EntityId_t busy = {{0, 1, 1}, 0x04};
    const EntityId_t gone = {{0, 2, 1}, 0x04};
    BusyReaders registry;
    registry.m_Exists[busy] = 1;
    ReaderWorkQueue queue;
    queue.Note(busy, Writer(1));
    queue.Note(gone, Writer(2));
    int asked = 0;
    const auto resolve = [&](const EntityId_t&, const GUID_t&) {
        ++asked;
        return WriterProxyWish();
    };

    queue.Apply(&registry, ReaderWorkQueue::Wait::Never, resolve, 0);
    EXPECT_EQ(registry.m_Tries[busy], 1);
    EXPECT_EQ(asked, 0);
    // The busy reader's work stays; the vanished reader's is dropped.
    EXPECT_FALSE(queue.Empty());
    registry.m_Exists.erase(busy);
    queue.Apply(&registry, ReaderWorkQueue::Wait::Never, resolve, 0);
    EXPECT_TRUE(queue.Empty());
}

} // namespace
} // namespace corvane
