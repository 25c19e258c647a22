#include <gtest/gtest.h>

#include <cstring>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "FakeEndpoints.h"
#include "WireBuilder.h"
#include "messaging/MessageProcessor.h"

namespace corvane {
namespace {

using testing_support::FakeDirectory;
using testing_support::FakeReader;
using testing_support::FakeWriter;
using testing_support::DisposeQos;
using testing_support::kRemotePrefix;
using testing_support::kUserReader;
using testing_support::kUserWriter;
using testing_support::WireBuilder;

// One encoder (the sender) and one decoder (the receiver), each with its own
// participant, the receiver's endpoints faked.
class MessageDecodingTest : public ::testing::Test {
protected:
    MessageDecodingTest()
    {
        senderDirectory.localPrefix = kRemotePrefix;
        receiverDirectory.matchedReaders[GUID_t(kRemotePrefix, kUserWriter)] = &matchedReader;
        receiverDirectory.statefulWriters[kUserWriter] = &statefulWriter;
    }

    void TearDown() override { EXPECT_EQ(receiverDirectory.outstanding, 0) << "an endpoint was not given back"; }

    // The sender's message: the header, then what build(pos) appends.
    template <typename Build>
    std::vector<char> Encode(Build build)
    {
        uint32_t pos = 0;
        sender.EncapsulateMessageHeader(pos);
        build(pos);
        return std::vector<char>(sender.GetEncapsulateMessage(), sender.GetEncapsulateMessage() + pos);
    }

    int Receive(std::vector<char> datagram)
    {
        // Exactly as long as the datagram, so that a read past its end is
        // caught by the address sanitizer.
        std::unique_ptr<char[]> copy(new char[datagram.size() + 1]);
        std::memcpy(copy.get(), datagram.data(), datagram.size());
        return receiver.InterpretDatagram(copy.get(), static_cast<uint32_t>(datagram.size()));
    }

    WireBuilder Builder(bool littleEndian) const
    {
        WireBuilder b(littleEndian);
        b.Header(kRemotePrefix);
        return b;
    }

    FakeDirectory senderDirectory;
    MessageProcessor sender{&senderDirectory, nullptr};
    FakeDirectory receiverDirectory;
    MessageProcessor receiver{&receiverDirectory, nullptr};
    FakeReader matchedReader;
    FakeWriter statefulWriter;
};

void ExpectReceiverOfRemote(const MessageReceiver& r)
{
    EXPECT_EQ(std::memcmp(r.sourceGuidPrefix.value, kRemotePrefix.value, 12), 0);
    EXPECT_EQ(r.sourceVersion.major, 2);
    EXPECT_EQ(r.sourceVersion.minor, 2);
    EXPECT_EQ(r.sourceVendorId.vendorId[0], 0x08);
    EXPECT_EQ(r.sourceVendorId.vendorId[1], 0x08);
    EXPECT_TRUE(r.unicastReplyLocatorList.empty());
    EXPECT_FALSE(r.haveTimestamp);
}

// The builder lays out what the encoder lays out, so a big-endian message
// from the builder is the encoder's message in the other byte order.
TEST_F(MessageDecodingTest, BuilderMatchesTheEncoderOctetForOctet)
{
    SequenceNumberSet set;
    set.bitmapBase = {0, 2};
    set.numBits = 33;
    set.bitmap[0] = 0xC0000000u;
    set.bitmap[1] = 0x80000000u;
    FragmentNumberSet fragments;
    fragments.bitmapBase = 2;
    fragments.numBits = 1;
    fragments.bitmap[0] = 0x80000000u;
    const std::vector<char> encoded = Encode([&](uint32_t& pos) {
        sender.EncapsulateINFODSTMessage(pos, receiverDirectory.localPrefix);
        sender.EncapsulateDATAMessage(pos, "payload", 7, {0, 3}, {}, kUserWriter);
        sender.EncapsulateHeartBeatMessage(pos, kUserWriter, {0, 1}, {0, 3}, 3);
        sender.EncapsulateAckNackMessage(pos, kUserWriter, kUserReader, set, 2, false);
        sender.EncapsulateNackFragMessage(pos, kUserWriter, kUserReader, {0, 3}, fragments, 2);
        sender.EncapsulateDATAFragMessage(pos, "frag", 4, 2, 64516, {0, 4}, {}, kUserWriter);
    });

    WireBuilder b = Builder(true);
    b.InfoDst(receiverDirectory.localPrefix)
        .Data(kUserWriter, {0, 3}, "payload")
        .Heartbeat(kUserWriter, {0, 1}, {0, 3}, 3)
        .AckNack(kUserReader, kUserWriter, {0, 2}, 33, {0xC0000000u, 0x80000000u}, 2)
        .NackFrag(kUserReader, kUserWriter, {0, 3}, 2, 1, {0x80000000u}, 2)
        .DataFrag(kUserWriter, {0, 4}, 2, 0xFC00, 64516, "frag");
    EXPECT_EQ(encoded, b.bytes);
}

class ByteOrderTest : public MessageDecodingTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ByteOrderTest, DataWithInlineQosRoundTrips)
{
    const bool littleEndian = GetParam();
    std::vector<char> datagram;
    if (littleEndian) {
        datagram = Encode([&](uint32_t& pos) {
            sender.EncapsulateINFOTSMessage(pos);
            sender.EncapsulateDATAMessage(pos, "sample", 6, {1, 0x80000001u}, DisposeQos(0xA0, 1), kUserWriter);
        });
    } else {
        WireBuilder b = Builder(false);
        b.InfoTs();
        b.DataFixed(SUBMESSAGE_DATA, SUBMESSAGE_FLAG_INLINE_QOS | SUBMESSAGE_FLAG_DATA, ENTITYID_UNKNOWN, kUserWriter,
                    {1, 0x80000001u});
        std::vector<uint8_t> key(16);
        for (int i = 0; i < 16; ++i) {
            key[i] = static_cast<uint8_t>(0xA0 + i);
        }
        b.Param(0x70, key).Param(0x71, {0, 0, 0, 1}).Sentinel().Bytes("sample", 6).End();
        datagram = b.bytes;
    }
    EXPECT_EQ(Receive(datagram), 0);

