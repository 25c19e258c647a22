// One side of an interoperability case on Cyclone DDS's C API: writes or
// reads Interop::Sample and prints what it discovered and received in the
// line form of PeerReport.h. Its network set-up comes from CYCLONEDDS_URI.

#include <dds/dds.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "InteropSample.h"
#include "PeerOptions.h"
#include "PeerReport.h"

namespace {

using interop::PeerOptions;
using interop::report;

constexpr uint32_t TAKE_BATCH = 64;

struct Prefix {
    uint8_t value[12];
};

Prefix prefixOf(const dds_guid_t& guid)
{
    Prefix prefix{};
    std::memcpy(prefix.value, guid.v, sizeof prefix.value);
    return prefix;
}

std::string keyText(const dds_guid_t& guid)
{
    return std::string(reinterpret_cast<const char*>(guid.v), sizeof guid.v);
}

dds_qos_t* endpointQos(const PeerOptions& options)
{
    dds_qos_t* qos = dds_create_qos();
    dds_qset_reliability(qos, options.reliable ? DDS_RELIABILITY_RELIABLE : DDS_RELIABILITY_BEST_EFFORT,
                         DDS_MSECS(options.maxBlockingMs));
    dds_qset_durability(qos, options.transientLocal ? DDS_DURABILITY_TRANSIENT_LOCAL : DDS_DURABILITY_VOLATILE);
    const dds_history_kind_t history = options.keepAll ? DDS_HISTORY_KEEP_ALL : DDS_HISTORY_KEEP_LAST;
    dds_qset_history(qos, history, options.depth);
    // What a transient-local writer keeps for late joiners follows the
    // durability service's history, which keeps only the last sample unless
    // told otherwise.
    dds_qset_durability_service(qos, 0, history, options.depth, DDS_LENGTH_UNLIMITED, DDS_LENGTH_UNLIMITED,
                                DDS_LENGTH_UNLIMITED);
    return qos;
}

// Takes everything a reader holds, in batches, handing each sample and its
// information to `each`, and returns the loans.
template <typename Each>
void takeAll(dds_entity_t reader, Each each)
{
    void* samples[TAKE_BATCH];
    dds_sample_info_t infos[TAKE_BATCH];
    for (;;) {
        std::memset(samples, 0, sizeof samples);
        const dds_return_t taken = dds_take(reader, samples, infos, TAKE_BATCH, TAKE_BATCH);
        if (taken <= 0) {
            return;
        }
        for (dds_return_t i = 0; i < taken; ++i) {
            each(samples[i], infos[i]);
        }
        dds_return_loan(reader, samples, taken);
    }
}

// Reports remote participants as they come and go and the remote writers and
// readers of our topic as they are announced.
class DiscoveryLog {
public:
    DiscoveryLog(dds_entity_t participant, dds_entity_t waitset, const std::string& topic) : m_topic(topic)
    {
        dds_get_guid(participant, &m_self);
        interop::reportPrefix("self", prefixOf(m_self).value);
        const dds_entity_t builtins[] = {DDS_BUILTIN_TOPIC_DCPSPARTICIPANT, DDS_BUILTIN_TOPIC_DCPSPUBLICATION,
                                         DDS_BUILTIN_TOPIC_DCPSSUBSCRIPTION};
        for (int i = 0; i < 3; ++i) {
            m_readers[i] = dds_create_reader(participant, builtins[i], nullptr, nullptr);
            dds_waitset_attach(waitset, dds_create_readcondition(m_readers[i], DDS_ANY_STATE), 0);
        }
    }

    uint32_t lostParticipants() const { return m_lost; }

