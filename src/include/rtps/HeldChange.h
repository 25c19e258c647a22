#pragma once

#include "core/RTPSTypes.h"
#include "rtps/HistoryCache.h"

namespace corvane {

struct _CACHE_CHANGE;

// A change checked out of a writer's history for the time of a send: nobody
// can free it meanwhile, and it goes back (or, if its entry was removed
// meanwhile, is deleted) when the holder ends, whichever way it ends.
class HeldChange {
public:
    // Holds nothing when sn is not in the history or is checked out already.
    HeldChange(HistoryCache* history, const SequenceNumber_t& sn)
        : m_pHistory(history), m_pChange(history != nullptr ? history->takeChange(sn) : nullptr)
    {
    }
    ~HeldChange() { Return(); }

    HeldChange(const HeldChange&) = delete;
    HeldChange& operator=(const HeldChange&) = delete;

    _CACHE_CHANGE* get() const { return m_pChange; }

    void Return()
    {
        if (m_pChange != nullptr) {
            m_pHistory->returnChange(m_pChange);
            m_pChange = nullptr;
        }
    }

private:
    HistoryCache* const m_pHistory;
    _CACHE_CHANGE* m_pChange;
};

} // namespace corvane