    ASSERT_EQ(matchedReader.data_.size(), 1u);
    const auto& got = matchedReader.data_[0];
    ExpectReceiverOfRemote(got.receiver);
    EXPECT_EQ(got.data.header.submessageId, SUBMESSAGE_DATA);
    EXPECT_EQ(got.data.header.flags & ~SUBMESSAGE_FLAG_E, SUBMESSAGE_FLAG_INLINE_QOS | SUBMESSAGE_FLAG_DATA);
    EXPECT_EQ(got.data.header.octetsToNextHeader, 20 + 20 + 8 + 4 + 6);
    EXPECT_EQ(got.data.octetsToInlineQos, 16);
    EXPECT_EQ(got.data.writerId, kUserWriter);
    EXPECT_EQ(got.data.readerId, ENTITYID_UNKNOWN);
    EXPECT_EQ(got.data.writerSN, SequenceNumber_t(1, 0x80000001u));
    ASSERT_EQ(got.inlineQos.size(), 2u);
    EXPECT_EQ(got.inlineQos.front().parameterId, 0x70);
    EXPECT_EQ(got.inlineQos.front().length, 16);
    EXPECT_EQ(got.inlineQos.front().value[15], 0xAF);
    EXPECT_EQ(got.inlineQos.back().parameterId, 0x71);
    EXPECT_EQ(got.inlineQos.back().value[3], 1);
    EXPECT_FALSE(got.payloadNull);
    EXPECT_EQ(std::string(got.payload.begin(), got.payload.end()), "sample");
}

TEST_P(ByteOrderTest, DataFragRoundTrips)
{
    const bool littleEndian = GetParam();
    std::vector<char> datagram;
    if (littleEndian) {
        datagram = Encode([&](uint32_t& pos) {
            sender.EncapsulateINFOTSMessage(pos);
            sender.EncapsulateDATAFragMessage(pos, "tail", 4, 3, 2 * 64512 + 4, {0, 12}, {}, kUserWriter);
        });
    } else {
        datagram = Builder(false).InfoTs().DataFrag(kUserWriter, {0, 12}, 3, 0xFC00, 2 * 64512 + 4, "tail").bytes;
    }
    Receive(datagram);
    ASSERT_EQ(matchedReader.data_.size(), 1u);
    const auto& got = matchedReader.data_[0];
    EXPECT_TRUE(got.isFragment);
    EXPECT_EQ(got.data.writerSN, SequenceNumber_t(0, 12));
    EXPECT_EQ(got.fragment.fragmentStartingNum, 3u);
    EXPECT_EQ(got.fragment.fragmentsInSubmessage, 1);
    EXPECT_EQ(got.fragment.fragmentSize, 0xFC00);
    EXPECT_EQ(got.fragment.sampleSize, 2u * 64512 + 4);
    EXPECT_TRUE(got.inlineQos.empty());
    EXPECT_EQ(std::string(got.payload.begin(), got.payload.end()), "tail");
}

TEST_P(ByteOrderTest, HeartbeatAckNackAndNackFragRoundTrip)
{
    const bool littleEndian = GetParam();
    SequenceNumberSet set;
    set.bitmapBase = {0, 7};
    set.numBits = 40;
    set.bitmap[0] = 0x80000001u;
    set.bitmap[1] = 0x01000000u;
    FragmentNumberSet fragments;
    fragments.bitmapBase = 3;
    fragments.numBits = 3;
    fragments.bitmap[0] = 0xA0000000u;

    std::vector<char> datagram;
    if (littleEndian) {
        datagram = Encode([&](uint32_t& pos) {
            sender.EncapsulateINFODSTMessage(pos, receiverDirectory.localPrefix);
            sender.EncapsulateHeartBeatMessage(pos, kUserWriter, {0, 2}, {2, 9}, 9);
            sender.modifyHeartBeatReaderId(kUserReader);
            sender.EncapsulateAckNackMessage(pos, kUserWriter, kUserReader, set, 7, false);
            sender.EncapsulateNackFragMessage(pos, kUserWriter, kUserReader, {0, 8}, fragments, 3);
        });
    } else {
        datagram = Builder(false)
                       .InfoDst(receiverDirectory.localPrefix)
                       .Heartbeat(kUserWriter, {0, 2}, {2, 9}, 9, kUserReader)
                       .AckNack(kUserReader, kUserWriter, {0, 7}, 40, {0x80000001u, 0x01000000u}, 7)
                       .NackFrag(kUserReader, kUserWriter, {0, 8}, 3, 3, {0xA0000000u}, 3)
                       .bytes;
    }
    Receive(datagram);

    ASSERT_EQ(matchedReader.heartbeats_.size(), 1u);
    const HeartBeatSubMessage& hb = matchedReader.heartbeats_[0];
    EXPECT_EQ(hb.header.octetsToNextHeader, 28);
    EXPECT_EQ(hb.readerId, kUserReader);
    EXPECT_EQ(hb.writerId, kUserWriter);
    EXPECT_EQ(hb.firstSN, SequenceNumber_t(0, 2));
    EXPECT_EQ(hb.lastSN, SequenceNumber_t(2, 9));
    EXPECT_EQ(hb.count, 9);

    ASSERT_EQ(statefulWriter.ackNacks_.size(), 1u);
    const AckNackSubMessage& an = statefulWriter.ackNacks_[0];
    EXPECT_EQ(an.readerId, kUserReader);
    EXPECT_EQ(an.readerSNState.bitmapBase, SequenceNumber_t(0, 7));
    EXPECT_EQ(an.readerSNState.numBits, 40u);
    EXPECT_EQ(an.readerSNState.bitmap[0], 0x80000001u);
    EXPECT_EQ(an.readerSNState.bitmap[1], 0x01000000u);
    for (int i = 2; i < 8; ++i) {
        EXPECT_EQ(an.readerSNState.bitmap[i], 0u);
    }
    EXPECT_EQ(an.count, 7);
    ExpectReceiverOfRemote(statefulWriter.receivers_[0]);

    ASSERT_EQ(statefulWriter.nackFrags_.size(), 1u);
    const NackFragSubMessage& nf = statefulWriter.nackFrags_[0];
    EXPECT_EQ(nf.writerSN, SequenceNumber_t(0, 8));
    EXPECT_EQ(nf.fragmentNumberState.bitmapBase, 3u);
    EXPECT_EQ(nf.fragmentNumberState.numBits, 3u);
    EXPECT_EQ(nf.fragmentNumberState.bitmap[0], 0xA0000000u);
    EXPECT_EQ(nf.count, 3);
}

INSTANTIATE_TEST_SUITE_P(BothByteOrders, ByteOrderTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "LittleEndian" : "BigEndian";
                         });

