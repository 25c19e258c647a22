#include "dcps/Subscriber.h"
#include "platform/Console.h"

#include <cstdio>
#include <string>

#include "dcps/DataReader.h"
#include "dcps/DataReaderImpl.h"
#include "dcps/DomainParticipantImpl.h"
#include "dcps/SubscriberImpl.h"
#include "dcps/TopicDescription.h"
#include "dcps/TopicImpl.h"
#include "log/DDSLogType.h"
#include "log/LogFormat.h"

namespace corvane {

Subscriber::Subscriber(SubscriberImpl* impl) : m_pSubscriberImpl(impl)
{
    if (impl != nullptr) {
        impl->SetSubscriber(this);
    }
}

// The implementation owns and deletes the wrapper; nothing to free here.
Subscriber::~Subscriber() = default;

DataReader* Subscriber::create_datareader(TopicDescription* topic, const DataReaderQos& qos,
                                          DataReaderListener* listener, StatusMask mask)
{
    if (topic == nullptr) {
        ConsolePrint("ERROR: Invalid Argument\n");
        return nullptr;
    }
    // Found by the wrapper's address among the participant's topics: one
    // deleted before, or another participant's, is never read (and the
    // implementation refuses the null it gets for it).
    DomainParticipantImpl* participant = m_pSubscriberImpl->GetParticipant();
    std::string topicName;
    TopicImpl* topicImpl = participant != nullptr ? participant->FindTopicImpl(topic, &topicName) : nullptr;
    DataReaderImpl* reader = m_pSubscriberImpl->create_datareader(topicImpl, qos, listener, mask);
    if (reader == nullptr) {
        LogF(m_pSubscriberImpl->GetLogId(), DDSLogType::Info, GUID_UNKNOWN,
             "[Subscriber::create_datareader] pDataReader = NULL andTopicName = %s",
             topicName.c_str());
        return nullptr;
    }
    return reader->GetDataReader();
}

ReturnCode_t Subscriber::delete_datareader(DataReader* reader)
{
    if (reader == nullptr) {
        ConsolePrint("ERROR: Invalid Argument\n");
        return RETCODE_OK;
    }
    // Found by the wrapper's address: a reader deleted before is never read.
    return m_pSubscriberImpl->delete_datareader(reader);
}

DataReader* Subscriber::lookup_datareader(const std::string& topic_name)
{
    if (topic_name.empty()) {
        ConsolePrint("ERROR: Invalid Argument\n");
        return nullptr;
    }
    DataReaderImpl* reader = m_pSubscriberImpl->lookup_datareader(topic_name);
    return reader != nullptr ? reader->GetDataReader() : nullptr;
}

ReturnCode_t Subscriber::set_listener(SubscriberListener* listener, StatusMask)
{
    m_pSubscriberImpl->set_listener(listener);
    return RETCODE_OK;
}

SubscriberListener* Subscriber::get_listener()
{
    return nullptr;
}

ReturnCode_t Subscriber::get_qos(SubscriberQos& qos)
{
    return m_pSubscriberImpl->get_qos(qos);
}

ReturnCode_t Subscriber::set_qos(const SubscriberQos&)
{
    return RETCODE_OK;
}

ReturnCode_t Subscriber::get_default_datareader_qos(DataReaderQos&)
{
    return RETCODE_OK;
}

DomainParticipant* Subscriber::get_participant()
{
    DomainParticipantImpl* participant = m_pSubscriberImpl->GetParticipant();
    return participant != nullptr ? participant->GetDomainParticipant() : nullptr;
}

SubscriberImpl* Subscriber::getImpl()
{
    return m_pSubscriberImpl;
}

} // namespace corvane
