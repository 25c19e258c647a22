#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>

#include "core/Qos.h"
#include "core/RTPSTypes.h"
#include "messaging/MessageProcessor.h"
#include "messaging/SubMessages.h"
#include "rtps/PayloadPool.h"
#include "rtps/SpareChanges.h"
#include "rtps/Reader.h"
#include "rtps/WriterProxy.h"

namespace corvane {

struct _CACHE_CHANGE;

// The one RTPS reader class: one WriterProxy per matched remote writer,
// reliable or best effort as its QoS says.
//
// Reliable: each writer's changes are delivered in that writer's order;
// changes that come early wait in the writer's proxy, duplicates and old
// changes are dropped, and every HEARTBEAT is answered with an ACKNACK (and
// a NACK_FRAG per incomplete fragmented sample) queued on the immediate
// scheduler. Best effort: every change is delivered as it comes, in any
// order, but a change already delivered is not delivered again; HEARTBEATs
// are ignored.
//
// Delivered changes go into the DCPS reader's history cache under the
// reader's own running number (the oldest leaves when the cache is full),
// then the DCPS reader hears of them.
//
// No lock: every call runs with the reader checked out of its participant
// (the dispatch thread, discovery, or a request on the send thread), so the
// calls never overlap.
class StatefulReader : public Reader {
public:
    // Partial samples a best-effort reader reassembles at once per writer.
    static constexpr uint32_t BEST_EFFORT_REASSEMBLIES = 3;
    // Fragments a sample may be cut into: the fragment bookkeeping grows
    // with the count; our own writers cut no sample into more.
    static constexpr uint32_t MAX_FRAGMENTS_PER_SAMPLE = MessageProcessor::MAX_FRAGMENTS_PER_SAMPLE;

    StatefulReader(const GUID_t& guid, const DataReaderQos& qos, const RequestSchedulers& schedulers);
    // Deletes the proxies with the changes they hold.
    ~StatefulReader() override;

    // 0 handled or dropped; 1 a duplicate or old change, or no memory.
    int32_t DataMessageReceive(MessageReceiver* receiver, DataSubMessage* data, std::list<Parameter>* inlineQos,
                               char* payload, uint32_t payloadLength) override;
    // 0 handled or dropped; 1 refused (old, malformed, over the bound of
    // reassemblies, or no memory). A fragment that disagrees with the
    // earlier fragments of its sample starts the sample over.
    int32_t DataFragMessageReceive(MessageReceiver* receiver, DataSubMessage* data, DataFragSubMessage* fragment,
                                   std::list<Parameter>* inlineQos, char* payload, uint32_t payloadLength) override;
    // Returns 0.
    int32_t HeartBeatMessageReceive(MessageReceiver* receiver, HeartBeatSubMessage* heartbeat) override;

    // Takes a complete change of a matched writer (the reader owns it from
    // here on) and delivers what is now deliverable. Returns 0.
    int32_t ReliableDataMessageReceive(_CACHE_CHANGE* change);
    // Delivers the change. Returns 0.
    int32_t BestEffortDataMessageReceive(_CACHE_CHANGE* change);

    // Adopts proxy: 0. 1 when proxy is null or its writer is matched already;
    // then the caller keeps it. A reliable reader then asks the writer at once
    // what it has: an ACKNACK that acknowledges nothing and asks for nothing,
    // Final flag clear, which the writer answers with a HEARTBEAT. So the
    // reader learns what it lacks without waiting for the writer to announce
    // it, also from a writer that believes it has delivered it all (a
    // participant that lost its peer and found it again).
    int32_t matched_writer_add(WriterProxy* proxy);
    // The proxy of that writer; null, with a record, when it is not matched.
    WriterProxy* matched_writer_lookup(const GUID_t& remoteWriter);
    // Deletes the proxy matched under proxy's writer GUID: 0. 1 when proxy is
    // null or its writer is not matched (then nothing is deleted).
    int32_t matched_writer_remove(WriterProxy* proxy);
    size_t getMatchedWriterCount() const { return m_MatchedWriter.size(); }

    // The buffers received samples are copied into. The application hands
    // them back through its data reader, from any thread, possibly after
    // this reader is gone: shared with the data reader.
    const std::shared_ptr<PayloadPool>& GetPayloadPool() const { return m_pPayloadPool; }
    // Where received changes come from, and where the data reader's take
    // leaves the records it emptied: shared with the data reader alike.
    const std::shared_ptr<SpareChanges>& GetSpareChanges() const { return m_pSpareChanges; }

    // Largest sample size a DATA_FRAG may announce; a fragment announcing
    // more is refused before anything is allocated for it.
    void SetMaxFragmentedSampleSize(uint32_t octets) { m_uiMaxFragmentedSampleSize = octets; }
    uint32_t GetMaxFragmentedSampleSize() const { return m_uiMaxFragmentedSampleSize; }

    // The reader's running number: that of the last change it delivered.
    SequenceNumber_t getLocalSequenceNumber() const { return m_LocalSequenceNumber; }

private:
    // Which full-cache record a delivery writes.
    enum class DeliveryPath { BestEffort, ReliableArrived, ReliableParked };

    bool IsReliable() const { return m_ReliabilityKind == RELIABLE_RELIABILITY_QOS; }
    // Queues the ACKNACK that asks a newly matched writer what it has.
    void AskWriter(WriterProxy& proxy);
    // False when the reader is exclusive and writer does not own the topic.
    bool AcceptsOwner(const GUID_t& writer) const;
    // Tells the DCPS reader the writer's number of a change that arrived.
    void SetReceiveCount(const _CACHE_CHANGE& change) const;
    // The proxy of writer, or null; writes no record.
    WriterProxy* FindWriter(const GUID_t& writer) const;
    // Checks a DATA_FRAG before anything is allocated or copied for it.
    bool IsFragmentValid(const DataFragSubMessage& fragment, const char* payload, uint32_t payloadLength) const;
    // Hands every change of proxy that is next in line to Deliver. arrived is
    // the change that brought this about, if any (for the records).
    void DeliverAvailable(WriterProxy& proxy, const _CACHE_CHANGE* arrived, const LogInfo& log);
    // Gives change the next local number, stores it in the reader cache (the
    // reader no longer owns it) and tells the DCPS reader.
    void Deliver(_CACHE_CHANGE* change, DeliveryPath path, const LogInfo& log);

    std::map<GUID_t, std::unique_ptr<WriterProxy>> m_MatchedWriter;
    const std::shared_ptr<PayloadPool> m_pPayloadPool = std::make_shared<PayloadPool>();
    // About one take's worth of a blast.
    static constexpr size_t SPARE_CHANGES = 64;
    const std::shared_ptr<SpareChanges> m_pSpareChanges = std::make_shared<SpareChanges>(SPARE_CHANGES);
    SequenceNumber_t m_LocalSequenceNumber = SEQUENCENUMBER_ZERO;
    uint32_t m_uiMaxFragmentedSampleSize = MessageProcessor::DEFAULT_MAX_FRAGMENTED_SAMPLE_SIZE;
};

} // namespace corvane
