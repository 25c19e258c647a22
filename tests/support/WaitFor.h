#pragma once

#include <chrono>
#include <thread>

namespace corvane {
namespace testing_support {

// Waits for a condition, looking every 5 ms, at most limitMs; the condition's
// last value.
template <class Condition>
bool WaitFor(Condition condition, int limitMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return condition();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace testing_support
} // namespace corvane
