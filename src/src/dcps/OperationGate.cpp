#include "dcps/OperationGate.h"

namespace corvane {

bool OperationGate::Enter()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Closed) {
        return false;
    }
    ++m_Running;
    return true;
}

void OperationGate::Leave()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (--m_Running == 0) {
        m_Idle.notify_all();
    }
}

bool OperationGate::Close()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    const bool wasOpen = !m_Closed;
    m_Closed = true;
    return wasOpen;
}

void OperationGate::Reopen()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Closed = false;
}

bool OperationGate::IsClosed()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Closed;
}

void OperationGate::WaitUntilIdle()
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    m_Idle.wait(lock, [this] { return m_Running == 0; });
}

bool OperationGate::WaitUntilIdle(std::chrono::steady_clock::time_point until)
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    return m_Idle.wait_until(lock, until, [this] { return m_Running == 0; });
}

} // namespace corvane
