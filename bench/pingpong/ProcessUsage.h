#pragma once

// What this process has used so far: processor time of all its threads and
// the times one of them went to sleep waiting for something. Between two
// readings they give the cost of what ran in between; the sleeps count the
// hand-offs that went through the kernel's wake-ups.

#include <sys/resource.h>
#include <time.h>

#include <cstdint>

namespace bench {

struct ProcessUsage {
    int64_t cpuNs = 0;
    int64_t sleeps = 0;
};

inline ProcessUsage processUsage()
{
    ProcessUsage usage;
    timespec cpu{};
    if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu) == 0) {
        usage.cpuNs = static_cast<int64_t>(cpu.tv_sec) * 1000000000LL + cpu.tv_nsec;
    }
    rusage resources{};
    if (getrusage(RUSAGE_SELF, &resources) == 0) {
        usage.sleeps = resources.ru_nvcsw;
    }
    return usage;
}

// Per round trip, from the readings before and after `roundTrips` of them.
struct UsagePerRoundTrip {
    double cpuUs = 0;
    double sleeps = 0;
};

inline UsagePerRoundTrip perRoundTrip(const ProcessUsage& before, const ProcessUsage& after, uint64_t roundTrips)
{
    UsagePerRoundTrip result;
    if (roundTrips > 0) {
        result.cpuUs = (after.cpuNs - before.cpuNs) / 1000.0 / static_cast<double>(roundTrips);
        result.sleeps = static_cast<double>(after.sleeps - before.sleeps) / static_cast<double>(roundTrips);
    }
    return result;
}

} // namespace bench
