#pragma once

// Bytes the allocator has handed out and not had back, for tests that hold
// code to a memory bound. A sanitizer replaces malloc, and mallinfo2 then
// knows nothing: its own allocator counts them.

#include <malloc.h>

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer runtimes export this; g++ ships no header that declares it.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace corvane {
namespace testing_support {

inline size_t AllocatedBytes()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

// Whether AllocatedBytes sees an allocation of `bytes`: some allocators do
// not report what they hand out.
inline bool AllocatedBytesAreReported(size_t bytes)
{
    const size_t before = AllocatedBytes();
    // volatile: an allocation that nothing looks at may be left out.
    char* volatile probe = new char[bytes];
    const bool reported = AllocatedBytes() >= before + bytes;
    delete[] probe;
    return reported;
}

} // namespace testing_support
} // namespace corvane
