#include "rtps/StatelessWriter.h"

#include <memory>
#include <new>

#include "core/CacheChange.h"
#include "log/DDSLogType.h"
#include "log/LogFormat.h"
#include "messaging/MessageProcessor.h"
#include "rtps/DataMessageRequest_L.h"
#include "rtps/HistoryCache.h"
#include "rtps/ImmeditRequestScheduler.h"
#include "rtps/WriterLog.h"

namespace corvane {

StatelessWriter::StatelessWriter(const GUID_t& guid, const DataWriterQos& qos, const RequestSchedulers& schedulers)
    : Writer(guid, qos, schedulers)
{
    m_ReliabilityKind = BEST_EFFORT_RELIABILITY_QOS;
}

StatelessWriter::~StatelessWriter() = default;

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

StatelessWriter::LocatorMap StatelessWriter::getMatchedLocatorMap()
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    return m_MatchedLocatorMap;
}

std::shared_ptr<const StatelessWriter::SendLocators> StatelessWriter::sendLocators()
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    if (!m_pSendLocators) {
        m_pSendLocators = std::make_shared<SendLocators>(SendLocators{m_UnicastLocatorList, {}});
    }
    return m_pSendLocators;
}

void StatelessWriter::RenewSendLocators()
{
    auto locators = std::make_shared<SendLocators>();
    locators->sources = m_UnicastLocatorList;
    for (const auto& entry : m_MatchedLocatorMap) {
        locators->destinations.push_back(entry.first);
    }
    m_pSendLocators = std::move(locators);
}

int32_t StatelessWriter::DataSend(_CACHE_CHANGE* change)
{
    const WriterLogInfo& log = GetWriterLogInfo(*this);
    if (change != nullptr && IsQueryTopic(log.logId, log.topicName)) {
        LogF(log.logId, DDSLogType::Write, GUID_UNKNOWN, "[StatelessWriter::DataSend] [2] TopicName = %s SeqNum = %d",
             log.topicName.c_str(), static_cast<int>(change->sequenceNumber.low));
    }
    RequestScheduler* scheduler = m_Schedulers.immediate;
    if (scheduler == nullptr) {
        delete change;
        return 0;
    }
    // The request lives only for this call, so it lives on the stack: a
    // heap allocation per sample bought nothing. It owns the change, and its
    // destructor deletes it if Execute did not.
    const Time_t zero{0, 0};
    DataMessageRequest_L send(this, change, scheduler->GetProcessor(), scheduler->GetTransmitter(),
                              scheduler->GetEndpointRegistry(), zero, zero);
    send.setTopicInfo(log.logId, log.topicName);
    // The dispatch thread never waits for the send lock or a full socket
    // (MessageProcessor::Lock); it writes here when it answers a new
    // participant's SPDP announcement and in listeners. What cannot go at
    // once goes from the send thread.
    if (!MessageProcessor::OnDispatchThread()) {
        send.Execute();
        return 0;
    }
    if (send.TryExecute()) {
        return 0;
    }
    try {
        std::unique_ptr<DataMessageRequest_L> queued(
            new DataMessageRequest_L(this, send.releaseChange(), scheduler->GetProcessor(),
                                     scheduler->GetTransmitter(), scheduler->GetEndpointRegistry(), zero, zero));
        queued->setTopicInfo(log.logId, log.topicName);
        queued->sendFromQueue();
        scheduler->RequestAdd(queued.release());
    } catch (const std::bad_alloc&) {
        // Allocated before the change is taken: the stack request drops it,
        // as a best-effort sample may be.
    }
    return 0;
}

int32_t StatelessWriter::removeChange(const SequenceNumber_t& sn)
{
    HistoryCache* history = getHistoryCache();
    if (history != nullptr) {
        history->RemoveChange(sn);
    }
    return 0;
}

} // namespace corvane
