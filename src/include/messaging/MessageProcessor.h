#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>

#include "core/RTPSTypes.h"
#include "messaging/MessageDispatch.h"
#include "messaging/SubMessages.h"
#include "platform/Mutex.h"

namespace corvane {

class MessageTransmitter;
class ReceiveBuffer;
class WireReader;

// The RTPS codec of one participant. Encoding side: one send buffer, shared by
// every request of the participant under the send lock, into which a request
// builds one message at a time from position 0. Decoding side: the dispatch
// thread, which takes one datagram at a time from the receive ring, walks its
// submessages and hands each to the local endpoint it concerns.
class MessageProcessor {
public:
    // Capacity of the dispatch thread's datagram buffer; nothing longer can
    // come out of the receive ring.
    static constexpr uint32_t DISPATCH_BUFFER_SIZE = 65536;
    // Default cap of the sample size a DATA_FRAG may announce. A reader
    // reserves a sample's buffer only once a sixteenth of it has come, and
    // holds at most this much plus 4 MiB of partial samples per writer
    // (WriterProxy::ReassemblyBound).
    static constexpr uint32_t DEFAULT_MAX_FRAGMENTED_SAMPLE_SIZE = 64u * 1024u * 1024u;

    MessageProcessor(EndpointDirectory* participant, ReceiveBuffer* receiveBuffer);
    virtual ~MessageProcessor();

    MessageProcessor(const MessageProcessor&) = delete;
    MessageProcessor& operator=(const MessageProcessor&) = delete;

    // The send lock guards the send buffer, its length and the three patch
    // positions; a request holds it from before the header until after its
    // last send. It is re-entrant for the thread that holds it.
    //
    // Lock order of a participant, outermost first:
    //   1. this send lock;
    //   2. the endpoint check-out (the endpoint-map mutex is held only inside
    //      take and return);
    //   3. a stateful writer's matched-reader mutex;
    //   4. a reader proxy's mutex;
    //   5. a history cache's mutex (a history cache takes no other lock while
    //      it holds its own).
    // A checked-out endpoint acts as a lock, and the dispatch thread holds a
    // reader checked out while listeners and discovery take this send lock.
    // So a thread that holds the send lock never waits for an endpoint: it
    // tries once and, when the endpoint is out, releases the send lock,
    // yields and tries again, until the endpoint no longer exists. The
    // request-queue, receive-ring and log locks are leaves. Never stop a
    // timer, delete an endpoint or join a thread while holding a lock that its
    // callback or thread may take.
    //
    // The dispatch thread never waits for this lock, nor for room in a
    // socket: it is the only thread that takes in ACKNACKs, HEARTBEATs and
    // discovery data, and application writes hold this lock across sends
    // that a paced or full link makes slow, so every wait there would stop
    // the whole participant. What it sends it tries with TryLock and the
    // transmitter's MessageSendWithoutWait, and what cannot go at once it
    // queues for the send thread. Timer threads follow the same rule for the
    // entities they serve.
    void Lock();
    // The lock if nobody else holds it; never waits.
    bool TryLock();
    void Unlock();

    char* GetEncapsulateMessage() const { return m_pEncapsulateMessage; }
    // Capacity of the send buffer: 2048 octets times a power of two.
    uint32_t GetEncapsulateMessageLength() const { return m_uiLength; }
    EndpointDirectory* GetParticipant() const { return m_pParticipant; }

    // Encoders. Each appends at pos, advances pos past what it wrote and
    // returns the send buffer, or null on failure (the message is then to be
    // abandoned). The buffer may move while it grows, so callers send the
    // pointer the last encoder returned, or GetEncapsulateMessage().
    // All multi-octet fields are written little-endian with the E flag set.

