#pragma once

#include <cstdint>

#include "core/Export.h"

namespace corvane {

// One sample as the reading operations return it; who owns the bytes depends
// on the operation that filled it.
struct CORVANE_API UserData {
    char* data = nullptr;
    int32_t length = 0;
};

// The sample-information argument of the reading operations; nothing fills it.
struct CORVANE_API SampleInfo {
};

} // namespace corvane
