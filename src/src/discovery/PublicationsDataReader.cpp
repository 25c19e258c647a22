#include "discovery/PublicationsDataReader.h"

#include <new>

#include "core/UserData.h"
#include "dcps/DataReaderImpl.h"
#include "discovery/EndpointDataCodec.h"
#include "log/DDSLogType.h"
#include "log/LogFormat.h"

namespace corvane {

PublicationsDataReader::PublicationsDataReader(DataReaderImpl* impl) : DataReader(impl) {}

PublicationsDataReader::~PublicationsDataReader() = default;

PublicationsDataReader* PublicationsDataReader::narrow(DataReader* reader)
{
    if (reader == nullptr) {
        return nullptr;
    }
    DataReaderImpl* impl = reader->getImpl();
    PublicationsDataReader* narrowed = new (std::nothrow) PublicationsDataReader(impl);
    if (narrowed == nullptr) {
        LogF(impl != nullptr ? impl->GetLogId() : 0, DDSLogType::Info, GUID_UNKNOWN, "%s",
             "[PublicationsDataReader::narrow]  pPublicationsDataReader = NULL");
    }
    return narrowed;
}

ReturnCode_t PublicationsDataReader::take_next_sample(DiscoveredWriterData& record, SampleInfo& info)
{
    // The reader lends a copy of the newest sample with its length, so the
    // decoder never reads past what was received.
    UserData sample;
    DataReader::take_next_sample(sample, info);
    if (sample.data == nullptr || sample.length <= 0) {
        return RETCODE_NO_DATA;
    }
    corvane::InterpretSPDPdiscoveredWriterData(sample.data, sample.length, &record, m_pDataReaderImpl->GetLogId());
    return RETCODE_OK;
}

} // namespace corvane
