#include "discovery/SubscriptionsDataReader.h"

#include <new>

#include "core/UserData.h"
#include "dcps/DataReaderImpl.h"
#include "discovery/EndpointDataCodec.h"
#include "log/DDSLogType.h"
#include "log/LogFormat.h"

namespace corvane {

SubscriptionsDataReader::SubscriptionsDataReader(DataReaderImpl* impl) : DataReader(impl) {}

SubscriptionsDataReader::~SubscriptionsDataReader() = default;

SubscriptionsDataReader* SubscriptionsDataReader::narrow(DataReader* reader)
{
    if (reader == nullptr) {
        return nullptr;
    }
    DataReaderImpl* impl = reader->getImpl();
    SubscriptionsDataReader* narrowed = new (std::nothrow) SubscriptionsDataReader(impl);
    if (narrowed == nullptr && impl != nullptr) {
        LogF(impl->GetLogId(), DDSLogType::Info, GUID_UNKNOWN,
             "[SubscriptionsDataReader::narrow] pSubscriptionsDataReader = NULL and TopicName = %s", impl->GetTopicName().c_str());
    }
    return narrowed;
}

ReturnCode_t SubscriptionsDataReader::take_next_sample(DiscoveredReaderData& record, SampleInfo& info)
{
    // The reader lends a copy of the newest sample with its length, so the
    // decoder never reads past what was received.
    UserData sample;
    DataReader::take_next_sample(sample, info);
    if (sample.data == nullptr || sample.length <= 0) {
        return RETCODE_NO_DATA;
    }
    corvane::InterpretSPDPdiscoveredReaderData(sample.data, sample.length, &record, m_pDataReaderImpl->GetLogId());
    return RETCODE_OK;
}

} // namespace corvane