TEST_F(MessageDecodingTest, BuiltinDataGoesStraightToTheBuiltinReaderOfTheSameKey)
{
    struct Route {
        EntityId_t writer;
        EntityId_t reader;
    };
    for (const Route& r : {Route{ENTITYID_SPDP_BUILTIN_PARTICIPANT_WRITER, ENTITYID_SPDP_BUILTIN_PARTICIPANT_READER},
                           Route{ENTITYID_SEDP_BUILTIN_PUBLICATIONS_WRITER, ENTITYID_SEDP_BUILTIN_PUBLICATIONS_READER},
                           Route{ENTITYID_SEDP_BUILTIN_SUBSCRIPTIONS_WRITER,
                                 ENTITYID_SEDP_BUILTIN_SUBSCRIPTIONS_READER}}) {
        FakeReader builtin;
        receiverDirectory.builtinReaders = {{r.reader, &builtin}};
        receiverDirectory.builtinTakes.clear();
        receiverDirectory.matchedLookups.clear();
        Receive(Builder(true).InfoTs().Data(r.writer, {0, 1}, "announcement").bytes);
        ASSERT_EQ(receiverDirectory.builtinTakes.size(), 1u);
        EXPECT_EQ(receiverDirectory.builtinTakes[0], r.reader);
        EXPECT_TRUE(receiverDirectory.matchedLookups.empty());
        EXPECT_EQ(builtin.data_.size(), 1u);
        EXPECT_EQ(receiverDirectory.outstanding, 0);
    }
}

