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
