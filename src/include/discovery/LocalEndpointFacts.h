#pragma once

#include "core/Qos.h"
#include "dcps/DataWriterImpl.h"

namespace corvane {

class DataReaderImpl;
class Writer;

// What discovery reads of a local writer or reader: copies taken through the
// endpoint's own locking.
DataReaderQos ReaderQosOf(DataReaderImpl* reader);
DataWriterQos WriterQosOf(DataWriterImpl* writer);
// The partition of the endpoint's publisher or subscriber; the default one
// when it has none.
PartitionQosPolicy PartitionOf(DataWriterImpl* writer);
PartitionQosPolicy PartitionOf(DataReaderImpl* reader);

// The RTPS writer of a built-in writer; null for none.
template <class BuiltinWriter>
Writer* RtpsWriterOf(BuiltinWriter* writer)
{
    return writer != nullptr ? writer->getImpl()->GetRTPSWriter() : nullptr;
}

} // namespace corvane
