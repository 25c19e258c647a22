#pragma once

// What both interoperability peers print, one fact per line, so that the
// test runner and the benchmark read either vendor's side the same way:
//
//   self <prefix>                      this participant's GUID prefix
//   participant-found <prefix>         a remote participant appeared
//   participant-lost <prefix>          ... and was removed
//   publication topic=T type=Y reliability=R durability=D max_blocking_us=U
//   subscription topic=T type=Y reliability=R durability=D
//                                      a remote writer / reader, QoS as announced
//   matched <n>                        matched remote endpoints now
//   writing start_ns=T                 the first write begins
//   sent <seq> <len> <crc>             a sample written
//   recv <seq> <len> <crc>             a sample taken (crc of the payload)
//   gap <expected> <got>               sequence numbers skipped
//   misordered <expected> <got>        a sequence number at or below one taken
//   corrupt <seq|-> <len>              a sample that does not decode (-) or
//                                      whose payload is not the one written
//   lost <n>                           the samples the middleware counted lost
//   done sent=N start_ns=T write_timeouts=K
//   done received=N gaps=G misordered=M corrupt=C lost=L first_ns=T last_ns=T
//   error <text>
//
// Times are CLOCK_MONOTONIC nanoseconds, the same clock in every process of
// the machine.

#include <pthread.h>
#include <signal.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace interop {

inline int64_t monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

// Sleeps until `interval` microseconds after sample number `written` was due,
// counted from startNs, so that a paced writer keeps its rate.
inline void pace(int64_t startNs, uint32_t written, uint32_t intervalUs)
{
    if (intervalUs == 0) {
        return;
    }
    const int64_t due = startNs + int64_t{written} * intervalUs * 1000;
    const timespec until{static_cast<time_t>(due / 1000000000), static_cast<long>(due % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) != 0) {
    }
}

// How long a writer waits, once its readers have left, to see their
// participants removed.
constexpr int64_t PARTICIPANT_REMOVAL_NS = 10 * int64_t{1000000000};

// The payload of sample `seq`, different for every sequence number so that a
// sample delivered in the place of another is seen.
inline uint8_t payloadOctet(uint32_t seq, uint32_t index)
{
    return static_cast<uint8_t>(seq * 7u + index * 13u + (index >> 8));
}

inline void fillPayload(uint32_t seq, uint8_t* payload, uint32_t size)
{
    for (uint32_t i = 0; i < size; ++i) {
        payload[i] = payloadOctet(seq, i);
    }
}

// Whether a received payload is the one fillPayload wrote for `seq`, octet
// for octet.
inline bool payloadIntact(uint32_t seq, const uint8_t* payload, uint32_t size)
{
    for (uint32_t i = 0; i < size; ++i) {
        if (payload[i] != payloadOctet(seq, i)) {
            return false;
        }
    }
    return true;
}

// CRC-32 (IEEE, reflected), as zlib computes it.
inline uint32_t crc32(const uint8_t* data, size_t length)
{
    static const std::vector<uint32_t> table = [] {
        std::vector<uint32_t> entries(256);
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            }
            entries[n] = c;
        }
        return entries;
    }();
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i) {
        crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    }
    return crc ^ 0xFFFFFFFFu;
}

inline const char* durabilityName(int kind)
{
    static const char* const names[] = {"volatile", "transient-local", "transient", "persistent"};
    return kind >= 0 && kind < 4 ? names[kind] : "unknown";
}

inline const char* reliabilityName(bool reliable)
{
    return reliable ? "reliable" : "best-effort";
}