    // Zero-fills the send buffer, forgets the patch positions and writes the
    // 20-octet message header at offset 0; pos must be 0.
    char* EncapsulateMessageHeader(uint32_t& pos);
    // INFO_TS with the current time.
    char* EncapsulateINFOTSMessage(uint32_t& pos);
    char* EncapsulateINFODSTMessage(uint32_t& pos, const GuidPrefix_t& destination);
    // inlineQos is written as given, so the caller ends a non-empty list with
    // the sentinel {PID_SENTINEL, 0}. writerId is the entity id of the writer
    // endpoint's GUID.
    char* EncapsulateDATAMessage(uint32_t& pos, const char* payload, uint32_t payloadLength,
                                 const SequenceNumber_t& writerSN, const std::list<Parameter>& inlineQos,
                                 const EntityId_t& writerId);
    // One fragment per submessage, fragment size field the sample's
    // (SampleFragmentSize at this participant's fragment size) whatever this
    // fragment's length; fragmentStartingNum counts from 1.
    char* EncapsulateDATAFragMessage(uint32_t& pos, const char* payload, uint32_t payloadLength,
                                     uint32_t fragmentStartingNum, uint32_t sampleSize,
                                     const SequenceNumber_t& writerSN, const std::list<Parameter>& inlineQos,
                                     const EntityId_t& writerId);
    // The same DATA_FRAG without its payload octets: the submessage counts
    // payloadLength of them, but pos ends where they would begin, and the
    // sender gathers the payload in there (DatagramPieces). Whatever is
    // encoded next at pos follows the payload in the datagram.
    char* EncapsulateDATAFragHeader(uint32_t& pos, uint32_t payloadLength, uint32_t fragmentStartingNum,
                                    uint32_t sampleSize, const SequenceNumber_t& writerSN,
                                    const std::list<Parameter>& inlineQos, const EntityId_t& writerId);
    // readerId ENTITYID_UNKNOWN (see modifyHeartBeatReaderId). A peer takes
    // a HEARTBEAT only when its count is above the last one it took from that
    // writer, so the sender numbers its HEARTBEATs. final sets the F flag:
    // the reader need not answer.
    char* EncapsulateHeartBeatMessage(uint32_t& pos, const EntityId_t& writerId, const SequenceNumber_t& firstSN,
                                      const SequenceNumber_t& lastSN, int32_t count, bool final = false);
    // numBits at most 256. count as for a HEARTBEAT: a writer ignores a
    // request whose count it has seen. final sets the F flag: the writer
    // need not answer with a HEARTBEAT.
    char* EncapsulateAckNackMessage(uint32_t& pos, const EntityId_t& writerId, const EntityId_t& readerId,
                                    const SequenceNumberSet& readerSNState, int32_t count, bool final);
    // numBits at most 256; count as for an ACKNACK.
    char* EncapsulateNackFragMessage(uint32_t& pos, const EntityId_t& writerId, const EntityId_t& readerId,
                                     const SequenceNumber_t& writerSN, const FragmentNumberSet& fragmentNumberState,
                                     int32_t count);

    // Patchers of the message being built: they overwrite a field of the last
    // submessage of that kind and return the send buffer, or null when no
    // such submessage was encoded since the header.
    char* modifyDataReaderId(const EntityId_t& readerId);
    char* modifyHeartBeatReaderId(const EntityId_t& readerId);
    char* modifyINFODSTGuidPrefix(const GuidPrefix_t& prefix);

    // Doubles the send buffer, keeping its contents. Returns false on
    // success; on failure (true) the old buffer and length stay in place.
    bool DoubleEncapsulateMessageSize();

    // Dispatch thread procedure; the argument is the processor.
    static uint32_t ProcessThread(void* processor);
    // Whether the calling thread is a dispatch thread: what runs on it,
    // listeners' writes and the SPDP answer to a new participant included,
    // sends only without waiting (see Lock).
    static bool OnDispatchThread();
    // Makes the calling thread count as a dispatch thread while it lives;
    // ProcessThread makes one.
    class DispatchThreadMark {
    public:
        DispatchThreadMark();
        ~DispatchThreadMark();
        DispatchThreadMark(const DispatchThreadMark&) = delete;
        DispatchThreadMark& operator=(const DispatchThreadMark&) = delete;

    private:
        bool m_Before;
    };
    bool IsRunning() const { return m_bRunning.load(); }
    void SetRunning(bool running) { m_bRunning.store(running); }
    bool IsStopped() const { return m_bStopped.load(); }
    void SetStopped(bool stopped = true) { m_bStopped.store(stopped); }
    // Ends the dispatch thread's wait for a datagram, so that it sees a
    // cleared running flag at once.
    void Wake();

