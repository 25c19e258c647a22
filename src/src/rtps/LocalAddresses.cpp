#include "rtps/LocalAddresses.h"

namespace corvane {

LocalAddresses ChooseLocalAddresses(const NetCardAddressMap& adapters, const std::vector<uint32_t>& loopback)
{
    LocalAddresses chosen;
    for (const auto& adapter : adapters) {
        if (!adapter.second.empty()) {
            chosen.hostOrder.push_back(adapter.second.front());
        }
    }
    if (chosen.hostOrder.empty() && !loopback.empty()) {
        chosen.hostOrder.push_back(loopback.front());
        chosen.loopbackOnly = true;
    }
    return chosen;
}

} // namespace corvane
