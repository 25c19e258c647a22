#pragma once

// SIGTERM, SIGINT and SIGUSR1 as counted events. A thread of ours takes them
// with sigwait, so no code runs in a signal handler; construct this before
// the participant, so that the library's threads inherit the blocked signals.

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace soak {

class SignalEvents {
public:
    struct Counts {
        int terminate = 0; // SIGTERM
        int interrupt = 0; // SIGINT
        int user1 = 0;     // SIGUSR1
    };

    SignalEvents()
    {
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, SIGINT);
        sigaddset(&signals, SIGTERM);
        sigaddset(&signals, SIGUSR1);
        pthread_sigmask(SIG_BLOCK, &signals, nullptr);
        m_waiter = std::thread([this, signals] {
            for (;;) {
                int signal = 0;
                if (sigwait(&signals, &signal) != 0) {
                    continue;
                }
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_closing) {
                    return;
                }
                if (signal == SIGTERM) {
                    ++m_counts.terminate;
                } else if (signal == SIGINT) {
                    ++m_counts.interrupt;
                } else {
                    ++m_counts.user1;
                }
                m_changed.notify_all();
            }
        });
    }

    ~SignalEvents()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_closing = true;
        }
        pthread_kill(m_waiter.native_handle(), SIGUSR1);
        m_waiter.join();
    }

    SignalEvents(const SignalEvents&) = delete;
    SignalEvents& operator=(const SignalEvents&) = delete;

    Counts counts()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_counts;
    }

    // Waits at most duration for a signal to arrive; returns the counts then.
    Counts waitFor(std::chrono::milliseconds duration, const Counts& seen)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, duration, [&] {
            return m_counts.terminate != seen.terminate || m_counts.interrupt != seen.interrupt ||
                   m_counts.user1 != seen.user1;
        });
        return m_counts;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    Counts m_counts;
    bool m_closing = false;
    std::thread m_waiter;
};

} // namespace soak
