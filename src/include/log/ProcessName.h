#pragma once

#include <string>

namespace corvane {

// The process name of the log file names: the file name of the executable at
// path, without a trailing ".exe". Returns 0; when path has no '/' past its
// first character, prints "ProcessName : <path>", keeps the whole path and
// returns 1.
int ProcessNameFromPath(const std::string& path, std::string& name);

// The path of the running executable (/proc/self/exe), or the name the
// process was started with when that link cannot be read.
std::string ExecutablePath();

} // namespace corvane
