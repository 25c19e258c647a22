/*
 * Tests for MessageProcessor's encoding of messages into one shared send buffer, checked octet by
 * octet against expected hex. Each test starts a message with EncapsulateMessageHeader, which sets
 * the cursor pos to 20. Each submessage encoder then appends at pos, advances it, and returns the
 * buffer, or returns nullptr for arguments the wire cannot carry. Other tests cover clearing
 * between messages, one-time buffer growth, gathering a DATA_FRAG's payload from outside the
 * buffer, the patchers that rewrite the last submessage of their kind, and the re-entrant send
 * lock.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "FakeEndpoints.h"
#include "WireBuilder.h"
#include "messaging/MessageProcessor.h"

namespace corvane {
namespace {

using testing_support::FakeDirectory;
using testing_support::DisposeQos;
using testing_support::Hex;

const EntityId_t kWriter = testing_support::kUserWriter;
const EntityId_t kReader = testing_support::kUserReader;

// Each test gets a fresh processor whose buffer starts at 2048 octets, plus a cursor that the
// encoders move forward.
class MessageEncodingTest : public ::testing::Test {
protected:
    // Reads the buffer pointer again on every call, because an encoder that grows the buffer can
    // move it; a pointer kept from before a large message could be stale.
    std::vector<char> Bytes(uint32_t from, uint32_t to) const
    {
        const char* p = processor.GetEncapsulateMessage();
        return std::vector<char>(p + from, p + to);
    }

    FakeDirectory directory;
    // Declared after directory, so members are built in that order and the directory already
    // exists when the processor receives its address.
    MessageProcessor processor{&directory, nullptr};
    // Write offset shared with every Encapsulate call; tests set it back to 0 before starting
    // another message in the same buffer.
    uint32_t pos = 0;
};

TEST_F(MessageEncodingTest, HeaderCarriesProtocolVersionVendorAndPrefix)
{
    ASSERT_NE(processor.EncapsulateMessageHeader(pos), nullptr);
    EXPECT_EQ(pos, 20u);
    EXPECT_EQ(Bytes(0, 20), Hex("52 54 50 53 02 02 08 08 c0 a8 01 05 00 00 00 00 64 00 00 00"));
}

// Whatever the previous message was (one that grew the buffer, one with
// inline QoS, a 256-bit ACKNACK, one an encoder refused half-way), the next
// header leaves the buffer holding only itself and zeros.
TEST_F(MessageEncodingTest, HeaderLeavesNothingOfThePreviousMessage)
{
    // 1500 octets is past nothing special, but 64512 with a 20-octet header and a 12-octet INFO_TS
    // goes past the initial 2048-octet buffer and forces growth.
    const std::string payload(1500, 'x');
    const std::string fragment(64512, 'f');
    // Length 128 is the largest inline parameter the encoders accept; tooLong's 129 makes the DATA
    // encoder refuse part-way through the message.
    Parameter full{};
    full.parameterId = 0x70;
    full.length = 128;
    std::memset(full.value, 0x5A, sizeof full.value);
    Parameter tooLong = full;
    tooLong.length = 129;
    SequenceNumberSet set;
    // 256 bits with every bitmap word set to ones gives the longest ACKNACK, eight words of 0xFF.
    set.bitmapBase = {0, 6};
    set.numBits = 256;
    std::memset(set.bitmap, 0xFF, sizeof set.bitmap);

    struct Case {
        const char* name;
        std::function<void()> encode;
    };
    const std::vector<Case> cases = {
        {"DATA of 1500 octets",
         [&] { EXPECT_NE(processor.EncapsulateDATAMessage(pos, payload.data(), 1500, {0, 1}, {}, kWriter), nullptr); }},
        {"DATA_FRAG that grows the buffer",
         [&] {
             processor.EncapsulateINFOTSMessage(pos);
             EXPECT_NE(processor.EncapsulateDATAFragMessage(pos, fragment.data(), 64512, 1, 100000, {0, 2}, {full},
                                                            kWriter),
                       nullptr);
         }},
        {"DATA with inline QoS",
         [&] {
             EXPECT_NE(processor.EncapsulateDATAMessage(pos, payload.data(), 10, {0, 3}, {full, full}, kWriter), nullptr);
         }},
        {"ACKNACK of 256 bits", [&] { EXPECT_NE(processor.EncapsulateAckNackMessage(pos, kWriter, kReader, set, 1, false), nullptr); }},
        {"DATA refused for its inline QoS",
         [&] { EXPECT_EQ(processor.EncapsulateDATAMessage(pos, payload.data(), 10, {0, 4}, {tooLong}, kWriter), nullptr); }},
        {"DATA_FRAG of a large sample once more",
         [&] {
             EXPECT_NE(processor.EncapsulateDATAFragMessage(pos, fragment.data(), 64512, 2, 200000, {0, 5}, {}, kWriter),
                       nullptr);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case encodes into a buffer that holds only a fresh header, so no earlier case
        // leaves residue that the check then wrongly blames on this one.
        pos = 0;
        processor.EncapsulateMessageHeader(pos);
        c.encode();
        pos = 0;
        processor.EncapsulateMessageHeader(pos);
        EXPECT_EQ(Bytes(0, 20), Hex("52 54 50 53 02 02 08 08 c0 a8 01 05 00 00 00 00 64 00 00 00"));
        // Runs to the buffer's full current length, so after growth to 65536 the octets far past
        // the old message must be zero too, not only those just behind the header.
        const std::vector<char> rest = Bytes(20, processor.GetEncapsulateMessageLength());
        EXPECT_EQ(std::count(rest.begin(), rest.end(), 0), static_cast<long>(rest.size()));
    }
}

TEST_F(MessageEncodingTest, InfoTsCarriesTheCurrentTime)
{
    processor.EncapsulateMessageHeader(pos);
    // The clock the encoder reads: time() reads a coarser one that can still
    // show the previous second when the precise clock has passed it.
    const auto realSeconds = [] {
        // Reads the same clock the encoder uses, so before <= seconds <= after holds even across a
        // second boundary.
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        return static_cast<uint32_t>(now.tv_sec);
    };
    const uint32_t before = realSeconds();
    ASSERT_NE(processor.EncapsulateINFOTSMessage(pos), nullptr);
    const uint32_t after = realSeconds();
    // INFO_TS takes 12 octets: a 4-octet submessage header and 8 octets of time, of which bytes
    // 24..27 hold the seconds.
    EXPECT_EQ(pos, 32u);
    EXPECT_EQ(Bytes(20, 24), Hex("09 01 08 00"));
    const std::vector<char> sec = Bytes(24, 28);
    uint32_t seconds = 0;
    // Builds the seconds from byte 27 down to byte 24, so byte 24 is least significant; the field
    // is little-endian.
    for (int i = 3; i >= 0; --i) {
        seconds = (seconds << 8) | static_cast<uint8_t>(sec[i]);
    }
    EXPECT_GE(seconds, before);
    EXPECT_LE(seconds, after);
}

TEST_F(MessageEncodingTest, InfoDstCarriesTheDestinationPrefix)
{
    processor.EncapsulateMessageHeader(pos);
    const GuidPrefix_t destination = {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}};
    ASSERT_NE(processor.EncapsulateINFODSTMessage(pos, destination), nullptr);
    // INFO_DST is 16 octets, a 4-octet header followed by the 12-octet prefix copied unchanged.
    EXPECT_EQ(pos, 36u);
    EXPECT_EQ(Bytes(20, 36), Hex("0e 01 0c 00 01 02 03 04 05 06 07 08 09 0a 0b 0c"));
}

TEST_F(MessageEncodingTest, EmptyDataHasOnlyTheEFlag)
{
    processor.EncapsulateMessageHeader(pos);
    ASSERT_NE(processor.EncapsulateDATAMessage(pos, nullptr, 0, {0, 7}, {}, kWriter), nullptr);
    EXPECT_EQ(pos, 44u);
    EXPECT_EQ(Bytes(20, 44), Hex("15 01 14 00 00 00 10 00 00 00 00 00 00 04 01 03 00 00 00 00 07 00 00 00"));
}

TEST_F(MessageEncodingTest, DataWithInlineQosAndPayload)
{
    processor.EncapsulateMessageHeader(pos);
    ASSERT_NE(processor.EncapsulateDATAMessage(pos, "abc", 3, {1, 2}, DisposeQos(), kWriter), nullptr);
    // 20 fixed + 20 key hash + 8 status + 4 sentinel + 3 payload = 55 (0x37).
    EXPECT_EQ(pos, 20u + 4 + 55);
    EXPECT_EQ(Bytes(20, pos), Hex("15 07 37 00 00 00 10 00 00 00 00 00 00 04 01 03 01 00 00 00 02 00 00 00"
                                  "70 00 10 00 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f"
                                  "71 00 04 00 00 00 00 03"
                                  "01 00 00 00"
                                  "61 62 63"));
}

TEST_F(MessageEncodingTest, DataFragWithoutInlineQosUsesTheStandardLayout)
{
    processor.EncapsulateMessageHeader(pos);
    ASSERT_NE(processor.EncapsulateDATAFragMessage(pos, "wxyz", 4, 2, 129028, {0, 9}, {}, kWriter), nullptr);
    // Without inline QoS the fragment fields follow the fixed part straight away: 4 header + 32
    // body + 4 payload.
    EXPECT_EQ(pos, 20u + 36 + 4);
    EXPECT_EQ(Bytes(20, pos), Hex("16 01 24 00 00 00 1c 00 00 00 00 00 00 04 01 03 00 00 00 00 09 00 00 00"
                                  "02 00 00 00 01 00 00 fc 04 f8 01 00"
                                  "77 78 79 7a"));
}

TEST_F(MessageEncodingTest, DataFragWithInlineQosPutsItBeforeTheFragmentFields)
{
    Parameter sentinel;
    sentinel.parameterId = PID_SENTINEL;
    processor.EncapsulateMessageHeader(pos);
    // A list holding only the sentinel still counts as inline QoS, so its 4 octets sit between the
    // sequence number and the fragment fields, and the flags differ from the standard layout.
    ASSERT_NE(processor.EncapsulateDATAFragMessage(pos, "z", 1, 1, 70000, {0, 3}, {sentinel}, kWriter), nullptr);
    EXPECT_EQ(Bytes(20, pos), Hex("16 03 25 00 00 00 10 00 00 00 00 00 00 04 01 03 00 00 00 00 03 00 00 00"
                                  "01 00 00 00"
                                  "01 00 00 00 01 00 00 fc 70 11 01 00"
                                  "7a"));
}

TEST_F(MessageEncodingTest, HeartbeatCarriesTheCountItIsGiven)
{
    processor.EncapsulateMessageHeader(pos);
    // Non-final heartbeat: 32 octets, ending with the count 9 exactly as passed in.
    ASSERT_NE(processor.EncapsulateHeartBeatMessage(pos, kWriter, {0, 1}, {0, 5}, 9), nullptr);
    EXPECT_EQ(pos, 52u);
    EXPECT_EQ(Bytes(20, 52), Hex("07 01 1c 00 00 00 00 00 00 04 01 03 00 00 00 00 01 00 00 00"
                                 "00 00 00 00 05 00 00 00 09 00 00 00"));
    // Final: the reader need not answer.
    pos = 0;
    processor.EncapsulateMessageHeader(pos);
    // The final flag changes only the flags byte, 01 becoming 03; the count is carried through as
    // given, 10.
    ASSERT_NE(processor.EncapsulateHeartBeatMessage(pos, kWriter, {0, 6}, {0, 5}, 10, true), nullptr);
    EXPECT_EQ(Bytes(20, 52), Hex("07 03 1c 00 00 00 00 00 00 04 01 03 00 00 00 00 06 00 00 00"
                                 "00 00 00 00 05 00 00 00 0a 00 00 00"));
}

// The flags byte carries E and, when asked, F; the size of the set never
// shows in it.
TEST_F(MessageEncodingTest, AckNackCarriesTheWordsNumBitsNeeds)
{
    struct Case {
        uint32_t numBits;
        uint32_t words;
        bool final;
        const char* flags;
    };
    // Words = ceil(numBits/32); for example, 33 bits needs 2 words, so pos = 20 + 28 + 8 = 56 and
    // the length octet is 24 + 8 = 0x20.
    for (const Case& c : {Case{0, 0, true, "03"}, Case{0, 0, false, "01"}, Case{1, 1, false, "01"},
                          Case{32, 1, false, "01"}, Case{33, 2, true, "03"}, Case{256, 8, false, "01"}}) {
        SCOPED_TRACE(c.numBits);
        SCOPED_TRACE(c.final);
        SequenceNumberSet set;
        set.bitmapBase = {0, 6};
        set.numBits = c.numBits;
        for (uint32_t i = 0; i < 8; ++i) {
            // Word i is the hex digit i+1 repeated eight times, e.g. word 0 = 0x11111111 and word
            // 7 = 0x88888888; unused words carry nonzero values, so any extra word written would
            // show up.
            set.bitmap[i] = 0x11111111u * (i + 1);
        }
        pos = 0;
        processor.EncapsulateMessageHeader(pos);
        ASSERT_NE(processor.EncapsulateAckNackMessage(pos, kWriter, kReader, set, 0x0102, c.final), nullptr);
        EXPECT_EQ(pos, 20u + 28 + 4 * c.words);
        char length[8];
        std::snprintf(length, sizeof(length), "%02x", 24 + 4 * c.words);
        std::string expected = std::string("06 ") + c.flags + " " + length + " 00 00 09 01 04 00 04 01 03"
                   " 00 00 00 00 06 00 00 00";
        char numBits[32];
        // numBits goes on the wire as a little-endian 32-bit value; for example, 256 becomes " 00
        // 01 00 00".
        std::snprintf(numBits, sizeof(numBits), " %02x %02x 00 00", c.numBits & 0xFF, c.numBits >> 8);
        expected += numBits;
        for (uint32_t i = 0; i < c.words; ++i) {
            // For i = 0 the digit is '1', which matches word 0 = 0x11111111 laid out as "11 11 11
            // 11".
            const char digit = "0123456789abcdef"[i + 1];
            expected += std::string(" ") + digit + digit + " " + digit + digit + " " + digit + digit + " " + digit + digit;
        }
        // The count 0x0102 in little-endian order.
        expected += " 02 01 00 00";
        EXPECT_EQ(Bytes(20, pos), Hex(expected));
    }
}

TEST_F(MessageEncodingTest, NackFragForFragmentsThreeAndFive)
{
    FragmentNumberSet set;
    set.bitmapBase = 3;
    set.numBits = 3;
    // Bits 31 and 29 set, i.e. offsets 0 and 2 from base 3, which are fragments 3 and 5; written
    // little-endian, the word shows as "00 00 00 a0".
    set.bitmap[0] = 0xA0000000u;
    processor.EncapsulateMessageHeader(pos);
    ASSERT_NE(processor.EncapsulateNackFragMessage(pos, kWriter, kReader, {0, 4}, set, 7), nullptr);
    EXPECT_EQ(Bytes(20, pos), Hex("12 03 20 00 00 09 01 04 00 04 01 03 00 00 00 00 04 00 00 00"
                                  "03 00 00 00 03 00 00 00 00 00 00 a0 07 00 00 00"));

    pos = 0;
    processor.EncapsulateMessageHeader(pos);
    // An empty set writes no bitmap word, so the submessage is 4 octets shorter, 32 in all, with
    // length 0x1c.
    ASSERT_NE(processor.EncapsulateNackFragMessage(pos, kWriter, kReader, {0, 4}, FragmentNumberSet{}, 8), nullptr);
    EXPECT_EQ(pos, 20u + 32);
    EXPECT_EQ(Bytes(20, 24), Hex("12 01 1c 00"));
}

TEST_F(MessageEncodingTest, ArgumentsTheWireCannotCarryAreRefused)
{
    processor.EncapsulateMessageHeader(pos);
    const uint32_t start = pos;

    SequenceNumberSet tooManyBits;
    tooManyBits.bitmapBase = {0, 1};
    tooManyBits.numBits = 257;
    // Both sets are refused because 257 bits would need more than eight words.
    EXPECT_EQ(processor.EncapsulateAckNackMessage(pos, kWriter, kReader, tooManyBits, 1, false), nullptr);
    FragmentNumberSet tooManyFragments;
    tooManyFragments.bitmapBase = 1;
    tooManyFragments.numBits = 257;
    EXPECT_EQ(processor.EncapsulateNackFragMessage(pos, kWriter, kReader, {0, 1}, tooManyFragments, 1), nullptr);

    // Both a negative length and one past 128 are refused, by DATA and by DATA_FRAG alike.
    for (int16_t length : {int16_t{-1}, int16_t{129}}) {
        Parameter bad;
        bad.parameterId = 0x70;
        bad.length = length;
        EXPECT_EQ(processor.EncapsulateDATAMessage(pos, "a", 1, {0, 1}, {bad}, kWriter), nullptr);
        EXPECT_EQ(processor.EncapsulateDATAFragMessage(pos, "a", 1, 1, 1, {0, 1}, {bad}, kWriter), nullptr);
    }
    // octetsToNextHeader has 16 bits.
    const std::vector<char> big(65536 - 20);
    // DATA's 20-octet fixed part plus 65516 payload octets makes 65536, which does not fit the
    // 16-bit length field; one octet less gives 65535, which fits.
    EXPECT_EQ(processor.EncapsulateDATAMessage(pos, big.data(), static_cast<uint32_t>(big.size()), {0, 1}, {}, kWriter),
              nullptr);
    EXPECT_NE(processor.EncapsulateDATAMessage(pos, big.data(), static_cast<uint32_t>(big.size()) - 1, {0, 1}, {},
                                               kWriter),
              nullptr);
    // The accepted DATA above moved pos, so it is put back before checking that the refusals below
    // leave it unchanged.
    pos = start;
    // DATA_FRAG's fixed body is 32 octets, so 32 + 65504 again comes to 65536.
    EXPECT_EQ(processor.EncapsulateDATAFragMessage(pos, big.data(), 65536 - 32, 1, 100000, {0, 1}, {}, kWriter),
              nullptr);
    EXPECT_EQ(processor.EncapsulateDATAMessage(pos, nullptr, 5, {0, 1}, {}, kWriter), nullptr);
    EXPECT_EQ(pos, start);
}

TEST_F(MessageEncodingTest, SendBufferGrowsOnceForTheLargestFragment)
{
    EXPECT_EQ(processor.GetEncapsulateMessageLength(), 2048u);
    const std::vector<char> fragment(64512, 'f');
    processor.EncapsulateMessageHeader(pos);
    processor.EncapsulateINFOTSMessage(pos);
    // 20 + 12 + 24 + 64512 = 64568 octets does not fit in 2048, so the buffer grows to 65536 and
    // keeps the header already written.
    char* buffer = processor.EncapsulateDATAMessage(pos, fragment.data(), 64512, {0, 1}, {}, kWriter);
    ASSERT_NE(buffer, nullptr);
    // The returned pointer is the buffer as it is after growth, not the one the header was written
    // into.
    EXPECT_EQ(buffer, processor.GetEncapsulateMessage());
    EXPECT_EQ(processor.GetEncapsulateMessageLength(), 65536u);
    EXPECT_EQ(pos, 20u + 12 + 24 + 64512);
    EXPECT_EQ(std::memcmp(buffer, "RTPS", 4), 0);
    EXPECT_EQ(buffer[pos - 1], 'f');

    pos = 0;
    processor.EncapsulateMessageHeader(pos);
    processor.EncapsulateINFOTSMessage(pos);
    // A fragment of the same size does not grow the buffer a second time.
    ASSERT_NE(processor.EncapsulateDATAFragMessage(pos, fragment.data(), 64512, 1, 100000, {0, 2}, {}, kWriter),
              nullptr);
    EXPECT_EQ(processor.GetEncapsulateMessageLength(), 65536u);
}

// A DATA_FRAG whose payload stays in the change: its headers and what is
// encoded behind it, with the payload gathered in between, are the octets of
// the DATA_FRAG that carries the payload itself; and the send buffer never
// holds the payload, so it keeps its first size.
TEST_F(MessageEncodingTest, DataFragWithItsPayloadLeftOutIsTheSameDatagramGathered)
{
    Parameter sentinel;
    sentinel.parameterId = PID_SENTINEL;
    const std::string sample(64512 + 1028, 's');
    struct Case {
        const char* name;
        uint32_t fragment;
        std::list<Parameter> inlineQos;
        bool heartbeatBehind;
    } cases[] = {
        {"first fragment", 1, {}, false},
        {"last, shorter fragment with a heartbeat behind it", 2, {}, true},
        {"with inline QoS", 1, {sentinel}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fragment 2 starts at 64512; its length is min(64512, 65540 - 64512) = 1028, the shorter
        // last fragment.
        const uint32_t offset = (c.fragment - 1) * 64512;
        const uint32_t length = std::min<uint32_t>(64512, static_cast<uint32_t>(sample.size()) - offset);
        const uint32_t sampleSize = static_cast<uint32_t>(sample.size());
        const auto encode = [&](MessageProcessor& encoder, bool leaveOut) {
            uint32_t at = 0;
            encoder.EncapsulateMessageHeader(at);
            encoder.EncapsulateINFOTSMessage(at);
            // Given leaveOut, only the DATA_FRAG headers are encoded and the caller supplies the
            // payload; otherwise the payload is copied into the buffer.
            char* buffer =
                leaveOut ? encoder.EncapsulateDATAFragHeader(at, length, c.fragment, sampleSize, {0, 7}, c.inlineQos,
                                                             kWriter)
                         : encoder.EncapsulateDATAFragMessage(at, sample.data() + offset, length, c.fragment,
                                                              sampleSize, {0, 7}, c.inlineQos, kWriter);
            EXPECT_NE(buffer, nullptr);
            const uint32_t headersEnd = at;
            if (c.heartbeatBehind) {
                // Encoded after the headers, so in the gathered form it must follow the payload
                // that is inserted in between.
                encoder.EncapsulateHeartBeatMessage(at, kWriter, {0, 1}, {0, 7}, 3, true);
            }
            const char* p = encoder.GetEncapsulateMessage();
            std::vector<char> datagram(p, p + headersEnd);
            if (leaveOut) {
                datagram.insert(datagram.end(), sample.data() + offset, sample.data() + offset + length);
            }
            datagram.insert(datagram.end(), p + headersEnd, p + at);
            // INFO_TS: the two encodings may fall in different clock ticks.
            std::fill(datagram.begin() + 24, datagram.begin() + 32, 0);
            return datagram;
        };
        MessageProcessor gatherer{&directory, nullptr};
        EXPECT_TRUE(encode(gatherer, true) == encode(processor, false));
        // The gathering encoder never copied a 64512-octet payload, so its buffer keeps its first
        // size.
        EXPECT_EQ(gatherer.GetEncapsulateMessageLength(), 2048u);
    }
}

TEST_F(MessageEncodingTest, PatchersOverwriteTheLastSubmessageOfTheirKind)
{
    processor.EncapsulateMessageHeader(pos);
    // Before any DATA_FRAG, HEARTBEAT or INFO_DST is encoded there is nothing to patch, and each
    // patcher returns nullptr.
    EXPECT_EQ(processor.modifyDataReaderId(kReader), nullptr);
    EXPECT_EQ(processor.modifyHeartBeatReaderId(kReader), nullptr);
    EXPECT_EQ(processor.modifyINFODSTGuidPrefix(GuidPrefix_t{}), nullptr);

    const GuidPrefix_t destination = {{9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9}};
    processor.EncapsulateINFODSTMessage(pos, GuidPrefix_t{});
    const uint32_t fragStart = pos;
    processor.EncapsulateDATAFragMessage(pos, "a", 1, 1, 1, {0, 1}, {}, kWriter);
    const uint32_t heartbeatStart = pos;
    processor.EncapsulateHeartBeatMessage(pos, kWriter, {0, 1}, {0, 1}, 1);

    ASSERT_NE(processor.modifyDataReaderId(kReader), nullptr);
    ASSERT_NE(processor.modifyHeartBeatReaderId(kReader), nullptr);
    ASSERT_NE(processor.modifyINFODSTGuidPrefix(destination), nullptr);
    // The reader id sits 8 octets into the DATA_FRAG and 4 into the HEARTBEAT; the INFO_DST prefix
    // is octets 24..35.
    EXPECT_EQ(Bytes(fragStart + 8, fragStart + 12), Hex("00 09 01 04"));
    EXPECT_EQ(Bytes(heartbeatStart + 4, heartbeatStart + 8), Hex("00 09 01 04"));
    EXPECT_EQ(Bytes(24, 36), std::vector<char>(12, 9));

    // A new message forgets the positions.
    pos = 0;
    processor.EncapsulateMessageHeader(pos);
    // EncapsulateMessageHeader clears the remembered positions, so patching fails until another
    // DATA_FRAG is encoded.
    EXPECT_EQ(processor.modifyDataReaderId(kReader), nullptr);
}

TEST_F(MessageEncodingTest, SendLockIsReentrant)
{
    // A lock that is not re-entrant would wait for itself for ever: the
    // locking runs in a child process that an alarm ends after ten seconds.
    const pid_t child = fork();
    if (child == 0) {
        // If the second Lock blocks, SIGALRM kills the child, so it does not exit normally.
        alarm(10);
        processor.Lock();
        processor.Lock();
        processor.Unlock();
        processor.Unlock();
        // _exit ends the child without running the gtest teardown and exit handlers it inherited
        // from the parent.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    // A child killed by the alarm fails WIFEXITED; a child that exits returns status 0.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the second Lock did not return";
}

} // namespace
} // namespace corvane
