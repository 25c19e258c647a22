/*
 * Counts the processors this process may run on, from its affinity mask; 1 when the mask cannot be
 * read.
 */
#include "platform/ProcessorCount.h"

#include <sched.h>

namespace corvane {

namespace {

uint32_t ReadUsableProcessors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) {
        return 1;
    }
    const int count = CPU_COUNT(&set);
    return count > 0 ? static_cast<uint32_t>(count) : 1;
}

} // namespace

uint32_t UsableProcessors()
{
    // Read once on first call, so later changes to the affinity are not seen.
    static const uint32_t count = ReadUsableProcessors();
    return count;
}

} // namespace corvane
