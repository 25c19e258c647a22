#pragma once

#include "core/Export.h"

namespace corvane {

// Base for the application's type supports. Registering a type with a
// participant is DomainParticipant::register_type; nothing here is called.
class CORVANE_API TypeSupport {
public:
    TypeSupport();
    virtual ~TypeSupport();
};

} // namespace corvane
