#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace corvane {

// Counts the application's operations under way on one entity (a write, a
// take, a read) so that the entity's deletion can refuse new ones and wait
// for those under way before anything they use is freed. Operations that
// wait inside the entity are ended by their owner (see DataWriterImpl::
// EndOperations); the gate itself only counts.
class OperationGate {
public:
    // One operation: admitted unless the gate is closed, counted until the
    // pass goes out of scope.
    class Pass {
    public:
        explicit Pass(OperationGate& gate) : m_Gate(gate), m_Admitted(gate.Enter()) {}
        ~Pass()
        {
            if (m_Admitted) {
                m_Gate.Leave();
            }
        }
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;

        bool Admitted() const { return m_Admitted; }

    private:
        OperationGate& m_Gate;
        const bool m_Admitted;
    };

    OperationGate() = default;
    OperationGate(const OperationGate&) = delete;
    OperationGate& operator=(const OperationGate&) = delete;

    // Refuses every later pass; returns at once. True when this call closed
    // the gate, false when it was closed already.
    bool Close();
    // Admits passes again: a deletion that gave up, with nothing changed.
    void Reopen();
    bool IsClosed();
    // Returns once every admitted pass has gone.
    void WaitUntilIdle();
    // The same, or false once `until` has come first.
    bool WaitUntilIdle(std::chrono::steady_clock::time_point until);

private:
    bool Enter();
    void Leave();

    std::mutex m_Mutex;
    std::condition_variable m_Idle;
    int m_Running = 0;
    bool m_Closed = false;
};

} // namespace corvane
