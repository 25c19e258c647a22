#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "core/Qos.h"
#include "core/RTPSTypes.h"
#include "messaging/MessageDispatch.h"
#include "rtps/Endpoint.h"
#include "rtps/EndpointLogInfo.h"
#include "rtps/RequestScheduler.h"

namespace corvane {

class DataReaderHook;
class HistoryCache;

// An RTPS reader: receives the DATA, DATA_FRAG and HEARTBEAT submessages the
// dispatch thread routes to it (with the reader checked out; the receive
// operations are ReaderMessageSink's) and delivers changes into the DCPS
// reader's history cache.
class Reader : public Endpoint, public ReaderMessageSink {
public:
    // Reliability kind from the QoS; cache and DCPS link stay null.
    Reader(const GUID_t& guid, const DataReaderQos& qos, const RequestSchedulers& schedulers);
    ~Reader() override;

    void getDurationValue(Time_t& value) override;

    // The DCPS reader's topic; empty while unlinked.
    std::string GetSinkTopicName() override;

    // Called once by the participant right after registering the reader.
    virtual int32_t onCreated();

    // The links are set on an application thread while the dispatch thread
    // may already deliver to the reader, hence atomic.
    DataReaderHook* getDataReaderImpl() const { return m_pDataReaderImpl.load(); }
    void setDataReaderImpl(DataReaderHook* impl);
    HistoryCache* getHistoryCache() const { return m_pReaderCache.load(); }
    void setHistoryCache(HistoryCache* cache) { m_pReaderCache.store(cache); }

    const DataReaderQos& getQos() const { return m_ReaderQos; }
    const RequestSchedulers& getSchedulers() const { return m_Schedulers; }

protected:
    using LogInfo = EndpointLogInfo;
    // What the reader's records name: see LinkedLogInfo.
    const LogInfo& GetLogInfo() const { return m_LogInfo.Get(); }

    std::atomic<HistoryCache*> m_pReaderCache{nullptr};
    Time_t m_DurationValue{0, 0};
    const RequestSchedulers m_Schedulers;
    std::atomic<DataReaderHook*> m_pDataReaderImpl{nullptr};
    const DataReaderQos m_ReaderQos;

private:
    LinkedLogInfo m_LogInfo;
};

} // namespace corvane
