#include "rtps/FragRepairRequest.h"

#include <algorithm>
#include <list>
#include <memory>
#include <vector>

#include "core/CacheChange.h"
#include "log/DDSLogType.h"
#include "log/LogFormat.h"
#include "messaging/DatagramBatch.h"
#include "messaging/MessageProcessor.h"
#include "messaging/MessageTransmitter.h"
#include "rtps/DataFragment.h"
#include "rtps/EndpointCheckout.h"
#include "rtps/HeartbeatMessageRequest.h"
#include "rtps/HeldChange.h"
#include "rtps/NumberSetBits.h"
#include "rtps/StatefulWriter.h"
#include "rtps/WriterLog.h"

namespace corvane {

FragRepairRequest::FragRepairRequest(const EntityId_t& writerId, const GUID_t& remoteReader,
                                     const SequenceNumber_t& writerSN, const FragmentNumberSet& fragments,
                                     MessageProcessor* processor, MessageTransmitter* transmitter,
                                     EndpointRegistry* registry, const Time_t& startTime, const Time_t& endTime)
    : Request(writerId, processor, transmitter, registry, startTime, endTime, KIND_NAME),
      m_RemoteReaderGuid(remoteReader),
      m_WriterSN(writerSN),
      m_Windows{fragments}
{
}

namespace {

void SetNumberSetBit(uint32_t (&bitmap)[8], uint32_t bit)
{
    bitmap[bit / 32] |= 0x80000000u >> (bit % 32);
}

// Both sets in one when their fragments span at most 256 numbers.
bool MergeWindow(FragmentNumberSet& into, const FragmentNumberSet& added)
{
    const uint32_t intoBits = NumberSetBitsToRead(into.numBits);
    const uint32_t addedBits = NumberSetBitsToRead(added.numBits);
    const uint64_t low = std::min(into.bitmapBase, added.bitmapBase);
    const uint64_t high = std::max<uint64_t>(static_cast<uint64_t>(into.bitmapBase) + intoBits,
                                             static_cast<uint64_t>(added.bitmapBase) + addedBits);
    if (high - low > NUMBER_SET_MAX_BITS) {
        return false;
    }
    FragmentNumberSet merged;
    merged.bitmapBase = static_cast<uint32_t>(low);
    merged.numBits = static_cast<uint32_t>(high - low);
    for (const FragmentNumberSet* set : {static_cast<const FragmentNumberSet*>(&into), &added}) {
        const uint32_t bits = NumberSetBitsToRead(set->numBits);
        const uint32_t shift = static_cast<uint32_t>(set->bitmapBase - low);
        for (uint32_t i = 0; i < bits; ++i) {
            if (IsNumberSetBitOn(set->bitmap, i)) {
                SetNumberSetBit(merged.bitmap, shift + i);
            }
        }
    }
    into = merged;
    return true;
}

void AddWindow(std::vector<FragmentNumberSet>& windows, const FragmentNumberSet& fragments)
{
    for (FragmentNumberSet& window : windows) {
        if (MergeWindow(window, fragments)) {
            return;
        }
    }
    if (windows.size() < FragRepairRequest::MAX_WINDOWS) {
        windows.push_back(fragments);
    }
}

} // namespace

void FragRepairRequest::addFragments(const FragmentNumberSet& fragments)
{
    AddWindow(m_Windows, fragments);
}

// Resends the fragments of one change that one reader asked for, and the
// heartbeat behind them that the reader's answer asked for.
int32_t FragRepairRequest::Execute()
{
    const char* topic = m_TopicName.c_str();
    const int seq = static_cast<int>(m_WriterSN.low);
    if (m_pRegistry == nullptr || !m_pRegistry->isEndpointExist(m_EntityId)) {
        LogF(m_LogId, DDSLogType::Info, GUID_UNKNOWN,
             "[FragRepairRequest::Execute] isEndpointExist error and strTopicName = %s", topic);
        return 1;
    }
    if (UseDDSLog(m_LogId)) {
        LogF(m_LogId, DDSLogType::Write, GUID_UNKNOWN,
             "[FragRepairRequest::Execute] SendFragRepair [1] TopicName = %s Seq = %d", topic, seq);
    }
    EndpointCheckout checkout(m_pProcessor, m_pRegistry, m_EntityId);
    auto* writer = dynamic_cast<StatefulWriter*>(checkout.get());
    if (writer == nullptr) {
        LogF(m_LogId, DDSLogType::Info, GUID_UNKNOWN,
             "[FragRepairRequest::Execute] isEndpointExist error and strTopicName = %s", topic);
        return 1;
    }
    // Discovery may have removed the reader since the NACK_FRAG.
    std::shared_ptr<ReaderProxy> proxy = writer->findMatchedReader(m_RemoteReaderGuid);
    if (!proxy) {
        return 0;
    }
    const bool repaired = Repair(*writer, *proxy);
    if (m_bHeartbeatBehind) {
        const Time_t zero{0, 0};
        HeartbeatMessageRequest heartbeat(m_EntityId, RemoteGuidSet{m_RemoteReaderGuid}, m_pProcessor,
                                          m_pTransmitter, m_pRegistry, zero, zero);
        heartbeat.setTopicInfo(m_LogId, m_TopicName);
        heartbeat.ExecuteFromWriter(*writer);
    }
    return repaired ? 0 : 1;
}

// The set comes from the network: fragment numbers outside 1 to the change's
// count, and a set naming a change that does not go in fragments, send
// nothing. A fragment that went to the reader again within the round trip is
// on its way still: the request was made before it could arrive, and that
// resend answers it.
bool FragRepairRequest::Repair(StatefulWriter& writer, ReaderProxy& proxy)
{
    const char* topic = m_TopicName.c_str();
    const int seq = static_cast<int>(m_WriterSN.low);
    HeldChange held(writer.getHistoryCache(), m_WriterSN);
    _CACHE_CHANGE* change = held.get();
    if (change == nullptr) {
        LogF(m_LogId, DDSLogType::Info, GUID_UNKNOWN,
             "[FragRepairRequest::Execute] pCacheChange = NULL and TopicName = %s SeqNum = %d", topic, seq);
        return false;
    }
    const uint32_t fragmentSize = FragmentSizeOf(m_pProcessor);
    if (!IsFragmented(change->dataLength, fragmentSize)) {
        return true;
    }

    uint32_t pos = 0;
    if (m_pProcessor->EncapsulateMessageHeader(pos) == nullptr) {
        LogF(m_LogId, DDSLogType::Info, GUID_UNKNOWN, "[FragRepairRequest::Execute] EncapsulateMessageHeader Error");
        return false;
    }
    if (m_pProcessor->EncapsulateINFODSTMessage(pos, m_RemoteReaderGuid.prefix) == nullptr) {
        LogF(m_LogId, DDSLogType::Info, GUID_UNKNOWN, "[FragRepairRequest::Execute] EncapsulateINFODSTMessage Error");
        return true;
    }
    std::list<Locator_t> sources = writer.getUnicastLocatorList();
    std::list<Locator_t> destinations = proxy.getUnicastLocatorList();

    const uint64_t count = FragmentCount(change->dataLength, fragmentSize);
    // The fragments leave in batches, in as few system calls as the
    // transport manages, not one call each: a repair of a sample that lost
    // many fragments sends hundreds.
    DatagramBatch batch;
    const auto send = [&] {
        uint32_t sent = 0;
        m_pTransmitter->MessageSendBatch(sources, destinations, batch, false, &sent);
        batch.Clear();
    };
    for (const FragmentNumberSet& window : m_Windows) {
        const uint32_t bits = NumberSetBitsToRead(window.numBits);
        for (uint32_t i = 0; i < bits; ++i) {
            if (!IsNumberSetBitOn(window.bitmap, i)) {
                continue;
            }
            // In 64 bits: a base near the top must not wrap round to a small,
            // valid-looking fragment number.
            const uint64_t fragment = static_cast<uint64_t>(window.bitmapBase) + i;
            if (fragment == 0 || fragment > count) {
                continue;
            }
            if (!writer.claimFragmentResend(proxy, m_WriterSN, static_cast<uint32_t>(fragment),
                                            static_cast<uint32_t>(count))) {
                continue;
            }
            uint32_t fragmentPos = pos;
            FragmentPayload payload;
            char* message = EncapsulateChangeFragment(m_pProcessor, fragmentPos, *change,
                                                      static_cast<uint32_t>(fragment), m_EntityId, payload);
            if (message == nullptr) {
                LogF(m_LogId, DDSLogType::Info, GUID_UNKNOWN,
                     "[FragRepairRequest::Execute] EncapsulateDATAFragMessage  Error");
                if (!batch.Empty()) {
                    send();
                }
                return false;
            }
            // Each fragment replaces the previous one after the same
            // headers; the batch keeps a copy of them.
            batch.Add(FragmentDatagram(message, fragmentPos, payload, fragmentPos));
            if (batch.Full()) {
                send();
            }
        }
    }
    if (!batch.Empty()) {
        send();
    }
    if (UseDDSLog(m_LogId)) {
        LogF(m_LogId, DDSLogType::Write | DDSLogType::AppendNewline, GUID_UNKNOWN,
             "[FragRepairRequest::Execute] SendFragRepair [2] TopicName = %s Seq = %d", topic,
             static_cast<int>(change->sequenceNumber.low));
    }
    return true;
}

} // namespace corvane
