/*
 * Keeps the best-effort writer's matched reader locators in a map with a reference count per
 * locator, and caches a shared snapshot of send routes: the writer's unicast locators crossed with
 * the matched locators. Adding a locator's first reference or removing its last one, both under
 * m_Mutex, rebuilds the snapshot. Changes go out through m_SendQueue, built on this writer and the
 * immediate scheduler.
 */
#include "rtps/StatelessWriter.h"

#include <memory>

#include "core/CacheChange.h"
#include "log/DDSLogType.h"
#include "log/LogFormat.h"
#include "rtps/HistoryCache.h"
#include "rtps/ImmeditRequestScheduler.h"
#include "rtps/WriterLog.h"

namespace corvane {

StatelessWriter::StatelessWriter(const GUID_t& guid, const DataWriterQos& qos, const RequestSchedulers& schedulers)
    : Writer(guid, qos, schedulers), m_SendQueue(*this, schedulers.immediate)
{
    m_ReliabilityKind = BEST_EFFORT_RELIABILITY_QOS;
}

StatelessWriter::~StatelessWriter() = default;

// A locator that is already matched only gains a reference, so routes are rebuilt only when the
// set of destinations changes. Always returns 0.
int32_t StatelessWriter::reader_locator_add(const Locator_t& locator)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    auto it = m_MatchedLocatorMap.find(locator);
    if (it != m_MatchedLocatorMap.end()) {
        it->second.addReference();
    } else {
        m_MatchedLocatorMap.emplace(locator, ReaderLocator(locator));
        RenewSendLocators();
    }
    return 0;
}

// Returns 0 when the locator was matched and 1 when it was not, logging the miss outside the lock.
int32_t StatelessWriter::reader_locator_remove(const Locator_t& locator)
{
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        auto it = m_MatchedLocatorMap.find(locator);
        if (it != m_MatchedLocatorMap.end()) {
            if (it->second.isLastReference()) {
                m_MatchedLocatorMap.erase(it);
                RenewSendLocators();
            } else {
                it->second.removeReference();
            }
            return 0;
        }
    }
    const WriterLogInfo& log = GetWriterLogInfo(*this);
    LogF(log.logId, DDSLogType::Info, GUID_UNKNOWN,
         "[StatelessWriter::reader_locator_remove] m_MatchedLocatorMap.count = 0 and TopicName = %s",
         log.topicName.c_str());
    return 1;
}

int32_t StatelessWriter::getMatchedReaderCount()
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    return static_cast<int32_t>(m_MatchedLocatorMap.size());
}

// Returns the map by value, so the caller works on a copy taken under the lock.
StatelessWriter::LocatorMap StatelessWriter::getMatchedLocatorMap()
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    return m_MatchedLocatorMap;
}

// Builds the snapshot on first use when none exists yet; callers share the same const snapshot
// until a match change replaces it.
std::shared_ptr<const StatelessWriter::SendLocators> StatelessWriter::sendLocators()
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    if (!m_pSendLocators) {
        m_pSendLocators = MakeSendLocators(m_UnicastLocatorList, m_MatchedLocatorMap);
    }
    return m_pSendLocators;
}

// Takes no lock itself: callers must already hold m_Mutex, as both locator methods do.
void StatelessWriter::RenewSendLocators()
{
    m_pSendLocators = MakeSendLocators(m_UnicastLocatorList, m_MatchedLocatorMap);
}

// Each source is paired with each destination. With 2 sources and 3 readers this makes 6 routes;
// with no sources or no readers it makes none.
std::shared_ptr<const StatelessWriter::SendLocators> StatelessWriter::MakeSendLocators(
    const std::list<Locator_t>& sources, const LocatorMap& readers)
{
    auto locators = std::make_shared<SendLocators>();
    locators->sources = sources;
    for (const auto& entry : readers) {
        locators->destinations.push_back(entry.first);
    }
    for (const Locator_t& source : locators->sources) {
        for (const Locator_t& destination : locators->destinations) {
            locators->routes.push_back(SendRoute{{source}, {destination}});
        }
    }
    return locators;
}

int32_t StatelessWriter::DataSend(_CACHE_CHANGE* change)
{
    const WriterLogInfo& log = GetWriterLogInfo(*this);
    if (change != nullptr && IsQueryTopic(log.logId, log.topicName)) {
        LogF(log.logId, DDSLogType::Write, GUID_UNKNOWN, "[StatelessWriter::DataSend] [2] TopicName = %s SeqNum = %d",
             log.topicName.c_str(), static_cast<int>(change->sequenceNumber.low));
    }
    m_SendQueue.Send(change);
    return 0;
}

// Unlike DataSend, this returns what the queue's Append reports.
bool StatelessWriter::QueueForSend(_CACHE_CHANGE* change)
{
    const WriterLogInfo& log = GetWriterLogInfo(*this);
    if (change != nullptr && IsQueryTopic(log.logId, log.topicName)) {
        LogF(log.logId, DDSLogType::Write, GUID_UNKNOWN, "[StatelessWriter::DataSend] [2] TopicName = %s SeqNum = %d",
             log.topicName.c_str(), static_cast<int>(change->sequenceNumber.low));
    }
    return m_SendQueue.Append(change);
}

// Does nothing when the writer has no history cache and always returns 0.
int32_t StatelessWriter::removeChange(const SequenceNumber_t& sn)
{
    HistoryCache* history = getHistoryCache();
    if (history != nullptr) {
        history->RemoveChange(sn);
    }
    return 0;
}

} // namespace corvane
