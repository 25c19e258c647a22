#pragma once

#include <cstdint>

namespace corvane {

// Result of the DCPS operations; 32 bits whatever the platform's long is.
typedef int32_t ReturnCode_t;

inline constexpr ReturnCode_t RETCODE_OK = 0;
inline constexpr ReturnCode_t RETCODE_ERROR = 1;
inline constexpr ReturnCode_t RETCODE_NO_DATA = 11;
inline constexpr ReturnCode_t RETCODE_NOT_EXIST = 33;
inline constexpr ReturnCode_t RETCODE_PARTICIPANT_NOT_EXIST = 38;
// A volatile data writer without matched readers: the sample went nowhere.
inline constexpr ReturnCode_t READERPROXY_NOT_EXIST = 200;

} // namespace corvane
