#pragma once

// QoS policies, entity QoS with their defaults, the default QoS objects and
// the policy names.
#include "core/EntityQos.h"
#include "core/ParticipantProxyData.h"
#include "core/QosPolicy.h"
