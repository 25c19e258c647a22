#include "platform/Mutex.h"
#include "platform/Console.h"

#include "platform/Clock.h"

#include <errno.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>

namespace corvane {

namespace {

// A timed lock is made of short waits against the wall clock, each checked
// against the monotonic deadline, so that a clock step changes a wait by no
// more than one slice. (pthread_mutex_clocklock would take the monotonic
// clock directly, but the thread sanitizer does not know it.)
constexpr int64_t kTimedLockSliceMs = 50;

}  // namespace

Mutex::Mutex()
{
    Create();
}

Mutex::Mutex(const char* name)
    : m_name(name != nullptr ? name : "")
{
    Create();
}

void Mutex::Create()
{
    for (;;) {
        pthread_mutexattr_t attributes;
        int error = pthread_mutexattr_init(&attributes);
        if (error == 0) {
            error = pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
            if (error == 0) {
                error = pthread_mutex_init(&m_mutex, &attributes);
            }
            pthread_mutexattr_destroy(&attributes);
        }
        if (error == 0) {
            return;
        }
        if (m_name.empty()) {
            ConsolePrint(" CreateMutex  Error %u\n", static_cast<unsigned>(error));
        } else {
            ConsolePrint(" CreateMutex %s Error %u\n", m_name.c_str(), static_cast<unsigned>(error));
        }
        // Resources may come back; retrying at once would only spin.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

Mutex::~Mutex()
{
    pthread_mutex_destroy(&m_mutex);
}

void Mutex::Lock()
{
    pthread_mutex_lock(&m_mutex);
}

int Mutex::Lock(int milliseconds)
{
    if (milliseconds < 0) {
        return pthread_mutex_lock(&m_mutex) == 0 ? 0 : -1;
    }
    const uint64_t deadline = MonotonicMs() + static_cast<uint64_t>(milliseconds);
    for (;;) {
        const uint64_t now = MonotonicMs();
        const int64_t remaining = now < deadline ? static_cast<int64_t>(deadline - now) : 0;
        const timespec until = AbsoluteTimeAfter(CLOCK_REALTIME, std::min(remaining, kTimedLockSliceMs));
        const int error = pthread_mutex_timedlock(&m_mutex, &until);
        if (error == 0) {
            return 0;
        }
        if (error != ETIMEDOUT) {
            return -1;
        }
        if (MonotonicMs() >= deadline) {
            return -100;
        }
    }
}

bool Mutex::TryLock()
{
    return pthread_mutex_trylock(&m_mutex) == 0;
}

void Mutex::Unlock()
{
    pthread_mutex_unlock(&m_mutex);
}

}  // namespace corvane
