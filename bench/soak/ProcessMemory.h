#pragma once

// What this process holds in memory: the resident set as the kernel counts it
// and the bytes malloc has handed out and not yet been given back. The second
// tells a leak from memory the allocator merely keeps.

#include <malloc.h>

#include <cstdio>
#include <cstring>

namespace soak {

// VmRSS of /proc/self/status in kB; -1 when it cannot be read.
inline long residentKilobytes()
{
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) {
        return -1;
    }
    long kilobytes = -1;
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::strncmp(line, "VmRSS:", 6) == 0) {
            if (std::sscanf(line + 6, "%ld", &kilobytes) != 1) {
                kilobytes = -1;
            }
            break;
        }
    }
    std::fclose(status);
    return kilobytes;
}

inline long heapInUseKilobytes()
{
    const struct mallinfo2 info = mallinfo2();
    return static_cast<long>((info.uordblks + info.hblkhd) / 1024);
}

} // namespace soak
