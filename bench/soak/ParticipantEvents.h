#pragma once

// The participant's listener of a soak program: matches go to the match book,
// and the participants and endpoints discovery reports found and lost are
// counted, so that a run can show that stale participants go away again and
// how much discovery has had to take in.

#include <array>
#include <cstring>
#include <mutex>
#include <set>

#include "MatchBook.h"
#include "dcps/Corvane.h"

namespace soak {

class ParticipantEvents : public corvane::DomainParticipantListener {
public:
    explicit ParticipantEvents(MatchBook& book) : m_book(book) {}

    // Both run on the dispatch thread, or on the creating thread when the
    // counterpart was known before the endpoint was made.
    void on_publication_matched(corvane::DataWriter* writer, const corvane::PublicationMatchedStatus&) override
    {
        if (writer != nullptr) {
            m_book.matched(writer->getGuid());
        }
    }

    void on_subscription_matched(corvane::DataReader* reader, const corvane::SubscriptionMatchedStatus&) override
    {
        if (reader != nullptr) {
            m_book.matched(reader->getGuid());
        }
    }

    // On the dispatch thread (found, or gone by its own announcement) or on
    // the lease timer's thread (lease expired).
    void on_participant_discovery(corvane::SPDPdiscoveredParticipantData*, corvane::InstanceHandle_t* handle) override
    {
        if (handle == nullptr) {
            return;
        }
        std::array<unsigned char, 16> key;
        std::memcpy(key.data(), handle->value, key.size());
        std::lock_guard<std::mutex> lock(m_mutex);
        if (handle->valid != 0) {
            m_known.insert(key);
            ++m_found;
        } else {
            m_known.erase(key);
            ++m_lost;
        }
    }

    // Writers and readers: this participant's own among them, which it
    // discovers as it discovers the others'.
    void on_subscription_discovery(corvane::DiscoveredReaderData*, corvane::InstanceHandle_t* handle) override
    {
        countEndpoint(handle);
    }

    void on_publication_discovery(corvane::DiscoveredWriterData*, corvane::InstanceHandle_t* handle) override
    {
        countEndpoint(handle);
    }

    struct Participants {
        size_t known = 0; // this participant itself included: it discovers itself
        long found = 0;
        long lost = 0;
        long endpointsFound = 0;
        long endpointsLost = 0;
    };

    Participants participants()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return {m_known.size(), m_found, m_lost, m_endpointsFound, m_endpointsLost};
    }

private:
    void countEndpoint(const corvane::InstanceHandle_t* handle)
    {
        if (handle == nullptr) {
            return;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        ++(handle->valid != 0 ? m_endpointsFound : m_endpointsLost);
    }

    MatchBook& m_book;
    std::mutex m_mutex;
    std::set<std::array<unsigned char, 16>> m_known;
    long m_found = 0;
    long m_lost = 0;
    long m_endpointsFound = 0;
    long m_endpointsLost = 0;
};

} // namespace soak
