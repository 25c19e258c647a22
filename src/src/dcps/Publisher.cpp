#include "dcps/Publisher.h"
#include "platform/Console.h"

#include <cstdio>
#include <string>

#include "dcps/DataWriter.h"
#include "dcps/DataWriterImpl.h"
#include "dcps/DomainParticipantImpl.h"
#include "dcps/PublisherImpl.h"
#include "dcps/Topic.h"
#include "dcps/TopicImpl.h"
#include "log/DDSLogType.h"
#include "log/LogFormat.h"

namespace corvane {

Publisher::Publisher(PublisherImpl* impl) : m_pPublisherImpl(impl)
{
    if (impl != nullptr) {
        impl->SetPublisher(this);
    }
}

// The implementation owns and deletes the wrapper; nothing to free here.
Publisher::~Publisher() = default;

DataWriter* Publisher::create_datawriter(Topic* topic, const DataWriterQos& qos, DataWriterListener* listener,
                                         StatusMask mask)
{
    if (topic == nullptr) {
        ConsolePrint("ERROR:Topic is NULL\n");
        return nullptr;
    }
    // Found by the wrapper's address among the participant's topics: one
    // deleted before, or another participant's, is never read (and the
    // implementation refuses the null it gets for it).
    DomainParticipantImpl* participant = m_pPublisherImpl->GetParticipant();
    std::string topicName;
    TopicImpl* topicImpl = participant != nullptr ? participant->FindTopicImpl(topic, &topicName) : nullptr;
    DataWriterImpl* writer = m_pPublisherImpl->create_datawriter(topicImpl, qos, mask, listener);
    if (writer == nullptr) {
        LogF(m_pPublisherImpl->GetLogId(), DDSLogType::Info, GUID_UNKNOWN,
             "[Publisher::create_datawriter] pDataWriter = NULL and TopicName = %s", topicName.c_str());
        return nullptr;
    }
    return writer->GetDataWriter();
}

ReturnCode_t Publisher::delete_datawriter(DataWriter* writer)
{
    if (writer == nullptr) {
        ConsolePrint("ERROR: Invalid Argument\n");
        return RETCODE_ERROR;
    }
    // Found by the wrapper's address: a writer deleted before is never read.
    // The caller's pointer stays as it was.
    return m_pPublisherImpl->delete_datawriter(writer);
}

std::list<DataWriter*> Publisher::lookup_datawriter(const std::string& topic_name)
{
    std::list<DataWriter*> writers;
    if (topic_name.empty()) {
        ConsolePrint("ERROR: Invalid Argument\n");
        return writers;
    }
    const std::list<DataWriterImpl*> impls = m_pPublisherImpl->FindDataWritersByTopic(topic_name);
    if (impls.empty()) {
        LogF(m_pPublisherImpl->GetLogId(), DDSLogType::Info, GUID_UNKNOWN,
             "[Publisher::lookup_datawriter] pDataWriterImplList.size() == 0");
        return writers;
    }
    for (DataWriterImpl* impl : impls) {
        writers.push_back(impl->GetDataWriter());
    }
    return writers;
}

ReturnCode_t Publisher::get_qos(PublisherQos& qos)
{
    return m_pPublisherImpl->get_qos(qos);
}

ReturnCode_t Publisher::get_default_datawriter_qos(DataWriterQos&)
{
    return RETCODE_OK;
}

DomainParticipant* Publisher::get_participant()
{
    DomainParticipantImpl* participant = m_pPublisherImpl->GetParticipant();
    return participant != nullptr ? participant->GetDomainParticipant() : nullptr;
}

PublisherImpl* Publisher::getImpl()
{
    return m_pPublisherImpl;
}

} // namespace corvane
