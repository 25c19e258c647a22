#include "dcps/PublisherImpl.h"

#include <algorithm>
#include <optional>

#include "dcps/BuiltinTopicNames.h"
#include "dcps/CallbackScope.h"
#include "dcps/DataWriter.h"
#include "dcps/DataWriterImpl.h"
#include "dcps/DeletionClaim.h"
#include "dcps/DomainParticipantImpl.h"
#include "dcps/Publisher.h"
#include "dcps/TopicDescriptionImpl.h"
#include "dcps/TopicImpl.h"
#include "log/DDSLogManagementFactory.h"
#include "log/DDSLogType.h"
#include "log/LogFormat.h"
#include "platform/Mutex.h"
#include "rtps/Participant.h"
#include "rtps/StatefulWriter.h"
#include "rtps/Writer.h"

namespace corvane {

PublisherImpl::PublisherImpl(DomainParticipantImpl* participant, const PublisherQos& qos, StatusMask,
                             PublisherListener* listener)
    : m_pPublisher(nullptr), m_pParticipant(participant), m_PublisherQos(qos), m_pListener(listener)
{
    m_pPublisher = new Publisher(this);
}

PublisherImpl::~PublisherImpl()
{
    // Whoever deletes a publisher has made sure that no callback on its
    // thread uses these writers; callbacks on other threads are waited for.
    while (DataWriterImpl* writer = UnlinkFirst()) {
        Destroy(writer);
    }
    delete m_pPublisher;
}

DataWriterImpl* PublisherImpl::create_datawriter(TopicImpl* topic, const DataWriterQos& qos, StatusMask mask,
                                                 DataWriterListener* listener)
{
    if (m_pParticipant == nullptr) {
        return nullptr;
    }
    const int32_t logId = GetLogId();
    DataWriterImpl* impl = nullptr;
    Writer* writer = nullptr;
    std::string topicName;
    {
        // From the look at the topic to the new writer in the list in one
        // step, so that the topic cannot be deleted meanwhile.
        MutexGuard entities(m_pParticipant->GetEntityMutex());
        // Only a topic of this participant, which is not read before it is
        // found: another participant's could be deleted under this writer.
        if (!m_pParticipant->HasTopic(topic)) {
            LogF(logId, DDSLogType::Info, GUID_UNKNOWN,
                 "[PublisherImpl::create_datawriter] Topic find error and TopicName = %s", "");
            return nullptr;
        }
        topicName = topic->get_name();
        // The writers of the discovery topics have fixed entity ids, which a
        // second writer would take from discovery's own.
        if (IsBuiltinTopicName(topicName) && m_pParticipant->GetBuiltinPublisher() != this) {
            LogF(logId, DDSLogType::Info, GUID_UNKNOWN,
                 "[PublisherImpl::create_datawriter] builtin topic and TopicName = %s", topicName.c_str());
            return nullptr;
        }
        // A history without room would make the second write wait for ever; a
        // negative keep-all depth (-1, as the discovery writers ask) has no
        // limit, a negative keep-last one no meaning.
        const int32_t depth = DataWriterImpl::HistoryDepth(qos);
        if (depth == 0 || (depth < 0 && qos.history.kind != KEEP_ALL_HISTORY_QOS)) {
            LogF(logId, DDSLogType::Info, GUID_UNKNOWN,
                 "[PublisherImpl::create_datawriter] history depth = %d and TopicName = %s", depth,
                 topicName.c_str());
            return nullptr;
        }

        impl = new DataWriterImpl(this, topic, qos, mask, listener);
        Participant* rtpsParticipant = m_pParticipant->GetRTPSParticipant();
        // Linked before it is registered, so no thread meets the writer
        // unlinked.
        writer = rtpsParticipant != nullptr ? rtpsParticipant->createWriter(qos, BuiltinWriterEntityId(topicName), impl,
                                                                            impl->GetHistoryCache())
                                            : nullptr;
        if (writer == nullptr) {
            LogF(logId, DDSLogType::Info, GUID_UNKNOWN, "[PublisherImpl::create_datawriter] pWriter = NULL");
        } else {
            DDSLogManagementFactory* logs = DDSLogManagementFactory::GetInstance();
            if (logs != nullptr && logs->GetUseDDSLogFlag(logId)) {
                LogF(logId, DDSLogType::Match, writer->getGuid(), "Create Local DW TopicName = %s TopicName = %s",
                     topicName.c_str(), topic->get_type_name().c_str());
            }
            impl->SetRTPSWriter(writer);
            writer->setDataWriterImpl(impl);
            if (qos.reliability.kind == RELIABLE_RELIABILITY_QOS) {
                if (auto* stateful = dynamic_cast<StatefulWriter*>(writer)) {
                    stateful->setHeartbeatTopicInfo(logId, topicName);
                }
            }
            {
                std::lock_guard<std::mutex> lock(m_ListMutex);
                m_DataWriterList.push_back(impl);
                topic->AddUser(true);
            }
            impl->MatchKnownRemoteReaders();
        }
    }
    if (writer == nullptr) {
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

ReturnCode_t PublisherImpl::delete_datawriter(DataWriterImpl*& writer)
{
    const char* refusal = nullptr;
    std::string topicName;
    DeletionClaim claim(Engine());
    if (DeletionClaim::Needed() && !claim.Claim(EndpointIds(writer))) {
        // Another thread, which may be waiting for this one, holds it.
        refusal = "[PublisherImpl::delete_datawriter] DataWriter in use and TopicName = ";
    } else {
        // The writer is looked for before it is read: a pointer deleted
        // before, or another publisher's, is never followed. Discovery keeps
        // using the writers it found for as long as it holds the
        // participant's entity mutex.
        std::optional<MutexGuard> entities;
        if (m_pParticipant != nullptr) {
            entities.emplace(m_pParticipant->GetEntityMutex());
        }
        std::lock_guard<std::mutex> lock(m_ListMutex);
        const auto it = std::find(m_DataWriterList.begin(), m_DataWriterList.end(), writer);
        if (it == m_DataWriterList.end()) {
            refusal = "[PublisherImpl::delete_datawriter] Find DataWriter faid and TopicName = ";
        } else if (IsBuiltinTopicName(topicName = writer->GetTopicName())) {
            // Discovery's own: without it the participant stops announcing.
            refusal = "[PublisherImpl::delete_datawriter] builtin DataWriter and TopicName = ";
        } else if (CallbackScope::Forbids(writer, m_pParticipant)) {
            // A callback of this writer (or discovery) runs on this thread
            // and goes on with it when the deletion returns.
            refusal = "[PublisherImpl::delete_datawriter] DataWriter in use and TopicName = ";
        } else {
            m_DataWriterList.erase(it);
            // Under the entity mutex, with the unlinking: the publisher's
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
    Destroy(writer);
    writer = nullptr;
    if (m_pParticipant != nullptr) {
        // The last use of this publisher, which may go as soon as it ends.
        m_pParticipant->GetChildDeletions().End(this);
    }
    return RETCODE_OK;
}

std::vector<EntityId_t> PublisherImpl::EndpointIds(const DataWriterImpl* only)
{
    std::vector<EntityId_t> ids;
    std::lock_guard<std::mutex> lock(m_ListMutex);
    for (DataWriterImpl* writer : m_DataWriterList) {
        Writer* rtpsWriter = writer->GetRTPSWriter();
        if ((only == nullptr || writer == only) && rtpsWriter != nullptr) {
            ids.push_back(rtpsWriter->getEntityId());
        }
    }
    return ids;
}

Participant* PublisherImpl::Engine()
{
    return m_pParticipant != nullptr ? m_pParticipant->GetRTPSParticipant() : nullptr;
}

DataWriterImpl* PublisherImpl::UnlinkFirst()
{
    std::optional<MutexGuard> entities;
    if (m_pParticipant != nullptr) {
        entities.emplace(m_pParticipant->GetEntityMutex());
    }
    std::lock_guard<std::mutex> lock(m_ListMutex);
    if (m_DataWriterList.empty()) {
        return nullptr;
    }
    DataWriterImpl* writer = m_DataWriterList.front();
    m_DataWriterList.pop_front();
    return writer;
}

void PublisherImpl::Destroy(DataWriterImpl* writer)
{
    // First, so that a write blocked in the writer returns now instead of
    // holding the deletion up.
    writer->EndOperations();
    writer->NotifyDiscovery(1);
    // A deadline callback may write; once the RTPS writer is gone it must not.
    writer->StopDeadlineTimer();
    Writer* rtpsWriter = writer->GetRTPSWriter();
    Participant* rtpsParticipant = m_pParticipant != nullptr ? m_pParticipant->GetRTPSParticipant() : nullptr;
    if (rtpsWriter != nullptr && rtpsParticipant != nullptr && rtpsParticipant->deleteWriter(rtpsWriter) != 0) {
        // This thread holds the RTPS writer, which therefore stays: it must
        // not reach the history or the writer about to be freed.
        rtpsWriter->setDataWriterImpl(nullptr);
        rtpsWriter->setHistoryCache(nullptr);
    }
    TopicDescriptionImpl* topic = writer->GetTopic();
    delete writer;
    // Only now may the topic go.
    if (m_pParticipant != nullptr && topic != nullptr) {
        MutexGuard entities(m_pParticipant->GetEntityMutex());
        topic->RemoveUser(true);
    }
}

DataWriterImpl* PublisherImpl::FindDataWriterImpl(const DataWriter* wrapper)
{
    std::lock_guard<std::mutex> lock(m_ListMutex);
    for (DataWriterImpl* writer : m_DataWriterList) {
        if (wrapper != nullptr && writer->GetDataWriter() == wrapper) {
            return writer;
        }
    }
    return nullptr;
}

std::list<DataWriterImpl*> PublisherImpl::FindDataWritersByTopic(const std::string& topicName)
{
    std::list<DataWriterImpl*> found;
    std::lock_guard<std::mutex> lock(m_ListMutex);
    for (DataWriterImpl* writer : m_DataWriterList) {
        if (writer->GetTopicName() == topicName) {
            found.push_back(writer);
        }
    }
    return found;
}

Publisher* PublisherImpl::GetPublisher()
{
    return m_pPublisher;
}

void PublisherImpl::SetPublisher(Publisher* publisher)
{
    m_pPublisher = publisher;
}

DomainParticipantImpl* PublisherImpl::GetParticipant()
{
    return m_pParticipant;
}

ReturnCode_t PublisherImpl::get_qos(PublisherQos& qos)
{
    qos = m_PublisherQos;
    return RETCODE_OK;
}

int32_t PublisherImpl::GetLogId()
{
    return m_pParticipant != nullptr ? m_pParticipant->GetLogId() : 0;
}

} // namespace corvane
