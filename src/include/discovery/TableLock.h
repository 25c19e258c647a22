#pragma once

#include "platform/Mutex.h"

namespace corvane {

// Holds any number of discovery's table locks (null ones are skipped), taken
// in the order given, and releases them in the reverse order.
class TableLock {
public:
    TableLock(Mutex* a, Mutex* b = nullptr, Mutex* c = nullptr, Mutex* d = nullptr) : m_Locks{a, b, c, d}
    {
        for (Mutex* lock : m_Locks) {
            if (lock != nullptr) {
                lock->Lock();
            }
        }
    }
    ~TableLock()
    {
        for (int i = 3; i >= 0; --i) {
            if (m_Locks[i] != nullptr) {
                m_Locks[i]->Unlock();
            }
        }
    }
    TableLock(const TableLock&) = delete;
    TableLock& operator=(const TableLock&) = delete;

private:
    Mutex* m_Locks[4];
};

} // namespace corvane
