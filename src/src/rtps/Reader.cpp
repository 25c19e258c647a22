/*
 * Base reader endpoint: stores its GUID, QoS, request schedulers and the reliability kind copied
 * from the QoS, and reaches its topic name and logging through a data-reader hook set later.
 */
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

std::string Reader::GetSinkTopicName()
{
    DataReaderHook* impl = getDataReaderImpl();
    // Empty when no hook is set.
    return impl != nullptr ? impl->GetTopicName() : std::string();
}

int32_t Reader::onCreated()
{
    return 0;
}

void Reader::setDataReaderImpl(DataReaderHook* impl)
{
    m_LogInfo.Link(impl);
    m_pDataReaderImpl.store(impl);
}

} // namespace corvane
