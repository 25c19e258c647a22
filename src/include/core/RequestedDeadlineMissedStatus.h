#pragma once

#include <cstdint>

#include "core/Export.h"

namespace corvane {

// Passed to the reader listener's on_requested_deadline_missed.
struct CORVANE_API RequestedDeadlineMissedStatus {
    int32_t total_count = 0;
    int32_t total_count_change = 0;
};

} // namespace corvane
