#pragma once

#include "core/Export.h"
#include "dcps/Status.h"

namespace corvane {

class DataWriter;

// The library calls these through their vtable slots, so the declaration
// order is part of the binary interface: never reorder, insert or remove.
// Every callback does nothing unless overridden.
class CORVANE_API DataWriterListener {
public:
    DataWriterListener();
    virtual ~DataWriterListener();

    // Never called by the library.
    virtual void on_liveliness_lost(DataWriter* writer, const LivelinessLostStatus& status);
    // On a timer thread.
    virtual void on_offered_deadline_missed(DataWriter* writer, const OfferedDeadlineMissedStatus& status);
    // Never called by the library.
    virtual void on_offered_incompatible_qos(DataWriter* writer, const OfferedIncompatibleQosStatus& status);
    // Made on the participant listener only, never on the writer's own.
    virtual void on_publication_matched(DataWriter* writer, const PublicationMatchedStatus& status);
};

} // namespace corvane
