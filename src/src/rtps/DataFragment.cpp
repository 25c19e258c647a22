#include "rtps/DataFragment.h"

#include "core/CacheChange.h"
#include "messaging/MessageProcessor.h"

namespace corvane {

char* EncapsulateChangeFragment(MessageProcessor* processor, uint32_t& pos, const _CACHE_CHANGE& change,
                                uint32_t fragment, const EntityId_t& writerId)
{
    if (fragment == 0 || fragment > FragmentCount(change.dataLength)) {
        return nullptr;
    }
    const uint32_t offset = (fragment - 1) * DATA_FRAGMENT_SIZE;
    const uint32_t rest = change.dataLength - offset;
    const uint32_t length = rest < DATA_FRAGMENT_SIZE ? rest : DATA_FRAGMENT_SIZE;
    return processor->EncapsulateDATAFragMessage(pos, change.pDatavalue + offset, length, fragment,
                                                 change.dataLength, change.sequenceNumber, change.inlineQos,
                                                 writerId);
}

} // namespace corvane
