#pragma once

#include "core/EntityQos.h"
#include "core/Export.h"
#include "core/Guid.h"
#include "core/InstanceHandle.h"
#include "dcps/ReturnCode.h"

namespace corvane {

class DataWriterImpl;
class Publisher;
class Topic;

// Created and destroyed by its implementation. A new DataWriter built on an
// implementation that already has one destroys that one and takes its place.
class CORVANE_API DataWriter {
public:
    explicit DataWriter(DataWriterImpl* impl);
    virtual ~DataWriter();

    // data holds length bytes of the serialized sample. READERPROXY_NOT_EXIST
    // when a volatile writer has no matched reader: the sample is not kept.
    // A reliable keep-all writer whose history is full waits for its
    // readers' acknowledgements: on an application thread without limit,
    // from another participant's callback max_blocking_time at most (then 1,
    // RETCODE_ERROR, the sample not written). From a callback of the
    // writer's own participant, whose threads take those acknowledgements
    // in, it never waits: the history takes the sample beyond its depth and
    // max_samples until the readers acknowledge, and write returns 0.
    ReturnCode_t write(const char* data, unsigned int length, const InstanceHandle_t& handle);
    GUID_t getGuid();
    ReturnCode_t get_qos(DataWriterQos& qos);
    Publisher* get_publisher();
    Topic* get_topic();
    DataWriterImpl* getImpl();

protected:
    DataWriterImpl* m_pDataWriterImpl;
};

} // namespace corvane
