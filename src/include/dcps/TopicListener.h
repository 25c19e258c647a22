#pragma once

#include "core/Export.h"

namespace corvane {

// Stored by the library and never called.
class CORVANE_API TopicListener {
public:
    TopicListener();
    virtual ~TopicListener();
};

} // namespace corvane
