#pragma once

#include <cstdint>

#include "core/Export.h"
#include "core/InstanceHandle.h"
#include "core/RequestedDeadlineMissedStatus.h"

namespace corvane {

// Accepted by the creating and listener-setting operations and ignored.
typedef uint32_t StatusMask;

// The statuses the listener callbacks carry. The library fills the matched
// and deadline statuses; the others belong to callbacks it never makes.

struct CORVANE_API OfferedDeadlineMissedStatus {
    int32_t total_count = 0;
    int32_t total_count_change = 0;
};

struct CORVANE_API PublicationMatchedStatus {
    int32_t total_count = 0;
    int32_t total_count_change = 0;
    int32_t current_count = 0;
    int32_t current_count_change = 0;
    int32_t current_count_peak = 0;
    InstanceHandle_t last_subscription_handle;
};

struct CORVANE_API SubscriptionMatchedStatus {
    int32_t total_count = 0;
    int32_t total_count_change = 0;
    int32_t current_count = 0;
    int32_t current_count_change = 0;
    InstanceHandle_t last_publication_handle;
};

struct CORVANE_API SampleRejectedStatus {
    int32_t total_count = 0;
    int32_t total_count_change = 0;
};

struct CORVANE_API SampleLostStatus {
    int32_t total_count = 0;
    int32_t total_count_change = 0;
};

struct CORVANE_API LivelinessChangedStatus {
    int32_t alive_count = 0;
    int32_t not_alive_count = 0;
    int32_t alive_count_change = 0;
    int32_t not_alive_count_change = 0;
};

struct CORVANE_API LivelinessLostStatus {
    int32_t total_count = 0;
    int32_t total_count_change = 0;
};

struct CORVANE_API RequestedIncompatibleQosStatus {
    int32_t total_count = 0;
    int32_t total_count_change = 0;
    int32_t last_policy_id = 0;
};

struct CORVANE_API OfferedIncompatibleQosStatus {
    int32_t total_count = 0;
    int32_t total_count_change = 0;
    int32_t last_policy_id = 0;
};

} // namespace corvane
