#include "platform/SpinSetting.h"

#include <cstdlib>
#include <cstring>

namespace corvane {

bool SpinAllowedFor(const char* setting)
{
    return setting != nullptr && std::strcmp(setting, "1") == 0;
}

bool SpinAllowed()
{
    static const bool allowed = SpinAllowedFor(std::getenv("CORVANE_SPIN"));
    return allowed;
}

} // namespace corvane