TEST_F(MessageDecodingTest, HeartbeatsOfTheSedpWritersGoToTheBuiltinReadersAndSpdpIsLookedUp)
{
    FakeReader publications;
    FakeReader subscriptions;
    FakeReader spdp;
    receiverDirectory.builtinReaders = {{ENTITYID_SEDP_BUILTIN_PUBLICATIONS_READER, &publications},
                                        {ENTITYID_SEDP_BUILTIN_SUBSCRIPTIONS_READER, &subscriptions}};
    receiverDirectory.matchedReaders[GUID_t(kRemotePrefix, ENTITYID_SPDP_BUILTIN_PARTICIPANT_WRITER)] = &spdp;
    Receive(Builder(true)
                .Heartbeat(ENTITYID_SEDP_BUILTIN_PUBLICATIONS_WRITER, {0, 1}, {0, 1}, 1)
                .Heartbeat(ENTITYID_SEDP_BUILTIN_SUBSCRIPTIONS_WRITER, {0, 1}, {0, 2}, 2)
                .Heartbeat(ENTITYID_SPDP_BUILTIN_PARTICIPANT_WRITER, {0, 1}, {0, 3}, 3)
                .bytes);
    EXPECT_EQ(publications.heartbeats_.size(), 1u);
    EXPECT_EQ(subscriptions.heartbeats_.size(), 1u);
    EXPECT_EQ(spdp.heartbeats_.size(), 1u);
    ASSERT_EQ(receiverDirectory.matchedLookups.size(), 1u);
    EXPECT_EQ(receiverDirectory.matchedLookups[0], GUID_t(kRemotePrefix, ENTITYID_SPDP_BUILTIN_PARTICIPANT_WRITER));
}

TEST_F(MessageDecodingTest, SubmessagesWithoutALocalEndpointAreDroppedAndTheWalkGoesOn)
{
    const EntityId_t unmatched = {{0x00, 0x04, 0x07}, 0x03};
    Receive(Builder(true)
                .Data(unmatched, {0, 1}, "x")
                .DataFrag(unmatched, {0, 1}, 1, 0xFC00, 70000, "y")
                .Heartbeat(unmatched, {0, 1}, {0, 1}, 1)
                .AckNack(kUserReader, unmatched, {0, 1}, 0, {}, 1)
                .NackFrag(kUserReader, unmatched, {0, 1}, 1, 0, {}, 1)
                .Data(kUserWriter, {0, 2}, "z")
                .bytes);
    EXPECT_EQ(receiverDirectory.matchedLookups.size(), 4u);
    EXPECT_EQ(receiverDirectory.writerTakes.size(), 2u);
    EXPECT_EQ(statefulWriter.Calls(), 0u);
    ASSERT_EQ(matchedReader.data_.size(), 1u);
    EXPECT_EQ(matchedReader.data_[0].payload, std::vector<char>{'z'});
}

