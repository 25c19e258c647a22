#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "core/RTPSTypes.h"

namespace corvane {

class EndpointRegistry;

// The writer proxy a local reader should have of one remote writer, as the
// discovery tables say at the moment of asking.
struct WriterProxyWish {
    bool wanted = false;
    std::list<Locator_t> unicast;
    std::list<Locator_t> multicast;
    std::string topicName;
};

// Changes of local readers' writer proxies that discovery decided under its
// table locks and that are carried out once those are released. A reader's
// proxies can only be changed with the reader checked out, and a thread that
// holds the entity mutex or a table lock must never wait for a check-out (the
// dispatch thread holds a reader while it asks for those locks). Each item is
// settled against the tables as they are when it is carried out, so whatever
// the order in which threads get to them, a reader ends up with a proxy
// exactly for the writers the tables match to it.
class ReaderWorkQueue {
public:
    // Asked with the reader checked out; may take the table locks.
    using Resolve = std::function<WriterProxyWish(const EntityId_t& reader, const GUID_t& writer)>;

    ReaderWorkQueue() = default;
    ReaderWorkQueue(const ReaderWorkQueue&) = delete;
    ReaderWorkQueue& operator=(const ReaderWorkQueue&) = delete;

    // That reader's proxy of that writer is to be settled.
    void Note(const EntityId_t& reader, const GUID_t& writer);

    // How long a pass waits for a busy reader. The dispatch thread never
    // waits: it passes after every DATA, often holding the very reader the
    // work is for. The timers and application threads wait briefly (up to
    // BRIEF_WAIT_TRIES tries 1 ms apart); the announcement timer passes every
    // 15 s at least, so nothing stays noted for long.
    enum class Wait { Never, Briefly };
    static constexpr int BRIEF_WAIT_TRIES = 100;

    // Settles every noted item; call with no table lock held. A reader that
    // stays busy stays noted.
    void Apply(EndpointRegistry* registry, Wait wait, const Resolve& resolve, int32_t logId);

    // Without a lock: the dispatch thread asks after every DATA, and there
    // is rarely anything noted.
    bool Empty() const { return !m_bNoted.load(); }

private:
    void Settle(EndpointRegistry* registry, const EntityId_t& readerId, const GUID_t& writer, Wait wait,
                const Resolve& resolve, int32_t logId);

    // A leaf lock: nothing is called while it is held.
    std::mutex m_Mutex;
    std::set<std::pair<EntityId_t, GUID_t>> m_Work;
    // Whether m_Work holds anything; written under m_Mutex.
    std::atomic<bool> m_bNoted{false};
};

} // namespace corvane
