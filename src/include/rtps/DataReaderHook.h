#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "core/RTPSTypes.h"

namespace corvane {

// What an RTPS reader needs of the DCPS data reader it serves. The DCPS
// reader implements it; the engine is tested with fakes.
class DataReaderHook {
public:
    virtual ~DataReaderHook() = default;

    // A change of writerGuid was stored in the reader's history cache. On
    // the dispatch thread, with the reader checked out.
    virtual int32_t DataReceive(std::list<Parameter>* inlineQos, const GUID_t& writerGuid) = 0;
    // The writer that owns the topic under exclusive ownership.
    virtual GUID_t GetOwnerGuid() = 0;
    // The writer's sequence number of the change about to be delivered.
    virtual void SetReceiveCount(const SequenceNumber_t& writerSN) = 0;
    virtual std::string GetTopicName() = 0;
    // The participant log id.
    virtual int32_t GetLogId() = 0;
};

} // namespace corvane
