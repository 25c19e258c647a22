#pragma once

// What this process holds in memory: the resident set as the kernel counts it
// and the bytes malloc has handed out and not yet been given back. The second
// tells a leak from memory the allocator merely keeps.

#include <malloc.h>

#include <cstddef>
#include <cstdio>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SOAK_SANITIZER_HEAP 1
// The sanitizer runtimes export this; g++ ships no header that declares it.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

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

// A sanitizer replaces malloc, so mallinfo2 knows nothing there: its own
// allocator counts the bytes handed out instead.
inline long heapInUseKilobytes()
{
#ifdef SOAK_SANITIZER_HEAP
    return static_cast<long>(__sanitizer_get_current_allocated_bytes() / 1024);
#else
    const struct mallinfo2 info = mallinfo2();
    return static_cast<long>((info.uordblks + info.hblkhd) / 1024);
#endif
}

// True in a sanitizer build, whose resident set also holds shadow memory, the
// quarantine of freed blocks and a store of every allocation's call stack.
inline bool sanitizerBuild()
{
#ifdef SOAK_SANITIZER_HEAP
    return true;
#else
    return false;
#endif
}

} // namespace soak