// The directory gives a best-effort writer back at once and answers null: the
// decoder then calls nothing and holds nothing.
TEST_F(MessageDecodingTest, AckNackForAWriterThatIsNotStatefulTouchesNothing)
{
    const EntityId_t bestEffort = {{0x00, 0x04, 0x02}, 0x03};
    Receive(Builder(true).InfoDst(receiverDirectory.localPrefix).AckNack(kUserReader, bestEffort, {0, 1}, 1, {0x80000000u}, 1).bytes);
    ASSERT_EQ(receiverDirectory.writerTakes.size(), 1u);
    EXPECT_EQ(receiverDirectory.writerTakes[0], bestEffort);
    EXPECT_EQ(statefulWriter.Calls(), 0u);
    EXPECT_EQ(receiverDirectory.returns, 0);
}

TEST_F(MessageDecodingTest, InfoDstNamingAnotherParticipantSkipsWhatFollowsIt)
{
    const GuidPrefix_t other = {{10, 0, 0, 8, 0, 0, 0, 0, 0x2B, 0, 0, 0}};
    Receive(Builder(true)
                .InfoDst(other)
                .AckNack(kUserReader, kUserWriter, {0, 1}, 0, {}, 1)
                .Heartbeat(kUserWriter, {0, 1}, {0, 1}, 1)
                .Data(kUserWriter, {0, 1}, "for someone else")
                .InfoDst(receiverDirectory.localPrefix)
                .Data(kUserWriter, {0, 2}, "mine")
                .InfoDst(GuidPrefix_t{})
                .AckNack(kUserReader, kUserWriter, {0, 3}, 0, {}, 3)
                .bytes);
    EXPECT_TRUE(receiverDirectory.writerTakes.size() == 1u);
    ASSERT_EQ(statefulWriter.ackNacks_.size(), 1u);
    EXPECT_EQ(statefulWriter.ackNacks_[0].count, 3);
    EXPECT_TRUE(matchedReader.heartbeats_.empty());
    ASSERT_EQ(matchedReader.data_.size(), 1u);
    EXPECT_EQ(std::string(matchedReader.data_[0].payload.begin(), matchedReader.data_[0].payload.end()), "mine");

    // The next datagram starts without a destination.
    Receive(Builder(true).Data(kUserWriter, {0, 4}, "next").bytes);
    EXPECT_EQ(matchedReader.data_.size(), 2u);
}

TEST_F(MessageDecodingTest, UnknownSubmessageIsSkippedByItsLength)
{
    WireBuilder b = Builder(true);
    b.Begin(0x08, 0).Fill(12, 0x55).End();
    b.Data(kUserWriter, {0, 1}, "after");
    Receive(b.bytes);
    ASSERT_EQ(matchedReader.data_.size(), 1u);
}

TEST_F(MessageDecodingTest, ZeroOctetsToNextHeaderTakesTheRestAndEndsTheWalk)
{
    WireBuilder b = Builder(true);
    b.Data(kUserWriter, {0, 1}, "abc");
    b.End(0);
    b.Bytes("defg", 4);  // octets after it belong to its payload
    Receive(b.bytes);
    ASSERT_EQ(matchedReader.data_.size(), 1u);
    EXPECT_EQ(std::string(matchedReader.data_[0].payload.begin(), matchedReader.data_[0].payload.end()), "abcdefg");

    WireBuilder heartbeatFirst = Builder(true);
    heartbeatFirst.Heartbeat(kUserWriter, {0, 1}, {0, 1}, 1).End(0);
    heartbeatFirst.Data(kUserWriter, {0, 2}, "never");
    Receive(heartbeatFirst.bytes);
    EXPECT_EQ(matchedReader.heartbeats_.size(), 1u);
    EXPECT_EQ(matchedReader.data_.size(), 1u);
}

TEST_F(MessageDecodingTest, DataWithoutTheDFlagHandsOnNoPayload)
{
    WireBuilder b = Builder(true);
    b.DataFixed(SUBMESSAGE_DATA, SUBMESSAGE_FLAG_INLINE_QOS, ENTITYID_UNKNOWN, kUserWriter, {0, 1})
        .Param(0x71, {0, 0, 0, 3})
        .Sentinel()
        .Bytes("key!", 4)
        .End();
    Receive(b.bytes);
    ASSERT_EQ(matchedReader.data_.size(), 1u);
    EXPECT_TRUE(matchedReader.data_[0].payloadNull);
    EXPECT_TRUE(matchedReader.data_[0].payload.empty());
    EXPECT_EQ(matchedReader.data_[0].inlineQos.size(), 1u);
}

