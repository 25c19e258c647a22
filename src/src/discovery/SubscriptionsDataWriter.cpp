#include "discovery/SubscriptionsDataWriter.h"

#include <new>

#include "core/InstanceHandle.h"
#include "dcps/DataWriterImpl.h"
#include "discovery/EndpointDataCodec.h"
#include "discovery/RemoteTable.h"
#include "log/DDSLogType.h"
#include "log/LogFormat.h"

namespace corvane {

SubscriptionsDataWriter::SubscriptionsDataWriter(DataWriterImpl* impl) : DataWriter(impl) {}

SubscriptionsDataWriter::~SubscriptionsDataWriter() = default;

SubscriptionsDataWriter* SubscriptionsDataWriter::narrow(DataWriter* writer)
{
    if (writer == nullptr) {
        return nullptr;
    }
    DataWriterImpl* impl = writer->getImpl();
    SubscriptionsDataWriter* narrowed = new (std::nothrow) SubscriptionsDataWriter(impl);
    if (narrowed == nullptr) {
        LogF(impl != nullptr ? impl->GetLogId() : 0, DDSLogType::Info, GUID_UNKNOWN, "%s",
             "[SubscriptionsDataWriter::narrow] pSubscriptionsDataWriter = NULL");
    }
    return narrowed;
}

int SubscriptionsDataWriter::WriteSubscriptionData(DiscoveredReaderData& data)
{
    std::lock_guard<std::mutex> lock(m_EncodeMutex);
    if (EncodeSubscriptionData(data, m_Buffer)) {
        // The change carries the endpoint's handle, so that discovery can tell
        // which endpoint each change of the history speaks of.
        write(m_Buffer.data(), static_cast<unsigned int>(m_Buffer.size()), HandleOfGuid(data.remoteReaderGuid));
    }
    return 0;
}

} // namespace corvane
