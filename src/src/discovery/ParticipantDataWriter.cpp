#include "discovery/ParticipantDataWriter.h"

#include <new>

#include "core/InstanceHandle.h"
#include "dcps/DataWriterImpl.h"
#include "discovery/ParticipantDataCodec.h"
#include "log/DDSLogType.h"
#include "log/LogFormat.h"

namespace corvane {

ParticipantDataWriter::ParticipantDataWriter(DataWriterImpl* impl) : DataWriter(impl) {}

ParticipantDataWriter::~ParticipantDataWriter() = default;

ParticipantDataWriter* ParticipantDataWriter::narrow(DataWriter* writer)
{
    if (writer == nullptr) {
        return nullptr;
    }
    DataWriterImpl* impl = writer->getImpl();
    ParticipantDataWriter* narrowed = new (std::nothrow) ParticipantDataWriter(impl);
    if (narrowed == nullptr) {
        LogF(impl != nullptr ? impl->GetLogId() : 0, DDSLogType::Info, GUID_UNKNOWN, "%s",
             "[ParticipantDataWriter::narrow] pParticipantDataWriter = NULL");
    }
    return narrowed;
}

int ParticipantDataWriter::WriteParticipantData(SPDPdiscoveredParticipantData& data)
{
    std::lock_guard<std::mutex> lock(m_EncodeMutex);
    if (EncodeParticipantData(data, m_Buffer)) {
        write(m_Buffer.data(), static_cast<unsigned int>(m_Buffer.size()), HANDLE_NIL);
    }
    return 0;
}

} // namespace corvane