    // Lets the dispatch thread, whenever the ring is empty, wait on this
    // transport's sockets itself (MessageTransmitter::ReceiveForDispatch).
    // Set before the thread starts.
    void ReceiveDirectlyFrom(MessageTransmitter* transmitter) { m_pDirectReceiver = transmitter; }

    // One pass of the dispatch thread: reads one datagram from the receive
    // ring, or when it is empty and a transport was given, from that
    // transport's sockets, into buffer (DISPATCH_BUFFER_SIZE octets, waiting
    // at most 1 s) and decodes it. 0 when a datagram was handled, 1 when
    // none arrived.
    int InterpretMessage(char* buffer);
    // Decodes one datagram of length octets and hands its submessages on.
    // Nothing outside [datagram, datagram + length) is read. 0 when the
    // header was accepted and the submessages walked, 1 when the datagram was
    // dropped as a whole.
    int InterpretDatagram(char* datagram, uint32_t length);

    void SetMaxFragmentedSampleSize(uint32_t octets) { m_uiMaxFragmentedSampleSize = octets; }
    uint32_t GetMaxFragmentedSampleSize() const { return m_uiMaxFragmentedSampleSize; }

    // The payload octets of each DATA_FRAG this participant sends, and the
    // sample size above which a sample goes in DATA_FRAGs: LARGEST_FRAGMENT_SIZE
    // unless the participant's adapters need less (see FragmentSizeForMtu).
    // Set before the participant's endpoints send; a reader takes whatever
    // fragment size a DATA_FRAG names.
    static constexpr uint32_t LARGEST_FRAGMENT_SIZE = 64512;
    // Fragments a sample may be cut into: a reader keeps a bit per fragment,
    // and takes no sample cut into more.
    static constexpr uint32_t MAX_FRAGMENTS_PER_SAMPLE = 0xFFFF;
    // The fragment size a sample of sampleSize octets is cut at, given the
    // link's: that, or, for a sample that would come in more than
    // MAX_FRAGMENTS_PER_SAMPLE of them, the smallest multiple of 8 that cuts
    // it into no more (its datagrams then exceed the link's MTU, and IP cuts
    // them up). Every DATA_FRAG of a sample names this size.
    static uint32_t SampleFragmentSize(uint32_t sampleSize, uint32_t linkFragmentSize)
    {
        const uint64_t fewest = (uint64_t{sampleSize} + MAX_FRAGMENTS_PER_SAMPLE - 1) / MAX_FRAGMENTS_PER_SAMPLE;
        const uint64_t raised = (fewest + 7) / 8 * 8;
        return raised > linkFragmentSize ? static_cast<uint32_t>(raised) : linkFragmentSize;
    }
    void SetFragmentSize(uint32_t octets) { m_uiFragmentSize.store(octets, std::memory_order_relaxed); }
    uint32_t GetFragmentSize() const { return m_uiFragmentSize.load(std::memory_order_relaxed); }
    // The longest message a drain of queued submessages for one destination
    // builds (see PackedMessageLimitForMtu); set with the fragment size.
    static constexpr uint32_t LARGEST_PACKED_MESSAGE = 64000;
    void SetPackedMessageLimit(uint32_t octets) { m_uiPackedMessageLimit.store(octets, std::memory_order_relaxed); }
    uint32_t GetPackedMessageLimit() const { return m_uiPackedMessageLimit.load(std::memory_order_relaxed); }

