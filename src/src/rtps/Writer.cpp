/*
 * Base writer state shared by concrete writers: a sequence counter guarded by m_SequenceLock, plus
 * pools of spare changes and payload buffers that NewChange draws from and the recycle methods
 * refill. NewChange numbers each change and marks it underway until changeSettled is called.
 */
#include "rtps/Writer.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "core/CacheChange.h"
#include "rtps/DataWriterHook.h"

namespace corvane {

Writer::Writer(const GUID_t& guid, const DataWriterQos& qos, const RequestSchedulers& schedulers)
    : Endpoint(guid), m_Schedulers(schedulers), m_WriterQos(qos)
{
}

Writer::~Writer() = default;

void Writer::getDurationValue(Time_t& value)
{
    value = m_DurationValue;
}

// Post-increment: returns the current last number and then advances it, unlike NewChange, which
// advances first.
SequenceNumber_t Writer::nextSequenceNumber()
{
    std::lock_guard<std::mutex> guard(m_SequenceLock);
    return m_LastChangeSequenceNumber++;
}

// With last = 5, NewChange numbers a change 6 and marks it underway, so this returns 6; after
// changeSettled it returns 7.
SequenceNumber_t Writer::firstSequenceNumberToCome()
{
    std::lock_guard<std::mutex> guard(m_SequenceLock);
    return m_ChangeUnderway ? m_LastChangeSequenceNumber : m_LastChangeSequenceNumber + 1u;
}

void Writer::changeSettled()
{
    std::lock_guard<std::mutex> guard(m_SequenceLock);
    m_ChangeUnderway = false;
}

// Rejects a negative length or null data with a nonzero length. On any failure the change is freed
// and no sequence number is used. On success the caller owns the returned pointer.
_CACHE_CHANGE* Writer::NewChange(const char* data, int32_t length, int32_t kind, const InstanceHandle_t& handle)
{
    if (length < 0 || (data == nullptr && length != 0)) {
        return nullptr;
    }
    std::unique_ptr<_CACHE_CHANGE> change = m_SpareChanges.Take();
    if (!change) {
        change.reset(new (std::nothrow) _CACHE_CHANGE);
    }
    if (!change) {
        return nullptr;
    }
    if (length != 0) {
        change->pDatavalue = m_PayloadPool.Take(static_cast<uint32_t>(length), change->payloadCapacity);
        if (change->pDatavalue == nullptr) {
            return nullptr;
        }
        std::memcpy(change->pDatavalue, data, static_cast<size_t>(length));
    }
    change->kind = static_cast<uint16_t>(kind);
    change->instanceHandle = handle;
    change->writerGuid = m_Guid;
    change->dataLength = static_cast<uint32_t>(length);
    {
        std::lock_guard<std::mutex> guard(m_SequenceLock);
        change->sequenceNumber = ++m_LastChangeSequenceNumber;
        m_ChangeUnderway = true;
    }
    return change.release();
}

void Writer::RecycleChange(std::unique_ptr<_CACHE_CHANGE> change)
{
    if (!change) {
        return;
    }
    // The pointer is cleared so the spare change no longer refers to a buffer the pool may hand
    // out again.
    m_PayloadPool.Give(change->pDatavalue, change->payloadCapacity);
    change->pDatavalue = nullptr;
    m_SpareChanges.Keep(std::move(change));
}

void Writer::RecycleChanges(std::vector<std::unique_ptr<_CACHE_CHANGE>>& changes)
{
    // In runs of a bounded array: a keep-last writer recycles one change per
    // write, and a vector here would be an allocation per write.
    constexpr size_t RUN = 64;
    PayloadPool::Given given[RUN];
    for (size_t first = 0; first < changes.size(); first += RUN) {
        // With 130 changes the runs are 64, 64 and 2. Null entries go to the pool as {nullptr, 0}.
        const size_t count = std::min(RUN, changes.size() - first);
        for (size_t i = 0; i < count; ++i) {
            _CACHE_CHANGE* change = changes[first + i].get();
            given[i] = change != nullptr ? PayloadPool::Given{change->pDatavalue, change->payloadCapacity}
                                         : PayloadPool::Given{nullptr, 0};
            if (change != nullptr) {
                change->pDatavalue = nullptr;
            }
        }
        m_PayloadPool.Give(given, count);
    }
    m_SpareChanges.Keep(changes);
}

void Writer::setDataWriterImpl(DataWriterHook* impl)
{
    m_LogInfo.Link(impl);
    m_pDataWriterImpl.store(impl);
}

} // namespace corvane
