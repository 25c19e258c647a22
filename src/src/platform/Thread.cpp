#include "platform/Thread.h"

#include "platform/Semaphore.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>

namespace corvane {

namespace {

// The stack figures the owners ask for are sized as Windows takes them: an
// initial commitment, with the stack itself reserved at the process default.
// Here the figure is the whole stack, so a request below this floor would be
// too small to run the protocol threads at all.
constexpr size_t kMinimumStackBytes = 1024 * 1024;

// Thread names hold 15 bytes and a terminating zero.
constexpr size_t kThreadNameBytes = 15;

struct StartRecord {
    Thread::Procedure procedure;
    void* argument;
    std::string name;
    int priority;
    uint32_t threadId = 0;
    Semaphore started{0, 1};
};

void* ThreadEntry(void* context)
{
    auto* record = static_cast<StartRecord*>(context);
    const Thread::Procedure procedure = record->procedure;
    void* const argument = record->argument;
    if (!record->name.empty()) {
        pthread_setname_np(pthread_self(), record->name.substr(0, kThreadNameBytes).c_str());
    }
    const pid_t tid = gettid();
    if (record->priority != 0) {
        // Raising a priority needs privileges; like the priority change it
        // replaces, a refusal is not examined.
        const int nice = std::clamp(-record->priority, -20, 19);
        setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice);
    }
    record->threadId = static_cast<uint32_t>(tid);
    // The starter owns the record and may drop it once this returns.
    record->started.Release();

    return reinterpret_cast<void*>(static_cast<uintptr_t>(procedure(argument)));
}

}  // namespace

Thread::Thread()
    : m_stackSize(0x100000)
{
}

Thread::Thread(std::string name)
    : m_name(std::move(name)),
      m_stackSize(10240)
{
}

Thread::~Thread()
{
    if (!m_joinable) {
        return;
    }
    if (pthread_equal(m_handle, pthread_self())) {
        pthread_detach(m_handle);
    } else {
        pthread_join(m_handle, nullptr);
    }
}

bool Thread::Start(Procedure procedure, void* argument, int priority, std::string description)
{
    if (m_joinable || procedure == nullptr) {
        return false;
    }
    StartRecord record;
    record.procedure = procedure;
    record.argument = argument;
    record.name = description.empty() ? m_name : std::move(description);
    record.priority = priority;

    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        return false;
    }
    const size_t requested = m_stackSize > 0 ? static_cast<size_t>(m_stackSize) : 0;
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    size_t stack = std::max(requested, kMinimumStackBytes);
    stack = (stack + page - 1) / page * page;
    pthread_attr_setstacksize(&attributes, stack);

    const int error = pthread_create(&m_handle, &attributes, &ThreadEntry, &record);
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        return false;
    }
    m_joinable = true;
    record.started.Wait();
    m_threadId = record.threadId;
    return true;
}

int Thread::Close()
{
    if (!m_joinable) {
        return ESRCH;
    }
    m_joinable = false;
    return pthread_detach(m_handle);
}

}  // namespace corvane