    void poll()
    {
        takeAll(m_readers[0], [this](void* sample, const dds_sample_info_t& info) {
            const auto* data = static_cast<const dds_builtintopic_participant_t*>(sample);
            if (std::memcmp(data->key.v, m_self.v, 12) == 0) {
                return;
            }
            const std::string key = keyText(data->key);
            if (info.instance_state == DDS_IST_ALIVE) {
                if (m_participants.insert(key).second) {
                    interop::reportPrefix("participant-found", prefixOf(data->key).value);
                }
            } else if (m_participants.erase(key) != 0) {
                ++m_lost;
                interop::reportPrefix("participant-lost", prefixOf(data->key).value);
            }
        });
        for (int i = 1; i < 3; ++i) {
            takeAll(m_readers[i], [this, i](void* sample, const dds_sample_info_t& info) {
                const auto* data = static_cast<const dds_builtintopic_endpoint_t*>(sample);
                if (!info.valid_data || info.instance_state != DDS_IST_ALIVE || data->topic_name == nullptr ||
                    m_topic != data->topic_name || std::memcmp(data->participant_key.v, m_self.v, 12) == 0 ||
                    !m_endpoints.insert(keyText(data->key)).second) {
                    return;
                }
                dds_reliability_kind_t reliability = DDS_RELIABILITY_BEST_EFFORT;
                dds_duration_t maxBlocking = 0;
                dds_durability_kind_t durability = DDS_DURABILITY_VOLATILE;
                dds_qget_reliability(data->qos, &reliability, &maxBlocking);
                dds_qget_durability(data->qos, &durability);
                const bool reliable = reliability == DDS_RELIABILITY_RELIABLE;
                if (i == 1) {
                    report("publication topic=%s type=%s reliability=%s durability=%s max_blocking_us=%lld",
                           data->topic_name, data->type_name, interop::reliabilityName(reliable),
                           interop::durabilityName(durability), static_cast<long long>(maxBlocking / 1000));
                } else {
                    report("subscription topic=%s type=%s reliability=%s durability=%s", data->topic_name,
                           data->type_name, interop::reliabilityName(reliable), interop::durabilityName(durability));
                }
            });
        }
    }

private:
    const std::string m_topic;
    dds_guid_t m_self{};
    dds_entity_t m_readers[3]{};
    std::set<std::string> m_participants;
    std::set<std::string> m_endpoints;
    uint32_t m_lost = 0;
};

class Peer {
public:
    explicit Peer(const PeerOptions& options)
        : m_options(options), m_deadline(interop::monotonicNs() + int64_t{options.timeoutSeconds} * 1000000000),
          m_stopSignal(
              [this] {
                  m_stopRequested = true;
                  wake();
              },
              [this] {
                  m_goGiven = true;
                  wake();
              })
    {
    }

    ~Peer()
    {
        if (m_participant > 0) {
            dds_delete(m_participant);
        }
    }

    bool create()
    {
        m_participant = dds_create_participant(static_cast<dds_domainid_t>(m_options.domain), nullptr, nullptr);
        if (m_participant < 0) {
            report("error cannot create a participant: %s", dds_strretcode(m_participant));
            return false;
        }
        m_waitset = dds_create_waitset(m_participant);
        m_guard = dds_create_guardcondition(m_participant);
        dds_waitset_attach(m_waitset, m_guard, 0);
        m_discovery = std::make_unique<DiscoveryLog>(m_participant, m_waitset, m_options.topic);
        const dds_entity_t topic =
            dds_create_topic(m_participant, &Interop_Sample_desc, m_options.topic.c_str(), nullptr, nullptr);
        dds_qos_t* qos = endpointQos(m_options);
        if (m_options.writer) {
            m_endpoint = dds_create_writer(m_participant, topic, qos, nullptr);
            dds_set_status_mask(m_endpoint, DDS_PUBLICATION_MATCHED_STATUS);
        } else {
            m_endpoint = dds_create_reader(m_participant, topic, qos, nullptr);
            dds_set_status_mask(m_endpoint, DDS_SUBSCRIPTION_MATCHED_STATUS);
            dds_waitset_attach(m_waitset, dds_create_readcondition(m_endpoint, DDS_ANY_STATE), 0);
        }
        dds_delete_qos(qos);
        if (topic < 0 || m_endpoint < 0) {
            report("error cannot create the topic and its %s", m_options.writer ? "writer" : "reader");
            return false;
        }
        dds_waitset_attach(m_waitset, m_endpoint, 0);
        return true;
    }

    int runWriter()
    {
        if (!awaitUntil([this] { return m_matched >= m_options.waitReaders; })) {
            report("error %u readers were not matched within %u s", m_options.waitReaders, m_options.timeoutSeconds);
            return 1;
        }
        if (m_options.awaitGo && !awaitUntil([this] { return m_goGiven.load(); })) {
            report("error no go within %u s", m_options.timeoutSeconds);
            return 1;
        }
        Interop_Sample sample{};
        std::vector<uint8_t> payload(m_options.size);
        sample.payload._buffer = payload.data();
        sample.payload._length = sample.payload._maximum = m_options.size;
        uint32_t timeouts = 0;
        const int64_t start = interop::monotonicNs();
        report("writing start_ns=%lld", static_cast<long long>(start));
        for (uint32_t seq = 1; seq <= m_options.count; ++seq) {
            sample.seq = seq;
            interop::fillPayload(seq, payload.data(), m_options.size);
            dds_return_t written = dds_write(m_endpoint, &sample);
            // A keep-all writer waits max_blocking_time for room, then gives
            // up; the sample must still go, so it is written again.
            while (written == DDS_RETCODE_TIMEOUT && interop::monotonicNs() < m_deadline) {
                ++timeouts;
                written = dds_write(m_endpoint, &sample);
            }
            if (written != DDS_RETCODE_OK) {
                report("error write of sample %u: %s", seq, dds_strretcode(written));
                return 1;
            }
            if (!m_options.summaryOnly) {
                report("sent %u %u %08x", seq, m_options.size, interop::crc32(payload.data(), m_options.size));
            }
            interop::pace(start, seq, m_options.intervalUs);
        }
        report("done sent=%u start_ns=%lld write_timeouts=%u", m_options.count, static_cast<long long>(start),
               timeouts);
        // Stays until every reader has left (a reliable reader has all by
        // then) or the runner says they are done, and says when their
        // participants are removed.
        if (!awaitUntil([this] { return m_everMatched && m_matched == 0; }) && !m_stopRequested) {
            report("error the readers did not leave within %u s (%u matched)", m_options.timeoutSeconds, m_matched);
            return 1;
        }
        const int64_t removal = interop::monotonicNs() + interop::PARTICIPANT_REMOVAL_NS;
        awaitUntil([this] { return m_discovery->lostParticipants() > 0; },
                   [&] { return std::min(removal, m_deadline); });
        return 0;
    }

