#pragma once

// The remote endpoints matched with one local writer or reader, and the
// matched status that a listener is given: the counts follow the set, so a
// report says how many are matched now and ever, whatever came and went
// since the last one.

#include <cstring>
#include <mutex>
#include <set>

#include "core/Guid.h"
#include "dcps/Status.h"

namespace corvane {

template <class Status, InstanceHandle_t Status::*LastHandle>
class MatchedRemotes {
public:
    // Counts remote in; false (and report untouched) when it was matched
    // already. report is the status to hand the listener: the changes since
    // the last report, which start again from here.
    bool Add(const GUID_t& remote, Status& report)
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        if (!m_Remotes.insert(remote).second) {
            return false;
        }
        m_Status.total_count += 1;
        m_Status.total_count_change += 1;
        m_Status.current_count = static_cast<int32_t>(m_Remotes.size());
        m_Status.current_count_change += 1;
        NotePeak(m_Status, 0);
        // The handle names the remote participant: its prefix's first four
        // octets, as the discovery handles do.
        InstanceHandle_t& handle = m_Status.*LastHandle;
        handle = InstanceHandle_t();
        handle.valid = 1;
        std::memcpy(handle.value, remote.prefix.value, 4);
        report = m_Status;
        m_Status.total_count_change = 0;
        m_Status.current_count_change = 0;
        return true;
    }

    // Counts remote out; false when it was not matched. Unmatches are not
    // reported: the change shows in the next report.
    bool Remove(const GUID_t& remote)
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        if (m_Remotes.erase(remote) == 0) {
            return false;
        }
        m_Status.current_count = static_cast<int32_t>(m_Remotes.size());
        m_Status.current_count_change -= 1;
        return true;
    }

    Status Current()
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        return m_Status;
    }

private:
    // Statuses with a peak count keep it; the int overload is preferred
    // where it compiles, the long one takes the others.
    template <class S>
    static auto NotePeak(S& status, int) -> decltype(status.current_count_peak, void())
    {
        if (status.current_count > status.current_count_peak) {
            status.current_count_peak = status.current_count;
        }
    }
    template <class S>
    static void NotePeak(S&, long)
    {
    }

    std::mutex m_Mutex;
    std::set<GUID_t> m_Remotes;
    Status m_Status;
};

using MatchedReaders = MatchedRemotes<PublicationMatchedStatus, &PublicationMatchedStatus::last_subscription_handle>;
using MatchedWriters = MatchedRemotes<SubscriptionMatchedStatus, &SubscriptionMatchedStatus::last_publication_handle>;

} // namespace corvane
