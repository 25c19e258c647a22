#include "discovery/PublicationsDataWriter.h"

#include <new>

#include "core/InstanceHandle.h"
#include "dcps/DataWriterImpl.h"
#include "discovery/EndpointDataCodec.h"
#include "discovery/RemoteTable.h"
#include "log/DDSLogType.h"
#include "log/LogFormat.h"

namespace corvane {

PublicationsDataWriter::PublicationsDataWriter(DataWriterImpl* impl) : DataWriter(impl) {}

PublicationsDataWriter::~PublicationsDataWriter() = default;

PublicationsDataWriter* PublicationsDataWriter::narrow(DataWriter* writer)
{
    if (writer == nullptr) {
        return nullptr;
    }
    DataWriterImpl* impl = writer->getImpl();
    PublicationsDataWriter* narrowed = new (std::nothrow) PublicationsDataWriter(impl);
    if (narrowed == nullptr) {
        LogF(impl != nullptr ? impl->GetLogId() : 0, DDSLogType::Info, GUID_UNKNOWN, "%s",
             "[PublicationsDataWriter::narrow] pPublicationsDataWriter = NULL");
    }
    return narrowed;
}

int PublicationsDataWriter::WritePublicationData(DiscoveredWriterData& data)
{
    std::lock_guard<std::mutex> lock(m_EncodeMutex);
    if (EncodePublicationData(data, m_Buffer)) {
        // The change carries the endpoint's handle, so that discovery can tell
        // which endpoint each change of the history speaks of.
        write(m_Buffer.data(), static_cast<unsigned int>(m_Buffer.size()), HandleOfGuid(data.remoteWriterGuid));
    }
    return 0;
}

} // namespace corvane
