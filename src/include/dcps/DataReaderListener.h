#pragma once

#include "core/Export.h"
#include "dcps/DDSListener.h"
#include "dcps/Status.h"

namespace corvane {

class DataReader;

// The library calls these through their vtable slots, so the declaration
// order is part of the binary interface: never reorder, insert or remove.
// Every callback does nothing unless overridden.
class CORVANE_API DataReaderListener : public DDSListener {
public:
    DataReaderListener();
    ~DataReaderListener() override;

    // On the participant's dispatch thread, for every sample delivered.
    virtual void on_data_available(DataReader* reader);
    virtual void on_sample_rejected(DataReader* reader, const SampleRejectedStatus& status);
    virtual void on_liveliness_changed(DataReader* reader, const LivelinessChangedStatus& status);
    // On a timer thread.
    virtual void on_requested_deadline_missed(DataReader* reader, const RequestedDeadlineMissedStatus& status);
    virtual void on_requested_incompatible_missed(DataReader* reader, const RequestedIncompatibleQosStatus& status);
    // Made on the participant listener only, never on the reader's own.
    virtual void on_subscription_matched(DataReader* reader, const SubscriptionMatchedStatus& status);
    virtual void on_sample_lost(DataReader* reader, const SampleLostStatus& status);
};

} // namespace corvane
