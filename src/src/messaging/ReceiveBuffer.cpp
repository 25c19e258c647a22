#include "messaging/ReceiveBuffer.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "core/RTPSTypes.h"
#include "log/DDSLogType.h"
#include "log/LogFormat.h"
#include "platform/BoundedSpin.h"
#include "platform/Mutex.h"
#include "platform/Semaphore.h"
#include "platform/SpinSetting.h"

namespace corvane {

namespace {

constexpr uint32_t kLengthOctets = 4;

// A zero-filled ring from calloc: a block this large comes straight from the
// system already zeroed, so its pages are only made resident once datagrams
// reach them instead of all 6.5 MB at creation.
char* AllocateZeroedRing(uint32_t length)
{
    void* ring = std::calloc(length > 0 ? length : 1, 1);
    if (ring == nullptr) {
        throw std::bad_alloc();
    }
    return static_cast<char*>(ring);
}

} // namespace

ReceiveBuffer::ReceiveBuffer(int32_t capacity)
    : m_uiLength(capacity > 0 ? static_cast<uint32_t>(capacity) : 0),
      m_pBuffer(AllocateZeroedRing(m_uiLength)),
      m_uiAvailableLength(m_uiLength),
      m_pMutex(new Mutex()),
      m_pDataAvailable(new Semaphore(0, 1))
{
}

ReceiveBuffer::~ReceiveBuffer()
{
    delete m_pMutex;
    delete m_pDataAvailable;
    std::free(m_pBuffer);
}

void ReceiveBuffer::SetLogId(int32_t logId)
{
    m_LogId.store(logId);
}

int32_t ReceiveBuffer::GetLogId() const
{
    return m_LogId.load();
}

void ReceiveBuffer::Lock()
{
    if (m_pMutex->TryLock()) {
        return;
    }
    if (!SpinUntil(SpinBudgetUs(LOCK_SPIN_US), [this] { return m_pMutex->TryLock(); })) {
        m_pMutex->Lock();
    }
}

// The three helpers run under the lock and move the read or write offset on,
// splitting the copy where it passes the end of the ring.
void ReceiveBuffer::CopyIn(const char* source, uint32_t count)
{
    const uint32_t first = count < m_uiLength - m_uiWriteOffset ? count : m_uiLength - m_uiWriteOffset;
    if (first > 0) {
        std::memcpy(m_pBuffer + m_uiWriteOffset, source, first);
    }
    if (count > first) {
        std::memcpy(m_pBuffer, source + first, count - first);
    }
    m_uiWriteOffset = static_cast<uint32_t>((static_cast<uint64_t>(m_uiWriteOffset) + count) % m_uiLength);
}

void ReceiveBuffer::CopyOut(char* target, uint32_t count)
{
    const uint32_t first = count < m_uiLength - m_uiReadOffset ? count : m_uiLength - m_uiReadOffset;
    if (first > 0) {
        std::memcpy(target, m_pBuffer + m_uiReadOffset, first);
    }
    if (count > first) {
        std::memcpy(target + first, m_pBuffer, count - first);
    }
    Skip(count);
}

void ReceiveBuffer::Skip(uint32_t count)
{
    m_uiReadOffset = static_cast<uint32_t>((static_cast<uint64_t>(m_uiReadOffset) + count) % m_uiLength);
}

int32_t ReceiveBuffer::Write(const char* data, uint32_t length)
{
    if (length > MAX_RECORD_LENGTH || (length > 0 && data == nullptr)) {
        LogF(GetLogId(), DDSLogType::Info, GUID_UNKNOWN, "[ReceiveBuffer::Write] uiLength = %u is no datagram length",
             length);
        return RECEIVE_BUFFER_FULL;
    }
    Lock();
    // Strictly greater: one octet always stays free, so a full ring is never
    // mistaken for an empty one.
    if (!(m_uiAvailableLength > length + kLengthOctets)) {
        const uint32_t available = m_uiAvailableLength;
        m_pMutex->Unlock();
        LogF(GetLogId(), DDSLogType::Info, GUID_UNKNOWN, "[ReceiveBuffer::Write] uiAvailableLength = %d and uiLength = %d",
             static_cast<int>(available), static_cast<int>(length));
        return RECEIVE_BUFFER_FULL;
    }
    char lengthOctets[kLengthOctets];
    std::memcpy(lengthOctets, &length, kLengthOctets);
    CopyIn(lengthOctets, kLengthOctets);
    CopyIn(data, length);
    m_uiAvailableLength -= length + kLengthOctets;
    m_Written.store(m_Written.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    if (m_uiAvailableLength < m_uiLength) {
        m_pDataAvailable->Release();
    }
    m_pMutex->Unlock();
    if (m_bNoticeArmed.load() && m_bNoticeArmed.exchange(false) && m_WriteNotice) {
        m_WriteNotice();
    }
    return WRITE_OK;
}

int32_t ReceiveBuffer::Read(char* destination, uint32_t capacity, uint32_t* length)
{
    *length = 0;
    if (m_pDataAvailable->SpinThenWait(SpinBudgetUs(READ_SPIN_US), READ_WAIT_MS) != 0) {
        return READ_NOTHING;
    }
    Lock();
    if (m_uiAvailableLength == m_uiLength && !m_bWakeRequested.exchange(false)) {
        LogF(GetLogId(), DDSLogType::Info, GUID_UNKNOWN, "[ReceiveBuffer::Read] m_uiAvailableLength = %d m_uiLength = %d",
             static_cast<int>(m_uiAvailableLength), static_cast<int>(m_uiLength));
    }
    return TakeRecordAndUnlock(destination, capacity, length);
}

int32_t ReceiveBuffer::TryRead(char* destination, uint32_t capacity, uint32_t* length)
{
    *length = 0;
    Lock();
    return TakeRecordAndUnlock(destination, capacity, length);
}

bool ReceiveBuffer::IsEmpty()
{
    Lock();
    const bool empty = m_uiAvailableLength == m_uiLength;
    m_pMutex->Unlock();
    return empty;
}

int32_t ReceiveBuffer::TakeRecordAndUnlock(char* destination, uint32_t capacity, uint32_t* length)
{
    if (m_uiAvailableLength == m_uiLength) {
        m_pMutex->Unlock();
        return READ_NOTHING;
    }
    char lengthOctets[kLengthOctets];
    CopyOut(lengthOctets, kLengthOctets);
    uint32_t recordLength = 0;
    std::memcpy(&recordLength, lengthOctets, kLengthOctets);
    int32_t result = READ_OK;
    if (recordLength > capacity) {
        Skip(recordLength);
        result = READ_NOTHING;
    } else {
        CopyOut(destination, recordLength);
        *length = recordLength;
    }
    m_uiAvailableLength += recordLength + kLengthOctets;
    if (m_uiAvailableLength == m_uiLength) {
        // Empty: the next record starts at the beginning again. A ring that
        // the dispatch thread keeps nearly empty then cycles through the few
        // pages its deepest backlog needed, resident and in the cache,
        // instead of walking all 6.25 MiB: a copy into a page not touched yet
        // costs a page fault, and one into a cold line a cache miss.
        m_uiReadOffset = 0;
        m_uiWriteOffset = 0;
    }
    m_Taken.store(m_Taken.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    if (m_uiAvailableLength < m_uiLength) {
        m_pDataAvailable->Release();
    }
    m_pMutex->Unlock();
    if (result != READ_OK) {
        LogF(GetLogId(), DDSLogType::Info, GUID_UNKNOWN,
             "[ReceiveBuffer::Read] record of %u octets is longer than the %u octets of the destination, dropped",
             recordLength, capacity);
    }
    return result;
}

void ReceiveBuffer::WakeReader()
{
    m_bWakeRequested.store(true);
    m_pDataAvailable->Release();
    if (m_WriteNotice) {
        m_WriteNotice();
    }
}

void ReceiveBuffer::SetWriteNotice(std::function<void()> notice)
{
    m_WriteNotice = std::move(notice);
}

// The reader stores the flag before it looks at the ring under the lock, and
// a writer looks at the flag after it unlocked the ring: so either the reader
// sees the new record, or the writer sees the flag and calls the notice.
bool ReceiveBuffer::ArmWriteNotice()
{
    m_bNoticeArmed.store(true);
    if (IsEmpty()) {
        return true;
    }
    m_bNoticeArmed.store(false);
    return false;
}

void ReceiveBuffer::DisarmWriteNotice()
{
    m_bNoticeArmed.store(false);
}

} // namespace corvane
