// The objects the library builds while it loads, in the order they must
// exist. They live in this one file because the order of load-time objects
// is only fixed within a translation unit. The library never destroys them.

#include "log/DDSLogManagementFactory.h"

namespace corvane {

// Defaults and DDSLogConfig.xml from the working directory.
DDSLogManagementFactory* DDSLogManagementFactory::m_pInstance = new DDSLogManagementFactory();

} // namespace corvane
