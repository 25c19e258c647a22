/*
 * Derives a process name from an executable path by dropping the directory and one trailing
 * ".exe". It finds the running program's path through the /proc/self/exe link, and falls back to
 * the invocation name when that link cannot be read.
 */
#include "log/ProcessName.h"
#include "platform/Console.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace corvane {

int ProcessNameFromPath(const std::string& path, std::string& name)
{
    const size_t slash = path.rfind('/');
    // With no slash, or only a leading one as in "/app", the whole path becomes the name, it is
    // printed, and 1 is returned.
    if (slash == std::string::npos || slash == 0) {
        ConsolePrint("ProcessName : %s\n", path.c_str());
        name = path;
        return 1;
    }
    name = path.substr(slash + 1);
    static const std::string kSuffix = ".exe";
    if (name.size() >= kSuffix.size() && name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0) {
        name.erase(name.size() - kSuffix.size());
    }
    return 0;
}

std::string ExecutablePath()
{
    std::string path(256, '\0');
    for (;;) {
        const ssize_t length = readlink("/proc/self/exe", &path[0], path.size());
        if (length < 0) {
            return program_invocation_name;
        }
        // readlink adds no terminator, so a result that fills the whole buffer may be cut; e.g.
        // 256 bytes retries with 512.
        if (static_cast<size_t>(length) < path.size()) {
            path.resize(static_cast<size_t>(length));
            return path;
        }
        // Possibly cut: try again with more room.
        path.resize(path.size() * 2);
    }
}

} // namespace corvane
