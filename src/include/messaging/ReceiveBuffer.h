#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

namespace corvane {

class Mutex;
class Semaphore;

// The queue of received datagrams between the receive thread (and sending
// threads that deliver to their own participant) and the dispatch thread.
// A byte ring of records: a 4-octet length in host order, then the datagram;
// both parts wrap around the end of the ring on their own.
class ReceiveBuffer {
public:
    // Write: stored.
    static constexpr int32_t WRITE_OK = 0;
    // Write: no room, or a length no datagram can have; the datagram is dropped.
    static constexpr int32_t RECEIVE_BUFFER_FULL = 9;
    // Read: one record read.
    static constexpr int32_t READ_OK = 0;
    // Read: nothing read (time-out, nothing waiting, record dropped).
    static constexpr int32_t READ_NOTHING = 1;

    // No record longer than this is taken: it covers the largest UDP payload
    // and the largest message a participant delivers to itself.
    static constexpr uint32_t MAX_RECORD_LENGTH = 65536;
    // How long Read waits for a record.
    static constexpr int READ_WAIT_MS = 1000;
    // How long Read looks for a record without sleeping before it waits:
    // the datagrams of an exchange come microseconds apart, and a reader
    // that is still awake takes the next one without being woken.
    static constexpr uint32_t READ_SPIN_US = 20;
    // How long a thread spins for the lock before it sleeps on it.
    static constexpr uint32_t LOCK_SPIN_US = 20;

    explicit ReceiveBuffer(int32_t capacity);
    virtual ~ReceiveBuffer();

    ReceiveBuffer(const ReceiveBuffer&) = delete;
    ReceiveBuffer& operator=(const ReceiveBuffer&) = delete;

    void SetLogId(int32_t logId);
    int32_t GetLogId() const;

    // Appends one record: WRITE_OK, or RECEIVE_BUFFER_FULL with a log record.
    int32_t Write(const char* data, uint32_t length);

    // Takes the oldest record, waiting up to READ_WAIT_MS for one. Copies its
    // data to destination and its length to *length. A record longer than
    // capacity is taken out of the ring and dropped with a log record; it is
    // never copied. Returns READ_OK or READ_NOTHING (*length is then 0).
    int32_t Read(char* destination, uint32_t capacity, uint32_t* length);

    // Takes the oldest record as Read does, but without waiting: READ_NOTHING
    // at once when the ring is empty.
    int32_t TryRead(char* destination, uint32_t capacity, uint32_t* length);
    bool IsEmpty();
    // Records taken so far, wrapping around: how another thread sees the
    // reader move.
    uint32_t Taken() const { return m_Taken.load(std::memory_order_relaxed); }
    // Records stored so far, wrapping around.
    uint32_t Written() const { return m_Written.load(std::memory_order_relaxed); }

    // Ends the wait of a Read under way (or the next one) without a record,
    // so a stopping dispatch thread need not sit out READ_WAIT_MS. Calls the
    // write notice as well, for a reader that waits elsewhere.
    void WakeReader();

    // For a reader that, with the ring empty, waits on something else (the
    // dispatch thread on the sockets): once armed, the next Write calls the
    // notice, so that a record never waits in the ring for the end of that
    // wait. The notice is called outside the ring's lock, by the writing
    // thread.
    void SetWriteNotice(std::function<void()> notice);
    // Arms the notice and returns true when the ring is empty; returns false,
    // unarmed, when records wait.
    bool ArmWriteNotice();
    void DisarmWriteNotice();

private:
    // Every holder of the lock copies one record at most and never sleeps:
    // a thread that finds it taken spins for it a little before it sleeps.
    // Above all the dispatch thread, woken by a Write that signals before it
    // unlocks, would otherwise go back to sleep at once on the lock.
    void Lock();
    // Under the lock: takes the oldest record, or READ_NOTHING when none
    // waits. Unlocks before it logs a record dropped for its length.
    int32_t TakeRecordAndUnlock(char* destination, uint32_t capacity, uint32_t* length);
    void CopyIn(const char* source, uint32_t count);
    void CopyOut(char* target, uint32_t count);
    void Skip(uint32_t count);

    uint32_t m_uiLength;
    uint32_t m_uiReadOffset = 0;
    uint32_t m_uiWriteOffset = 0;
    char* m_pBuffer;
    uint32_t m_uiAvailableLength;
    Mutex* m_pMutex;
    std::atomic<bool> m_bWakeRequested{false};
    // Maximum 1: a flag that stays set while records may be waiting.
    Semaphore* m_pDataAvailable;
    std::atomic<int32_t> m_LogId{0};
    std::function<void()> m_WriteNotice;
    std::atomic<bool> m_bNoticeArmed{false};
    // Both written under the lock only.
    std::atomic<uint32_t> m_Taken{0};
    std::atomic<uint32_t> m_Written{0};
};

} // namespace corvane
