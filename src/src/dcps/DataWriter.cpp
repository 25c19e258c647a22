#include "dcps/DataWriter.h"

namespace corvane {

// The implementation owns and deletes the wrapper; nothing to free here.
DataWriter::~DataWriter() = default;

} // namespace corvane
