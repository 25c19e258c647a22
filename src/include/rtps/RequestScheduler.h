#pragma once

#include <atomic>
#include <cstdint>

#include "core/RTPSTypes.h"

namespace corvane {

class EndpointRegistry;
class ImmeditRequestScheduler;
class MessageProcessor;
class MessageTransmitter;
class PeriodRequestScheduler;
class Request;
class RequestClock;

// RequestRemove of a request that is not queued.
constexpr int32_t DELETEREQUEST_NOT_EXIST = 997;

// Runs requests when they are due. Besides that it hands the participant's
// processor, transmitter, endpoint registry and clock to the requests the
// factory makes.
class RequestScheduler {
public:
    // A null clock means RequestClock::System().
    RequestScheduler(MessageProcessor* processor, MessageTransmitter* transmitter,
                     EndpointRegistry* registry = nullptr, RequestClock* clock = nullptr);
    virtual ~RequestScheduler();

    RequestScheduler(const RequestScheduler&) = delete;
    RequestScheduler& operator=(const RequestScheduler&) = delete;

    // The scheduler takes the request over (see each scheduler for when it
    // deletes it). Returns 0.
    virtual int32_t RequestAdd(Request* request) = 0;
    virtual int32_t RequestRemove(Request* request) = 0;

    MessageProcessor* GetProcessor() const { return m_pProcessor; }
    MessageTransmitter* GetTransmitter() const { return m_pTransmitter; }
    EndpointRegistry* GetEndpointRegistry() const { return m_pRegistry; }
    RequestClock* GetClock() const { return m_pClock; }
    // The current time of the clock; due times are set from it.
    Time_t Now() const;

    // The participant log id of the scheduler's records; 0 until set.
    void SetLogId(int32_t logId) { m_LogId.store(logId, std::memory_order_relaxed); }
    int32_t GetLogId() const { return m_LogId.load(std::memory_order_relaxed); }

    // The send thread runs while this is set; the participant clears it and
    // waits for IsStopped.
    bool IsRunning() const { return m_Running.load(); }
    void SetRunning(bool running) { m_Running.store(running); }
    bool IsStopped() const { return m_Stopped.load(); }
    void SetStopped() { m_Stopped.store(true); }

private:
    MessageProcessor* const m_pProcessor;
    MessageTransmitter* const m_pTransmitter;
    EndpointRegistry* const m_pRegistry;
    RequestClock* const m_pClock;
    std::atomic<int32_t> m_LogId{0};
    std::atomic<bool> m_Running{true};
    std::atomic<bool> m_Stopped{false};
};

// The participant's two schedulers as its endpoints get them.
struct RequestSchedulers {
    ImmeditRequestScheduler* immediate = nullptr;
    PeriodRequestScheduler* periodic = nullptr;
};

} // namespace corvane
