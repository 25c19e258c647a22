#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace corvane {

// An application listener together with the calls of it that are running, so
// that replacing it can return only once the listener it replaced is called
// no more: the application may free that one as soon as it has been replaced.
// A call is made through a Call held around it. Replace skips the calls running
// on its own thread, so a listener may replace itself from its callback.
//
// A replacement with a time limit (one made from a callback, where a call on
// another thread may be waiting for the calling thread) replaces the listener
// only at a moment when no other thread calls it, and gives up when none came
// by then: nothing has changed, and the listener offered was never called.
class ListenerInUse {
public:
    explicit ListenerInUse(void* listener);

    ListenerInUse(const ListenerInUse&) = delete;
    ListenerInUse& operator=(const ListenerInUse&) = delete;

    // Keeps the listener in place while it lives; Get() is null when there
    // is no listener to call.
    class Call {
    public:
        explicit Call(ListenerInUse& owner);
        ~Call();
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;

        void* Get() const { return m_pListener; }

    private:
        ListenerInUse& m_Owner;
        void* m_pListener;
        uint64_t m_Generation;
    };

    void* Current() const;
    // True once replaced; false, with nothing changed, when other threads
    // still called the listener until `until`.
    bool Replace(void* listener, const std::optional<std::chrono::steady_clock::time_point>& until = std::nullopt);

private:
    struct Running {
        std::thread::id thread;
        uint64_t generation;
    };

    mutable std::mutex m_Mutex;
    std::condition_variable m_CallLeft;
    void* m_pListener;
    // Counts replacements: a call belongs to the listener of its generation.
    uint64_t m_Generation = 0;
    std::vector<Running> m_Running;
};

// The typed face of ListenerInUse for one kind of listener.
template <class Listener>
class ListenerSlot {
public:
    explicit ListenerSlot(Listener* listener) : m_InUse(listener) {}

    class Call {
    public:
        explicit Call(ListenerSlot& slot) : m_Call(slot.m_InUse) {}
        Listener* operator->() const { return static_cast<Listener*>(m_Call.Get()); }
        explicit operator bool() const { return m_Call.Get() != nullptr; }

    private:
        ListenerInUse::Call m_Call;
    };

    Listener* Current() const { return static_cast<Listener*>(m_InUse.Current()); }
    bool Replace(Listener* listener,
                 const std::optional<std::chrono::steady_clock::time_point>& until = std::nullopt)
    {
        return m_InUse.Replace(listener, until);
    }

private:
    ListenerInUse m_InUse;
};

} // namespace corvane
