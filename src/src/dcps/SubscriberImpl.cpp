#include "dcps/SubscriberImpl.h"

#include <algorithm>
#include <optional>

#include "dcps/BuiltinTopicNames.h"
#include "dcps/CallbackScope.h"
#include "dcps/DataReader.h"
#include "dcps/DataReaderImpl.h"
#include "dcps/DeletionClaim.h"
#include "dcps/DomainParticipantImpl.h"
#include "dcps/Subscriber.h"
#include "dcps/TopicDescriptionImpl.h"
#include "dcps/TopicImpl.h"
#include "log/DDSLogManagementFactory.h"
#include "log/DDSLogType.h"
#include "log/LogFormat.h"
#include "platform/Mutex.h"
#include "rtps/Participant.h"
#include "rtps/StatefulReader.h"

namespace corvane {

SubscriberImpl::SubscriberImpl(DomainParticipantImpl* participant, const SubscriberQos& qos, StatusMask,
                               SubscriberListener* listener)
    : m_pSubscriber(nullptr), m_pParticipant(participant), m_SubscriberQos(qos), m_pListener(listener)
{
    m_pSubscriber = new Subscriber(this);
}

SubscriberImpl::~SubscriberImpl()
{
    // Whoever deletes a subscriber has made sure that no callback on its
    // thread uses these readers; callbacks on other threads are waited for.
    while (DataReaderImpl* reader = UnlinkFirst()) {
        Destroy(reader);
    }
    delete m_pSubscriber;
}

DataReaderImpl* SubscriberImpl::create_datareader(TopicDescriptionImpl* topic, const DataReaderQos& qos,
                                                  DataReaderListener* listener, StatusMask mask)
{
    if (m_pParticipant == nullptr) {
        return nullptr;
    }
    const int32_t logId = GetLogId();
    DataReaderImpl* impl = nullptr;
    StatefulReader* reader = nullptr;
    std::string topicName;
    {
        // From the look at the topic to the new reader in the list in one
        // step: the topic cannot be deleted meanwhile, and two creations for
        // one topic must not both make a reader, nor hand out one that is not
        // finished.
        MutexGuard entities(m_pParticipant->GetEntityMutex());
        // Only a topic of this participant, which is not read before it is
        // found: another participant's could be deleted under this reader.
        if (!m_pParticipant->HasTopic(topic)) {
            LogF(logId, DDSLogType::Info, GUID_UNKNOWN,
                 "[SubscriberImpl::create_datareader] lookup_topicdescription Error,and TopicName = %s", "");
            return nullptr;
        }
        topicName = topic->get_name();
        if (DataReaderImpl* existing = topic->GetDataReaderImpl()) {
            return existing;
        }
        // The readers of the discovery topics have fixed entity ids, which a
        // second reader would take from discovery's own.
        if (IsBuiltinTopicName(topicName) && m_pParticipant->GetBuiltinSubscriber() != this) {
            LogF(logId, DDSLogType::Info, GUID_UNKNOWN,
                 "[SubscriberImpl::create_datareader] builtin topic and TopicName = %s", topicName.c_str());
            return nullptr;
        }
        const int32_t depth = DataReaderImpl::HistoryDepth(qos);
        if (depth == 0 || (depth < 0 && qos.history.kind != KEEP_ALL_HISTORY_QOS)) {
            LogF(logId, DDSLogType::Info, GUID_UNKNOWN,
                 "[SubscriberImpl::create_datareader] history depth = %d and TopicName = %s", depth,
                 topicName.c_str());
            return nullptr;
        }

        impl = new DataReaderImpl(this, topic, qos, mask, listener);
        topic->SetDataReaderImpl(impl);
        Participant* rtpsParticipant = m_pParticipant->GetRTPSParticipant();
        // Linked before it is registered, so the dispatch thread never meets
        // the reader unlinked.
        reader = rtpsParticipant != nullptr ? rtpsParticipant->createReader(qos, BuiltinReaderEntityId(topicName),
                                                                            impl, impl->GetHistoryCache())
                                            : nullptr;
        if (reader == nullptr) {
            LogF(logId, DDSLogType::Info, GUID_UNKNOWN,
                 "[SubscriberImpl::create_datareader] pReader = NULL and TopicName = %s", topicName.c_str());
            topic->SetDataReaderImpl(nullptr);
        } else {
            DDSLogManagementFactory* logs = DDSLogManagementFactory::GetInstance();
            if (logs != nullptr && logs->GetUseDDSLogFlag(logId)) {
                LogF(logId, DDSLogType::Match, reader->getGuid(), "Create Local DR TopicName = %s TopicType = %s",
                     topicName.c_str(), topic->get_type_name().c_str());
            }
            reader->setDataReaderImpl(impl);
            impl->SetRTPSReader(reader);
            {
                std::lock_guard<std::mutex> lock(m_ListMutex);
                m_DataReaderList.push_back(impl);
                topic->AddUser(false);
            }
            impl->MatchKnownRemoteWriters();
        }
    }
    if (reader == nullptr) {
        // Outside the entity mutex: the deletion stops the deadline timer.
        delete impl;
        return nullptr;
    }
    if (IsBuiltinTopicName(topicName)) {
        return impl;
    }
    impl->NotifyDiscovery(0);
    return impl;
}

ReturnCode_t SubscriberImpl::delete_datareader(DataReaderImpl* reader)
{
    const char* refusal = nullptr;
    std::string topicName;
    DeletionClaim claim(Engine());
    if (DeletionClaim::Needed() && !claim.Claim(EndpointIds(reader))) {
        // Another thread, which may be waiting for this one, holds it.
        refusal = "[SubscriberImpl::delete_datareader] DataReader in use and TopicName = ";
    } else {
        // The reader is looked for before it is read: a pointer deleted
        // before, or another subscriber's, is never followed. Discovery keeps
        // using the readers it found for as long as it holds the
        // participant's entity mutex.
        std::optional<MutexGuard> entities;
        if (m_pParticipant != nullptr) {
            entities.emplace(m_pParticipant->GetEntityMutex());
        }
        std::lock_guard<std::mutex> lock(m_ListMutex);
        const auto it = std::find(m_DataReaderList.begin(), m_DataReaderList.end(), reader);
        if (it == m_DataReaderList.end()) {
            // Not this subscriber's: the topic keeps its reader, as forgetting
            // it would let a second reader of the topic in.
            refusal = "[SubscriberImpl::delete_datareader] Detele DataReedr fail and TopicName = ";
        } else if (IsBuiltinTopicName(topicName = reader->GetTopicName())) {
            // Discovery's own: without it the participant stops discovering.
            refusal = "[SubscriberImpl::delete_datareader] builtin DataReader and TopicName = ";
        } else if (CallbackScope::Forbids(reader, m_pParticipant)) {
            // A callback of this reader (or discovery) runs on this thread
            // and goes on with it when the deletion returns.
            refusal = "[SubscriberImpl::delete_datareader] DataReader in use and TopicName = ";
        } else {
            EraseLocked(it);
            // Under the entity mutex, with the unlinking: the subscriber's
            // deletion waits for this one to end.
            if (m_pParticipant != nullptr) {
                m_pParticipant->GetChildDeletions().Begin(this);
            }
        }
    }
    if (refusal != nullptr) {
        LogF(GetLogId(), DDSLogType::Info, GUID_UNKNOWN, "%s%s", refusal, topicName.c_str());
        return RETCODE_NOT_EXIST;
    }
    Destroy(reader);
    if (m_pParticipant != nullptr) {
        // The last use of this subscriber, which may go as soon as it ends.
        m_pParticipant->GetChildDeletions().End(this);
    }
    return RETCODE_OK;
}

std::vector<EntityId_t> SubscriberImpl::EndpointIds(const DataReaderImpl* only)
{
    std::vector<EntityId_t> ids;
    std::lock_guard<std::mutex> lock(m_ListMutex);
    for (DataReaderImpl* reader : m_DataReaderList) {
        StatefulReader* rtpsReader = reader->GetRTPSReader();
        if ((only == nullptr || reader == only) && rtpsReader != nullptr) {
            ids.push_back(rtpsReader->getEntityId());
        }
    }
    return ids;
}

Participant* SubscriberImpl::Engine()
{
    return m_pParticipant != nullptr ? m_pParticipant->GetRTPSParticipant() : nullptr;
}

DataReaderImpl* SubscriberImpl::UnlinkFirst()
{
    std::optional<MutexGuard> entities;
    if (m_pParticipant != nullptr) {
        entities.emplace(m_pParticipant->GetEntityMutex());
    }
    std::lock_guard<std::mutex> lock(m_ListMutex);
    if (m_DataReaderList.empty()) {
        return nullptr;
    }
    DataReaderImpl* reader = m_DataReaderList.front();
    EraseLocked(m_DataReaderList.begin());
    return reader;
}

void SubscriberImpl::EraseLocked(std::list<DataReaderImpl*>::iterator it)
{
    DataReaderImpl* reader = *it;
    m_DataReaderList.erase(it);
    // Only now, when the reader certainly goes, may the topic have another.
    TopicDescriptionImpl* topic = reader->GetTopic();
    if (topic != nullptr && topic->GetDataReaderImpl() == reader) {
        topic->SetDataReaderImpl(nullptr);
    }
}

void SubscriberImpl::Destroy(DataReaderImpl* reader)
{
    reader->EndOperations();
    reader->NotifyDiscovery(1);
    reader->StopDeadlineTimer();
    StatefulReader* rtpsReader = reader->GetRTPSReader();
    Participant* rtpsParticipant = m_pParticipant != nullptr ? m_pParticipant->GetRTPSParticipant() : nullptr;
    if (rtpsReader != nullptr && rtpsParticipant != nullptr && rtpsParticipant->deleteReader(rtpsReader) != 0) {
        // This thread holds the RTPS reader, which therefore stays: it must
        // not deliver into the history or the reader about to be freed.
        rtpsReader->setDataReaderImpl(nullptr);
        rtpsReader->setHistoryCache(nullptr);
    }
    TopicDescriptionImpl* topic = reader->GetTopic();
    delete reader;
    // Only now may the topic go.
    if (m_pParticipant != nullptr && topic != nullptr) {
        MutexGuard entities(m_pParticipant->GetEntityMutex());
        topic->RemoveUser(false);
    }
}

DataReaderImpl* SubscriberImpl::FindDataReaderImpl(const DataReader* wrapper)
{
    std::lock_guard<std::mutex> lock(m_ListMutex);
    for (DataReaderImpl* reader : m_DataReaderList) {
        if (wrapper != nullptr && reader->GetDataReader() == wrapper) {
            return reader;
        }
    }
    return nullptr;
}

DataReaderImpl* SubscriberImpl::lookup_datareader(const std::string& topicName)
{
    std::lock_guard<std::mutex> lock(m_ListMutex);
    for (DataReaderImpl* reader : m_DataReaderList) {
        if (reader->GetTopicName() == topicName) {
            return reader;
        }
    }
    return nullptr;
}

Subscriber* SubscriberImpl::GetSubscriber()
{
    return m_pSubscriber;
}

void SubscriberImpl::SetSubscriber(Subscriber* subscriber)
{
    m_pSubscriber = subscriber;
}

DomainParticipantImpl* SubscriberImpl::GetParticipant()
{
    return m_pParticipant;
}

void SubscriberImpl::set_listener(SubscriberListener* listener)
{
    m_pListener.store(listener);
}

ReturnCode_t SubscriberImpl::get_qos(SubscriberQos& qos)
{
    qos = m_SubscriberQos;
    return RETCODE_OK;
}

int32_t SubscriberImpl::GetLogId()
{
    return m_pParticipant != nullptr ? m_pParticipant->GetLogId() : 0;
}

} // namespace corvane
