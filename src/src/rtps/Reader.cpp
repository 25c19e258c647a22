#include "rtps/Reader.h"

#include "rtps/DataReaderHook.h"

namespace corvane {

Reader::Reader(const GUID_t& guid, const DataReaderQos& qos, const RequestSchedulers& schedulers)
    : Endpoint(guid), m_Schedulers(schedulers), m_ReaderQos(qos)
{
    m_ReliabilityKind = qos.reliability.kind;
}

Reader::~Reader() = default;

void Reader::getDurationValue(Time_t& value)
{
    value = m_DurationValue;
}

void Reader::setDataReaderImpl(DataReaderHook* impl)
{
    // A DCPS reader's topic and log id never change, so they are copied once
    // here rather than for every sample. The first link comes before the
    // reader is registered; later links are to the same DCPS reader.
    if (impl != nullptr && !m_bLogInfoKnown.load(std::memory_order_acquire)) {
        m_LogInfo.logId = impl->GetLogId();
        m_LogInfo.topicName = impl->GetTopicName();
        m_bLogInfoKnown.store(true, std::memory_order_release);
    }
    m_pDataReaderImpl.store(impl);
}

const Reader::LogInfo& Reader::GetLogInfo() const
{
    static const LogInfo unlinked;
    return m_bLogInfoKnown.load(std::memory_order_acquire) ? m_LogInfo : unlinked;
}

std::string Reader::GetSinkTopicName()
{
    DataReaderHook* impl = getDataReaderImpl();
    return impl != nullptr ? impl->GetTopicName() : std::string();
}

int32_t Reader::onCreated()
{
    return 0;
}

} // namespace corvane
