#pragma once

#include <list>
#include <vector>

#include "rtps/HandOverQueue.h"
#include "rtps/Request.h"

namespace corvane {

struct _CACHE_CHANGE;

class StatefulWriter;
class ReaderProxy;
template <class SendLock>
class BasicEndpointCheckout;
using EndpointCheckout = BasicEndpointCheckout<MessageProcessor>;

// A stateful writer's new change to the matched readers named at the send
// (none named: every reader matched when it runs), and the drain of the
// writer's HandOverQueue: what queued there goes first, unfragmented changes
// that follow each other packed into one RTPS message per reader, as many as
// one packet of the link carries (PackedMessageLimitOf): INFO_TS and DATA per
// change, each as it would go alone, a carried HEARTBEAT last. A fragmented
// change goes in DATA_FRAG datagrams of its own.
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
    // The writer's changes that the dispatch thread handed over go first, in
    // order, and the change shares their messages where it fits.
    int32_t ExecuteFromWriter(StatefulWriter& writer);
    // The same without any wait, for the dispatch thread: only while the send
    // lock is free, nothing of the writer was handed over before it and the
    // sockets have room (a fragmented change only of a few datagrams). False
    // when not all went: the caller then hands unsent() over, and the rest
    // goes from the send thread.
    bool TryFromWriter(StatefulWriter& writer);
    // After TryFromWriter returned false: the change, with the readers it
    // reached or the fragments that went.
    PendingSend unsent() const;
    // A request for the send thread that sends, in order, the changes the
    // writer had handed over when it runs, each to those readers it did not
    // reach yet. The writer may be gone by then.
    void sendHandedOver() { m_bHandedOver = true; }
    // Before ExecuteFromWriter: the writing thread queued the change already
    // (StatefulWriter::queueForSend), and it goes from the queue, or went
    // with another thread's drain.
    void changeQueuedAlready() { m_bQueuedAlready = true; }

    const RemoteGuidSet& getReaders() const { return m_Readers; }
    const SequenceNumber_t& getSequenceNumber() const { return m_SequenceNumber; }
    // After Execute: the length of the change sent (0 when nothing went);
    // after TryFromWriter, of the change found (0 when none was looked at).
    uint32_t sentLength() const { return m_SentLength; }
    // Before Execute: the change takes a HEARTBEAT along to each reliable
    // reader, for that reader's range, in the same message (each submessage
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

private:
    struct Addressee;
    struct Recipient;
    struct Packed;
    struct DrainScratch;
    static DrainScratch& Scratch();

    // Sends the front of m_Batch, with the send lock held: the unfragmented
    // changes that fit into one message, or one fragmented change. What was
    // sent leaves the batch; a change that was not sent to everyone stays at
    // its front with what went of it. checkout (null when the writer was not
    // checked out) is returned as soon as the messages are built, the rest
    // of the batch back in the writer's queue first.
    void SendFront(StatefulWriter& writer, EndpointCheckout* checkout);
    // The writer's part of SendFront: encodes the unfragmented changes at
    // the front of m_Batch and copies into outgoing everything their send
    // reads. False when there is nothing to send that way (a fragmented
    // change at the front went, the writer checked out throughout).
    bool GatherFront(StatefulWriter& writer, DrainScratch& outgoing);
    // The rest, after the writer was returned: it reads outgoing alone.
    void SendGathered(DrainScratch& outgoing);
    // The fragmented change at the front, the writer checked out throughout.
    void SendFragmented(StatefulWriter& writer);
    // After a send held back: the changes of the batch that did not reach a
    // reader are QUEUED for it (ReaderProxy::setChangeQueued) until the send
    // thread sends them.
    void NoteHeldBack(StatefulWriter& writer);
    // Puts the rest of the batch back into the writer's queue and returns the
    // writer; nothing when it was not checked out or is returned already.
    void ReleaseWriter(StatefulWriter& writer, EndpointCheckout* checkout);
    // INFO_TS and DATA of the change at pos; false when they could not be
    // encoded.
    bool EncodeData(uint32_t& pos, const _CACHE_CHANGE& change);
    // The message for one reader: those of the packed changes it lacks, and
    // its HEARTBEAT behind them. False once a datagram was held back.
    // copied: the packed changes are in m_Packed, the send buffer was used
    // for something else since.
    bool SendPackedTo(bool copied, const Packed& packed, const Recipient& reader,
                      const std::list<Locator_t>& sources);
    bool Put(Locator_t source, Locator_t destination, const char* data, uint32_t length);
    bool Put(Locator_t source, Locator_t destination, const DatagramPieces& pieces);

    const RemoteGuidSet m_Readers;
    const SequenceNumber_t m_SequenceNumber;
    uint32_t m_SentLength = 0;
    bool m_CarryHeartbeat = false;
    bool m_FinalHeartbeat = false;
    bool m_HeartbeatCarried = false;
    bool m_bHandedOver = false;
    bool m_bQueuedAlready = false;
    // Set by a run without waiting that sent nothing of a change that must
    // go from the send thread.
    bool m_bStoppedShort = false;
    // The changes of this run still to send, oldest first.
    PendingBatch m_Batch;
    // The packed changes while the send buffer holds something else; a
    // reader's message when it lacks some of them or they are in m_Packed.
    std::vector<char> m_Packed;
    std::vector<char> m_Scratch;
    // Of the fragmented change being sent: fragments to skip (they went to
    // every reader before), and those that went now.
    uint32_t m_SkipFragments = 0;
    uint32_t m_FragmentsSent = 0;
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
    // Under the matched-reader lock, as a send marks its readers: adds the
    // start heartbeat of a reliable reader that has not confirmed where the
    // changes start to starting; and, with announce, the heartbeat that goes
    // to it along with the changes, counted now (the writer may be returned
    // before it goes).
    static void NoteStart(StatefulWriter& writer, ReaderProxy& proxy, std::vector<Addressee>& starting);
    Addressee Announcement(StatefulWriter& writer, ReaderProxy& proxy) const;
    void LogQueryStart() const;
    void LogWriterMissing() const;
};

} // namespace corvane
