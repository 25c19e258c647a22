#include "dcps/ContainerDeletions.h"

#include "dcps/OperationGate.h"

namespace corvane {

bool ContainerDeletions::Begin(OperationGate& gate)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (!gate.Close()) {
        return false;
    }
    ++m_UnderWay;
    return true;
}

void ContainerDeletions::Abandon(OperationGate& gate)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    gate.Reopen();
    EndLocked();
}

void ContainerDeletions::End()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    EndLocked();
}

void ContainerDeletions::EndLocked()
{
    if (--m_UnderWay == 0) {
        m_None.notify_all();
    }
}

bool ContainerDeletions::WaitUntilNone(const Deadline& until)
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    const auto none = [this] { return m_UnderWay == 0; };
    if (!until) {
        m_None.wait(lock, none);
        return true;
    }
    return m_None.wait_until(lock, *until, none);
}

} // namespace corvane
