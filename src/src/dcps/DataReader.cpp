#include "dcps/DataReader.h"

#include "dcps/DataReaderImpl.h"
#include "dcps/SubscriberImpl.h"
#include "dcps/TopicDescriptionImpl.h"
#include "rtps/StatefulReader.h"

namespace corvane {

DataReader::DataReader(DataReaderImpl* impl) : m_pDataReaderImpl(impl)
{
    // The implementation records the wrapper it creates itself; a later
    // wrapper (a built-in reader's) replaces that one.
    if (impl == nullptr) {
        return;
    }
    DataReader* previous = impl->GetDataReader();
    if (previous != nullptr && previous != this) {
        delete previous;
        impl->SetDataReader(this);
    }
}

// The implementation owns and deletes the wrapper; nothing to free here.
DataReader::~DataReader() = default;

ReturnCode_t DataReader::read(std::vector<UserData>& samples, sequence<SampleInfo> infos, int32_t max_samples,
                              uint32_t sample_states, uint32_t view_states, uint32_t instance_states)
{
    m_pDataReaderImpl->read(samples, infos, max_samples, sample_states, view_states, instance_states);
    return RETCODE_OK;
}

ReturnCode_t DataReader::take(std::vector<UserData>& samples, sequence<SampleInfo> infos, int32_t max_samples,
                              uint32_t sample_states, uint32_t view_states, uint32_t instance_states)
{
    m_pDataReaderImpl->take(samples, infos, max_samples, sample_states, view_states, instance_states);
    return RETCODE_OK;
}

ReturnCode_t DataReader::take_next_sample(UserData& sample, SampleInfo& info)
{
    m_pDataReaderImpl->take_next_sample(sample, info);
    return RETCODE_OK;
}

// read and take hand out buffers allocated with new char[].
ReturnCode_t DataReader::return_loan(std::vector<UserData>& samples)
{
    if (m_pDataReaderImpl != nullptr) {
        m_pDataReaderImpl->ReturnLoan(samples);
        return RETCODE_OK;
    }
    for (UserData& sample : samples) {
        delete[] sample.data;
    }
    samples.clear();
    return RETCODE_OK;
}

GUID_t DataReader::getGuid()
{
    StatefulReader* reader = m_pDataReaderImpl->GetRTPSReader();
    return reader != nullptr ? reader->getGuid() : GUID_UNKNOWN;
}

DataReaderListener* DataReader::get_listener()
{
    return m_pDataReaderImpl->GetListener();
}

ReturnCode_t DataReader::get_qos(DataReaderQos& qos)
{
    return m_pDataReaderImpl->get_qos(qos);
}

Subscriber* DataReader::get_subscriber()
{
    SubscriberImpl* subscriber = m_pDataReaderImpl->GetSubscriber();
    return subscriber != nullptr ? subscriber->GetSubscriber() : nullptr;
}

TopicDescription* DataReader::get_topicdescription()
{
    TopicDescriptionImpl* topic = m_pDataReaderImpl->GetTopic();
    return topic != nullptr ? topic->GetTopicDescription() : nullptr;
}

DataReaderImpl* DataReader::getImpl()
{
    return m_pDataReaderImpl;
}

} // namespace corvane
