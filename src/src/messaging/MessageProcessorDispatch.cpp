// The decoding side of MessageProcessor: the dispatch thread, the walk over
// the submessages of one datagram and the hand-over to the local endpoints.
// Every length in a datagram comes from outside: each is checked against the
// octets present before it is used, and a submessage that does not fit its
// own announced length, or whose fields cannot be, is dropped with a record.

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "log/DDSLogManagementFactory.h"
#include "platform/Console.h"
#include "log/DDSLogType.h"
#include "log/LogFormat.h"
#include "messaging/MessageProcessor.h"
#include "messaging/MessageTransmitter.h"
#include "messaging/ReceiveBuffer.h"
#include "messaging/WireReader.h"
#include "platform/Utility.h"

namespace corvane {

namespace {

// Four octets of protocol name, two of version, two of vendor id and the twelve-octet GUID prefix,
// read as p[0..19] by InterpretMessageHeader once the datagram is known to be this long.
constexpr uint32_t MESSAGE_HEADER_LENGTH = 20;
// Submessage id, flags and a two-octet octetsToNextHeader; the walk needs this many octets left
// before it reads another header.
constexpr uint32_t SUBMESSAGE_HEADER_LENGTH = 4;
// ReadBitmap refuses numBits above this, so at most 256 / 32 = 8 bitmap words are read, the size
// of the array it fills.
constexpr uint32_t MAX_SET_BITS = 256;
// The capacity of Parameter::value; InterpretInlineQoS refuses a longer parameter, so ReadOctets
// never writes past that array.
constexpr int16_t MAX_PARAMETER_LENGTH = static_cast<int16_t>(sizeof(Parameter{}.value));

// Maps the id of a discovery writer to the local builtin reader that takes its submessages;
// nullptr sends the caller to the reader matched with the writer's full GUID. DATA passes
// spdpIncluded true and heartbeats false, so a heartbeat from the SPDP writer takes the
// matched-reader path.
const EntityId_t* BuiltinReaderFor(const EntityId_t& writerId, bool spdpIncluded)
{
    if (spdpIncluded && writerId == ENTITYID_SPDP_BUILTIN_PARTICIPANT_WRITER) {
        return &ENTITYID_SPDP_BUILTIN_PARTICIPANT_READER;
    }
    if (writerId == ENTITYID_SEDP_BUILTIN_PUBLICATIONS_WRITER) {
        return &ENTITYID_SEDP_BUILTIN_PUBLICATIONS_READER;
    }
    if (writerId == ENTITYID_SEDP_BUILTIN_SUBSCRIPTIONS_WRITER) {
        return &ENTITYID_SEDP_BUILTIN_SUBSCRIPTIONS_READER;
    }
    return nullptr;
}

// Signed 64-bit form of a sequence number, so the heartbeat and ACKNACK checks can compare ranges
// and subtract 1 without unsigned wrap-around.
int64_t ToInt64(const SequenceNumber_t& sn)
{
    return SequenceNumberToInt64(sn);
}

// True when every octet of the prefix is zero; InterpretINFODSTMessage takes such a destination as
// naming no participant.
bool IsZeroPrefix(const GuidPrefix_t& prefix)
{
    for (octet b : prefix.value) {
        if (b != 0) {
            return false;
        }
    }
    return true;
}

// Gives a checked-out endpoint back on every path out of a handler.
template <typename Sink, void (EndpointDirectory::*Return)(Sink*)>
class CheckedOut {
public:
    CheckedOut(EndpointDirectory* directory, Sink* sink) : m_pDirectory(directory), m_pSink(sink) {}
    ~CheckedOut()
    {
        if (m_pSink != nullptr) {
            (m_pDirectory->*Return)(m_pSink);
        }
    }
    // Copying is refused because two guards would hand the same sink back twice.
    CheckedOut(const CheckedOut&) = delete;
    CheckedOut& operator=(const CheckedOut&) = delete;

