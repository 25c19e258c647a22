#pragma once

namespace corvane {

// Hands the pages the allocator holds free back to the system. A participant
// under churn frees memory on many threads; the allocator keeps much of it in
// per-thread arenas, so resident memory would keep the high-water mark of
// every arena. Costs a walk of the arenas: call it seldom.
void ReleaseFreeMemory();

} // namespace corvane
