#pragma once

// Internal: the change records of the protocol engine. No exported header may
// include this one.

#include <cstdint>
#include <list>

#include "core/RTPSTypes.h"
#include "core/RequestedDeadlineMissedStatus.h"

namespace corvane {

// One sample as history caches and send jobs hold it. Created with new and
// handled by pointer; it owns pDatavalue (allocated with new[]), so it cannot
// be copied: a copy would free the payload twice.
struct _CACHE_CHANGE {
    uint16_t kind = 0;
    GUID_t writerGuid;
    InstanceHandle_t instanceHandle;
    SequenceNumber_t sequenceNumber;
    uint32_t dataLength = 0;
    char* pDatavalue = nullptr;
    // Bytes allocated at pDatavalue, at least dataLength, when a writer's
    // payload pool gave the buffer; 0 otherwise.
    uint32_t payloadCapacity = 0;
    std::list<Parameter> inlineQos;

    _CACHE_CHANGE() = default;
    _CACHE_CHANGE(const _CACHE_CHANGE&) = delete;
    _CACHE_CHANGE& operator=(const _CACHE_CHANGE&) = delete;

    ~_CACHE_CHANGE()
    {
        delete[] pDatavalue;
    }
};

enum ChangeForReaderStatusKind : int32_t {
    UNSENT = 0,
    UNACKNOWLEDGED = 1,
    REQUESTED = 2,
    ACKNOWLEDGED = 3,
    UNDERWAY = 4,
    // Its send began but was held back (a full socket) before it reached the
    // reader: it goes from the send thread in order, so it is neither
    // announced nor resent on request meanwhile.
    QUEUED = 5,
};

// State of one change towards one remote reader.
struct ChangeForReader {
    ChangeForReaderStatusKind status = UNSENT;
    SequenceNumber_t sequenceNumber;
};

enum ChangeFromWriterStatusKind : int32_t {
    LOST = 0,
    MISSING = 1,
    RECEIVED = 2,
    UNKNOWN = 3,
};

// State of one sequence number coming from one remote writer. change is not
// owned: whoever erases the entry releases the change when it is meant to go.
struct ChangeFromWriter {
    ChangeFromWriterStatusKind status = UNKNOWN;
    _CACHE_CHANGE* change = nullptr;
};

} // namespace corvane
