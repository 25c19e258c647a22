#pragma once

// What the two hello programs share: their command line and the way they stop.

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace hello {

// [domain] [count] [local_address], all optional.
struct Arguments {
    int32_t domain = 0;
    long count = 10;
    const char* localAddress = nullptr;
};

inline bool parseNumber(const char* text, long low, long high, long& value)
{
    char* end = nullptr;
    errno = 0;
    const long parsed = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || parsed < low || parsed > high) {
        return false;
    }
    value = parsed;
    return true;
}

// False (after printing the usage) when the command line is not understood.
inline bool parseArguments(int argc, char** argv, const char* countMeaning, Arguments& arguments)
{
    long domain = arguments.domain;
    bool ok = argc <= 4;
    if (ok && argc > 1) {
        ok = parseNumber(argv[1], 0, 500, domain);
    }
    if (ok && argc > 2) {
        ok = parseNumber(argv[2], 0, LONG_MAX, arguments.count);
    }
    if (ok && argc > 3) {
        arguments.localAddress = argv[3];
    }
    if (!ok) {
        std::fprintf(stderr,
                     "usage: %s [domain] [count] [local_address]\n"
                     "  domain         0 to 500 (default 0)\n"
                     "  count          %s (default 10, 0: until interrupted)\n"
                     "  local_address  the IPv4 address to use (default: every adapter)\n",
                     argv[0], countMeaning);
        return false;
    }
    arguments.domain = static_cast<int32_t>(domain);
    return true;
}

// SIGINT and SIGTERM, and the program's own reasons to finish, wake whoever
// waits here. The signals are taken by a thread of ours with sigwait, so no
// code runs in a signal handler; construct this before the participant, so
// that the library's threads inherit the blocked signals.
class StopSignal {
public:
    StopSignal()
    {
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, SIGINT);
        sigaddset(&signals, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &signals, nullptr);
        m_waiter = std::thread([this, signals] {
            int signal = 0;
            while (sigwait(&signals, &signal) != 0) {
            }
            stop();
        });
    }

    // Wakes the waiting thread with a signal of its own if none came.
    ~StopSignal()
    {
        pthread_kill(m_waiter.native_handle(), SIGTERM);
        m_waiter.join();
    }

    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    void stop()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopped = true;
        }
        m_changed.notify_all();
    }

    // True when stopped within the time given.
    bool waitFor(std::chrono::milliseconds duration)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, duration, [this] { return m_stopped; });
    }

    void wait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_stopped; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_stopped = false;
    std::thread m_waiter;
};

} // namespace hello
