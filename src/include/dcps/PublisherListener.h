#pragma once

#include "core/Export.h"

namespace corvane {

// Stored by the library and never called.
class CORVANE_API PublisherListener {
public:
    PublisherListener();
    virtual ~PublisherListener();
};

} // namespace corvane
