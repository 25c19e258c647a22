#pragma once

#include "core/Export.h"

namespace corvane {

class CORVANE_API DDSListener {
public:
    DDSListener();
    virtual ~DDSListener();
};

} // namespace corvane
