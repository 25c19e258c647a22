#include "rtps/SpareChanges.h"

#include <mutex>
#include <new>
#include <utility>

#include "core/CacheChange.h"

namespace corvane {

SpareChanges::SpareChanges(size_t limit) : m_Limit(limit) {}

SpareChanges::~SpareChanges() = default;

std::unique_ptr<_CACHE_CHANGE> SpareChanges::Take()
{
    std::lock_guard<AdaptiveMutex> guard(m_Mutex);
    if (m_Kept.empty()) {
        return nullptr;
    }
    std::unique_ptr<_CACHE_CHANGE> change = std::move(m_Kept.back());
    m_Kept.pop_back();
    return change;
}

namespace {

// Emptied by destroying it and making a new one in its place: whatever a
// change comes to hold, a kept one starts as a new one does.
void Empty(_CACHE_CHANGE& change)
{
    change.~_CACHE_CHANGE();
    new (&change) _CACHE_CHANGE;
}

} // namespace

void SpareChanges::Keep(std::vector<std::unique_ptr<_CACHE_CHANGE>>& changes)
{
    for (std::unique_ptr<_CACHE_CHANGE>& change : changes) {
        if (change) {
            Empty(*change);
        }
    }
    {
        std::lock_guard<AdaptiveMutex> guard(m_Mutex);
        for (std::unique_ptr<_CACHE_CHANGE>& change : changes) {
            if (m_Kept.size() >= m_Limit) {
                break;
            }
            if (change) {
                m_Kept.push_back(std::move(change));
            }
        }
    }
    changes.clear();
}

void SpareChanges::Keep(std::unique_ptr<_CACHE_CHANGE> change)
{
    if (!change) {
        return;
    }
    Empty(*change);
    std::lock_guard<AdaptiveMutex> guard(m_Mutex);
    if (m_Kept.size() < m_Limit) {
        m_Kept.push_back(std::move(change));
    }
}

} // namespace corvane
