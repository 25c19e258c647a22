#pragma once

// The value types and constants shared by every layer and by applications.
#include "core/Guid.h"
#include "core/InstanceHandle.h"
#include "core/Locator.h"
#include "core/Octet.h"
#include "core/Parameter.h"
#include "core/ProtocolVersion.h"
#include "core/SequenceNumber.h"
#include "core/Time.h"
#include "core/UserData.h"
