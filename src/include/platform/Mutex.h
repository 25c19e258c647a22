#pragma once

#include <pthread.h>

#include <string>

namespace corvane {

// A re-entrant lock: the thread that holds it may take it again, and other
// threads get it only after as many Unlock calls as Lock calls. Creation
// never fails from the caller's point of view.
class Mutex {
public:
    Mutex();
    // A name is kept for the failure line only: names are not shared between
    // processes here, every Mutex is private to its process.
    explicit Mutex(const char* name);
    ~Mutex();

    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void Lock();
    // 0 when acquired, -100 on time-out, -1 when the wait failed. A negative
    // time waits without limit.
    int Lock(int milliseconds);
    // Takes the lock only when that needs no wait: true when taken.
    bool TryLock();
    void Unlock();

private:
    void Create();

    std::string m_name;
    pthread_mutex_t m_mutex;
};

// Holds a Mutex from its construction to the end of its scope.
class MutexGuard {
public:
    explicit MutexGuard(Mutex& mutex) : m_mutex(mutex) { m_mutex.Lock(); }
    ~MutexGuard() { m_mutex.Unlock(); }

    MutexGuard(const MutexGuard&) = delete;
    MutexGuard& operator=(const MutexGuard&) = delete;

private:
    Mutex& m_mutex;
};

}  // namespace corvane
