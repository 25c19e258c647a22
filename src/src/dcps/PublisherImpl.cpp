#include "dcps/PublisherImpl.h"
#include "platform/Console.h"

#include "dcps/BuiltinTopicNames.h"
#include "dcps/DataWriter.h"
#include "dcps/DataWriterImpl.h"
#include "dcps/DomainParticipantImpl.h"
#include "dcps/Publisher.h"
#include "dcps/TopicImpl.h"
#include "log/DDSLogManagementFactory.h"
#include "log/DDSLogType.h"
#include "log/LogFormat.h"
#include "platform/Mutex.h"
#include "rtps/Participant.h"
#include "rtps/StatefulWriter.h"
#include "rtps/Writer.h"

namespace corvane {

namespace {

const ContainedEndpoints<DataWriterImpl, DataWriter>::Refusals kWriterRefusals = {
    "[PublisherImpl::delete_datawriter] Find DataWriter faid and TopicName = ",
    "[PublisherImpl::delete_datawriter] builtin DataWriter and TopicName = ",
    "[PublisherImpl::delete_datawriter] DataWriter in use and TopicName = ",
    "[PublisherImpl::delete_datawriter] the publisher is being deleted",
};

} // namespace

PublisherImpl::PublisherImpl(DomainParticipantImpl* participant, const PublisherQos& qos, StatusMask,
                             PublisherListener* listener)
    : m_pPublisher(nullptr),
      m_pParticipant(participant),
      m_PublisherQos(qos),
      m_pListener(listener),
      m_Writers(participant, kWriterRefusals)
{
    m_pPublisher = new Publisher(this);
}

PublisherImpl::~PublisherImpl()
{
    // Whoever deletes a publisher has made sure that no callback on its
    // thread uses these writers, and that no operation on the publisher
    // runs; callbacks on other threads are waited for.
    m_Writers.DeleteAll();
    delete m_pPublisher;
}

DataWriterImpl* PublisherImpl::create_datawriter(TopicImpl* topic, const DataWriterQos& qos, StatusMask mask,
                                                 DataWriterListener* listener)
{
    if (m_pParticipant == nullptr) {
        return nullptr;
    }
    // Read before the pass: once it is refused, the publisher may go at any
    // moment.
    const int32_t logId = GetLogId();
    const OperationGate::Pass pass(m_Writers.Gate());
    if (!pass.Admitted()) {
        LogF(logId, DDSLogType::Info, GUID_UNKNOWN,
             "[PublisherImpl::create_datawriter] the publisher is being deleted");
        return nullptr;
    }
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
            ConsolePrint("create_datawriter: the history depth %d of topic %s holds no sample\n", depth, topicName.c_str());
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
            m_Writers.Add(impl);
            topic->AddUser(true);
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

ReturnCode_t PublisherImpl::delete_datawriter(const DataWriter* writer)
{
    return m_Writers.Delete(writer);
}

ContainedEndpoints<DataWriterImpl, DataWriter>& PublisherImpl::Endpoints()
{
    return m_Writers;
}

std::list<DataWriterImpl*> PublisherImpl::FindDataWritersByTopic(const std::string& topicName)
{
    return m_Writers.Matching([&topicName](DataWriterImpl* writer) { return writer->GetTopicName() == topicName; });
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
