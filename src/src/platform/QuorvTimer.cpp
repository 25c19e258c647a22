/*
 * Runs a callback on its own thread, first after a delay and then once per period, or only once
 * when the period is 0. Start stops any running timer, builds a fresh shared State and launches
 * Run on it; Stop sets the state's stop flag, wakes the thread and joins it, but when called on
 * the timer's own thread it only sets the flag. The timer and its thread each hold the State, so
 * either may outlive the other.
 */
#include "platform/QuorvTimer.h"

#include <chrono>
#include <condition_variable>
#include <limits>
#include <system_error>
#include <utility>

namespace corvane {

// Shared by the timer and its thread, so that a timer deleted from inside its
// own callback leaves the thread something valid to finish with.
struct QuorvTimer::State {
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
    Callback callback = nullptr;
    void* parameter = nullptr;
    std::chrono::steady_clock::time_point firstExpiry;
    std::chrono::milliseconds period{0};
};

QuorvTimer::QuorvTimer() = default;

QuorvTimer::~QuorvTimer()
{
    Stop();
    std::lock_guard<std::mutex> guard(m_control);
    if (m_thread.joinable()) {
        // Only when deleted by its own callback: the thread ends by itself
        // right after the callback returns.
        m_thread.detach();
    }
}

uint32_t QuorvTimer::PeriodMs(int seconds, int milliseconds)
{
    // Summed in 64 bits so that large seconds do not overflow int: 2 s and 500 ms give 2500; a sum
    // of 0 or less gives 0, a one-shot timer.
    const int64_t period = static_cast<int64_t>(seconds) * 1000 + milliseconds;
    if (period <= 0) {
        return 0;
    }
    if (period > std::numeric_limits<uint32_t>::max()) {
        return std::numeric_limits<uint32_t>::max();
    }
    return static_cast<uint32_t>(period);
}

int QuorvTimer::Start(int seconds, int milliseconds, Callback callback, void* parameter, int firstMs)
{
    // Taken before Stop, so time spent stopping the old thread counts toward the first delay.
    const auto firstExpiry = std::chrono::steady_clock::now() + std::chrono::milliseconds(firstMs > 0 ? firstMs : 0);
    Stop();

    auto state = std::make_shared<State>();
    state->callback = callback;
    state->parameter = parameter;
    state->firstExpiry = firstExpiry;
    state->period = std::chrono::milliseconds(PeriodMs(seconds, milliseconds));

    std::lock_guard<std::mutex> guard(m_control);
    if (m_thread.joinable()) {
        // Restarted from its own callback: the old thread ends by itself.
        m_thread.detach();
    }
    try {
        m_thread = std::thread(&QuorvTimer::Run, state);
    } catch (const std::system_error&) {
        // If the thread cannot be created, the timer is left stopped and -1 is returned.
        m_state.reset();
        m_workerId = std::thread::id();
        return -1;
    }
    m_state = std::move(state);
    m_workerId = m_thread.get_id();
    return 0;
}

void QuorvTimer::Stop()
{
    std::shared_ptr<State> state;
    std::thread worker;
    {
        std::lock_guard<std::mutex> guard(m_control);
        if (!m_state) {
            return;
        }
        state = m_state;
        // A thread cannot join itself, so on the worker the thread and state stay in place for the
        // destructor or Start to detach.
        if (std::this_thread::get_id() != m_workerId) {
            worker = std::move(m_thread);
            m_state.reset();
            m_workerId = std::thread::id();
        }
    }
    {
        // Setting the flag under the state mutex means Run, which tests it in its wait predicate,
        // cannot miss the notify.
        std::lock_guard<std::mutex> guard(state->mutex);
        state->stop = true;
    }
    state->wake.notify_all();
    if (worker.joinable()) {
        worker.join();
    }
}

void QuorvTimer::Run(std::shared_ptr<State> state)
{
    auto next = state->firstExpiry;
    std::unique_lock<std::mutex> lock(state->mutex);
    for (;;) {
        // wait_until returns the predicate's value, so true means stop was requested.
        if (state->wake.wait_until(lock, next, [&] { return state->stop; })) {
            return;
        }
        // The callback runs without the lock, so it may call Stop or Start itself.
        lock.unlock();
        if (state->callback != nullptr) {
            state->callback(state->parameter, true);
        }
        lock.lock();
        if (state->stop || state->period.count() == 0) {
            return;
        }
        next += state->period;
        const auto now = std::chrono::steady_clock::now();
        if (next <= now) {
            // Missed ticks are skipped, not run in a burst: with a period of 100 and next 250
            // behind now, 3 periods are added and next lands 50 after now.
            next += ((now - next) / state->period + 1) * state->period;
        }
    }
}

}  // namespace corvane
