#pragma once

#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace corvane {
namespace testing_support {

// True once the thread (a thread id of this process, gettid) sleeps (state
// S): it waits for something, bounded by 10 s.
inline bool AwaitSleep(pid_t thread)
{
    const std::string path = "/proc/self/task/" + std::to_string(thread) + "/stat";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream stat(path);
        std::string line;
        std::getline(stat, line);
        // The state follows the parenthesised name.
        const size_t name = line.rfind(')');
        if (name != std::string::npos && name + 2 < line.size() && line[name + 2] == 'S') {
            return true;
        }
        std::this_thread::yield();
    }
    return false;
}

} // namespace testing_support
} // namespace corvane
