#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace corvane {

// A periodic timer: the callback runs first 2000 ms after Start (unless Start
// is told otherwise) and then once per period, on a thread of the timer's own, never on the caller's. Calls of
// one timer never overlap; a tick missed while the callback ran long is
// skipped, not made up.
class QuorvTimer {
public:
    // (parameter given to Start, true: the timer expired)
    using Callback = void (*)(void* parameter, bool timerExpired);

    QuorvTimer();
    // Stops the timer (see Stop).
    ~QuorvTimer();

    QuorvTimer(const QuorvTimer&) = delete;
    QuorvTimer& operator=(const QuorvTimer&) = delete;

    static constexpr int FIRST_EXPIRY_MS = 2000;

    // Period = seconds * 1000 + milliseconds; a period of 0 (or below) fires
    // once. The first call comes firstMs after Start (0 or below: at once).
    // Returns 0, or -1 when no timer thread could be made.
    int Start(int seconds, int milliseconds, Callback callback, void* parameter, int firstMs = FIRST_EXPIRY_MS);

    // Returns only when no callback of this timer runs any longer, and none
    // starts afterwards; so it must not be called while holding a lock that
    // the callback takes. Called from the timer's own callback it only ends
    // the timer and returns: the running callback is the caller itself.
    void Stop();

    // The period Start uses, in milliseconds: 0 for a one-shot timer, and at
    // most 2^32 - 1, so that large periods neither wrap nor overflow.
    static uint32_t PeriodMs(int seconds, int milliseconds);

private:
    struct State;
    static void Run(std::shared_ptr<State> state);

    // Guards the members below; never held while a callback is awaited, so
    // that a callback may call Stop while its owner stops the timer.
    std::mutex m_control;
    std::shared_ptr<State> m_state;
    std::thread m_thread;
    std::thread::id m_workerId;
};

}  // namespace corvane
