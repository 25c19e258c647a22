#pragma once

#include <pthread.h>

namespace corvane {

// A counting semaphore with a maximum: a release that would take the count
// above the maximum leaves it unchanged. It has no owner; any thread may
// release it. Creation never fails from the caller's point of view.
class Semaphore {
public:
    // Binary and signalled: count 1, maximum 1.
    Semaphore();
    Semaphore(int initialCount, int maximumCount);
    // Names are not shared between processes here; the name only appears in
    // the failure line.
    Semaphore(int initialCount, int maximumCount, const char* name);
    ~Semaphore();

    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    // Both return 0, also when the count was left unchanged.
    int Release();
    int Release(int n);

    // 0 when one was taken, -100 on time-out, -1 when the wait failed. The
    // time is measured on the monotonic clock; a negative time waits without
    // limit.
    int Wait(int milliseconds);
    int Wait();

private:
    void Create(int initialCount, int maximumCount, const char* name);

    int m_count = 0;
    int m_maximum = 1;
    pthread_mutex_t m_mutex;
    pthread_cond_t m_available;
};

}  // namespace corvane
