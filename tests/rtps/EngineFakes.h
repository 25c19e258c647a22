#pragma once

// Stand-ins for the participant's pieces, so the engine runs without sockets
// or DCPS objects.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/RTPSTypes.h"
#include "platform/Utility.h"
#include "rtps/Endpoint.h"
#include "rtps/EndpointRegistry.h"
#include "rtps/Request.h"
#include "rtps/RequestClock.h"

namespace corvane {
namespace testing_support {

inline EntityId_t Entity(uint8_t key, uint8_t kind = 0x03)
{
    EntityId_t id{};
    id.entityKey[2] = key;
    id.entityKind = kind;
    return id;
}

inline GUID_t Guid(uint8_t prefixByte, uint8_t key, uint8_t kind = 0x03)
{
    GUID_t guid;
    guid.prefix.value[0] = prefixByte;
    guid.entityId = Entity(key, kind);
    return guid;
}

inline Time_t Ms(uint64_t milliseconds)
{
    return MillisecondsToTime(milliseconds);
}

// Time moves only when the test says so; counts how often it was read.
class ManualClock : public RequestClock {
public:
    explicit ManualClock(uint64_t ms = 0) : m_Ms(ms) {}
    Time_t Now() override
    {
        m_Reads.fetch_add(1);
        return MillisecondsToTime(m_Ms.load());
    }
    void Set(uint64_t ms) { m_Ms.store(ms); }
    void Advance(uint64_t ms) { m_Ms.fetch_add(ms); }
    int Reads() const { return m_Reads.load(); }

private:
    std::atomic<uint64_t> m_Ms;
    std::atomic<int> m_Reads{0};
};

// Waits with a bound for a condition another thread brings about.
class Signal {
public:
    void Notify()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        ++m_Count;
        m_Changed.notify_all();
    }
    bool WaitFor(int count, std::chrono::milliseconds bound = std::chrono::seconds(10))
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Changed.wait_for(lock, bound, [&] { return m_Count >= count; });
    }
    int Count()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Count;
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    int m_Count = 0;
};

// Records its runs and its deletion by name; runs an optional action.
class RecordingRequest : public Request {
public:
    struct Journal {
        std::mutex mutex;
        std::vector<std::string> executed;
        std::vector<std::string> deleted;
        std::vector<std::string> Executed()
        {
            std::lock_guard<std::mutex> lock(mutex);
            return executed;
        }
        std::vector<std::string> Deleted()
        {
            std::lock_guard<std::mutex> lock(mutex);
            return deleted;
        }
    };

    RecordingRequest(Journal* journal, std::string name, std::string kind, const EntityId_t& entity,
                     const Time_t& endTime)
        : Request(entity, nullptr, nullptr, nullptr, Time_t{0, 0}, endTime, std::move(kind)),
          m_pJournal(journal),
          m_Name(std::move(name))
    {
    }
    ~RecordingRequest() override
    {
        std::lock_guard<std::mutex> lock(m_pJournal->mutex);
        m_pJournal->deleted.push_back(m_Name);
    }
    int32_t Execute() override
    {
        {
            std::lock_guard<std::mutex> lock(m_pJournal->mutex);
            m_pJournal->executed.push_back(m_Name);
        }
        if (m_Action) {
            m_Action();
        }
        return 0;
    }
    void SetAction(std::function<void()> action) { m_Action = std::move(action); }

private:
    Journal* m_pJournal;
    std::string m_Name;
    std::function<void()> m_Action;
};

// A participant's endpoint map as far as the check-out goes.
class FakeEndpointRegistry : public EndpointRegistry {
public:
    void Add(Endpoint* endpoint)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Map[endpoint->getEntityId()] = endpoint;
    }
    void Remove(const EntityId_t& id)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Map.erase(id);
    }
    bool isEndpointExist(const EntityId_t& id) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Map.count(id) != 0;
    }
    Endpoint* takeEndpoint(const EntityId_t& id) override
    {
        for (;;) {
            std::lock_guard<std::mutex> lock(m_Mutex);
            auto it = m_Map.find(id);
            if (it == m_Map.end()) {
                return nullptr;
            }
            if (it->second != nullptr) {
                Endpoint* endpoint = it->second;
                it->second = nullptr;
                return endpoint;
            }
        }
    }
    Endpoint* tryTakeEndpoint(const EntityId_t& id) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_TryTakes++;
        auto it = m_Map.find(id);
        if (it == m_Map.end() || it->second == nullptr) {
            return nullptr;
        }
        Endpoint* endpoint = it->second;
        it->second = nullptr;
        return endpoint;
    }
    int returnEndpoint(Endpoint* endpoint) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        auto it = m_Map.find(endpoint->getEntityId());
        if (it == m_Map.end()) {
            return 1;
        }
        it->second = endpoint;
        return 0;
    }
    bool IsIn(const EntityId_t& id)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        auto it = m_Map.find(id);
        return it != m_Map.end() && it->second != nullptr;
    }
    int TryTakes()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_TryTakes;
    }

private:
    std::mutex m_Mutex;
    std::map<EntityId_t, Endpoint*> m_Map;
    int m_TryTakes = 0;
};

} // namespace testing_support
} // namespace corvane
