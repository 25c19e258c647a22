#pragma once

#include <cstdint>

namespace corvane {

// Whether the library's threads look again for a while before they sleep:
// bounded spins on contended locks and on the receive ring, polls of the
// receive sockets, and the send thread's extra passes after work. They pay
// only while every busy thread has a processor of its own and nothing else
// wants it: where processors are scarce or shared, the looking thread takes
// the processor from the thread it waits for, and costs more processor time
// than the sleep and wake-up it saves. So they are off unless the process
// is started with CORVANE_SPIN=1, read once.
bool SpinAllowed();

// The rule itself: setting is the variable's text, null when unset.
bool SpinAllowedFor(const char* setting);

// budgetUs when spinning is allowed, else 0 (look once, then sleep).
inline uint32_t SpinBudgetUs(uint32_t budgetUs)
{
    return SpinAllowed() ? budgetUs : 0;
}

} // namespace corvane