// Prints whole lines from any thread; each line reaches the file at once, so
// that a runner that waits for a line sees it and a crash loses nothing said.
inline void report(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline void report(const char* format, ...)
{
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stdout, format, arguments);
    va_end(arguments);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

inline void reportPrefix(const char* what, const uint8_t (&prefix)[12])
{
    char text[25];
    for (int i = 0; i < 12; ++i) {
        std::snprintf(text + 2 * i, 3, "%02x", prefix[i]);
    }
    report("%s %s", what, text);
}

// SIGTERM and SIGINT, taken by a thread of ours with sigwait, call onStop:
// that is how a runner ends a writer whose readers are done. SIGUSR2 calls
// onGo: that is how a runner lets a writer start once the reader's side has
// matched it. Construct it before the middleware's threads, so that they
// inherit the blocked signals.
class StopSignal {
public:
    explicit StopSignal(std::function<void()> onStop, std::function<void()> onGo = [] {})
        : m_onStop(std::move(onStop)), m_onGo(std::move(onGo))
    {
        sigemptyset(&m_signals);
        sigaddset(&m_signals, SIGINT);
        sigaddset(&m_signals, SIGTERM);
        sigaddset(&m_signals, SIGUSR1);
        sigaddset(&m_signals, SIGUSR2);
        pthread_sigmask(SIG_BLOCK, &m_signals, nullptr);
        m_waiter = std::thread([this] {
            for (;;) {
                int signal = 0;
                while (sigwait(&m_signals, &signal) != 0) {
                }
                if (signal == SIGUSR2) {
                    m_onGo();
                    continue;
                }
                if (signal != SIGUSR1) {
                    m_onStop();
                }
                return;
            }
        });
    }

    // Wakes the waiting thread with a signal that stops nothing.
    ~StopSignal()
    {
        pthread_kill(m_waiter.native_handle(), SIGUSR1);
        m_waiter.join();
    }

    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

private:
    std::function<void()> m_onStop;
    std::function<void()> m_onGo;
    sigset_t m_signals;
    std::thread m_waiter;
};

// The reader's account of what arrived: order, gaps, and the times of the
// first and last arrival. Called by one thread at a time.
class ReceiveTally {
public:
    explicit ReceiveTally(bool perSample) : m_perSample(perSample) {}

    void take(uint32_t seq, const uint8_t* payload, uint32_t length)
    {
        const int64_t now = monotonicNs();
        if (m_received == 0) {
            m_firstNs = now;
        }
        m_lastNs = now;
        ++m_received;
        if (m_perSample) {
            report("recv %u %u %08x", seq, length, crc32(payload, length));
        }
        if (!payloadIntact(seq, payload, length)) {
            ++m_corrupt;
            report("corrupt %u %u", seq, length);
        }
        if (seq < m_expected) {
            ++m_misordered;
            report("misordered %u %u", m_expected, seq);
            return;
        }
        if (seq > m_expected) {
            m_gaps += seq - m_expected;
            report("gap %u %u", m_expected, seq);
        }
        m_expected = seq + 1;
    }

    void corrupt(uint32_t length)
    {
        ++m_corrupt;
        report("corrupt - %u", length);
    }

    uint32_t received() const { return m_received; }

    // Reliable delivery is whole: nothing skipped, repeated, reordered,
    // altered or counted lost by the middleware.
    bool whole(int64_t lost) const { return m_gaps == 0 && m_misordered == 0 && m_corrupt == 0 && lost == 0; }
    int64_t lastNs() const { return m_lastNs; }

    void reportDone(int64_t lost) const
    {
        report("done received=%u gaps=%u misordered=%u corrupt=%u lost=%lld first_ns=%lld last_ns=%lld", m_received,
               m_gaps, m_misordered, m_corrupt, static_cast<long long>(lost), static_cast<long long>(m_firstNs),
               static_cast<long long>(m_lastNs));
    }

private:
    const bool m_perSample;
    uint32_t m_expected = 1;
    uint32_t m_received = 0;
    uint32_t m_gaps = 0;
    uint32_t m_misordered = 0;
    uint32_t m_corrupt = 0;
    int64_t m_firstNs = 0;
    int64_t m_lastNs = 0;
};

} // namespace interop
