/*
 * Appends RTPS message octets to the public bytes vector through chained calls that each return
 * the builder, so a test writes Header, then submessages, then reads bytes. The byte order chosen
 * at construction governs U16, U32, SN and the length End writes back, while Bytes, Entity and the
 * header's single octets are copied unchanged. Begin remembers where the current submessage starts
 * and End fills its length from that offset, so each Begin must be closed by End before the next.
 * DisposeQos and Hex supply inline QoS and literal octets beside the builder.
 */
#pragma once

// Builds RTPS datagrams octet by octet in either byte order, independently of
// the encoder under test: the source of big-endian messages, of malformed
// ones and of the mutation corpus.

#include <cstdint>
#include <cstring>
#include <list>
#include <string>
#include <vector>

#include "core/RTPSTypes.h"
#include "messaging/SubMessages.h"

namespace corvane {
namespace testing_support {

const GuidPrefix_t kRemotePrefix = {{10, 0, 0, 7, 0, 0, 0, 0, 0x2A, 0, 0, 0}};
const EntityId_t kUserWriter = {{0x00, 0x04, 0x01}, 0x03};
const EntityId_t kUserReader = {{0x00, 0x09, 0x01}, 0x04};

// A key hash (octets keyFirst, keyFirst + 1, ...), a status info whose last
// octet is status, and the sentinel: the inline QoS of a dispose.
inline std::list<Parameter> DisposeQos(uint8_t keyFirst = 0, uint8_t status = 3)
{
    Parameter keyHash;
    keyHash.parameterId = 0x70;
    keyHash.length = 16;
    // The hash is sixteen consecutive octets: keyFirst 0 gives 0, 1, ..., 15.
    for (int i = 0; i < 16; ++i) {
        keyHash.value[i] = static_cast<octet>(keyFirst + i);
    }
    Parameter statusInfo;
    statusInfo.parameterId = 0x71;
    statusInfo.length = 4;
    // Only the last of status info's four octets is set here; the list keeps the order key hash,
    // status info, sentinel.
    statusInfo.value[3] = status;
    Parameter sentinel;
    sentinel.parameterId = PID_SENTINEL;
    return {keyHash, statusInfo, sentinel};
}

// "15 01 14 00 ..." as bytes; blanks are ignored.
inline std::vector<char> Hex(const std::string& text)
{
    std::vector<char> out;
    std::string digits;
    for (char c : text) {
        if (c != ' ' && c != '\n') {
            digits += c;
        }
    }
    // Digits are taken in pairs and an odd last digit is ignored, so "15 01 1" gives 0x15, 0x01; a
    // pair that starts with a non-hex character makes std::stoul throw std::invalid_argument.
    for (size_t i = 0; i + 1 < digits.size(); i += 2) {
        out.push_back(static_cast<char>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
    return out;
}

class WireBuilder {
public:
    explicit WireBuilder(bool littleEndian = true) : m_bLittleEndian(littleEndian) {}

    WireBuilder& Header(const GuidPrefix_t& prefix, const char* protocol = "RTPS")
    {
        // Exactly four octets are read from protocol, so it needs at least four characters; these
        // and the following single octets come out alike in either byte order.
        Bytes(protocol, 4);
        U8(2).U8(2).U8(0x08).U8(0x08);
        return Bytes(prefix.value, 12);
    }

    // Starts a submessage; E is added for a little-endian builder. End() fills
    // octetsToNextHeader from what was appended, End(n) writes n instead.
    WireBuilder& Begin(uint8_t id, uint8_t flags)
    {
        // m_uiStart is the offset of the submessage id; the zero after the flags is the length
        // placeholder End overwrites.
        m_uiStart = bytes.size();
        U8(id).U8(static_cast<uint8_t>(flags | (m_bLittleEndian ? SUBMESSAGE_FLAG_E : 0)));
        return U16(0);
    }
    // Counts what follows the four-octet submessage header: InfoTs appends 4 + 8 octets, so it
    // writes 8.
    WireBuilder& End() { return End(static_cast<uint16_t>(bytes.size() - m_uiStart - 4)); }
    // Writes n in the builder's order at offsets 2 and 3 of the current submessage, even if it
    // disagrees with the content: 0x0102 is 02 01 little-endian, 01 02 big-endian.
    WireBuilder& End(uint16_t octetsToNextHeader)
    {
        const uint8_t b0 = static_cast<uint8_t>(octetsToNextHeader & 0xFF);
        const uint8_t b1 = static_cast<uint8_t>(octetsToNextHeader >> 8);
        bytes[m_uiStart + 2] = static_cast<char>(m_bLittleEndian ? b0 : b1);
        bytes[m_uiStart + 3] = static_cast<char>(m_bLittleEndian ? b1 : b0);
        return *this;
    }

    WireBuilder& U8(uint8_t v)
    {
        bytes.push_back(static_cast<char>(v));
        return *this;
    }
    WireBuilder& U16(uint16_t v)
    {
        return m_bLittleEndian ? U8(v & 0xFF).U8(v >> 8) : U8(v >> 8).U8(v & 0xFF);
    }
    WireBuilder& U32(uint32_t v)
    {
        // U32 splits into two U16 halves, low half first for little-endian: 0x11223344 gives 44 33
        // 22 11, or 11 22 33 44 big-endian.
        return m_bLittleEndian ? U16(v & 0xFFFF).U16(v >> 16) : U16(v >> 16).U16(v & 0xFFFF);
    }
    // High word then low word, each in the builder's order; high is written as its unsigned bit
    // pattern.
    WireBuilder& SN(const SequenceNumber_t& sn) { return U32(static_cast<uint32_t>(sn.high)).U32(sn.low); }
    // Four octets of the struct as laid out in memory, unaffected by byte order.
    WireBuilder& Entity(const EntityId_t& id) { return Bytes(&id, 4); }
    WireBuilder& Bytes(const void* data, size_t n)
    {
        const char* p = static_cast<const char*>(data);
        bytes.insert(bytes.end(), p, p + n);
        return *this;
    }
    WireBuilder& Fill(size_t n, char c)
    {
        bytes.insert(bytes.end(), n, c);
        return *this;
    }
    WireBuilder& Param(uint16_t id, const std::vector<uint8_t>& value)
    {
        // No padding follows the value, so a length that is not a multiple of four is written as
        // given.
        U16(id).U16(static_cast<uint16_t>(value.size()));
        return Bytes(value.data(), value.size());
    }
    WireBuilder& Sentinel() { return U16(1).U16(0); }

    // Whole submessages as this system lays them out.
    WireBuilder& InfoTs(uint32_t sec = 0x5F000000, uint32_t fraction = 0x80000000)
    {
        return Begin(SUBMESSAGE_INFO_TS, 0).U32(sec).U32(fraction).End();
    }
    WireBuilder& InfoDst(const GuidPrefix_t& prefix) { return Begin(SUBMESSAGE_INFO_DST, 0).Bytes(prefix.value, 12).End(); }
    WireBuilder& DataFixed(uint8_t id, uint8_t flags, const EntityId_t& readerId, const EntityId_t& writerId,
                           const SequenceNumber_t& sn, uint16_t octetsToInlineQos = 16)
    {
        // The U16(0) is the extra flags; octetsToInlineQos counts from after its own field: reader
        // id 4 + writer id 4 + sequence number 8 = 16.
        return Begin(id, flags).U16(0).U16(octetsToInlineQos).Entity(readerId).Entity(writerId).SN(sn);
    }
    WireBuilder& Data(const EntityId_t& writerId, const SequenceNumber_t& sn, const std::string& payload,
                      const EntityId_t& readerId = ENTITYID_UNKNOWN)
    {
        // The data flag only when there is a payload; an empty one leaves a DATA with no
        // serialized data.
        DataFixed(SUBMESSAGE_DATA, payload.empty() ? 0 : SUBMESSAGE_FLAG_DATA, readerId, writerId, sn);
        return Bytes(payload.data(), payload.size()).End();
    }
    WireBuilder& FragmentFields(uint32_t fragmentStartingNum, uint16_t fragmentSize, uint32_t sampleSize)
    {
        return U32(fragmentStartingNum).U16(1).U16(fragmentSize).U32(sampleSize);
    }
    WireBuilder& DataFrag(const EntityId_t& writerId, const SequenceNumber_t& sn, uint32_t fragmentStartingNum,
                          uint16_t fragmentSize, uint32_t sampleSize, const std::string& payload)
    {
        // 28 = the 16 of DataFixed plus 4 + 2 + 2 + 4 octets of fragment fields, which come before
        // the payload.
        DataFixed(SUBMESSAGE_DATA_FRAG, 0, ENTITYID_UNKNOWN, writerId, sn, 28);
        FragmentFields(fragmentStartingNum, fragmentSize, sampleSize);
        return Bytes(payload.data(), payload.size()).End();
    }
    WireBuilder& Heartbeat(const EntityId_t& writerId, const SequenceNumber_t& first, const SequenceNumber_t& last,
                           int32_t count, const EntityId_t& readerId = ENTITYID_UNKNOWN)
    {
        return Begin(SUBMESSAGE_HEARTBEAT, 0)
            .Entity(readerId)
            .Entity(writerId)
            .SN(first)
            .SN(last)
            .U32(static_cast<uint32_t>(count))
            .End();
    }
    WireBuilder& AckNack(const EntityId_t& readerId, const EntityId_t& writerId, const SequenceNumber_t& base,
                         uint32_t numBits, const std::vector<uint32_t>& words, int32_t count)
    {
        // The Final flag where nothing is asked for, as a reader answering a
        // heartbeat sets it.
        Begin(SUBMESSAGE_ACKNACK, numBits == 0 ? SUBMESSAGE_FLAG_FINAL : 0)
            .Entity(readerId)
            .Entity(writerId)
            .SN(base)
            .U32(numBits);
        // Words are appended as given; nothing checks their number against numBits.
        for (uint32_t w : words) {
            U32(w);
        }
        return U32(static_cast<uint32_t>(count)).End();
    }
    WireBuilder& NackFrag(const EntityId_t& readerId, const EntityId_t& writerId, const SequenceNumber_t& sn,
                          uint32_t base, uint32_t numBits, const std::vector<uint32_t>& words, int32_t count)
    {
        Begin(SUBMESSAGE_NACK_FRAG, numBits != 0 ? SUBMESSAGE_FLAG_NONEMPTY_SET : 0)
            .Entity(readerId)
            .Entity(writerId)
            .SN(sn)
            .U32(base)
            .U32(numBits);
        for (uint32_t w : words) {
            U32(w);
        }
        return U32(static_cast<uint32_t>(count)).End();
    }

    // Public so tests can read or alter the octets directly; End writes into it at m_uiStart.
    std::vector<char> bytes;

private:
    bool m_bLittleEndian;
    size_t m_uiStart = 0;
};

} // namespace testing_support
} // namespace corvane
