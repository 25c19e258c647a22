#include "platform/Semaphore.h"

#include "platform/Clock.h"

#include <errno.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace corvane {

Semaphore::Semaphore()
{
    Create(1, 1, nullptr);
}

Semaphore::Semaphore(int initialCount, int maximumCount)
{
    Create(initialCount, maximumCount, nullptr);
}

Semaphore::Semaphore(int initialCount, int maximumCount, const char* name)
{
    Create(initialCount, maximumCount, name != nullptr ? name : "");
}

void Semaphore::Create(int initialCount, int maximumCount, const char* name)
{
    // Counts the system would refuse must not turn the retry below into an
    // endless loop: keep them in range instead.
    m_maximum = maximumCount > 0 ? maximumCount : 1;
    m_count = initialCount < 0 ? 0 : (initialCount > m_maximum ? m_maximum : initialCount);

    for (;;) {
        int error = pthread_mutex_init(&m_mutex, nullptr);
        if (error == 0) {
            pthread_condattr_t attributes;
            error = pthread_condattr_init(&attributes);
            if (error == 0) {
                error = pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
                if (error == 0) {
                    error = pthread_cond_init(&m_available, &attributes);
                }
                pthread_condattr_destroy(&attributes);
            }
            if (error == 0) {
                return;
            }
            pthread_mutex_destroy(&m_mutex);
        }
        if (name == nullptr) {
            std::printf(" CreateSemaphore Error %u\n", static_cast<unsigned>(error));
        } else {
            std::printf(" CreateSemaphore %s Error %u\n", name, static_cast<unsigned>(error));
        }
        // Resources may come back; retrying at once would only spin.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

Semaphore::~Semaphore()
{
    pthread_cond_destroy(&m_available);
    pthread_mutex_destroy(&m_mutex);
}

int Semaphore::Release()
{
    return Release(1);
}

int Semaphore::Release(int n)
{
    if (n <= 0) {
        return 0;
    }
    pthread_mutex_lock(&m_mutex);
    if (m_count <= m_maximum - n) {
        m_count += n;
        if (n == 1) {
            pthread_cond_signal(&m_available);
        } else {
            pthread_cond_broadcast(&m_available);
        }
    }
    pthread_mutex_unlock(&m_mutex);
    return 0;
}

int Semaphore::Wait(int milliseconds)
{
    if (milliseconds < 0) {
        return Wait();
    }
    const timespec until = AbsoluteTimeAfter(CLOCK_MONOTONIC, milliseconds);
    int result = 0;
    pthread_mutex_lock(&m_mutex);
    while (m_count == 0) {
        const int error = pthread_cond_timedwait(&m_available, &m_mutex, &until);
        if (error == ETIMEDOUT) {
            break;
        }
        if (error != 0) {
            result = -1;
            break;
        }
    }
    if (result == 0) {
        if (m_count > 0) {
            --m_count;
        } else {
            result = -100;
        }
    }
    pthread_mutex_unlock(&m_mutex);
    return result;
}

int Semaphore::Wait()
{
    pthread_mutex_lock(&m_mutex);
    while (m_count == 0) {
        pthread_cond_wait(&m_available, &m_mutex);
    }
    --m_count;
    pthread_mutex_unlock(&m_mutex);
    return 0;
}

}  // namespace corvane
