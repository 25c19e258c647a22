#pragma once

// The submessage records that the decoder hands to the endpoints, every
// multi-octet field already in host byte order, and the receiver state of the
// message they came in.

#include <cstdint>
#include <list>

#include "core/RTPSTypes.h"

namespace corvane {

// Submessage ids this system writes or reads.
inline constexpr uint8_t SUBMESSAGE_ACKNACK = 0x06;
inline constexpr uint8_t SUBMESSAGE_HEARTBEAT = 0x07;
inline constexpr uint8_t SUBMESSAGE_INFO_TS = 0x09;
inline constexpr uint8_t SUBMESSAGE_INFO_DST = 0x0E;
inline constexpr uint8_t SUBMESSAGE_NACK_FRAG = 0x12;
inline constexpr uint8_t SUBMESSAGE_DATA = 0x15;
inline constexpr uint8_t SUBMESSAGE_DATA_FRAG = 0x16;

// Submessage flags. E is common to all kinds; the others belong to the kinds
// named.
inline constexpr uint8_t SUBMESSAGE_FLAG_E = 0x01;          // little-endian body
inline constexpr uint8_t SUBMESSAGE_FLAG_INLINE_QOS = 0x02; // DATA, DATA_FRAG: Q
inline constexpr uint8_t SUBMESSAGE_FLAG_DATA = 0x04;       // DATA: D, payload present
inline constexpr uint8_t SUBMESSAGE_FLAG_KEY = 0x08;        // DATA: K, payload is a key
inline constexpr uint8_t SUBMESSAGE_FLAG_NONEMPTY_SET = 0x02; // ACKNACK, NACK_FRAG: numBits != 0
// HEARTBEAT: F, no answer wanted. The same bit of an ACKNACK is its F flag
// for a peer: clear, the reader wants a HEARTBEAT in answer.
inline constexpr uint8_t SUBMESSAGE_FLAG_FINAL = 0x02;

struct SubMessageHeader {
    uint8_t submessageId = 0;
    uint8_t flags = 0;
    uint16_t octetsToNextHeader = 0;
};

// The fixed part of DATA and of DATA_FRAG.
struct DataSubMessage {
    SubMessageHeader header;
    uint16_t extraFlags = 0;
    uint16_t octetsToInlineQos = 0;
    EntityId_t readerId = ENTITYID_UNKNOWN;
    EntityId_t writerId = ENTITYID_UNKNOWN;
    SequenceNumber_t writerSN;
};

// The 12 fragment octets of DATA_FRAG.
struct DataFragSubMessage {
    uint32_t fragmentStartingNum = 0;
    uint16_t fragmentsInSubmessage = 0;
    uint16_t fragmentSize = 0;
    uint32_t sampleSize = 0;
};

struct HeartBeatSubMessage {
    SubMessageHeader header;
    EntityId_t readerId = ENTITYID_UNKNOWN;
    EntityId_t writerId = ENTITYID_UNKNOWN;
    SequenceNumber_t firstSN;
    SequenceNumber_t lastSN;
    int32_t count = 0;
};

// The bitmap words that numBits does not need are 0.
struct AckNackSubMessage {
    SubMessageHeader header;
    EntityId_t readerId = ENTITYID_UNKNOWN;
    EntityId_t writerId = ENTITYID_UNKNOWN;
    SequenceNumberSet readerSNState;
    int32_t count = 0;
};

struct NackFragSubMessage {
    SubMessageHeader header;
    EntityId_t readerId = ENTITYID_UNKNOWN;
    EntityId_t writerId = ENTITYID_UNKNOWN;
    SequenceNumber_t writerSN;
    FragmentNumberSet fragmentNumberState;
    int32_t count = 0;
};

// Filled from the message header; the reply locators and the timestamp flag
// stay empty and false.
struct MessageReceiver {
    ProtocolVersion_t sourceVersion = {0, 0};
    VendorId_t sourceVendorId = {{0, 0}};
    GuidPrefix_t sourceGuidPrefix = {{0}};
    std::list<Locator_t> unicastReplyLocatorList;
    std::list<Locator_t> multicastReplyLocatorList;
    bool haveTimestamp = false;
};

} // namespace corvane