    int runReader()
    {
        interop::ReceiveTally tally(!m_options.summaryOnly);
        const int64_t quietNs = int64_t{m_options.quietMs} * 1000000;
        const bool complete = awaitUntil(
            [&] {
                takeAll(m_endpoint, [&](void* sample, const dds_sample_info_t& info) {
                    if (info.valid_data) {
                        const auto* data = static_cast<const Interop_Sample*>(sample);
                        tally.take(data->seq, data->payload._buffer, data->payload._length);
                    }
                });
                return m_everMatched && tally.received() >= m_options.count;
            },
            [&] {
                // Best effort may lose the end of a blast: a quiet spell ends it.
                return m_options.reliable || tally.received() == 0 ? m_deadline : tally.lastNs() + quietNs;
            });
        dds_sample_lost_status_t lost{};
        dds_get_sample_lost_status(m_endpoint, &lost);
        if (lost.total_count > 0) {
            report("lost %u", lost.total_count);
        }
        tally.reportDone(lost.total_count);
        if (!complete && (m_options.reliable || tally.received() == 0)) {
            report("error received %u of %u samples within %u s", tally.received(), m_options.count,
                   m_options.timeoutSeconds);
            return 1;
        }
        if (m_options.reliable && !tally.whole(lost.total_count)) {
            report("error reliable delivery was not whole (see the done line)");
            return 1;
        }
        if (m_options.awaitGo && !awaitUntil([this] { return m_goGiven.load(); })) {
            report("error no go within %u s", m_options.timeoutSeconds);
            return 1;
        }
        const int64_t leave = interop::monotonicNs() + int64_t{m_options.lingerMs} * 1000000;
        awaitUntil([] { return false; }, [leave] { return leave; });
        return 0;
    }

private:
    // Serves the waitset until done() holds (true), or the time from until()
    // passes or a stop is requested (false).
    template <typename Done>
    bool awaitUntil(Done done)
    {
        return awaitUntil(done, [this] { return m_deadline; });
    }

    template <typename Done, typename Until>
    bool awaitUntil(Done done, Until until)
    {
        for (;;) {
            m_discovery->poll();
            updateMatched();
            if (done()) {
                return true;
            }
            const int64_t left = until() - interop::monotonicNs();
            if (left <= 0 || m_stopRequested) {
                return false;
            }
            dds_waitset_wait(m_waitset, nullptr, 0, left);
            // A guard left triggered would make every later wait return at
            // once; what woke us is in the flags, looked at above.
            bool woken = false;
            dds_take_guardcondition(m_guard, &woken);
        }
    }

    // From the signal thread: the flag is set before the guard, so the
    // waitset's next round sees it.
    void wake()
    {
        if (m_guard > 0) {
            dds_set_guardcondition(m_guard, true);
        }
    }

    void updateMatched()
    {
        uint32_t now = 0;
        if (m_options.writer) {
            dds_publication_matched_status_t status{};
            dds_get_publication_matched_status(m_endpoint, &status);
            now = status.current_count;
        } else {
            dds_subscription_matched_status_t status{};
            dds_get_subscription_matched_status(m_endpoint, &status);
            now = status.current_count;
        }
        if (now != m_matched) {
            m_matched = now;
            m_everMatched = m_everMatched || now > 0;
            report("matched %u", now);
        }
    }

    const PeerOptions& m_options;
    const int64_t m_deadline;
    dds_entity_t m_participant = 0;
    dds_entity_t m_waitset = 0;
    dds_entity_t m_endpoint = 0;
    std::atomic<dds_entity_t> m_guard{0};
    std::atomic<bool> m_stopRequested{false};
    std::atomic<bool> m_goGiven{false};
    interop::StopSignal m_stopSignal;
    std::unique_ptr<DiscoveryLog> m_discovery;
    uint32_t m_matched = 0;
    bool m_everMatched = false;
};

} // namespace

int main(int argc, char** argv)
{
    return interop::runPeer<Peer>(argc, argv);
}