    // The octets the encoder writes for each part of a message, for a send
    // that packs several submessages and has to know what still fits.
    static constexpr uint32_t MESSAGE_HEADER_LENGTH = 20;
    static constexpr uint32_t INFO_TS_LENGTH = 12;
    static constexpr uint32_t INFO_DST_LENGTH = 16;
    static constexpr uint32_t HEARTBEAT_LENGTH = 32;
    // An ACKNACK and a NACK_FRAG with a full set of 256 bits.
    static constexpr uint32_t LARGEST_ACKNACK_LENGTH = 60;
    static constexpr uint32_t LARGEST_NACK_FRAG_LENGTH = 64;
    static constexpr uint32_t DATA_FIXED_LENGTH = 24;
    // A DATA of payloadLength octets carrying inlineQos, its header included
    // (a parameter of negative length counts as empty; the encoder refuses
    // it).
    static uint64_t DataSubmessageLength(uint32_t payloadLength, const std::list<Parameter>& inlineQos);
    // Submessages start on four-octet boundaries, and the encoder pads
    // neither a DATA nor a DATA_FRAG: nothing may follow one that ends a
    // message of this many octets (or is this long) off a boundary.
    static bool EndsOffBoundary(uint64_t length) { return length % 4 != 0; }

private:
    int32_t LogId();
    bool ProgressWanted();
    bool EnsureRoom(uint32_t pos, uint32_t needed);
    // DATA when fragment is null, else DATA_FRAG with those fragment fields.
    // leaveOutPayload: counted, not written (EncapsulateDATAFragHeader).
    char* EncapsulateDataSubMessage(uint32_t& pos, const DataFragSubMessage* fragment, const char* payload,
                                    uint32_t payloadLength, const SequenceNumber_t& writerSN,
                                    const std::list<Parameter>& inlineQos, const EntityId_t& writerId,
                                    bool leaveOutPayload = false);

    int InterpretMessageHeader(uint32_t& pos, MessageReceiver& receiver);
    int InterpretSubMessage(uint32_t& pos, MessageReceiver& receiver);
    int InterpretDataMessage(WireReader& body, const SubMessageHeader& header, MessageReceiver& receiver);
    int InterpretDataFragMessage(WireReader& body, const SubMessageHeader& header, MessageReceiver& receiver);
    int InterpretHeartbeatMessage(WireReader& body, const SubMessageHeader& header, MessageReceiver& receiver);
    int InterpretAckNackMessage(WireReader& body, const SubMessageHeader& header, MessageReceiver& receiver);
    int InterpretNackFragMessage(WireReader& body, const SubMessageHeader& header, MessageReceiver& receiver);
    int InterpretINFOTSMessage(WireReader& body, const SubMessageHeader& header, MessageReceiver& receiver);
    int InterpretINFODSTMessage(WireReader& body, const SubMessageHeader& header, MessageReceiver& receiver);
    int InterpretInlineQoS(WireReader& body, std::list<Parameter>& inlineQos);

    std::atomic<bool> m_bRunning{true};
    std::atomic<bool> m_bStopped{false};
    EndpointDirectory* m_pParticipant;
    ReceiveBuffer* m_pReceiveBuffer;
    MessageTransmitter* m_pDirectReceiver = nullptr;
    Mutex m_SendLock;
    char* m_pEncapsulateMessage;
    uint32_t m_uiLength;
    int32_t m_iHostLittleEndian;
    uint32_t m_uiInfoDstPrefixPos = 0;
    uint32_t m_uiDataReaderIdPos = 0;
    uint32_t m_uiHeartBeatReaderIdPos = 0;
    // Octets of the send buffer written since it was last zero-filled;
    // everything beyond them is still zero, so the next header clears only
    // these.
    uint32_t m_uiWrittenLength = 0;
    // The dispatch buffer of the last pass and the octets of it that may be
    // non-zero, so that a pass clears only what the last datagram left.
    char* m_pLastDispatchBuffer = nullptr;
    uint32_t m_uiDispatchBufferUsed = 0;

    std::atomic<uint32_t> m_uiFragmentSize{LARGEST_FRAGMENT_SIZE};
    std::atomic<uint32_t> m_uiPackedMessageLimit{LARGEST_PACKED_MESSAGE};

    // Decoder state, touched by the dispatch thread only.
    uint32_t m_uiMaxFragmentedSampleSize = DEFAULT_MAX_FRAGMENTED_SAMPLE_SIZE;
    char* m_pDatagram = nullptr;
    uint32_t m_uiDatagramLength = 0;
    // False after an INFO_DST that names another participant, until the next
    // INFO_DST or the end of the message.
    bool m_bForThisParticipant = true;
};

} // namespace corvane
