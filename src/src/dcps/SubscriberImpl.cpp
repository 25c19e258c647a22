#include "dcps/SubscriberImpl.h"
#include "platform/Console.h"

#include "dcps/BuiltinTopicNames.h"
#include "dcps/DataReader.h"
#include "dcps/DataReaderImpl.h"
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

namespace {

const ContainedEndpoints<DataReaderImpl, DataReader>::Refusals kReaderRefusals = {
    "[SubscriberImpl::delete_datareader] Detele DataReedr fail and TopicName = ",
    "[SubscriberImpl::delete_datareader] builtin DataReader and TopicName = ",
    "[SubscriberImpl::delete_datareader] DataReader in use and TopicName = ",
    "[SubscriberImpl::delete_datareader] the subscriber is being deleted",
};

} // namespace

SubscriberImpl::SubscriberImpl(DomainParticipantImpl* participant, const SubscriberQos& qos, StatusMask,
                               SubscriberListener* listener)
    : m_pSubscriber(nullptr),
      m_pParticipant(participant),
      m_SubscriberQos(qos),
      m_pListener(listener),
      m_Readers(participant, kReaderRefusals)
{
    m_pSubscriber = new Subscriber(this);
}

SubscriberImpl::~SubscriberImpl()
{
    // Whoever deletes a subscriber has made sure that no callback on its
    // thread uses these readers, and that no operation on the subscriber
    // runs; callbacks on other threads are waited for.
    m_Readers.DeleteAll();
    delete m_pSubscriber;
}

DataReaderImpl* SubscriberImpl::create_datareader(TopicDescriptionImpl* topic, const DataReaderQos& qos,
                                                  DataReaderListener* listener, StatusMask mask)
{
    if (m_pParticipant == nullptr) {
        return nullptr;
    }
    // Read before the pass: once it is refused, the subscriber may go at any
    // moment.
    const int32_t logId = GetLogId();
    const OperationGate::Pass pass(m_Readers.Gate());
    if (!pass.Admitted()) {
        LogF(logId, DDSLogType::Info, GUID_UNKNOWN,
             "[SubscriberImpl::create_datareader] the subscriber is being deleted");
        return nullptr;
    }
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
            ConsolePrint("create_datareader: the history depth %d of topic %s holds no sample\n", depth, topicName.c_str());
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
            m_Readers.Add(impl);
            topic->AddUser(false);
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

ReturnCode_t SubscriberImpl::delete_datareader(const DataReader* reader)
{
    return m_Readers.Delete(reader);
}

ContainedEndpoints<DataReaderImpl, DataReader>& SubscriberImpl::Endpoints()
{
    return m_Readers;
}

DataReaderImpl* SubscriberImpl::lookup_datareader(const std::string& topicName)
{
    const std::list<DataReaderImpl*> readers =
        m_Readers.Matching([&topicName](DataReaderImpl* reader) { return reader->GetTopicName() == topicName; });
    return readers.empty() ? nullptr : readers.front();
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
