#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/Qos.h"
#include "core/RTPSTypes.h"
#include "rtps/Endpoint.h"
#include "rtps/EndpointLogInfo.h"
#include "platform/AdaptiveMutex.h"
#include "rtps/PayloadPool.h"
#include "rtps/RequestScheduler.h"
#include "rtps/SpareChanges.h"

namespace corvane {

class DataWriterHook;
class HistoryCache;
struct _CACHE_CHANGE;

// An RTPS writer: numbers and makes the changes of its DCPS writer and sends
// them to the matched readers.
class Writer : public Endpoint {
public:
    // The concrete writer sets the reliability kind.
    Writer(const GUID_t& guid, const DataWriterQos& qos, const RequestSchedulers& schedulers);
    ~Writer() override;

    void getDurationValue(Time_t& value) override;

    // Matched remote readers; 0 means none.
    virtual int32_t getMatchedReaderCount() = 0;
    // Sends one new change to the matched readers.
    virtual int32_t DataSend(_CACHE_CHANGE* change) = 0;
    // Drops a change from the writer's bookkeeping and its history cache.
    virtual int32_t removeChange(const SequenceNumber_t& sequenceNumber) = 0;

    // Consumes a number without making a change: returns the last number
    // used and advances it. Application threads write concurrently; no two
    // calls (of this or NewChange) get the same number.
    SequenceNumber_t nextSequenceNumber();
    // The number of the first change that may still reach the history: the
    // one NewChange gave the write under way, else the one after the last.
    // A reader matched while the history holds nothing gets the changes
    // from there on.
    SequenceNumber_t firstSequenceNumberToCome();
    // A new change (kind, handle, this writer's GUID, a copy of the data)
    // under the next number; the caller owns it, and calls changeSettled
    // once it stored the change in the history or gave it up. Null, without
    // using up a number, when length is negative, data is null while length
    // is not 0, or memory runs out.
    _CACHE_CHANGE* NewChange(const char* data, int32_t length, int32_t kind, const InstanceHandle_t& handle);
    void changeSettled();
    // Settles the writer's change under way when it goes out of scope, on
    // every way out of a write.
    class SettlesChange {
    public:
        explicit SettlesChange(Writer& writer) : m_Writer(writer) {}
        ~SettlesChange() { m_Writer.changeSettled(); }
        SettlesChange(const SettlesChange&) = delete;
        SettlesChange& operator=(const SettlesChange&) = delete;

    private:
        Writer& m_Writer;
    };
    // Takes over a change that left the history for good: its payload goes
    // to the payload pool, and the change itself, emptied, is kept for the
    // next NewChange while fewer than SPARE_CHANGES are (see SpareChanges
    // for why).
    void RecycleChange(std::unique_ptr<_CACHE_CHANGE> change);
    // The same for changes that left together, each pool's lock taken once
    // per run instead of once per change: the writing thread takes both
    // for every write. Leaves changes empty.
    void RecycleChanges(std::vector<std::unique_ptr<_CACHE_CHANGE>>& changes);

    DataWriterHook* getDataWriterImpl() const { return m_pDataWriterImpl.load(); }
    void setDataWriterImpl(DataWriterHook* impl);
    // What the writer's records name: see LinkedLogInfo.
    const EndpointLogInfo& GetLogInfo() const { return m_LogInfo.Get(); }
    HistoryCache* getHistoryCache() const { return m_pWriterCache.load(); }
    void setHistoryCache(HistoryCache* cache) { m_pWriterCache.store(cache); }

    const DataWriterQos& getQos() const { return m_WriterQos; }
    const RequestSchedulers& getSchedulers() const { return m_Schedulers; }

protected:
    const bool m_PushMode = true;
    const Time_t m_HeartbeatPeriod{0, 0};
    const Time_t m_NackResponseDelay{0, 200000000};
    const Time_t m_NackSuppressionDuration{0, 0};
    // Guarded by m_SequenceLock, a leaf lock.
    SequenceNumber_t m_LastChangeSequenceNumber{0, 0};
    // Between NewChange and changeSettled. Writes of one writer take turns.
    bool m_ChangeUnderway = false;
    std::atomic<HistoryCache*> m_pWriterCache{nullptr};
    Time_t m_DurationValue{0, 0};
    std::atomic<DataWriterHook*> m_pDataWriterImpl{nullptr};
    const RequestSchedulers m_Schedulers;
    const DataWriterQos m_WriterQos;
    // Where NewChange takes its payload buffers, and where a writer that
    // removes changes in bulk gives them back.
    PayloadPool m_PayloadPool;

private:
    // Emptied changes kept for the next writes: as many as the nodes a
    // history keeps (HistoryCache::SPARE_NODES).
    static constexpr size_t SPARE_CHANGES = 512;

    std::mutex m_SequenceLock;
    SpareChanges m_SpareChanges{SPARE_CHANGES};
    LinkedLogInfo m_LogInfo;
};

} // namespace corvane
