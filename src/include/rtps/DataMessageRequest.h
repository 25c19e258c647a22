#pragma once

#include <list>
#include <vector>

#include "rtps/Request.h"

namespace corvane {

struct _CACHE_CHANGE;

class StatefulWriter;
template <class SendLock>
class BasicEndpointCheckout;
using EndpointCheckout = BasicEndpointCheckout<MessageProcessor>;

// A stateful writer's new change to the matched readers named at the send
// (none named: every reader matched when it runs).
// The change stays the writer history's, which may drop it at any moment
// (the last reader gone, an acknowledgement, a keep-last eviction): the
// request holds only its number and checks it out of the history to send.
class DataMessageRequest : public Request {
public:
    static constexpr const char* KIND_NAME = "Data";
    // A fragmented sample of at most this many datagrams goes from the
    // dispatch thread itself (a listener's write) while the socket has room,
    // instead of waking the send thread for it, where the process may run
    // on more than one processor.
    static constexpr uint32_t FRAGMENTS_WITHOUT_WAITING = 4;

    DataMessageRequest(const EntityId_t& writerId, const RemoteGuidSet& readers, const SequenceNumber_t& sn,
                       MessageProcessor* processor, MessageTransmitter* transmitter, EndpointRegistry* registry,
                       const Time_t& startTime, const Time_t& endTime);

    int32_t Execute() override;
    // The same, run by the writer's own write on the writing thread: with the
    // send lock, without checking the writer out (SendLockHold says why).
    // The writer's changes that the dispatch thread handed over
    // (StatefulWriter::handOver) go first, in order.
    int32_t ExecuteFromWriter(StatefulWriter& writer);
    // The same without any wait, for the dispatch thread: only an
    // unfragmented change, while the send lock is free, nothing of the writer
    // was handed over before it and the sockets have room. False when not
    // all went (datagramsSent says how many did): the caller then hands the
    // change over, and the rest goes from the send thread.
    bool TryFromWriter(StatefulWriter& writer);
    // A request for the send thread that sends, in order, the changes the
    // writer had handed over when it runs, each without the datagrams that
    // went already. The writer may be gone by then.
    void sendHandedOver() { m_bHandedOver = true; }
    uint32_t datagramsSent() const { return m_DatagramsSent; }

    const RemoteGuidSet& getReaders() const { return m_Readers; }
    const SequenceNumber_t& getSequenceNumber() const { return m_SequenceNumber; }
    // After Execute: the length of the change sent (0 when nothing went);
    // after TryFromWriter, of the change found (0 when none was looked at).
    uint32_t sentLength() const { return m_SentLength; }
    // Before Execute: the change takes a HEARTBEAT along to each reliable
    // reader, for that reader's range, in the same datagram (each submessage
    // as a heartbeat of its own would carry it), a fragmented change in the
    // datagram of its last fragment. final: with the Final flag, which asks
    // the reader to answer only when it misses something. After Execute:
    // whether it did.
    void carryHeartbeat(bool final)
    {
        m_CarryHeartbeat = true;
        m_FinalHeartbeat = final;
    }
    bool heartbeatCarried() const { return m_HeartbeatCarried; }

protected:
    // The send, with the send lock held; checkout (null when the writer was
    // not checked out) is returned as soon as the datagram is built.
    int32_t Send(StatefulWriter& writer, EndpointCheckout* checkout);

    // Sends the changes handed over, with the send lock held.
    void SendHandedOver(StatefulWriter& writer, EndpointCheckout* checkout);

    const RemoteGuidSet m_Readers;
    const SequenceNumber_t m_SequenceNumber;
    uint32_t m_SentLength = 0;
    bool m_CarryHeartbeat = false;
    bool m_FinalHeartbeat = false;
    bool m_HeartbeatCarried = false;

private:
    struct Addressee;
    // Each datagram (or list send) goes through here: the first
    // m_SkipDatagrams are those a run without waiting sent already.
    bool Put(const std::list<Locator_t>& sources, const std::list<Locator_t>& destinations, char* data,
             uint32_t length);
    bool Put(Locator_t source, Locator_t destination, char* data, uint32_t length);
    bool Skip();

    bool m_bHandedOver = false;
    // Set by a run without waiting that sent nothing of a change that must
    // go from the send thread.
    bool m_bStoppedShort = false;
    uint32_t m_SkipDatagrams = 0;
    uint32_t m_DatagramsSent = 0;
    bool SendWithHeartbeat(uint32_t dataEnd, const Addressee& reader, const std::list<Locator_t>& sources);
    // The datagram built up to end with INFO_DST and the reader's HEARTBEAT
    // behind it, end moved past them; the datagram as it was, end back at
    // dataEnd and encoded false, when they could not be encoded.
    char* AppendHeartbeat(uint32_t dataEnd, uint32_t& end, const Addressee& reader, bool& encoded);
    // The fragments of change not sent yet, the last one with a heartbeat
    // to each reader announced; false once one is held back.
    bool SendFragments(uint32_t pos, const _CACHE_CHANGE& change, const std::list<Locator_t>& sources,
                       const std::list<Locator_t>& everyone, const std::list<Locator_t>& unannounced,
                       const std::vector<Addressee>& announced);
    // A final HEARTBEAT naming the empty range just below where the writer's
    // changes for the reader start (ReaderProxy::startUnconfirmed).
    void SendStartHeartbeat(const Addressee& reader, const std::list<Locator_t>& sources);
    void LogQueryStart() const;
    void LogWriterMissing() const;
};

} // namespace corvane
