#include "dcps/DataWriter.h"

#include <list>

#include "core/RTPSTypes.h"
#include "dcps/DataWriterImpl.h"
#include "dcps/PublisherImpl.h"
#include "dcps/Topic.h"
#include "dcps/TopicDescriptionImpl.h"
#include "rtps/Writer.h"

namespace corvane {

DataWriter::DataWriter(DataWriterImpl* impl) : m_pDataWriterImpl(impl)
{
    // The implementation records the wrapper it creates itself; a later
    // wrapper (a built-in writer's) replaces that one.
    if (impl == nullptr) {
        return;
    }
    DataWriter* previous = impl->GetDataWriter();
    if (previous != nullptr && previous != this) {
        delete previous;
        impl->SetDataWriter(this);
    }
}

// The implementation owns and deletes the wrapper; nothing to free here.
DataWriter::~DataWriter() = default;

ReturnCode_t DataWriter::write(const char* data, unsigned int length, const InstanceHandle_t& handle)
{
    std::list<Parameter> inlineQos;
    return m_pDataWriterImpl->write(data, length, handle, inlineQos);
}

GUID_t DataWriter::getGuid()
{
    Writer* writer = m_pDataWriterImpl->GetRTPSWriter();
    return writer != nullptr ? writer->getGuid() : GUID_UNKNOWN;
}

ReturnCode_t DataWriter::get_qos(DataWriterQos& qos)
{
    return m_pDataWriterImpl->get_qos(qos);
}

Publisher* DataWriter::get_publisher()
{
    PublisherImpl* publisher = m_pDataWriterImpl->GetPublisher();
    return publisher != nullptr ? publisher->GetPublisher() : nullptr;
}

Topic* DataWriter::get_topic()
{
    TopicDescriptionImpl* topic = m_pDataWriterImpl->GetTopic();
    return topic != nullptr ? dynamic_cast<Topic*>(topic->GetTopicDescription()) : nullptr;
}

DataWriterImpl* DataWriter::getImpl()
{
    return m_pDataWriterImpl;
}

} // namespace corvane
