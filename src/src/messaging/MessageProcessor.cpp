// Construction, the send lock and the encoders of MessageProcessor. Every
// octet this system puts on the wire is laid out here.

#include "messaging/MessageProcessor.h"

#include <algorithm>
#include <cstring>
#include <new>

#include <time.h>

#include "log/DDSLogManagementFactory.h"
#include "log/DDSLogType.h"
#include "log/LogFormat.h"
#include "platform/Utility.h"

namespace corvane {

namespace {

// Starting size of the zero-filled send buffer. Growth only doubles it, so its size stays this
// times a power of two, at most MAX_SEND_BUFFER_LENGTH (2048 doubled 19 times).
constexpr uint32_t INITIAL_SEND_BUFFER_LENGTH = 2048;
// Growth stops well before the length could overflow; no message comes near it.
constexpr uint32_t MAX_SEND_BUFFER_LENGTH = 1u << 30;

// Twelve octets more than the DATA fixed part: fragmentStartingNum 4, fragmentsInSubmessage 2,
// fragmentSize 2 and sampleSize 4, written after the inline QoS.
constexpr uint32_t DATA_FRAG_FIXED_LENGTH = 36;
// Room asked for beyond a parameter's own length before it is appended.
constexpr uint32_t PARAMETER_ROOM_MARGIN = 134;

// Counted from the end of the octetsToInlineQos field, at offset 8, to offset 24, right after
// writerSN, where this encoder puts inline QoS.
constexpr uint16_t DATA_OCTETS_TO_INLINE_QOS = 16;
// Where inline QoS would stand in a DATA_FRAG laid out as the standard has it;
// written when the DATA_FRAG carries none, so that other decoders find the
// payload where they expect it.
constexpr uint16_t DATA_FRAG_STANDARD_OCTETS_TO_INLINE_QOS = 28;
// Largest numBits accepted in an ACKNACK or NACK_FRAG set, which is 8 bitmap words.
constexpr uint32_t MAX_SET_BITS = 256;
// A parameter may carry no more octets than its value array holds, so the memcpy in the encoder
// never reads past it.
constexpr uint32_t MAX_PARAMETER_LENGTH = sizeof(Parameter{}.value);
// octetsToNextHeader is a 16-bit field, so a DATA body longer than this cannot be described and is
// refused.
constexpr uint32_t MAX_OCTETS_TO_NEXT_HEADER = 0xFFFF;

// Writes little-endian whatever the host order, matching the E flag that every submessage here
// sets; e.g. 0x1234 goes out as 34 12.
void PutUInt16(char* p, uint16_t value)
{
    p[0] = static_cast<char>(value & 0xFF);
    p[1] = static_cast<char>(value >> 8);
}

// Little-endian as well: 0x01020304 goes out as 04 03 02 01.
void PutUInt32(char* p, uint32_t value)
{
    p[0] = static_cast<char>(value & 0xFF);
    p[1] = static_cast<char>((value >> 8) & 0xFF);
    p[2] = static_cast<char>((value >> 16) & 0xFF);
    p[3] = static_cast<char>(value >> 24);
}

// high first, then low; casting high keeps the bit pattern of a negative value.
void PutSequenceNumber(char* p, const SequenceNumber_t& sn)
{
    PutUInt32(p, static_cast<uint32_t>(sn.high));
    PutUInt32(p + 4, sn.low);
}

// Four octets: id, flags, then octetsToNextHeader, which counts only what follows these four.
void PutSubMessageHeader(char* p, uint8_t id, uint8_t flags, uint16_t octetsToNextHeader)
{
    p[0] = static_cast<char>(id);
    p[1] = static_cast<char>(flags);
    PutUInt16(p + 2, octetsToNextHeader);
}

// Rounds up to whole 32-bit words: 1 to 32 bits give 1, 33 give 2, 256 give 8, and zero bits take
// no word.
uint32_t BitmapWords(uint32_t numBits)
{
    return numBits == 0 ? 0 : (numBits - 1) / 32 + 1;
}

// The wire length of an inline-QoS list, or false when a parameter's length
// cannot be written (negative, or longer than a Parameter holds).
bool InlineQosLength(const std::list<Parameter>& inlineQos, uint32_t& length, int& badLength)
{
    length = 0;
    for (const Parameter& parameter : inlineQos) {
        // Every parameter is checked before any is written, so a bad list fails before the buffer
        // is touched.
        if (parameter.length < 0 || static_cast<uint32_t>(parameter.length) > MAX_PARAMETER_LENGTH) {
            badLength = parameter.length;
            return false;
        }
        // Each parameter takes 4 octets of id and length plus its value, with no padding; e.g.
        // lengths 4 and 8 give 20.
        length += 4 + static_cast<uint32_t>(parameter.length);
    }
    return true;
}

} // namespace

// The send buffer is zero-filled at allocation and owned here until the destructor. participant
// may be null: LogId then gives 0 and the header gets a value-initialized prefix.
MessageProcessor::MessageProcessor(EndpointDirectory* participant, ReceiveBuffer* receiveBuffer)
    : m_pParticipant(participant),
      m_pReceiveBuffer(receiveBuffer),
      m_pEncapsulateMessage(new char[INITIAL_SEND_BUFFER_LENGTH]()),
      m_uiLength(INITIAL_SEND_BUFFER_LENGTH),
      m_iHostLittleEndian(IsLittleEndian())
{
}

MessageProcessor::~MessageProcessor()
{
    delete[] m_pEncapsulateMessage;
}

// The encoders take no lock themselves. A message built by several calls therefore shares the
// buffer and the patch positions, and needs this lock held from its header to its send.
void MessageProcessor::Lock()
{
    m_SendLock.Lock();
}

bool MessageProcessor::TryLock()
{
    return m_SendLock.TryLock();
}

void MessageProcessor::Unlock()
{
    m_SendLock.Unlock();
}

// 0 when no participant was given.
int32_t MessageProcessor::LogId()
{
    return m_pParticipant != nullptr ? m_pParticipant->GetLocalLogId() : 0;
}

// True only when the log factory exists and enables DDS logging for this log id. It gates the
// Write records of the encoders.
bool MessageProcessor::ProgressWanted()
{
    DDSLogManagementFactory* factory = DDSLogManagementFactory::GetInstance();
    return factory != nullptr && factory->GetUseDDSLogFlag(LogId());
}

// Returns true on failure and false on success, the reverse of EnsureRoom. It fails without
// allocating once the buffer is past half of MAX_SEND_BUFFER_LENGTH, or when allocation fails; the
// old buffer is then kept unchanged.
bool MessageProcessor::DoubleEncapsulateMessageSize()
{
    char* grown = nullptr;
    if (m_uiLength <= MAX_SEND_BUFFER_LENGTH / 2) {
        grown = new (std::nothrow) char[static_cast<size_t>(m_uiLength) * 2]();
    }
    if (grown == nullptr) {
        LogF(LogId(), DDSLogType::Info, GUID_UNKNOWN,
             "[MessageProcessor::DoubleEncapsulateMessageSize] m_pEncapsulateMessage = NULL");
        return true;
    }
    // Only the old length is copied; the new upper half is already zero, so the memset in
    // EncapsulateMessageHeader still covers every non-zero octet.
    std::memcpy(grown, m_pEncapsulateMessage, m_uiLength);
    delete[] m_pEncapsulateMessage;
    m_pEncapsulateMessage = grown;
    m_uiLength *= 2;
    return false;
}

// Makes needed octets available from pos, doubling as often as required; e.g. pos 2000 and needed
// 100 in 2048 octets doubles once to 4096. A pos beyond the buffer fails at once.
bool MessageProcessor::EnsureRoom(uint32_t pos, uint32_t needed)
{
    if (pos > m_uiLength) {
        return false;
    }
    // pos was checked not to exceed m_uiLength, so the subtraction cannot wrap. Once the loop
    // ends, pos + needed is at most m_uiLength, so the high-water mark below cannot overflow
    // either.
    while (m_uiLength - pos < needed) {
        if (DoubleEncapsulateMessageSize()) {
            return false;
        }
    }
    // Every encoder writes only inside the room it asked for.
    m_uiWrittenLength = std::max(m_uiWrittenLength, pos + needed);
    return true;
}

// Starts a new message: it clears what the previous message wrote, forgets the patch positions and
// writes the header at offset 0. pos is only advanced, so it must be 0 on entry for later encoders
// to land after the header.
char* MessageProcessor::EncapsulateMessageHeader(uint32_t& pos)
{
    // Zero-filling the whole buffer would cost a 64 KiB write per message
    // once a fragment has grown it; only what was written can be non-zero.
    std::memset(m_pEncapsulateMessage, 0, std::max(m_uiWrittenLength, MESSAGE_HEADER_LENGTH));
    // The header bypasses EnsureRoom, so it is counted as written here.
    m_uiWrittenLength = MESSAGE_HEADER_LENGTH;
    // 0 means none recorded, since every real position lies past the header; the modify methods
    // return null on 0.
    m_uiInfoDstPrefixPos = 0;
    m_uiDataReaderIdPos = 0;
    m_uiHeartBeatReaderIdPos = 0;

    char* p = m_pEncapsulateMessage;
    std::memcpy(p, "RTPS", 4);
    p[4] = static_cast<char>(PROTOCOLVERSION.major);
    p[5] = static_cast<char>(PROTOCOLVERSION.minor);
    p[6] = static_cast<char>(VENDORID_LOCAL.vendorId[0]);
    p[7] = static_cast<char>(VENDORID_LOCAL.vendorId[1]);
    // Without a participant the prefix is value-initialized.
    const GuidPrefix_t prefix = m_pParticipant != nullptr ? m_pParticipant->GetLocalGuidPrefix() : GuidPrefix_t{};
    std::memcpy(p + 8, prefix.value, sizeof(prefix.value));
    pos += MESSAGE_HEADER_LENGTH;
    return m_pEncapsulateMessage;
}

char* MessageProcessor::EncapsulateINFOTSMessage(uint32_t& pos)
{
    if (!EnsureRoom(pos, INFO_TS_LENGTH)) {
        LogF(LogId(), DDSLogType::Info, GUID_UNKNOWN,
             "[MessageProcessor::EncapsulateINFOTSMessage] DoubleEncapsulateMessageSize Error");
        return nullptr;
    }
    // An RTPS time: seconds since 1970 and a binary fraction of a second.
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // Nanoseconds scaled to units of 2^-32 s, e.g. 500000000 ns gives 2^31. The shift is done in
    // 64 bits, and since tv_nsec is below 10^9 the result fits in 32.
    const uint32_t fraction = static_cast<uint32_t>((static_cast<uint64_t>(now.tv_nsec) << 32) / 1000000000u);

    char* p = m_pEncapsulateMessage + pos;
    PutSubMessageHeader(p, SUBMESSAGE_INFO_TS, SUBMESSAGE_FLAG_E, INFO_TS_LENGTH - 4);
    // Seconds are cut to 32 bits.
    PutUInt32(p + 4, static_cast<uint32_t>(now.tv_sec));
    PutUInt32(p + 8, fraction);
    pos += INFO_TS_LENGTH;
    return m_pEncapsulateMessage;
}

char* MessageProcessor::EncapsulateINFODSTMessage(uint32_t& pos, const GuidPrefix_t& destination)
{
    if (!EnsureRoom(pos, INFO_DST_LENGTH)) {
        LogF(LogId(), DDSLogType::Info, GUID_UNKNOWN,
             "[MessageProcessor::EncapsulateINFODSTMessage] DoubleEncapsulateMessageSize Error");
        return nullptr;
    }
    char* p = m_pEncapsulateMessage + pos;
    PutSubMessageHeader(p, SUBMESSAGE_INFO_DST, SUBMESSAGE_FLAG_E, INFO_DST_LENGTH - 4);
    std::memcpy(p + 4, destination.value, sizeof(destination.value));
    // Remembers where the prefix went, so modifyINFODSTGuidPrefix can retarget the same message.
    m_uiInfoDstPrefixPos = pos + 4;
    pos += INFO_DST_LENGTH;
    return m_pEncapsulateMessage;
}

namespace {

// The record texts of the two DATA encoders, one per failure step.
struct DataEncoderTexts {
    // Prefix of the length-error records; the failing value is appended to it.
    const char* encoder;
    // This and the next two follow the three EnsureRoom checks of EncapsulateDataSubMessage in
    // order: fixed part, a parameter, the payload.
    const char* growthFixedPart;
    const char* growthParameter;
    const char* growthPayload;
};

const DataEncoderTexts DATA_TEXTS = {
    "[MessageProcessor::EncapsulateDATAMessage]",
    "[MessageProcessor::EncapsulateDATAMessage] DoubleEncapsulateMessageSize Error",
    "[MessageProcessor::EncapsulateDATAMessage]  DoubleEncapsulateMessageSize [1] Error",
    "[MessageProcessor::EncapsulateDATAMessage]  DoubleEncapsulateMessageSize [2] error",
};

const DataEncoderTexts DATA_FRAG_TEXTS = {
    "[MessageProcessor::EncapsulateDATAFragMessage]",
    "[MessageProcessor::EncapsulateDATAFragMessage]  DoubleEncapsulateMessageSize [1] Error",
    "[MessageProcessor::EncapsulateDATAFragMessage]  DoubleEncapsulateMessageSize [2] Error",
    "[MessageProcessor::EncapsulateDATAFragMessage]  DoubleEncapsulateMessageSize [3] Error",
};

// The fragment fields of a DATA_FRAG that carries one fragment.
DataFragSubMessage OneFragment(uint32_t fragmentStartingNum, uint32_t sampleSize, uint32_t fragmentSize)
{
    DataFragSubMessage fragment;
    fragment.fragmentStartingNum = fragmentStartingNum;
    fragment.fragmentsInSubmessage = 1;
    // Cut to the 16-bit wire field.
    fragment.fragmentSize = static_cast<uint16_t>(fragmentSize);
    fragment.sampleSize = sampleSize;
    return fragment;
}

} // namespace

// A null fragment selects the DATA layout and the DATA record texts.
char* MessageProcessor::EncapsulateDATAMessage(uint32_t& pos, const char* payload, uint32_t payloadLength,
                                               const SequenceNumber_t& writerSN,
                                               const std::list<Parameter>& inlineQos, const EntityId_t& writerId)
{
    return EncapsulateDataSubMessage(pos, nullptr, payload, payloadLength, writerSN, inlineQos, writerId);
}

char* MessageProcessor::EncapsulateDATAFragMessage(uint32_t& pos, const char* payload, uint32_t payloadLength,
                                                   uint32_t fragmentStartingNum, uint32_t sampleSize,
                                                   const SequenceNumber_t& writerSN,
                                                   const std::list<Parameter>& inlineQos,
                                                   const EntityId_t& writerId)
{
    // The fragmentSize written comes from sampleSize and GetFragmentSize, not from payloadLength.
    const DataFragSubMessage fragment =
        OneFragment(fragmentStartingNum, sampleSize, SampleFragmentSize(sampleSize, GetFragmentSize()));
    return EncapsulateDataSubMessage(pos, &fragment, payload, payloadLength, writerSN, inlineQos, writerId);
}

// Writes a complete DATA_FRAG header whose length already counts payloadLength octets but copies
// none of them. pos stops at the header's end, and those octets are left for the caller to supply
// right after it.
char* MessageProcessor::EncapsulateDATAFragHeader(uint32_t& pos, uint32_t payloadLength, uint32_t fragmentStartingNum,
                                                  uint32_t sampleSize, const SequenceNumber_t& writerSN,
                                                  const std::list<Parameter>& inlineQos, const EntityId_t& writerId)
{
    const DataFragSubMessage fragment =
        OneFragment(fragmentStartingNum, sampleSize, SampleFragmentSize(sampleSize, GetFragmentSize()));
    return EncapsulateDataSubMessage(pos, &fragment, nullptr, payloadLength, writerSN, inlineQos, writerId, true);
}

// The DATA length in 64 bits so that the sum cannot wrap, with negative parameter lengths counted
// as zero; e.g. a 100-octet payload and one 8-octet parameter give DATA_FIXED_LENGTH + 112.
uint64_t MessageProcessor::DataSubmessageLength(uint32_t payloadLength, const std::list<Parameter>& inlineQos)
{
    uint64_t length = uint64_t{DATA_FIXED_LENGTH} + payloadLength;
    for (const Parameter& parameter : inlineQos) {
        length += 4 + static_cast<uint64_t>(parameter.length < 0 ? 0 : parameter.length);
    }
    return length;
}

// Lays out the header, reader and writer ids, writerSN, the inline QoS, the fragment fields when
// fragment is given, and the payload. It then patches octetsToNextHeader from the real end. The
// length checks run before any octet is written, but a later room failure returns null with pos
// already past what was written.
char* MessageProcessor::EncapsulateDataSubMessage(uint32_t& pos, const DataFragSubMessage* fragment,
                                                  const char* payload, uint32_t payloadLength,
                                                  const SequenceNumber_t& writerSN,
                                                  const std::list<Parameter>& inlineQos, const EntityId_t& writerId,
                                                  bool leaveOutPayload)
{
    const DataEncoderTexts& texts = fragment == nullptr ? DATA_TEXTS : DATA_FRAG_TEXTS;
    const uint32_t fixedLength = fragment == nullptr ? DATA_FIXED_LENGTH : DATA_FRAG_FIXED_LENGTH;
    uint32_t qosLength = 0;
    int badLength = 0;
    if (!InlineQosLength(inlineQos, qosLength, badLength)) {
        LogF(LogId(), DDSLogType::Info, GUID_UNKNOWN, "%s Parameter length = %d Error", texts.encoder, badLength);
        return nullptr;
    }
    // fixedLength - 4 leaves out the submessage header; e.g. a DATA with 20 QoS octets and a
    // 1000-octet payload gives 1040.
    const uint64_t body = uint64_t{fixedLength - 4} + qosLength + payloadLength;
    // Only a header-only call with a non-zero length skips the payload room check and the copy.
    const bool payloadLeftOut = leaveOutPayload && payloadLength != 0;
    // A null payload with a length is refused unless it is meant to be left out.
    if (body > MAX_OCTETS_TO_NEXT_HEADER || (payload == nullptr && payloadLength != 0 && !leaveOutPayload)) {
        LogF(LogId(), DDSLogType::Info, GUID_UNKNOWN, "%s payloadLength = %u Error", texts.encoder, payloadLength);
        return nullptr;
    }
    if (!EnsureRoom(pos, fixedLength)) {
        LogF(LogId(), DDSLogType::Info, GUID_UNKNOWN, "%s", texts.growthFixedPart);
        return nullptr;
    }
    if (ProgressWanted()) {
        if (fragment == nullptr) {
            LogF(LogId(), DDSLogType::Write, GUID_UNKNOWN, "[MessageProcessor::EncapsulateDATAMessage] Data  Seq = %d ",
                 static_cast<int>(writerSN.low));
        } else {
            LogF(LogId(), DDSLogType::Write, GUID_UNKNOWN,
                 "[MessageProcessor::EncapsulateDATAFragMessage] DataFrag   Seq = %d FragmentStartingNum = %d",
                 static_cast<int>(writerSN.low), static_cast<int>(fragment->fragmentStartingNum));
        }
    }

    const uint32_t start = pos;
    // readerId sits at offset 8. It is written as unknown and can later be patched by
    // modifyDataReaderId.
    m_uiDataReaderIdPos = start + 8;
    uint8_t flags = SUBMESSAGE_FLAG_E;
    uint16_t octetsToInlineQos = DATA_OCTETS_TO_INLINE_QOS;
    // With inline QoS a DATA_FRAG also says 16, matching where the loop below writes the
    // parameters.
    if (!inlineQos.empty()) {
        flags |= SUBMESSAGE_FLAG_INLINE_QOS;
    } else if (fragment != nullptr) {
        octetsToInlineQos = DATA_FRAG_STANDARD_OCTETS_TO_INLINE_QOS;
    }
    // A DATA_FRAG never sets D: its payload is a fragment, not the sample.
    if (fragment == nullptr && payloadLength != 0) {
        flags |= SUBMESSAGE_FLAG_DATA;
    }
    char* p = m_pEncapsulateMessage + start;
    // octetsToNextHeader starts at 0 and is patched once the end is known.
    PutSubMessageHeader(p, fragment == nullptr ? SUBMESSAGE_DATA : SUBMESSAGE_DATA_FRAG, flags, 0);
    // The two octets before octetsToInlineQos stay zero.
    PutUInt16(p + 4, 0);
    PutUInt16(p + 6, octetsToInlineQos);
    std::memcpy(p + 8, &ENTITYID_UNKNOWN, 4);
    std::memcpy(p + 12, &writerId, 4);
    PutSequenceNumber(p + 16, writerSN);
    // DATA_FIXED_LENGTH even for a DATA_FRAG, because its extra fields are written after the QoS.
    pos += DATA_FIXED_LENGTH;

    // Peers of this system read the inline QoS right after writerSN, in a
    // DATA_FRAG too.
    for (const Parameter& parameter : inlineQos) {
        // InlineQosLength already held this to between 0 and the value array's size.
        const uint32_t length = static_cast<uint32_t>(parameter.length);
        // The margin is asked for on top of each value; e.g. an 8-octet parameter asks for 142
        // octets but writes 12.
        if (!EnsureRoom(pos, length + PARAMETER_ROOM_MARGIN)) {
            LogF(LogId(), DDSLogType::Info, GUID_UNKNOWN, "%s", texts.growthParameter);
            return nullptr;
        }
        p = m_pEncapsulateMessage + pos;
        PutUInt16(p, static_cast<uint16_t>(parameter.parameterId));
        PutUInt16(p + 2, static_cast<uint16_t>(parameter.length));
        std::memcpy(p + 4, parameter.value, length);
        pos += 4 + length;
    }

    if (fragment != nullptr) {
        // These fit: the room test of the fixed part covered them when there
        // is no inline QoS, and every parameter's margin covers them
        // otherwise.
        p = m_pEncapsulateMessage + pos;
        PutUInt32(p, fragment->fragmentStartingNum);
        PutUInt16(p + 4, fragment->fragmentsInSubmessage);
        PutUInt16(p + 6, fragment->fragmentSize);
        PutUInt32(p + 8, fragment->sampleSize);
        // Advances by the 12 octets of fragment fields.
        pos += DATA_FRAG_FIXED_LENGTH - DATA_FIXED_LENGTH;
    }

    if (payloadLeftOut) {
        // The length counts the absent payload as if it were present.
        PutUInt16(m_pEncapsulateMessage + start + 2, static_cast<uint16_t>(pos + payloadLength - start - 4));
        return m_pEncapsulateMessage;
    }
    // With payloadLength 0 this always succeeds, because pos lies inside the buffer.
    if (!EnsureRoom(pos, payloadLength)) {
        LogF(LogId(), DDSLogType::Info, GUID_UNKNOWN, "%s", texts.growthPayload);
        return nullptr;
    }
    if (payloadLength != 0) {
        std::memcpy(m_pEncapsulateMessage + pos, payload, payloadLength);
        pos += payloadLength;
    }
    // Length from the real end; e.g. start 20 and pos 1080 give 1056.
    PutUInt16(m_pEncapsulateMessage + start + 2, static_cast<uint16_t>(pos - start - 4));
    return m_pEncapsulateMessage;
}

char* MessageProcessor::EncapsulateHeartBeatMessage(uint32_t& pos, const EntityId_t& writerId,
                                                    const SequenceNumber_t& firstSN, const SequenceNumber_t& lastSN,
                                                    int32_t count, bool final)
{
    if (!EnsureRoom(pos, HEARTBEAT_LENGTH)) {
        LogF(LogId(), DDSLogType::Info, GUID_UNKNOWN,
             "[DataWriterImpl::write] MessageProcessor::EncapsulateHeartBeatMessage Error");
        return nullptr;
    }
    if (ProgressWanted()) {
        LogF(LogId(), DDSLogType::Write, GUID_UNKNOWN,
             "[MessageProcessor::EncapsulateHeartBeatMessage] HB [2]  Count = %d FirstSN = %d LastSN = %d",
             static_cast<int>(count), static_cast<int>(firstSN.low), static_cast<int>(lastSN.low));
    }
    char* p = m_pEncapsulateMessage + pos;
    // F is added only when final.
    const uint8_t flags = SUBMESSAGE_FLAG_E | (final ? SUBMESSAGE_FLAG_FINAL : 0);
    PutSubMessageHeader(p, SUBMESSAGE_HEARTBEAT, flags, HEARTBEAT_LENGTH - 4);
    std::memcpy(p + 4, &ENTITYID_UNKNOWN, 4);
    std::memcpy(p + 8, &writerId, 4);
    PutSequenceNumber(p + 12, firstSN);
    PutSequenceNumber(p + 20, lastSN);
    // The count keeps its bit pattern, and the fields end at offset 32.
    PutUInt32(p + 28, static_cast<uint32_t>(count));
    // Points at readerId, at offset 4, for modifyHeartBeatReaderId.
    m_uiHeartBeatReaderIdPos = pos + 4;
    pos += HEARTBEAT_LENGTH;
    return m_pEncapsulateMessage;
}

char* MessageProcessor::EncapsulateAckNackMessage(uint32_t& pos, const EntityId_t& writerId,
                                                  const EntityId_t& readerId, const SequenceNumberSet& readerSNState,
                                                  int32_t count, bool final)
{
    // Refused before writing, since more bits would need more than 8 words.
    if (readerSNState.numBits > MAX_SET_BITS) {
        LogF(LogId(), DDSLogType::Info, GUID_UNKNOWN,
             "[MessageProcessor::EncapsulateAckNackMessage] numBits = %u Error", readerSNState.numBits);
        return nullptr;
    }
    // Room for the largest set is asked whatever numBits is, so the bitmap writes need no second
    // check.
    if (!EnsureRoom(pos, LARGEST_ACKNACK_LENGTH)) {
        LogF(LogId(), DDSLogType::Info, GUID_UNKNOWN,
             "[MessageProcessor::EncapsulateAckNackMessage] DoubleEncapsulateMessageSize Error");
        return nullptr;
    }
    if (ProgressWanted()) {
        LogF(LogId(), DDSLogType::Write, GUID_UNKNOWN,
             "[MessageProcessor::EncapsulateAckNackMessage] SendAckNack [2]  BitmapBase = %d numBit = %d",
             static_cast<int>(readerSNState.bitmapBase.low), static_cast<int>(readerSNState.numBits));
    }
    const uint32_t words = BitmapWords(readerSNState.numBits);
    const uint8_t flags = SUBMESSAGE_FLAG_E | (final ? SUBMESSAGE_FLAG_FINAL : 0);
    char* p = m_pEncapsulateMessage + pos;
    // readerId 4, writerId 4, bitmapBase 8, numBits 4, the words and count 4 make 24 + 4 per word;
    // e.g. 40 bits give 2 words and 32.
    PutSubMessageHeader(p, SUBMESSAGE_ACKNACK, flags, static_cast<uint16_t>(24 + 4 * words));
    std::memcpy(p + 4, &readerId, 4);
    std::memcpy(p + 8, &writerId, 4);
    PutSequenceNumber(p + 12, readerSNState.bitmapBase);
    PutUInt32(p + 20, readerSNState.numBits);
    for (uint32_t i = 0; i < words; ++i) {
        PutUInt32(p + 24 + 4 * i, readerSNState.bitmap[i]);
    }
    PutUInt32(p + 24 + 4 * words, static_cast<uint32_t>(count));
    // The 4-octet header plus that length.
    pos += 28 + 4 * words;
    return m_pEncapsulateMessage;
}

char* MessageProcessor::EncapsulateNackFragMessage(uint32_t& pos, const EntityId_t& writerId,
                                                   const EntityId_t& readerId, const SequenceNumber_t& writerSN,
                                                   const FragmentNumberSet& fragmentNumberState, int32_t count)
{
    if (fragmentNumberState.numBits > MAX_SET_BITS) {
        LogF(LogId(), DDSLogType::Info, GUID_UNKNOWN,
             "[MessageProcessor::EncapsulateNackFragMessage] numBits = %u error", fragmentNumberState.numBits);
        return nullptr;
    }
    if (!EnsureRoom(pos, LARGEST_NACK_FRAG_LENGTH)) {
        LogF(LogId(), DDSLogType::Info, GUID_UNKNOWN,
             "[MessageProcessor::EncapsulateNackFragMessage] DoubleEncapsulateMessageSize error");
        return nullptr;
    }
    if (ProgressWanted()) {
        LogF(LogId(), DDSLogType::Write, GUID_UNKNOWN,
             "[MessageProcessor::EncapsulateNackFragMessage] SendNackFrag [2]  writerSN = %d numBit = %d",
             static_cast<int>(writerSN.low), static_cast<int>(fragmentNumberState.numBits));
    }
    const uint32_t words = BitmapWords(fragmentNumberState.numBits);
    // The set flag is raised only when the set has bits.
    const uint8_t flags =
        SUBMESSAGE_FLAG_E | (fragmentNumberState.numBits != 0 ? SUBMESSAGE_FLAG_NONEMPTY_SET : 0);
    char* p = m_pEncapsulateMessage + pos;
    // readerId, writerId, writerSN, bitmapBase, numBits and count make 28, plus 4 per word; e.g. 0
    // bits give 28 and no bitmap.
    PutSubMessageHeader(p, SUBMESSAGE_NACK_FRAG, flags, static_cast<uint16_t>(28 + 4 * words));
    std::memcpy(p + 4, &readerId, 4);
    std::memcpy(p + 8, &writerId, 4);
    PutSequenceNumber(p + 12, writerSN);
    PutUInt32(p + 20, fragmentNumberState.bitmapBase);
    PutUInt32(p + 24, fragmentNumberState.numBits);
    for (uint32_t i = 0; i < words; ++i) {
        PutUInt32(p + 28 + 4 * i, fragmentNumberState.bitmap[i]);
    }
    PutUInt32(p + 28 + 4 * words, static_cast<uint32_t>(count));
    pos += 32 + 4 * words;
    return m_pEncapsulateMessage;
}

// Patches in place the readerId of the last DATA or DATA_FRAG encoded since the header; returns
// null when there was none.
char* MessageProcessor::modifyDataReaderId(const EntityId_t& readerId)
{
    if (m_uiDataReaderIdPos == 0) {
        return nullptr;
    }
    std::memcpy(m_pEncapsulateMessage + m_uiDataReaderIdPos, &readerId, 4);
    return m_pEncapsulateMessage;
}

// Likewise for the last HEARTBEAT since the header.
char* MessageProcessor::modifyHeartBeatReaderId(const EntityId_t& readerId)
{
    if (m_uiHeartBeatReaderIdPos == 0) {
        return nullptr;
    }
    std::memcpy(m_pEncapsulateMessage + m_uiHeartBeatReaderIdPos, &readerId, 4);
    return m_pEncapsulateMessage;
}

// Likewise for the last INFO_DST since the header.
char* MessageProcessor::modifyINFODSTGuidPrefix(const GuidPrefix_t& prefix)
{
    if (m_uiInfoDstPrefixPos == 0) {
        return nullptr;
    }
    std::memcpy(m_pEncapsulateMessage + m_uiInfoDstPrefixPos, prefix.value, sizeof(prefix.value));
    return m_pEncapsulateMessage;
}

} // namespace corvane
