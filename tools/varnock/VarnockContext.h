#pragma once

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>

namespace corvane {

// Where Varnock writes and what it works on. The program itself prints to
// the console, really sleeps and works in the current directory; tests
// capture the output, skip the pauses and work in a temporary folder.
struct VarnockContext {
    std::ostream& out;                 // messages and progress lines
    std::ostream& err;                 // failures of file operations and of the generator
    std::function<void(int)> sleepMs;  // pauses, in milliseconds
    std::filesystem::path workDir;     // the working directory; empty: the current one
    // Told of every folder a template walk enters, as the walk counts it:
    // lets a test see how far a walk went without timing it.
    std::function<void()> folderEntered;

    void Sleep(int milliseconds) const
    {
        if (sleepMs)
            sleepMs(milliseconds);
    }

    std::filesystem::path At(const std::string& relative) const
    {
        return workDir.empty() ? std::filesystem::path(relative) : workDir / relative;
    }
};

} // namespace corvane
