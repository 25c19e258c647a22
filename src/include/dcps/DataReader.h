#pragma once

#include <cstdint>
#include <vector>

#include "core/EntityQos.h"
#include "core/Export.h"
#include "core/Guid.h"
#include "core/UserData.h"
#include "core/sequence.h"
#include "dcps/ReturnCode.h"

namespace corvane {

class DataReaderImpl;
class DataReaderListener;
class Subscriber;
class TopicDescription;

// Created and destroyed by its implementation. A new DataReader built on an
// implementation that already has one destroys that one and takes its place.
//
// The reading operations return RETCODE_OK whether or not there was a sample;
// nothing there leaves the vector empty or the sample as it was. The sample
// information is not filled, and max_samples and the three state masks are
// ignored.
class CORVANE_API DataReader {
public:
    explicit DataReader(DataReaderImpl* impl);
    virtual ~DataReader();

    // Copies of the cached samples; they stay cached. Release the copies
    // with return_loan.
    ReturnCode_t read(std::vector<UserData>& samples, sequence<SampleInfo> infos, int32_t max_samples,
                      uint32_t sample_states, uint32_t view_states, uint32_t instance_states);
    // Takes the cached samples out; their bytes pass to the caller. Release
    // them with return_loan.
    ReturnCode_t take(std::vector<UserData>& samples, sequence<SampleInfo> infos, int32_t max_samples,
                      uint32_t sample_states, uint32_t view_states, uint32_t instance_states);
    // The newest sample, which stays cached; its bytes belong to the reader and
    // are not to be released.
    ReturnCode_t take_next_sample(UserData& sample, SampleInfo& info);
    // Releases the bytes that read or take handed over and empties the vector.
    ReturnCode_t return_loan(std::vector<UserData>& samples);

    GUID_t getGuid();
    DataReaderListener* get_listener();
    ReturnCode_t get_qos(DataReaderQos& qos);
    Subscriber* get_subscriber();
    TopicDescription* get_topicdescription();
    DataReaderImpl* getImpl();

protected:
    DataReaderImpl* m_pDataReaderImpl;
};

} // namespace corvane
