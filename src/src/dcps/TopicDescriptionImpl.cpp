#include "dcps/TopicDescriptionImpl.h"

#include <utility>

#include "dcps/TopicDescription.h"

namespace corvane {

TopicDescriptionImpl::TopicDescriptionImpl(DomainParticipantImpl* participant, std::string name,
                                           std::string typeName)
    : m_name(std::move(name)),
      m_typeName(std::move(typeName)),
      m_pParticipant(participant),
      m_pTopicDescription(nullptr),
      m_pDataReaderImpl(nullptr)
{
    m_pTopicDescription = new TopicDescription(this);
}

TopicDescriptionImpl::~TopicDescriptionImpl()
{
    delete m_pTopicDescription;
}

std::string TopicDescriptionImpl::get_type_name()
{
    return m_typeName;
}

std::string TopicDescriptionImpl::get_name()
{
    return m_name;
}

DomainParticipantImpl* TopicDescriptionImpl::GetParticipant()
{
    return m_pParticipant;
}

TopicDescription* TopicDescriptionImpl::GetTopicDescription()
{
    return m_pTopicDescription;
}

DataReaderImpl* TopicDescriptionImpl::GetDataReaderImpl()
{
    return m_pDataReaderImpl;
}

void TopicDescriptionImpl::SetDataReaderImpl(DataReaderImpl* reader)
{
    m_pDataReaderImpl = reader;
}

void TopicDescriptionImpl::AddUser(bool writer)
{
    ++(writer ? m_WriterCount : m_ReaderCount);
}

void TopicDescriptionImpl::RemoveUser(bool writer)
{
    --(writer ? m_WriterCount : m_ReaderCount);
}

bool TopicDescriptionImpl::HasWriters() const
{
    return m_WriterCount > 0;
}

bool TopicDescriptionImpl::HasReaders() const
{
    return m_ReaderCount > 0;
}

void TopicDescriptionImpl::ReplaceTopicDescription(TopicDescription* wrapper)
{
    delete m_pTopicDescription;
    m_pTopicDescription = wrapper;
}

} // namespace corvane
