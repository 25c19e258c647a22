#pragma once

// The soak's judgement of what a node keeps in memory, from the figures the
// node reported about itself at regular times of the run.
//
// (a) Plateau: over the window (from the end of the warm-up to the end of the
//     churn) the resident set must grow by less than the limit: a leak grows
//     with the churn, while what the allocator keeps levels off once it has
//     seen the run's busiest moment. The growth is the last figure of the
//     window less its first. In a sanitizer build the resident set also
//     holds the sanitizer's own bookkeeping, so there the heap in use is
//     judged instead.
// (b) Return: once the stale peers have gone, the heap in use must be no
//     more than the limit above its size after the warm-up. A heap that is
//     smaller then is no fault: it no longer holds the visitors and endpoints
//     that came and went during the churn.

#include <string>
#include <vector>

namespace soak {

struct MemoryFigures {
    long elapsedSeconds;
    long residentKb;
    long heapKb;
};

struct MemoryJudgement {
    long growthKb = 0;       // of the figure the plateau judges
    long heapReturnKb = 0;   // heap after the stale peers left less after the warm-up
    bool plateau = false;
    bool returned = false;
    std::string failure;     // empty when both hold
};

// figures in time order; warmupSeconds ends the warm-up and begins the window,
// which ends with the last figure; drainedHeapKb is the heap in use once the
// stale peers have gone.
inline MemoryJudgement judgeMemory(const std::vector<MemoryFigures>& figures, long warmupSeconds,
                                   long drainedHeapKb, long limitKb, bool judgeHeapForPlateau)
{
    MemoryJudgement judgement;
    const MemoryFigures* first = nullptr;
    for (const MemoryFigures& figure : figures) {
        if (figure.elapsedSeconds >= warmupSeconds && figure.residentKb >= 0 && figure.heapKb >= 0) {
            first = &figure;
            break;
        }
    }
    const MemoryFigures* last = figures.empty() ? nullptr : &figures.back();
    if (first == nullptr || last == first || last->residentKb < 0 || last->heapKb < 0 || drainedHeapKb < 0) {
        judgement.failure = "too few memory figures after the warm-up to judge";
        return judgement;
    }
    judgement.growthKb =
        judgeHeapForPlateau ? last->heapKb - first->heapKb : last->residentKb - first->residentKb;
    judgement.plateau = judgement.growthKb < limitKb;
    judgement.heapReturnKb = drainedHeapKb - first->heapKb;
    judgement.returned = judgement.heapReturnKb <= limitKb;
    const std::string what = judgeHeapForPlateau ? "heap in use" : "resident memory";
    if (!judgement.plateau) {
        judgement.failure = what + " grew by " + std::to_string(judgement.growthKb) + " kB after the warm-up, not less than " +
                            std::to_string(limitKb) + " kB";
    }
    if (!judgement.returned) {
        judgement.failure += std::string(judgement.failure.empty() ? "" : "; ") + "heap in use " +
                             std::to_string(drainedHeapKb) + " kB after the stale peers left, " +
                             std::to_string(judgement.heapReturnKb) + " kB above its size after the warm-up";
    }
    return judgement;
}

} // namespace soak