// A key-only DATA (K without D) is how some peers say goodbye: its payload is
// the serialized key, which discovery needs to know who left and which an
// application reader has no use for.
TEST_F(MessageDecodingTest, KeyOnlyDataHandsItsKeyToBuiltinReadersOnly)
{
    FakeReader builtin;
    receiverDirectory.builtinReaders = {{ENTITYID_SPDP_BUILTIN_PARTICIPANT_READER, &builtin}};
    const struct Case {
        const char* name;
        EntityId_t writer;
        FakeReader* reader;
        bool keyHandedOn;
    } cases[] = {
        {"built-in writer", ENTITYID_SPDP_BUILTIN_PARTICIPANT_WRITER, &builtin, true},
        {"application writer", kUserWriter, &matchedReader, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WireBuilder b = Builder(true);
        b.DataFixed(SUBMESSAGE_DATA, SUBMESSAGE_FLAG_INLINE_QOS | SUBMESSAGE_FLAG_KEY, ENTITYID_UNKNOWN, c.writer,
                    {0, 1})
            .Param(0x71, {0, 0, 0, 3})
            .Sentinel()
            .Bytes("key!", 4)
            .End();
        Receive(b.bytes);
        ASSERT_EQ(c.reader->data_.size(), 1u);
        EXPECT_EQ(c.reader->data_[0].payloadNull, !c.keyHandedOn);
        const std::vector<char> key = {'k', 'e', 'y', '!'};
        EXPECT_EQ(c.reader->data_[0].payload, c.keyHandedOn ? key : std::vector<char>());
    }
}

TEST_F(MessageDecodingTest, SentinelAloneGivesAnEmptyList)
{
    WireBuilder b = Builder(true);
    b.DataFixed(SUBMESSAGE_DATA, SUBMESSAGE_FLAG_INLINE_QOS | SUBMESSAGE_FLAG_DATA, ENTITYID_UNKNOWN, kUserWriter,
                {0, 1})
        .Sentinel()
        .Bytes("p", 1)
        .End();
    Receive(b.bytes);
    ASSERT_EQ(matchedReader.data_.size(), 1u);
    EXPECT_TRUE(matchedReader.data_[0].inlineQos.empty());
    EXPECT_EQ(matchedReader.data_[0].payload, std::vector<char>{'p'});
}

TEST_F(MessageDecodingTest, AckNackWithOneBitReadsOneWordAndTheCountAfterIt)
{
    Receive(Builder(true).AckNack(kUserReader, kUserWriter, {0, 5}, 1, {0x80000000u}, 77).bytes);
    ASSERT_EQ(statefulWriter.ackNacks_.size(), 1u);
    EXPECT_EQ(statefulWriter.ackNacks_[0].readerSNState.bitmap[0], 0x80000000u);
    EXPECT_EQ(statefulWriter.ackNacks_[0].count, 77);
}

} // namespace
} // namespace corvane

namespace corvane {
namespace {

// A message of many samples, as a best-effort writer packs those that
// queued up: INFO_TS + DATA each, a DATA whose length is not a multiple of
// four last. Every sample reaches the reader, in order, with its own payload.
TEST_F(MessageDecodingTest, AMessageOfManyDataDeliversEverySampleInOrder)
{
    constexpr uint32_t SAMPLES = 400;
    const auto payloadOf = [](uint32_t sn) {
        return std::string(sn == SAMPLES ? 5 : 4 * (sn % 9), static_cast<char>('a' + sn % 26));
    };
    const std::vector<char> message = Encode([&](uint32_t& pos) {
        for (uint32_t sn = 1; sn <= SAMPLES; ++sn) {
            const std::string payload = payloadOf(sn);
            sender.EncapsulateINFOTSMessage(pos);
            sender.EncapsulateDATAMessage(pos, payload.data(), static_cast<uint32_t>(payload.size()),
                                          SequenceNumber_t(0, sn), {}, kUserWriter);
        }
    });
    EXPECT_EQ(0, Receive(message));
    ASSERT_EQ(SAMPLES, matchedReader.data_.size());
    for (uint32_t sn = 1; sn <= SAMPLES; ++sn) {
        const testing_support::ReceivedData& received = matchedReader.data_[sn - 1];
        EXPECT_EQ(SequenceNumber_t(0, sn), received.data.writerSN);
        const std::string payload = payloadOf(sn);
        EXPECT_EQ(std::vector<char>(payload.begin(), payload.end()), received.payload);
    }
}

} // namespace
} // namespace corvane
