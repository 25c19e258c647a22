#include "discovery/ReaderWorkQueue.h"

#include "platform/Utility.h"
#include "rtps/EndpointRegistry.h"
#include "rtps/StatefulReader.h"
#include "rtps/WriterProxy.h"

namespace corvane {

void ReaderWorkQueue::Note(const EntityId_t& reader, const GUID_t& writer)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Work.insert(std::make_pair(reader, writer));
    m_bNoted.store(true);
}

void ReaderWorkQueue::Apply(EndpointRegistry* registry, Wait wait, const Resolve& resolve, int32_t logId)
{
    if (registry == nullptr || Empty()) {
        return;
    }
    std::set<std::pair<EntityId_t, GUID_t>> work;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        work.swap(m_Work);
        m_bNoted.store(false);
    }
    for (const auto& item : work) {
        Settle(registry, item.first, item.second, wait, resolve, logId);
    }
}

void ReaderWorkQueue::Settle(EndpointRegistry* registry, const EntityId_t& readerId, const GUID_t& writer, Wait wait,
                             const Resolve& resolve, int32_t logId)
{
    // Never a blocking wait: this thread may hold the owner's entity mutex,
    // which the dispatch thread asks for while it holds a reader.
    const int tries = wait == Wait::Never ? 1 : BRIEF_WAIT_TRIES;
    Endpoint* endpoint = nullptr;
    for (int attempt = 0; attempt < tries; ++attempt) {
        endpoint = registry->tryTakeEndpoint(readerId);
        if (endpoint != nullptr || attempt + 1 == tries || !registry->isEndpointExist(readerId)) {
            break;
        }
        SleepMs(1);
    }
    if (endpoint == nullptr) {
        if (registry->isEndpointExist(readerId)) {
            // Busy (perhaps with this very thread): the next pass settles it.
            Note(readerId, writer);
        }
        return;
    }
    auto* reader = static_cast<StatefulReader*>(endpoint);
    const WriterProxyWish wish = resolve(readerId, writer);
    WriterProxy* existing = reader->matched_writer_lookup(writer);
    if (wish.wanted && existing == nullptr) {
        auto* proxy = new WriterProxy(writer, wish.unicast, wish.multicast);
        proxy->setTopicInfo(logId, wish.topicName);
        if (reader->matched_writer_add(proxy) != 0) {
            delete proxy;
        }
    } else if (!wish.wanted && existing != nullptr) {
        reader->matched_writer_remove(existing);
    }
    registry->returnEndpoint(endpoint);
}

} // namespace corvane
