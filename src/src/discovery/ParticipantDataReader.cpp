#include "discovery/ParticipantDataReader.h"

#include <new>

#include "core/UserData.h"
#include "dcps/DataReaderImpl.h"
#include "discovery/ParticipantDataCodec.h"
#include "log/DDSLogType.h"
#include "log/LogFormat.h"

namespace corvane {

ParticipantDataReader::ParticipantDataReader(DataReaderImpl* impl) : DataReader(impl) {}

ParticipantDataReader::~ParticipantDataReader() = default;

ParticipantDataReader* ParticipantDataReader::narrow(DataReader* reader)
{
    if (reader == nullptr) {
        return nullptr;
    }
    DataReaderImpl* impl = reader->getImpl();
    ParticipantDataReader* narrowed = new (std::nothrow) ParticipantDataReader(impl);
    return narrowed;
}

ReturnCode_t ParticipantDataReader::take_next_sample(SPDPdiscoveredParticipantData& record, SampleInfo& info)
{
    // The reader lends a copy of the newest sample with its length, so the
    // decoder never reads past what was received.
    UserData sample;
    DataReader::take_next_sample(sample, info);
    if (sample.data == nullptr || sample.length <= 0) {
        return RETCODE_NO_DATA;
    }
    corvane::InterpretSPDPdiscoveredParticipantData(sample.data, sample.length, &record, m_pDataReaderImpl->GetLogId());
    return RETCODE_OK;
}

int ParticipantDataReader::InterpretSPDPdiscoveredParticipantData(const char* list, int32_t length, SPDPdiscoveredParticipantData* record, int logId)
{
    return corvane::InterpretSPDPdiscoveredParticipantData(list, length, record, logId);
}

} // namespace corvane
