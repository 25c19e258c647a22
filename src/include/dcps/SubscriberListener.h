#pragma once

#include "core/Export.h"

namespace corvane {

// Stored by the library and never called.
class CORVANE_API SubscriberListener {
public:
    SubscriberListener();
    virtual ~SubscriberListener();
};

} // namespace corvane
