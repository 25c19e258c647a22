#pragma once

#include <pthread.h>

#include <cstdint>
#include <string>

namespace corvane {

// A named worker thread. The owner makes the procedure return (through its
// own flags) and then deletes the Thread, which joins it.
class Thread {
public:
    using Procedure = uint32_t (*)(void* argument);

    // Stack request 1,048,576 bytes (the log thread).
    Thread();
    // Stack request 10240 bytes (the protocol threads).
    explicit Thread(std::string name);
    // Joins a started thread, unless called on that thread itself.
    ~Thread();

    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Runs procedure(argument) on a new thread named by `description`, or by
    // the Thread's name when the description is empty (cut to the 15 bytes
    // a thread name holds). Returns whether the thread runs; a Thread starts
    // once.
    bool Start(Procedure procedure, void* argument, int priority, std::string description);

    // Lets the thread go: it is no longer joined. Returns the system call's
    // result (0 on success).
    int Close();
    pthread_t GetHandle() const { return m_handle; }
    void SetStackSize(int bytes) { m_stackSize = bytes; }
    int GetStackSize() const { return m_stackSize; }
    uint32_t GetThreadId() const { return m_threadId; }
    const std::string& GetName() const { return m_name; }

private:
    pthread_t m_handle{};
    bool m_joinable = false;
    std::string m_name;
    int m_stackSize;
    uint32_t m_threadId = 0;
};

}  // namespace corvane
