#include "dcps/DataReader.h"

namespace corvane {

// The implementation owns and deletes the wrapper; nothing to free here.
DataReader::~DataReader() = default;

// read and take hand out buffers allocated with new char[].
ReturnCode_t DataReader::return_loan(std::vector<UserData>& samples)
{
    for (UserData& sample : samples) {
        delete[] sample.data;
    }
    samples.clear();
    return RETCODE_OK;
}

} // namespace corvane
