/*
 * Splits a cache change's payload into numbered fragments and sends them.
 * EncapsulateChangeFragment encodes one fragment's DATA_FRAG header after the bytes already at pos
 * and points payload at that fragment's slice of the data. SendChangeFragments walks fragments 1
 * to count, skips those wanted rejects, and collects the rest in a DatagramBatch that is flushed
 * when full, at the end, or when an encoding fails.
 */
#include "rtps/DataFragment.h"

#include <vector>

#include "core/CacheChange.h"
#include "messaging/DatagramBatch.h"
#include "messaging/MessageProcessor.h"
#include "messaging/MessageTransmitter.h"

namespace corvane {

char* EncapsulateChangeFragment(MessageProcessor* processor, uint32_t& pos, const _CACHE_CHANGE& change,
                                uint32_t fragment, const EntityId_t& writerId, FragmentPayload& payload)
{
    const uint32_t linkSize = FragmentSizeOf(processor);
    // Fragment numbers start at 1. Zero, a number past the count, or a change without data returns
    // nullptr and leaves payload untouched.
    if (fragment == 0 || fragment > FragmentCount(change.dataLength, linkSize) || change.pDatavalue == nullptr) {
        return nullptr;
    }
    const uint32_t size = MessageProcessor::SampleFragmentSize(change.dataLength, linkSize);
    // With dataLength 2500 and a size of 1000, fragment 3 starts at offset 2000, rest is 500, and
    // its length is 500. Every earlier fragment is full size.
    const uint32_t offset = (fragment - 1) * size;
    const uint32_t rest = change.dataLength - offset;
    const uint32_t length = rest < size ? rest : size;
    payload = FragmentPayload{change.pDatavalue + offset, length};
    return processor->EncapsulateDATAFragHeader(pos, length, fragment, change.dataLength, change.sequenceNumber,
                                                change.inlineQos, writerId);
}

bool SendChangeFragments(MessageProcessor* processor, MessageTransmitter* transmitter, uint32_t pos,
                         const _CACHE_CHANGE& change, const EntityId_t& writerId, const std::list<Locator_t>& sources,
                         const std::list<Locator_t>& destinations, const std::function<void(uint32_t fragment)>& afterSend,
                         const std::function<bool(uint32_t fragment)>& wanted)
{
    const uint32_t count = FragmentCount(change.dataLength, FragmentSizeOf(processor));
    // The fragments leave in batches, in as few system calls as the
    // transport manages; afterSend runs once a fragment went.
    DatagramBatch batch;
    std::vector<uint32_t> batched;
    const auto send = [&] {
        uint32_t sent = 0;
        // The sent count is not read: afterSend runs for every fragment in the batch.
        transmitter->MessageSendBatch(sources, destinations, batch, false, &sent);
        for (const uint32_t fragment : batched) {
            if (afterSend) {
                afterSend(fragment);
            }
        }
        batch.Clear();
        batched.clear();
    };
    for (uint32_t fragment = 1; fragment <= count; ++fragment) {
        if (wanted && !wanted(fragment)) {
            continue;
        }
        // Each fragment replaces the previous one after the same headers;
        // the batch keeps a copy of them.
        uint32_t fragmentPos = pos;
        FragmentPayload payload;
        char* message = EncapsulateChangeFragment(processor, fragmentPos, change, fragment, writerId, payload);
        if (message == nullptr) {
            // Fragments batched before the failure still go and still get afterSend.
            send();
            return false;
        }
        batch.Add(FragmentDatagram(message, fragmentPos, payload, fragmentPos));
        batched.push_back(fragment);
        if (batch.Full()) {
            send();
        }
    }
    if (!batch.Empty()) {
        send();
    }
    // Also true when wanted rejected every fragment and nothing was sent.
    return true;
}

} // namespace corvane