    Sink* get() const { return m_pSink; }

private:
    EndpointDirectory* m_pDirectory;
    Sink* m_pSink;
};

using CheckedOutReader = CheckedOut<ReaderMessageSink, &EndpointDirectory::ReturnReader>;
using CheckedOutWriter = CheckedOut<WriterMessageSink, &EndpointDirectory::ReturnWriter>;

} // namespace

namespace {

// Per-thread flag read by OnDispatchThread; only DispatchThreadMark sets it, so it is true just on
// a thread while a mark lives there.
thread_local bool t_OnDispatchThread = false;

} // namespace

bool MessageProcessor::OnDispatchThread()
{
    return t_OnDispatchThread;
}

// Saves the flag's previous value so that a nested mark, on destruction, restores what the outer
// one set instead of clearing it.
MessageProcessor::DispatchThreadMark::DispatchThreadMark() : m_Before(t_OnDispatchThread)
{
    t_OnDispatchThread = true;
}

MessageProcessor::DispatchThreadMark::~DispatchThreadMark()
{
    t_OnDispatchThread = m_Before;
}

// Thread entry: processor is the MessageProcessor to run. Each pass reads and decodes at most one
// datagram, so IsRunning is checked between datagrams; the stop is then recorded in each log type
// before SetStopped.
uint32_t MessageProcessor::ProcessThread(void* processor)
{
    MessageProcessor* self = static_cast<MessageProcessor*>(processor);
    // Lives for the whole thread, so every handler the loop reaches sees OnDispatchThread true.
    const DispatchThreadMark mark;
    // On the heap: the protocol threads run on small stacks.
    std::unique_ptr<char[]> buffer(new char[DISPATCH_BUFFER_SIZE]());
    while (self->IsRunning()) {
        self->InterpretMessage(buffer.get());
    }

    const int32_t logId = self->m_pReceiveBuffer != nullptr ? self->m_pReceiveBuffer->GetLogId() : self->LogId();
    for (int type : {DDSLogType::Info, DDSLogType::Error, DDSLogType::Write, DDSLogType::Recv}) {
        LogF(logId, type, GUID_UNKNOWN, "Stop Process Thread Sucess");
    }
    ConsolePrint("Stop Process Thread .. \n");
    SleepMs(1);
    self->SetStopped();
    return 0;
}

// Wakes whatever waits in the ring's read, so a dispatch thread blocked in Read returns to its
// loop; without a ring there is nothing to wake.
void MessageProcessor::Wake()
{
    if (m_pReceiveBuffer != nullptr) {
        m_pReceiveBuffer->WakeReader();
    }
}

// Reads one datagram into buffer and decodes it; returns 1 when nothing was read, 0 otherwise,
// whatever the decoding found. With a direct receiver the ring's TryRead comes first and the
// receiver, given READ_WAIT_MS, is asked only when that did not return READ_OK; without one the
// ring's Read alone is used.
int MessageProcessor::InterpretMessage(char* buffer)
{
    // The buffer must hold nothing but the new datagram, zeros after it.
    // Clearing all 64 KiB for every datagram would cost more than decoding a
    // small one, so only what the last datagram left behind is cleared.
    if (buffer != m_pLastDispatchBuffer) {
        // A buffer not seen before has unknown contents, so it is cleared whole once and tracked
        // from then on.
        std::memset(buffer, 0, DISPATCH_BUFFER_SIZE);
        m_pLastDispatchBuffer = buffer;
        m_uiDispatchBufferUsed = 0;
    }
    uint32_t length = 0;
    bool read = false;
    if (m_pReceiveBuffer != nullptr && m_pDirectReceiver != nullptr) {
        // The short-circuit order matters: records already in the ring arrived earlier, so they
        // are decoded before anything is taken from the sockets.
        read = m_pReceiveBuffer->TryRead(buffer, DISPATCH_BUFFER_SIZE, &length) == ReceiveBuffer::READ_OK ||
               m_pDirectReceiver->ReceiveForDispatch(buffer, DISPATCH_BUFFER_SIZE, &length,
                                                     ReceiveBuffer::READ_WAIT_MS);
    } else if (m_pReceiveBuffer != nullptr) {
        read = m_pReceiveBuffer->Read(buffer, DISPATCH_BUFFER_SIZE, &length) == ReceiveBuffer::READ_OK;
    }
    // A failed read may have left a length behind; zero makes the clearing below wipe the whole
    // previous datagram.
    if (!read) {
        length = 0;
    }
    if (length > DISPATCH_BUFFER_SIZE) {
        length = DISPATCH_BUFFER_SIZE;
    }
    // Keeps the rule that everything past the datagram is zero: if the last one used 1000 octets
    // and this one 300, octets 300 to 999 are cleared; a longer new datagram has written over the
    // old one.
    if (m_uiDispatchBufferUsed > length) {
        std::memset(buffer + length, 0, m_uiDispatchBufferUsed - length);
    }
    m_uiDispatchBufferUsed = length;
    if (!read) {
        return 1;
    }
    InterpretDatagram(buffer, length);
    return 0;
}

// Sets the datagram state that the header and submessage readers work on, and resets the INFO_DST
// decision so one datagram's destination never carries into the next. A header failure drops the
// datagram; the walk's result is not returned.
int MessageProcessor::InterpretDatagram(char* datagram, uint32_t length)
{
    m_pDatagram = datagram;
    m_uiDatagramLength = length;
    m_bForThisParticipant = true;

    if (ProgressWanted()) {
        LogF(LogId(), DDSLogType::Recv, GUID_UNKNOWN, "[MessageProcessor::InterpretMessage] InterpretMessage Length = %d",
             static_cast<int>(length));
    }
    // A fresh receiver per datagram: the header fills in the source that every submessage handler
    // of this datagram uses.
    MessageReceiver receiver;
    uint32_t pos = 0;
    if (InterpretMessageHeader(pos, receiver) != 0) {
        return 1;
    }
    InterpretSubMessage(pos, receiver);
    return 0;
}

// Checks the length before reading any octet, then the protocol name; on success copies version,
// vendor id and source GUID prefix into receiver and moves pos past the 20 octets. Returns 1 on a
// drop, leaving pos unchanged.
int MessageProcessor::InterpretMessageHeader(uint32_t& pos, MessageReceiver& receiver)
{
    if (m_uiDatagramLength < MESSAGE_HEADER_LENGTH) {
        LogF(LogId(), DDSLogType::Info, GUID_UNKNOWN,
             "[MessageProcessor::InterpretMessageHeader] Length = %u shorter than the header, dropped",
             m_uiDatagramLength);
        return 1;
    }
    const char* p = m_pDatagram + pos;
    if (std::memcmp(p, "RTPS", 4) != 0) {
        LogF(LogId(), DDSLogType::Info, GUID_UNKNOWN,
             "[MessageProcessor::InterpretMessageHeader] Protocol is not RTPS, Length = %u dropped",
             m_uiDatagramLength);
        return 1;
    }
    receiver.sourceVersion.major = static_cast<octet>(p[4]);
    receiver.sourceVersion.minor = static_cast<octet>(p[5]);
    receiver.sourceVendorId.vendorId[0] = static_cast<octet>(p[6]);
    receiver.sourceVendorId.vendorId[1] = static_cast<octet>(p[7]);
    std::memcpy(receiver.sourceGuidPrefix.value, p + 8, sizeof(receiver.sourceGuidPrefix.value));
    pos += MESSAGE_HEADER_LENGTH;

    if (ProgressWanted()) {
        std::string prefix;
        DDSLogManagementFactory::GuidPrefixToString(receiver.sourceGuidPrefix.value, prefix);
        LogF(LogId(), DDSLogType::Recv, GUID_UNKNOWN,
             "[MessageProcessor::InterpretMessageHeader] RecvHead SourceVersion : %d.%d SourceVendorId : %d.%d "
             "SourceGuidPrefix is %s",
             receiver.sourceVersion.major, receiver.sourceVersion.minor, receiver.sourceVendorId.vendorId[0],
             receiver.sourceVendorId.vendorId[1], prefix.c_str());
    }
    return 0;
}

// Walks the submessages from pos, each in its own WireReader bounded by its announced length, and
// returns the result of the last handler run, or 1 when a length runs past the datagram.
// Submessages decoded before a bad length have already reached their endpoints.
int MessageProcessor::InterpretSubMessage(uint32_t& pos, MessageReceiver& receiver)
{
    int result = 0;
    // pos never passes the datagram's length (each step adds at most what rest allows), so this
    // unsigned difference cannot wrap; a length of 100 with pos 96 leaves room for exactly one
    // more header.
    while (m_uiDatagramLength - pos >= SUBMESSAGE_HEADER_LENGTH) {
        SubMessageHeader header;
        header.submessageId = static_cast<uint8_t>(m_pDatagram[pos]);
        header.flags = static_cast<uint8_t>(m_pDatagram[pos + 1]);
        // The E flag gives the byte order of this submessage's own fields, its length included,
        // which is read through a two-octet reader.
        const bool littleEndian = (header.flags & SUBMESSAGE_FLAG_E) != 0;
        WireReader headerReader(m_pDatagram + pos + 2, 2, littleEndian);
        headerReader.ReadUInt16(header.octetsToNextHeader);

        const uint32_t bodyStart = pos + SUBMESSAGE_HEADER_LENGTH;
        const uint32_t rest = m_uiDatagramLength - bodyStart;
        // octetsToNextHeader 0: the submessage runs to the end of the datagram
        // and is the last one.
        const bool last = header.octetsToNextHeader == 0;
        // Example: a 60-octet datagram with pos 20 has bodyStart 24 and rest 36; an
        // octetsToNextHeader of 40 ends the walk here, while 36 is accepted and brings pos to the
        // datagram's end.
        if (!last && header.octetsToNextHeader > rest) {
            LogF(LogId(), DDSLogType::Info, GUID_UNKNOWN,
                 "[MessageProcessor::InterpretSubMessage] SubMessage %d octetsToNextHeader = %d past the end, "
                 "Length = %u dropped",
                 header.submessageId, header.octetsToNextHeader, m_uiDatagramLength);
            return 1;
        }
        // Bounded to the submessage's own octets, so a handler that reads past its fields fails
        // instead of reading the next submessage.
        WireReader body(m_pDatagram + bodyStart, last ? rest : header.octetsToNextHeader, littleEndian);

        switch (header.submessageId) {
        case SUBMESSAGE_ACKNACK:
            result = InterpretAckNackMessage(body, header, receiver);
            break;
        case SUBMESSAGE_HEARTBEAT:
            result = InterpretHeartbeatMessage(body, header, receiver);
            break;
        case SUBMESSAGE_INFO_TS:
            result = InterpretINFOTSMessage(body, header, receiver);
            break;
        case SUBMESSAGE_INFO_DST:
            result = InterpretINFODSTMessage(body, header, receiver);
            break;
        case SUBMESSAGE_NACK_FRAG:
            result = InterpretNackFragMessage(body, header, receiver);
            break;
        case SUBMESSAGE_DATA:
            result = InterpretDataMessage(body, header, receiver);
            break;
        case SUBMESSAGE_DATA_FRAG:
            result = InterpretDataFragMessage(body, header, receiver);
            break;
        // An unknown id does not stop the walk: the submessage is passed over by its length.
        default:
            result = 29;
            break;
        }
        if (last) {
            break;
        }
        pos = bodyStart + header.octetsToNextHeader;
    }
    // One to three octets after the last whole submessage cannot hold a header; they are recorded
    // and ignored.
    if (pos < m_uiDatagramLength && m_uiDatagramLength - pos < SUBMESSAGE_HEADER_LENGTH) {
        LogF(LogId(), DDSLogType::Info, GUID_UNKNOWN,
             "[MessageProcessor::InterpretSubMessage] %u octets left, no SubMessage header, dropped",
             m_uiDatagramLength - pos);
    }
    return result;
}

// The timestamp is not read; the walk still steps over it by its announced length.
int MessageProcessor::InterpretINFOTSMessage(WireReader&, const SubMessageHeader&, MessageReceiver&)
{
    return 0;
}

// What follows an INFO_DST is meant for the participant it names (or for any
// participant when it names none). Every sender of this system names the
// recipient there, so only a datagram that reached the wrong participant is
// skipped: one that shares our receive port on this host would otherwise have
// our writers take its readers' acknowledgements as their own.
int MessageProcessor::InterpretINFODSTMessage(WireReader& body, const SubMessageHeader&, MessageReceiver& receiver)
{
    // Reads the twelve-octet prefix; a short body returns 1 and leaves any earlier decision of
    // this datagram in force.
    GuidPrefix_t destination;
    if (!body.ReadGuidPrefix(destination)) {
        LogF(LogId(), DDSLogType::Info, GUID_UNKNOWN,
             "[MessageProcessor::InterpretINFODSTMessage] octetsToNextHeader = %u too short, dropped", body.Remaining());
        return 1;
    }
    const GuidPrefix_t local = m_pParticipant->GetLocalGuidPrefix();
    // The decision holds for every later submessage of this datagram until another INFO_DST
    // changes it; handlers still parse and check those submessages and only skip handing them
    // over.
    m_bForThisParticipant =
        IsZeroPrefix(destination) || std::memcmp(destination.value, local.value, sizeof(local.value)) == 0;
    if (!m_bForThisParticipant && ProgressWanted()) {
        std::string prefix;
        DDSLogManagementFactory::GuidPrefixToString(destination.value, prefix);
        LogF(LogId(), DDSLogType::Recv, GUID_t(receiver.sourceGuidPrefix, ENTITYID_UNKNOWN),
             "[MessageProcessor::InterpretINFODSTMessage] Destination %s is another participant", prefix.c_str());
    }
    return 0;
}

// Reads parameters in the body's byte order up to PID_SENTINEL, appending each to inlineQos and
// leaving body just past the sentinel, where the caller reads on. Returns 1 on the first parameter
// whose header, length or value does not fit; the caller then drops the whole submessage.
int MessageProcessor::InterpretInlineQoS(WireReader& body, std::list<Parameter>& inlineQos)
{
    for (;;) {
        int16_t parameterId = 0;
        int16_t length = 0;
        if (!body.ReadInt16(parameterId) || !body.ReadInt16(length)) {
            LogF(LogId(), DDSLogType::Info, GUID_UNKNOWN,
                 "[MessageProcessor::InterpretInlineQoS] InlineQoS without PID_SENTINEL, dropped");
            return 1;
        }
        if (parameterId == PID_SENTINEL) {
            return 0;
        }
        // length comes from the wire as a signed 16-bit value: 0xFFFF reads as -1 and is refused
        // here, as is anything above MAX_PARAMETER_LENGTH.
        if (length < 0 || length > MAX_PARAMETER_LENGTH) {
            LogF(LogId(), DDSLogType::Info, GUID_UNKNOWN,
                 "[MessageProcessor::InterpretInlineQoS] ParameterId = %d length = %d, dropped", parameterId, length);
            return 1;
        }
        Parameter parameter;
        parameter.parameterId = parameterId;
        parameter.length = length;
        // Fails when fewer than length octets remain, so a parameter cut off by the submessage's
        // end is refused.
        if (!body.ReadOctets(parameter.value, static_cast<uint32_t>(length))) {
            LogF(LogId(), DDSLogType::Info, GUID_UNKNOWN,
                 "[MessageProcessor::InterpretInlineQoS] ParameterId = %d length = %d past the end, dropped",
                 parameterId, length);
            return 1;
        }
        inlineQos.push_back(parameter);
    }
}

namespace {

// The 20 octets that DATA and DATA_FRAG begin with.
bool ReadDataFixedPart(WireReader& body, DataSubMessage& data)
{
    // extraFlags 2, octetsToInlineQos 2, readerId 4, writerId 4 and writerSN 8 octets in order; on
    // success body stands at the octet after writerSN, where inline QoS or the rest is read next.
    return body.ReadUInt16(data.extraFlags) && body.ReadUInt16(data.octetsToInlineQos) &&
           body.ReadEntityId(data.readerId) && body.ReadEntityId(data.writerId) &&
           body.ReadSequenceNumber(data.writerSN);
}

} // namespace

// Parses the fixed part and any inline QoS before looking at the destination, so a malformed DATA
// is recorded even when meant for another participant; such a one then returns 0 without reaching
// a reader. The payload is handed over in place: it points into the dispatch buffer, which the
// next datagram overwrites.
int MessageProcessor::InterpretDataMessage(WireReader& body, const SubMessageHeader& header, MessageReceiver& receiver)
{
    DataSubMessage data;
    data.header = header;
    if (!ReadDataFixedPart(body, data)) {
        LogF(LogId(), DDSLogType::Info, GUID_UNKNOWN,
             "[MessageProcessor::InterpretDataMessage] octetsToNextHeader = %u too short, dropped", body.Remaining());
        return 1;
    }
    const GUID_t writerGuid(receiver.sourceGuidPrefix, data.writerId);
    std::list<Parameter> inlineQos;
    // Inline QoS is read only when its flag is set; otherwise the payload starts right after
    // writerSN.
    if ((header.flags & SUBMESSAGE_FLAG_INLINE_QOS) != 0 && InterpretInlineQoS(body, inlineQos) != 0) {
        return 1;
    }
    if (!m_bForThisParticipant) {
        return 0;
    }
    const EntityId_t* builtinReader = BuiltinReaderFor(data.writerId, true);
    // A key-only DATA carries the serialized key of what was disposed or
    // unregistered. Discovery reads it to learn which participant or
    // endpoint left, as some peers send no key hash; other readers have no
    // use for a key alone.
    const bool keyOnly =
        (header.flags & SUBMESSAGE_FLAG_KEY) != 0 && (header.flags & SUBMESSAGE_FLAG_DATA) == 0;
    char* payload = nullptr;
    uint32_t payloadLength = 0;
    // Without the data flag, and outside the key-only discovery case, the reader gets a null
    // payload of length 0.
    if ((header.flags & SUBMESSAGE_FLAG_DATA) != 0 || (keyOnly && builtinReader != nullptr)) {
        payload = const_cast<char*>(body.Current());
        payloadLength = body.Remaining();
    }

    // Builtin readers are taken by entity id, user readers by the writer's GUID; the guard gives
    // the reader back on every return below.
    CheckedOutReader reader(m_pParticipant, builtinReader != nullptr
                                                ? m_pParticipant->TakeBuiltinReader(*builtinReader)
                                                : m_pParticipant->TakeMatchedReader(writerGuid));
    // No reader was handed out for this writer; the submessage is recorded and dropped.
    if (reader.get() == nullptr) {
        LogF(LogId(), DDSLogType::Info, writerGuid, "[MessageProcessor::InterpretDataMessage] pReader = NULL");
        return 1;
    }
    if (ProgressWanted()) {
        const std::string topic = reader.get()->GetSinkTopicName();
        LogF(LogId(), DDSLogType::Recv, writerGuid, "[MessageProcessor::InterpretDataMessage] TopicName = %s Seq = %d",
             topic.c_str(), static_cast<int>(data.writerSN.low));
    }
    reader.get()->DataMessageReceive(&receiver, &data, &inlineQos, payload, payloadLength);
    return 0;
}

// Decodes like DATA, then reads fragmentStartingNum (4 octets), fragmentsInSubmessage and
// fragmentSize (2 each) and sampleSize (4); whatever remains is the payload, which may span
// several fragments. Fragments go only to matched user readers, never to builtin ones.
int MessageProcessor::InterpretDataFragMessage(WireReader& body, const SubMessageHeader& header,
                                               MessageReceiver& receiver)
{
    DataSubMessage data;
    data.header = header;
    if (!ReadDataFixedPart(body, data)) {
        LogF(LogId(), DDSLogType::Info, GUID_UNKNOWN,
             "[MessageProcessor::InterpretDataFragMessage] octetsToNextHeader = %u too short, dropped",
             body.Remaining());
        return 1;
    }
    const GUID_t writerGuid(receiver.sourceGuidPrefix, data.writerId);
    std::list<Parameter> inlineQos;
    if ((header.flags & SUBMESSAGE_FLAG_INLINE_QOS) != 0 && InterpretInlineQoS(body, inlineQos) != 0) {
        return 1;
    }
    DataFragSubMessage fragment;
    if (!body.ReadUInt32(fragment.fragmentStartingNum) || !body.ReadUInt16(fragment.fragmentsInSubmessage) ||
        !body.ReadUInt16(fragment.fragmentSize) || !body.ReadUInt32(fragment.sampleSize)) {
        LogF(LogId(), DDSLogType::Info, writerGuid,
             "[MessageProcessor::InterpretDataFragMessage] fragment fields past the end, dropped");
        return 1;
    }
    char* payload = const_cast<char*>(body.Current());
    const uint32_t payloadLength = body.Remaining();

    // The reader allocates sampleSize octets and places the fragment at
    // (fragmentStartingNum - 1) * fragmentSize: both must fit.
    const uint64_t offset = (uint64_t{fragment.fragmentStartingNum} - 1) * fragment.fragmentSize;
    // fragmentStartingNum is tested for 0 first because 0 - 1 wraps offset to a huge value.
    // Example: start 3, fragmentSize 1000, sampleSize 5000 gives offset 2000, so a payload of up
    // to 3000 octets fits and 3500 is dropped; a sampleSize above m_uiMaxFragmentedSampleSize is
    // refused before the reader allocates it.
    if (fragment.fragmentStartingNum == 0 || fragment.fragmentSize == 0 || fragment.sampleSize == 0 ||
        fragment.sampleSize > m_uiMaxFragmentedSampleSize || offset >= fragment.sampleSize ||
        offset + payloadLength > fragment.sampleSize) {
        LogF(LogId(), DDSLogType::Info, writerGuid,
             "[MessageProcessor::InterpretDataFragMessage] Seq = %d FragmentStartingNum = %u usFragmentSize = %d "
             "uiSampleSize = %u Length = %u, dropped",
             static_cast<int>(data.writerSN.low), fragment.fragmentStartingNum, fragment.fragmentSize,
             fragment.sampleSize, payloadLength);
        return 1;
    }
    // Checked after validation, as in DATA, so a malformed fragment is recorded whoever it was
    // meant for.
    if (!m_bForThisParticipant) {
        return 0;
    }

    CheckedOutReader reader(m_pParticipant, m_pParticipant->TakeMatchedReader(writerGuid));
    if (reader.get() == nullptr) {
        LogF(LogId(), DDSLogType::Recv + DDSLogType::AppendNewline, GUID_UNKNOWN,
             "[MessageProcessor::InterpretDataFragMessage] Seq = %d FragmentStartingNum = %d "
             "FragmentsInSubmessage = %d usFragmentSize = %d uiSampleSize = %d",
             static_cast<int>(data.writerSN.low), static_cast<int>(fragment.fragmentStartingNum),
             fragment.fragmentsInSubmessage, fragment.fragmentSize, static_cast<int>(fragment.sampleSize));
        LogF(LogId(), DDSLogType::Info, GUID_UNKNOWN, "[MessageProcessor::InterpretDataFragMessage] pReader = NULL");
        return 1;
    }
    if (ProgressWanted()) {
        const std::string topic = reader.get()->GetSinkTopicName();
        LogF(LogId(), DDSLogType::Recv + DDSLogType::AppendNewline, writerGuid,
             "[MessageProcessor::InterpretDataFragMessage] Topic: %s Seq = %d FragmentStartingNum = %d "
             "FragmentsInSubmessage = %d usFragmentSize = %d uiSampleSize = %d",
             topic.c_str(), static_cast<int>(data.writerSN.low), static_cast<int>(fragment.fragmentStartingNum),
             fragment.fragmentsInSubmessage, fragment.fragmentSize, static_cast<int>(fragment.sampleSize));
    }
    reader.get()->DataFragMessageReceive(&receiver, &data, &fragment, &inlineQos, payload, payloadLength);
    return 0;
}

// Reads readerId, writerId, firstSN, lastSN and count, checks the announced range and hands the
// heartbeat to the reader that follows this writer.
int MessageProcessor::InterpretHeartbeatMessage(WireReader& body, const SubMessageHeader& header,
                                                MessageReceiver& receiver)
{
    HeartBeatSubMessage heartbeat;
    heartbeat.header = header;
    if (!body.ReadEntityId(heartbeat.readerId) || !body.ReadEntityId(heartbeat.writerId) ||
        !body.ReadSequenceNumber(heartbeat.firstSN) || !body.ReadSequenceNumber(heartbeat.lastSN) ||
        !body.ReadInt32(heartbeat.count)) {
        LogF(LogId(), DDSLogType::Info, GUID_UNKNOWN,
             "[MessageProcessor::InterpretHeartbeatMessage] octetsToNextHeader = %d too short, dropped",
             header.octetsToNextHeader);
        return 1;
    }
    const GUID_t writerGuid(receiver.sourceGuidPrefix, heartbeat.writerId);
    // A heartbeat announces the range [firstSN, lastSN], empty when lastSN is
    // firstSN - 1; sequence numbers start at 1.
    if (ToInt64(heartbeat.firstSN) < 1 || ToInt64(heartbeat.lastSN) < ToInt64(heartbeat.firstSN) - 1) {
        LogF(LogId(), DDSLogType::Info, writerGuid,
             "[MessageProcessor::InterpretHeartbeatMessage] First = %d.%u Last = %d.%u, dropped", heartbeat.firstSN.high,
             heartbeat.firstSN.low, heartbeat.lastSN.high, heartbeat.lastSN.low);
        return 1;
    }
    if (!m_bForThisParticipant) {
        return 0;
    }

    // spdpIncluded false: a heartbeat from the SPDP writer is looked up as a matched reader of
    // that writer's GUID, not as the SPDP builtin reader.
    const EntityId_t* builtinReader = BuiltinReaderFor(heartbeat.writerId, false);
    CheckedOutReader reader(m_pParticipant, builtinReader != nullptr
                                                ? m_pParticipant->TakeBuiltinReader(*builtinReader)
                                                : m_pParticipant->TakeMatchedReader(writerGuid));
    if (reader.get() == nullptr) {
        LogF(LogId(), DDSLogType::Info, writerGuid, "[MessageProcessor::InterpretHeartbeatMessage] pReader = NULL");
        return 1;
    }
    if (ProgressWanted()) {
        const std::string topic = reader.get()->GetSinkTopicName();
        LogF(LogId(), DDSLogType::Recv, writerGuid,
             "[MessageProcessor::InterpretHeartbeatMessage] TopicName = %s Count = %d First = %d Last = %d",
             topic.c_str(), heartbeat.count, static_cast<int>(heartbeat.firstSN.low),
             static_cast<int>(heartbeat.lastSN.low));
    }
    reader.get()->HeartBeatMessageReceive(&receiver, &heartbeat);
    return 0;
}

namespace {

// numBits, then the bitmap words it needs. numBits is in host order before it
// counts anything, and at most 256, so the words fit the eight of a set.
bool ReadBitmap(WireReader& body, uint32_t& numBits, uint32_t (&bitmap)[8])
{
    // The comparison is made on the value ReadUInt32 returns in host order; a count above 256
    // fails the whole submessage.
    if (!body.ReadUInt32(numBits) || numBits > MAX_SET_BITS) {
        return false;
    }
    // One 32-bit word per 32 bits, rounded up: numBits 0 reads none, 32 reads one, 33 reads two,
    // 256 reads eight; words past that count are left as they were.
    const uint32_t words = numBits == 0 ? 0 : (numBits - 1) / 32 + 1;
    for (uint32_t i = 0; i < words; ++i) {
        if (!body.ReadUInt32(bitmap[i])) {
            return false;
        }
    }
    return true;
}

} // namespace

// Reads readerId, writerId, the sequence-number set and count, refusing a bitmapBase below 1, and
// hands the result to the local stateful writer found by writerId alone; records name the remote
// reader, built from the source prefix and readerId.
int MessageProcessor::InterpretAckNackMessage(WireReader& body, const SubMessageHeader& header,
                                              MessageReceiver& receiver)
{
    AckNackSubMessage ackNack;
    ackNack.header = header;
    SequenceNumberSet& set = ackNack.readerSNState;
    if (!body.ReadEntityId(ackNack.readerId) || !body.ReadEntityId(ackNack.writerId) ||
        !body.ReadSequenceNumber(set.bitmapBase) || !ReadBitmap(body, set.numBits, set.bitmap) ||
        !body.ReadInt32(ackNack.count) || ToInt64(set.bitmapBase) < 1) {
        LogF(LogId(), DDSLogType::Info, GUID_t(receiver.sourceGuidPrefix, ackNack.readerId),
             "[MessageProcessor::InterpretAckNackMessage] octetsToNextHeader = %d BitmapBase = %d.%u numBit = %u, "
             "dropped",
             header.octetsToNextHeader, set.bitmapBase.high, set.bitmapBase.low, set.numBits);
        return 1;
    }
    if (!m_bForThisParticipant) {
        return 0;
    }

    CheckedOutWriter writer(m_pParticipant, m_pParticipant->TakeStatefulWriter(ackNack.writerId));
    if (writer.get() == nullptr) {
        LogF(LogId(), DDSLogType::Info, GUID_t(receiver.sourceGuidPrefix, ackNack.readerId),
             "[MessageProcessor::InterpretAckNackMessage] pStatefulWriter = NULL");
        return 1;
    }
    if (ProgressWanted()) {
        const std::string topic = writer.get()->GetSinkTopicName();
        LogF(LogId(), DDSLogType::Recv, GUID_t(receiver.sourceGuidPrefix, ackNack.readerId),
             "[MessageProcessor::InterpretAckNackMessage] RecvAck TopicName = %s Count = %d BitmapBase = %d numBit = %d ",
             topic.c_str(), ackNack.count, static_cast<int>(set.bitmapBase.low), static_cast<int>(set.numBits));
    }
    writer.get()->AckNackMessageReceive(&receiver, &ackNack);
    return 0;
}

// Like ACKNACK, but for the missing fragments of the sample writerSN: bitmapBase is a 32-bit
// fragment number, and fragment numbers start at 1, so 0 is refused.
int MessageProcessor::InterpretNackFragMessage(WireReader& body, const SubMessageHeader& header,
                                               MessageReceiver& receiver)
{
    NackFragSubMessage nackFrag;
    nackFrag.header = header;
    FragmentNumberSet& set = nackFrag.fragmentNumberState;
    if (!body.ReadEntityId(nackFrag.readerId) || !body.ReadEntityId(nackFrag.writerId) ||
        !body.ReadSequenceNumber(nackFrag.writerSN) || !body.ReadUInt32(set.bitmapBase) ||
        !ReadBitmap(body, set.numBits, set.bitmap) || !body.ReadInt32(nackFrag.count) || set.bitmapBase < 1) {
        LogF(LogId(), DDSLogType::Info, GUID_t(receiver.sourceGuidPrefix, nackFrag.readerId),
             "[MessageProcessor::InterpretNackFragMessage] octetsToNextHeader = %d BitmapBase = %u numBit = %u, "
             "dropped",
             header.octetsToNextHeader, set.bitmapBase, set.numBits);
        return 1;
    }
    if (!m_bForThisParticipant) {
        return 0;
    }

    CheckedOutWriter writer(m_pParticipant, m_pParticipant->TakeStatefulWriter(nackFrag.writerId));
    if (writer.get() == nullptr) {
        LogF(LogId(), DDSLogType::Info, GUID_UNKNOWN, "[MessageProcessor::InterpretNackFragMessage] pStatefulWriter = NULL");
        return 1;
    }
    if (ProgressWanted()) {
        const std::string topic = writer.get()->GetSinkTopicName();
        LogF(LogId(), DDSLogType::Recv, GUID_t(receiver.sourceGuidPrefix, nackFrag.readerId),
             "[MessageProcessor::InterpretNackFragMessage] RecvNackFrag TopicName = %s writerSN = %d BitmapBase = %d "
             "numBit = %d",
             topic.c_str(), static_cast<int>(nackFrag.writerSN.low), static_cast<int>(set.bitmapBase),
             static_cast<int>(set.numBits));
    }
    writer.get()->NackFragMessageReceive(&receiver, &nackFrag);
    return 0;
}

} // namespace corvane
