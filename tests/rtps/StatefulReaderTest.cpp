#include "rtps/StatefulReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "EngineFakes.h"
#include "ReaderFakes.h"
#include "WriterFakes.h"
#include "support/AllocatedBytes.h"
#include "core/CacheChange.h"
#include "rtps/AcknackMessageRequest.h"
#include "rtps/DataFragment.h"
#include "rtps/HistoryCache.h"
#include "rtps/NackFragMessageRequest.h"

namespace corvane {
namespace {

using testing_support::CapturingScheduler;
using testing_support::FakeDirectory;
using testing_support::FakeTransmitter;
using testing_support::Prefix;
using testing_support::SentDatagram;
using testing_support::WireSubmessage;
using testing_support::FakeDataReader;
using testing_support::Guid;
using testing_support::Sn;

std::string Sample(int64_t sn, size_t length)
{
    std::string data(length, '\0');
    for (size_t i = 0; i < length; ++i) {
        data[i] = static_cast<char>((i * 131 + static_cast<size_t>(sn) * 7) & 0xFF);
    }
    return data;
}

class StatefulReaderTest : public ::testing::Test {
protected:
    void Make(int32_t reliability, int32_t depth = 100, int32_t ownership = SHARED_OWNERSHIP_QOS)
    {
        DataReaderQos qos;
        qos.reliability.kind = reliability;
        qos.ownership.kind = ownership;
        m_Cache = std::make_unique<HistoryCache>(depth);
        m_Reader = std::make_unique<StatefulReader>(Guid(1, 9, 0x04), qos, RequestSchedulers{&m_Scheduler, nullptr});
        m_Reader->setHistoryCache(m_Cache.get());
        m_Reader->setDataReaderImpl(&m_Dcps);
    }

    // The ACKNACK a reliable reader queues to ask the new writer what it has
    // is dropped (AReliableReaderAsksANewWriterWhatItHas).
    void Match(const GUID_t& writer)
    {
        ASSERT_EQ(0, m_Reader->matched_writer_add(new WriterProxy(writer, {}, {})));
        m_Scheduler.Clear();
    }

    int32_t Data(const GUID_t& writer, int64_t sn, const std::string& payload,
                 std::list<Parameter>* inlineQos = nullptr)
    {
        MessageReceiver receiver;
        receiver.sourceGuidPrefix = writer.prefix;
        DataSubMessage data;
        data.writerId = writer.entityId;
        data.writerSN = Sn(sn);
        std::string copy = payload;
        return m_Reader->DataMessageReceive(&receiver, &data, inlineQos, copy.empty() ? nullptr : &copy[0],
                                            static_cast<uint32_t>(copy.size()));
    }

    // One DATA_FRAG carrying bytes [offset, offset + length) of sample.
    int32_t Frag(const GUID_t& writer, int64_t sn, uint32_t number, uint32_t fragmentSize, uint32_t sampleSize,
                 const std::string& sample, size_t offset, size_t length, uint16_t inSubmessage = 1)
    {
        MessageReceiver receiver;
        receiver.sourceGuidPrefix = writer.prefix;
        DataSubMessage data;
        data.writerId = writer.entityId;
        data.writerSN = Sn(sn);
        DataFragSubMessage fragment;
        fragment.fragmentStartingNum = number;
        fragment.fragmentsInSubmessage = inSubmessage;
        fragment.fragmentSize = static_cast<uint16_t>(fragmentSize);
        fragment.sampleSize = sampleSize;
        std::string bytes = sample.substr(offset, length);
        return m_Reader->DataFragMessageReceive(&receiver, &data, &fragment, nullptr,
                                                bytes.empty() ? nullptr : &bytes[0],
                                                static_cast<uint32_t>(bytes.size()));
    }

    // Fragment n of sample as our writers cut it.
    int32_t OwnFrag(const GUID_t& writer, int64_t sn, uint32_t n, const std::string& sample)
    {
        const size_t offset = size_t{n - 1} * DATA_FRAGMENT_SIZE;
        return Frag(writer, sn, n, DATA_FRAGMENT_SIZE, static_cast<uint32_t>(sample.size()), sample, offset,
                    std::min<size_t>(DATA_FRAGMENT_SIZE, sample.size() - offset));
    }

    // A reliable reader matched with m_Writer that holds fragments 1 and
    // `last` of sn 1's `sample`: the ones between are missing. Null when
    // the proxy is not there.
    WriterProxy* ReassemblyMissingBetween(const std::string& sample, uint32_t last)
    {
        Make(RELIABLE_RELIABILITY_QOS);
        Match(m_Writer);
        OwnFrag(m_Writer, 1, 1, sample);
        OwnFrag(m_Writer, 1, last, sample);
        return m_Reader->matched_writer_lookup(m_Writer);
    }

    // Each heartbeat comes a response window after the one before, so that
    // the reader answers it at once, unless sameWindow.
    void Heartbeat(const GUID_t& writer, int64_t first, int64_t last, bool final = false, bool sameWindow = false)
    {
        if (!sameWindow) {
            m_Clock.Advance(WriterProxy::HEARTBEAT_RESPONSE_WINDOW_MS);
        }
        MessageReceiver receiver;
        receiver.sourceGuidPrefix = writer.prefix;
        HeartBeatSubMessage heartbeat;
        heartbeat.header.flags = SUBMESSAGE_FLAG_E | (final ? SUBMESSAGE_FLAG_FINAL : 0);
        heartbeat.writerId = writer.entityId;
        heartbeat.firstSN = Sn(first);
        heartbeat.lastSN = Sn(last);
        heartbeat.count = static_cast<int32_t>(last);
        EXPECT_EQ(0, m_Reader->HeartBeatMessageReceive(&receiver, &heartbeat));
    }

    // The payloads in the reader cache, by local number, and their numbers.
    std::vector<std::string> Delivered(std::vector<int64_t>* localNumbers = nullptr)
    {
        std::vector<std::string> payloads;
        if (m_Cache->GetChangeCount() == 0) {
            return payloads;
        }
        const int64_t last = SequenceNumberToInt64(m_Cache->GetSeqNumMax());
        for (int64_t sn = SequenceNumberToInt64(m_Cache->GetSeqNumMin()); sn <= last; ++sn) {
            _CACHE_CHANGE* change = m_Cache->GetChange(Sn(sn));
            if (change == nullptr) {
                continue;
            }
            payloads.emplace_back(change->pDatavalue != nullptr ? change->pDatavalue : "", change->dataLength);
            if (localNumbers != nullptr) {
                localNumbers->push_back(sn);
            }
        }
        return payloads;
    }

    // The ACKNACKs sent since the last call, each with the participant its
    // INFO_DST names.
    std::vector<std::pair<GuidPrefix_t, WireSubmessage>> SentAckNacks()
    {
        std::vector<std::pair<GuidPrefix_t, WireSubmessage>> sent;
        for (const SentDatagram& datagram : m_Transmitter.Take()) {
            GuidPrefix_t destination{};
            for (const WireSubmessage& sub : datagram.Parse()) {
                if (sub.id == SUBMESSAGE_INFO_DST) {
                    destination = sub.destination;
                } else if (sub.id == SUBMESSAGE_ACKNACK) {
                    sent.emplace_back(destination, sub);
                }
            }
        }
        return sent;
    }

    // The datagrams sent since the last call, each as its submessages
    // after the INFO_DST (which must name the writer's participant).
    std::vector<std::vector<WireSubmessage>> SentAnswers(const GUID_t& writer)
    {
        std::vector<std::vector<WireSubmessage>> answers;
        for (const SentDatagram& datagram : m_Transmitter.Take()) {
            std::vector<WireSubmessage> subs;
            for (const WireSubmessage& sub : datagram.Parse()) {
                if (sub.id == SUBMESSAGE_INFO_DST) {
                    EXPECT_EQ(0, std::memcmp(writer.prefix.value, sub.destination.value, 12));
                } else {
                    subs.push_back(sub);
                }
            }
            answers.push_back(subs);
        }
        return answers;
    }

    // The changes the NACK_FRAGs of a batch of answers ask for.
    static std::vector<int64_t> NackFragNumbers(const std::vector<std::vector<WireSubmessage>>& answers)
    {
        std::vector<int64_t> numbers;
        for (const auto& answer : answers) {
            for (const WireSubmessage& sub : answer) {
                if (sub.id == SUBMESSAGE_NACK_FRAG) {
                    numbers.push_back(SequenceNumberToInt64(sub.sn));
                }
            }
        }
        return numbers;
    }

    const GUID_t m_Writer = Guid(7, 1);
    const GUID_t m_Other = Guid(8, 1);
    FakeDirectory m_Directory{Prefix(0x01)};
    MessageProcessor m_Processor{&m_Directory, nullptr};
    FakeTransmitter m_Transmitter;
    testing_support::ManualClock m_Clock{100000};
    CapturingScheduler m_Scheduler{&m_Processor, &m_Transmitter, nullptr, &m_Clock};
    FakeDataReader m_Dcps;
    std::unique_ptr<HistoryCache> m_Cache;
    std::unique_ptr<StatefulReader> m_Reader;
};

TEST_F(StatefulReaderTest, DataDelivery)
{
    struct Arrival {
        int64_t sn;
        int32_t result;
    };
    struct Case {
        const char* name;
        int32_t reliability;
        bool matched;
        std::vector<Arrival> arrivals;
        std::vector<int64_t> delivered;
    };
    const Case cases[] = {
        {"reliable, in order", RELIABLE_RELIABILITY_QOS, true, {{1, 0}, {2, 0}, {3, 0}}, {1, 2, 3}},
        {"reliable, 2 waits for 1", RELIABLE_RELIABILITY_QOS, true, {{2, 0}, {1, 0}}, {1, 2}},
        {"reliable, 2 again after delivery", RELIABLE_RELIABILITY_QOS, true, {{1, 0}, {2, 0}, {2, 1}}, {1, 2}},
        {"reliable, a parked change twice", RELIABLE_RELIABILITY_QOS, true, {{3, 0}, {3, 0}, {2, 0}, {1, 0}},
         {1, 2, 3}},
        {"reliable, no proxy", RELIABLE_RELIABILITY_QOS, false, {{1, 0}}, {}},
        {"best effort, any order", BEST_EFFORT_RELIABILITY_QOS, true, {{5, 0}, {3, 0}, {4, 0}}, {5, 3, 4}},
        {"best effort, a copy is dropped", BEST_EFFORT_RELIABILITY_QOS, true, {{5, 0}, {3, 0}, {3, 1}}, {5, 3}},
        {"best effort, no proxy", BEST_EFFORT_RELIABILITY_QOS, false, {{5, 0}, {3, 0}}, {5, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Make(c.reliability);
        m_Dcps.m_Received = 0;
        if (c.matched) {
            Match(m_Writer);
        }
        for (const Arrival& arrival : c.arrivals) {
            EXPECT_EQ(arrival.result, Data(m_Writer, arrival.sn, Sample(arrival.sn, 10)));
        }
        std::vector<std::string> expected;
        for (int64_t sn : c.delivered) {
            expected.push_back(Sample(sn, 10));
        }
        std::vector<int64_t> local;
        EXPECT_EQ(expected, Delivered(&local));
        std::vector<int64_t> running;
        for (size_t i = 1; i <= c.delivered.size(); ++i) {
            running.push_back(static_cast<int64_t>(i));
        }
        EXPECT_EQ(running, local);
        EXPECT_EQ(static_cast<int>(c.delivered.size()), m_Dcps.m_Received);
        if (c.matched && c.reliability == RELIABLE_RELIABILITY_QOS) {
            // Everything was delivered: the proxy tracks nothing more.
            EXPECT_EQ(0u, m_Reader->matched_writer_lookup(m_Writer)->getChangeCount());
        }
    }
}

TEST_F(StatefulReaderTest, TwoWritersShareTheLocalNumbering)
{
    Make(RELIABLE_RELIABILITY_QOS);
    Match(m_Writer);
    Match(m_Other);
    Data(m_Writer, 2, "A2");
    Data(m_Other, 1, "B1");
    Data(m_Writer, 1, "A1");
    Data(m_Other, 2, "B2");
    EXPECT_EQ((std::vector<std::string>{"B1", "A1", "A2", "B2"}), Delivered());
    EXPECT_EQ(4, SequenceNumberToInt64(m_Reader->getLocalSequenceNumber()));
}

TEST_F(StatefulReaderTest, FullCacheDropsItsOldestAndTheDcpsReaderGetsTheInlineQosAndWriter)
{
    Make(RELIABLE_RELIABILITY_QOS, 2);
    Match(m_Writer);
    std::list<Parameter> inlineQos(1);
    inlineQos.front().parameterId = 0x70;
    for (int64_t sn = 1; sn <= 3; ++sn) {
        Data(m_Writer, sn, Sample(sn, 4), &inlineQos);
    }
    std::vector<int64_t> local;
    EXPECT_EQ((std::vector<std::string>{Sample(2, 4), Sample(3, 4)}), Delivered(&local));
    EXPECT_EQ((std::vector<int64_t>{2, 3}), local);
    ASSERT_EQ(1u, m_Dcps.m_LastInlineQos.size());
    EXPECT_EQ(0x70, m_Dcps.m_LastInlineQos.front().parameterId);
    // Discovery believes a dispose only from the disposed entity's own
    // participant, so it needs the sender.
    EXPECT_EQ(m_Writer, m_Dcps.m_LastWriter);
    EXPECT_EQ(3, SequenceNumberToInt64(m_Dcps.m_ReceiveCount));
}

TEST_F(StatefulReaderTest, ExclusiveReaderTakesOnlyTheOwner)
{
    Make(RELIABLE_RELIABILITY_QOS, 100, EXCLUSIVE_OWNERSHIP_QOS);
    m_Dcps.m_Owner = m_Writer;
    Match(m_Writer);
    Match(m_Other);
    EXPECT_EQ(0, Data(m_Other, 1, "other"));
    const std::string big = Sample(1, 100000);
    EXPECT_EQ(0, OwnFrag(m_Other, 1, 1, big));
    EXPECT_EQ(0, OwnFrag(m_Other, 1, 2, big));
    EXPECT_EQ(0, Data(m_Writer, 1, "owner"));
    EXPECT_EQ((std::vector<std::string>{"owner"}), Delivered());
}

// The answer goes out at once from the thread that got the HEARTBEAT,
// without a hand-over to the send thread.
TEST_F(StatefulReaderTest, HeartbeatAnswers)
{
    Make(RELIABLE_RELIABILITY_QOS);
    Match(m_Writer);

    Heartbeat(m_Writer, 5, 4);
    Heartbeat(m_Other, 1, 3);
    EXPECT_TRUE(SentAckNacks().empty()) << "an empty range, or no proxy: no answer";

    Heartbeat(m_Writer, 1, 3);
    EXPECT_EQ(0u, m_Scheduler.Count());
    auto sent = SentAckNacks();
    ASSERT_EQ(1u, sent.size());
    const WireSubmessage& ackNack = sent[0].second;
    EXPECT_EQ(0, std::memcmp(m_Writer.prefix.value, sent[0].first.value, 12));
    EXPECT_TRUE(m_Writer.entityId == ackNack.writerId);
    EXPECT_TRUE(m_Reader->getEntityId() == ackNack.readerId);
    EXPECT_EQ(1, SequenceNumberToInt64(ackNack.sn));
    EXPECT_EQ(3u, ackNack.numBits);
    EXPECT_EQ(0xE0000000u, ackNack.bitmap0);

    for (int64_t sn = 1; sn <= 3; ++sn) {
        Data(m_Writer, sn, Sample(sn, 3));
    }
    Heartbeat(m_Writer, 1, 3);
    sent = SentAckNacks();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(4, SequenceNumberToInt64(sent[0].second.sn));
    EXPECT_EQ(0u, sent[0].second.numBits);
    EXPECT_EQ(3u, Delivered().size());
}

// An ACKNACK that asks for nothing carries the Final flag: a writer that
// answers every ACKNACK without it with a HEARTBEAT, which this reader
// answers again, would otherwise keep the two busy for as long as they are
// matched. The one a reader sends when it matches a writer asks what there
// is, so it keeps the flag clear and gets an answer; so does one whose
// NACK_FRAGs ask for fragments, though it names no sample: the writer's
// HEARTBEAT behind the repair lets the reader ask again for what was lost
// once more, where a tail would wait for the periodic one.
TEST_F(StatefulReaderTest, AnAckNackThatAsksForNothingIsFinal)
{
    struct Case {
        const char* name;
        int64_t received;  // samples 1..received arrive before the heartbeat
        bool partOfTheNext;  // and the first of the two fragments of sample 3
        bool matchedJustNow;  // the ACKNACK asking a new writer, not a heartbeat's answer
        int64_t base;
        uint32_t numBits;
        bool final;
    };
    const Case cases[] = {
        {"missing samples are asked for", 0, false, false, 1, 3, false},
        {"some missing", 2, false, false, 3, 1, false},
        {"everything acknowledged", 3, false, false, 4, 0, true},
        {"fragments asked for by NACK_FRAG", 2, true, false, 3, 0, false},
        {"a newly matched writer is asked what it has", 0, false, true, 1, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Make(RELIABLE_RELIABILITY_QOS);
        ASSERT_EQ(0, m_Reader->matched_writer_add(new WriterProxy(m_Writer, {}, {})));
        const std::vector<AcknackMessageRequest*> asked = m_Scheduler.Of<AcknackMessageRequest>();
        ASSERT_EQ(1u, asked.size());
        if (c.matchedJustNow) {
            EXPECT_TRUE(asked[0]->TryFromReader(*m_Reader));
        }
        m_Scheduler.Clear();
        if (!c.matchedJustNow) {
            for (int64_t sn = 1; sn <= c.received; ++sn) {
                Data(m_Writer, sn, Sample(sn, 3));
            }
            if (c.partOfTheNext) {
                OwnFrag(m_Writer, 3, 1, Sample(3, 2 * DATA_FRAGMENT_SIZE));
            }
            testing::internal::CaptureStdout();  // a fragment asked for is named there
            Heartbeat(m_Writer, 1, 3);
            testing::internal::GetCapturedStdout();
        }
        const auto sent = SentAckNacks();
        ASSERT_EQ(1u, sent.size());
        const WireSubmessage& ackNack = sent[0].second;
        EXPECT_EQ(c.base, SequenceNumberToInt64(ackNack.sn));
        EXPECT_EQ(c.numBits, ackNack.numBits);
        EXPECT_EQ(c.final, (ackNack.flags & SUBMESSAGE_FLAG_FINAL) != 0);
    }
}

// A heartbeat with the Final flag wants no answer from a reader that has
// everything it announces; a reader that misses something asks for it all
// the same, whole samples or fragments.
TEST_F(StatefulReaderTest, AFinalHeartbeatIsAnsweredOnlyForWhatIsMissing)
{
    struct Case {
        const char* name;
        int64_t received;    // samples 1..received arrive whole
        bool partOfTheNext;  // and the first of the two fragments of sample 3
        size_t ackNacks;
        size_t nackFrags;
    };
    const Case cases[] = {
        {"everything came", 3, false, 0, 0},
        {"a sample missing", 2, false, 1, 0},
        {"a fragment missing", 2, true, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Make(RELIABLE_RELIABILITY_QOS);
        Match(m_Writer);
        for (int64_t sn = 1; sn <= c.received; ++sn) {
            Data(m_Writer, sn, Sample(sn, 3));
        }
        if (c.partOfTheNext) {
            OwnFrag(m_Writer, 3, 1, Sample(3, 2 * DATA_FRAGMENT_SIZE));
        }
        testing::internal::CaptureStdout();  // the fragment asked for is named there
        Heartbeat(m_Writer, 1, 3, true);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(0u, m_Scheduler.Count()) << "answered at once";
        const auto answers = SentAnswers(m_Writer);
        EXPECT_EQ(c.ackNacks, answers.size());
        EXPECT_EQ(c.nackFrags, NackFragNumbers(answers).size());
    }
}

// The dispatch thread answers a heartbeat at once only where that costs no
// wait: while another thread holds the send lock, or the socket is full, the
// ACKNACK goes to the send thread.
TEST_F(StatefulReaderTest, HeartbeatNeverWaitsForTheSendLockOrAFullSocket)
{
    for (const bool lockHeld : {true, false}) {
        SCOPED_TRACE(lockHeld ? "send lock held by a write" : "socket full");
        Make(RELIABLE_RELIABILITY_QOS);
        Match(m_Writer);
        m_Scheduler.Clear();
        if (lockHeld) {
            testing_support::SendLockHolder holder(m_Processor);
            EXPECT_TRUE(holder.Returns([&] { Heartbeat(m_Writer, 1, 3); }, std::chrono::milliseconds(500)));
        } else {
            m_Transmitter.SetRoom(0);
            Heartbeat(m_Writer, 1, 3);
            m_Transmitter.SetRoom(-1);
        }
        EXPECT_TRUE(SentAckNacks().empty());
        const std::vector<AcknackMessageRequest*> queued = m_Scheduler.Of<AcknackMessageRequest>();
        ASSERT_EQ(1u, queued.size());
        EXPECT_EQ(1, SequenceNumberToInt64(queued[0]->getSequenceNumberSet().bitmapBase));
        EXPECT_EQ(3u, queued[0]->getSequenceNumberSet().numBits);
    }
}

// What an answer asks for counts as asked only once the answer went: one
// that found the socket full must leave it all to the answer queued in its
// place, or nothing would be asked again for a repair wait.
TEST_F(StatefulReaderTest, AnAnswerThatFoundNoRoomLeavesItsRequestsToTheOneQueuedInItsPlace)
{
    Make(RELIABLE_RELIABILITY_QOS);
    Match(m_Writer);
    const std::string sample = Sample(2, 3 * DATA_FRAGMENT_SIZE);
    OwnFrag(m_Writer, 2, 1, sample);
    m_Transmitter.SetRoom(0);
    testing::internal::CaptureStdout();
    Heartbeat(m_Writer, 1, 2);
    m_Transmitter.SetRoom(-1);
    EXPECT_TRUE(SentAnswers(m_Writer).empty());
    const std::vector<AcknackMessageRequest*> queued = m_Scheduler.Of<AcknackMessageRequest>();
    ASSERT_EQ(1u, queued.size());
    ASSERT_TRUE(queued[0]->TryFromReader(*m_Reader)) << "as the send thread runs it";
    testing::internal::GetCapturedStdout();
    const auto answers = SentAnswers(m_Writer);
    ASSERT_EQ(1u, answers.size());
    EXPECT_EQ((std::vector<int64_t>{2}), NackFragNumbers(answers)) << "the rest of change 2";
    const WireSubmessage& ackNack = answers[0].back();
    ASSERT_EQ(SUBMESSAGE_ACKNACK, ackNack.id);
    EXPECT_EQ(1, SequenceNumberToInt64(ackNack.sn));
    EXPECT_EQ(0x80000000u, ackNack.bitmap0) << "change 1, whole";
}

TEST_F(StatefulReaderTest, BestEffortReaderIgnoresHeartbeats)
{
    Make(BEST_EFFORT_RELIABILITY_QOS);
    Match(m_Writer);
    Heartbeat(m_Writer, 1, 1000000);
    EXPECT_EQ(0u, m_Scheduler.Count());
    EXPECT_EQ(0u, m_Reader->matched_writer_lookup(m_Writer)->getChangeCount());
}

TEST_F(StatefulReaderTest, LateJoinerGetsItsFirstSampleAtTheHeartbeat)
{
    // The writer's history was empty when we matched: its first DATA to us is
    // 11, and a single write is all there is.
    Make(RELIABLE_RELIABILITY_QOS);
    Match(m_Writer);
    Data(m_Writer, 11, "eleven");
    EXPECT_TRUE(Delivered().empty());
    Heartbeat(m_Writer, 11, 11);
    EXPECT_EQ((std::vector<std::string>{"eleven"}), Delivered());
    const auto sent = SentAckNacks();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(12, SequenceNumberToInt64(sent[0].second.sn));
    EXPECT_EQ(0u, sent[0].second.numBits);

    // Parked changes above what a HEARTBEAT gives up leave before anything
    // that arrives later.
    Data(m_Writer, 14, "fourteen");
    Data(m_Writer, 15, "fifteen");
    Heartbeat(m_Writer, 14, 16);
    Data(m_Writer, 16, "sixteen");
    EXPECT_EQ((std::vector<std::string>{"eleven", "fourteen", "fifteen", "sixteen"}), Delivered());
}

// A keep-last writer that overwrote changes before their repair announces a
// first number above them. What never came is given up; a change that came
// whole, parked behind one that did not, is the application's and leaves in
// order, before anything that arrives later.
TEST_F(StatefulReaderTest, AHeartbeatGivesUpOnlyWhatNeverCameWhole)
{
    Make(RELIABLE_RELIABILITY_QOS);
    Match(m_Writer);
    const std::string sample = Sample(5, 2 * DATA_FRAGMENT_SIZE);
    Data(m_Writer, 1, "one");
    Data(m_Writer, 3, "three");
    OwnFrag(m_Writer, 4, 1, sample);  // a partial sample
    Data(m_Writer, 6, "six");
    Heartbeat(m_Writer, 1, 6);
    EXPECT_EQ((std::vector<std::string>{"one"}), Delivered());

    // 2, 4 and 5 were overwritten: 3 and 6 leave, 4 and 5 are given up.
    Heartbeat(m_Writer, 7, 8);
    Data(m_Writer, 8, "eight");
    Data(m_Writer, 7, "seven");
    EXPECT_EQ((std::vector<std::string>{"one", "three", "six", "seven", "eight"}), Delivered());
    EXPECT_EQ(0u, m_Reader->matched_writer_lookup(m_Writer)->getChangeCount());
}

TEST_F(StatefulReaderTest, FragmentedSamplesAreDeliveredWhole)
{
    const std::vector<std::vector<uint32_t>> orders = {{1, 2, 3}, {1, 3, 2}, {3, 2, 1}, {2, 2, 3, 1}};
    for (int32_t reliability : {RELIABLE_RELIABILITY_QOS, BEST_EFFORT_RELIABILITY_QOS}) {
        for (const auto& order : orders) {
            SCOPED_TRACE(testing::Message() << "reliability " << reliability << ", last fragment " << order.back());
            Make(reliability);
            Match(m_Writer);
            const std::string sample = Sample(1, 150000);
            for (size_t i = 0; i < order.size(); ++i) {
                EXPECT_TRUE(Delivered().empty());
                EXPECT_EQ(0, OwnFrag(m_Writer, 1, order[i], sample));
            }
            EXPECT_EQ((std::vector<std::string>{sample}), Delivered());
            EXPECT_EQ(1, m_Dcps.m_Received);
            m_Dcps.m_Received = 0;
            // A late copy of a fragment brings nothing back.
            OwnFrag(m_Writer, 1, 2, sample);
            EXPECT_EQ(1u, Delivered().size());
            EXPECT_EQ(0u, m_Reader->matched_writer_lookup(m_Writer)->getChangeCount());
        }
    }
}

TEST_F(StatefulReaderTest, NackFragAsksForWhatIsMissing)
{
    Make(RELIABLE_RELIABILITY_QOS);
    Match(m_Writer);
    const std::string two = Sample(1, 2 * DATA_FRAGMENT_SIZE);
    OwnFrag(m_Writer, 1, 1, two);
    testing::internal::CaptureStdout();
    Heartbeat(m_Writer, 1, 1);
    EXPECT_EQ("loss Frag Data 2 Seq = 1\n", testing::internal::GetCapturedStdout());
    // One datagram: the NACK_FRAG ahead of the ACKNACK, so that the writer
    // hears of the missing fragment before it sees the sample asked for,
    // and repairs the fragment rather than sending the whole sample.
    EXPECT_EQ(0u, m_Scheduler.Count());
    const auto answers = SentAnswers(m_Writer);
    ASSERT_EQ(1u, answers.size());
    ASSERT_EQ(2u, answers[0].size());
    const WireSubmessage& nackFrag = answers[0][0];
    ASSERT_EQ(SUBMESSAGE_NACK_FRAG, nackFrag.id);
    EXPECT_TRUE(m_Writer.entityId == nackFrag.writerId);
    EXPECT_TRUE(m_Reader->getEntityId() == nackFrag.readerId);
    EXPECT_EQ(1, SequenceNumberToInt64(nackFrag.sn));
    EXPECT_EQ(2u, nackFrag.fragmentStartingNum);
    EXPECT_EQ(1u, nackFrag.numBits);
    EXPECT_EQ(0x80000000u, nackFrag.bitmap0);
    ASSERT_EQ(SUBMESSAGE_ACKNACK, answers[0][1].id);
    EXPECT_EQ(1, SequenceNumberToInt64(answers[0][1].sn));

    OwnFrag(m_Writer, 1, 2, two);
    EXPECT_EQ((std::vector<std::string>{two}), Delivered());
}

// Each lost fragment is named on the console the first time it is asked
// for only: under loss a reader asks for the same fragments again and
// again, and a line each time flooded the application's standard output.
TEST_F(StatefulReaderTest, TheConsoleNamesALostFragmentOnlyTheFirstTimeItIsAskedFor)
{
    Make(RELIABLE_RELIABILITY_QOS);
    Match(m_Writer);
    const std::string one = Sample(1, 3 * DATA_FRAGMENT_SIZE);
    const std::string two = Sample(2, 2 * DATA_FRAGMENT_SIZE);
    struct Step {
        const char* name;
        int64_t sn;        // a fragment of it arrives before the heartbeat
        uint32_t fragment;
        const char* console;
        size_t nackFrags;  // queued by the heartbeat
    };
    const Step steps[] = {
        {"fragments 2 and 3 of change 1 are named", 1, 1, "loss Frag Data 2 Seq = 1\nloss Frag Data 3 Seq = 1\n", 1},
        {"asked again, they are not named again", 0, 0, "", 1},
        {"fragment 3 arrives; 2 is still asked for, silently", 1, 3, "", 1},
        {"the same fragment of another change is named", 2, 1, "loss Frag Data 2 Seq = 2\n", 2},
        {"and then not again", 0, 0, "", 2},
    };
    uint64_t nowMs = 100000;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // Past the wait for a repair (no request has been answered), so
        // that every heartbeat asks again.
        nowMs += WriterProxy::MAX_REPAIR_WAIT_MS + 1;
        m_Clock.Set(nowMs);
        if (step.sn == 1) {
            OwnFrag(m_Writer, 1, step.fragment, one);
        } else if (step.sn == 2) {
            OwnFrag(m_Writer, 2, step.fragment, two);
        }
        // What a fragment that came just now leaves missing may be on its
        // way: asked for after the response delay.
        m_Clock.Advance(WriterProxy::MAX_HEARTBEAT_RESPONSE_DELAY_MS + 1);
        m_Scheduler.Clear();
        testing::internal::CaptureStdout();
        Heartbeat(m_Writer, 1, 2);
        EXPECT_EQ(step.console, testing::internal::GetCapturedStdout());
        EXPECT_EQ(step.nackFrags, NackFragNumbers(SentAnswers(m_Writer)).size());
    }
}

// A reader that fell behind holds partial samples for many heartbeats at
// once. Asking again for what it asked for a moment ago only repeats what
// the writer is about to repair (or, for a change it has overwritten,
// cannot), so a reassembly or a change asked for waits for its repair: no
// NACK_FRAG or ACKNACK names it until the writer could have answered (with
// no request answered yet, MAX_REPAIR_WAIT_MS), in case the request or the
// repair was lost. A heartbeat that finds only such waiting ones is answered
// when the first wait ends. No ACKNACK bit ever names a reassembly: the
// writer would send it again whole. The ACKNACK's base stays at it: it is
// not acknowledged.
TEST_F(StatefulReaderTest, WhatWasAskedForWaitsUntilTheWriterCouldHaveAnswered)
{
    const uint64_t wait = WriterProxy::MAX_REPAIR_WAIT_MS;
    const uint64_t window = WriterProxy::HEARTBEAT_RESPONSE_WINDOW_MS;
    ASSERT_LT(2 * window, wait);
    Make(RELIABLE_RELIABILITY_QOS);
    Match(m_Writer);
    const std::string one = Sample(1, 2 * DATA_FRAGMENT_SIZE);
    const std::string two = Sample(2, 2 * DATA_FRAGMENT_SIZE);
    OwnFrag(m_Writer, 1, 1, one);

    struct Step {
        const char* name;
        uint64_t atMs;       // after the first heartbeat; a window apart at least
        bool secondArrives;  // fragment 1 of change 2, before the heartbeat
        int64_t lastSN;      // of the heartbeat; the first is always 1
        bool answered;       // at once; else queued for when a wait ends
        std::vector<int64_t> nackFrags;
        uint32_t bitmap0;  // of the ACKNACK, whose base stays 1
    };
    const Step steps[] = {
        // Changes without a fragment here are missing whole.
        {"the first heartbeat asks for change 1", 0, false, 1, true, {1}, 0},
        {"a window later, change 1 waits for its repair", window, false, 1, false, {}, 0},
        {"a new partial change is asked for at once", wait - 1, true, 2, true, {2}, 0},
        {"the wait has passed for change 1, not for change 2; change 3 is new", wait + 1, false, 3, true, {1},
         0x20000000u},
        {"then change 2 is asked for again; changes 1 and 3 wait", 2 * wait, false, 3, true, {2}, 0},
    };
    const uint64_t startMs = 200000;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        m_Clock.Set(startMs + step.atMs);
        if (step.secondArrives) {
            OwnFrag(m_Writer, 2, 1, two);
        }
        testing::internal::CaptureStdout();
        Heartbeat(m_Writer, 1, step.lastSN, false, true);
        testing::internal::GetCapturedStdout();
        const auto answers = SentAnswers(m_Writer);
        if (!step.answered) {
            EXPECT_TRUE(answers.empty());
            EXPECT_EQ(1u, m_Scheduler.Of<AcknackMessageRequest>().size()) << "queued";
            m_Scheduler.Clear();
            continue;
        }
        EXPECT_EQ(0u, m_Scheduler.Count()) << "answered at once";
        EXPECT_EQ(step.nackFrags, NackFragNumbers(answers));
        ASSERT_EQ(1u, answers.size());
        const WireSubmessage& ackNack = answers[0].back();
        ASSERT_EQ(SUBMESSAGE_ACKNACK, ackNack.id);
        EXPECT_EQ(1, SequenceNumberToInt64(ackNack.sn)) << "a change awaiting its repair is not acknowledged";
        EXPECT_EQ(step.bitmap0, ackNack.bitmap0);
    }
}

// The repair wait before any repair was measured (500 ms) is for asking
// again unprompted. A HEARTBEAT that announces a reassembly's change a
// repair wait reckoned from the round trip measured at matching (one and a
// half of it) after its missing fragments were asked for says that the
// writer has had time to repair them: what is still missing was lost
// again, and is asked for in the answer. One that comes sooner may have
// overtaken the repair: the answer waits.
TEST_F(StatefulReaderTest, AHeartbeatAfterTheRoundTripsRepairWaitAsksAgainForWhatIsStillMissing)
{
    const uint64_t roundTrip = 50;
    const uint64_t wait = roundTrip * WriterProxy::REPAIR_WAIT_ROUND_TRIPS_PERCENT / 100;
    ASSERT_LT(2 * wait + 30, WriterProxy::MAX_REPAIR_WAIT_MS);
    Make(RELIABLE_RELIABILITY_QOS);
    Match(m_Writer);
    WriterProxy* proxy = m_Reader->matched_writer_lookup(m_Writer);
    ASSERT_NE(nullptr, proxy);
    // The fragments the NACK_FRAGs of the answers sent since the last call
    // name.
    const auto asked = [&] {
        std::vector<uint32_t> fragments;
        for (const auto& answer : SentAnswers(m_Writer)) {
            for (const WireSubmessage& sub : answer) {
                for (const uint32_t bit : sub.id == SUBMESSAGE_NACK_FRAG ? sub.BitsSet() : std::vector<uint32_t>{}) {
                    fragments.push_back(sub.fragmentStartingNum + bit);
                }
            }
        }
        return fragments;
    };
    const std::string sample = Sample(1, 4 * DATA_FRAGMENT_SIZE);
    const uint64_t startMs = 300000;
    m_Clock.Set(startMs);
    proxy->noteHeartbeatAsked(m_Clock.Now());
    OwnFrag(m_Writer, 1, 1, sample);
    // The first heartbeat measures the round trip; the reader asks a
    // response delay after it.
    const uint64_t heartbeatMs = startMs + roundTrip;
    m_Clock.Set(heartbeatMs);
    testing::internal::CaptureStdout();
    Heartbeat(m_Writer, 1, 1, false, true);
    const std::vector<AcknackMessageRequest*> queued = m_Scheduler.Of<AcknackMessageRequest>();
    ASSERT_EQ(1u, queued.size());
    m_Clock.Set(heartbeatMs + 10);
    ASSERT_TRUE(queued[0]->TryFromReader(*m_Reader));
    testing::internal::GetCapturedStdout();
    ASSERT_EQ((std::vector<uint32_t>{2, 3, 4}), asked());
    m_Scheduler.Clear();

    struct Step {
        const char* name;
        uint64_t atMs;                // after the first heartbeat
        uint32_t arrives;             // a fragment that comes 15 ms before, or 0
        std::vector<uint32_t> asked;  // by an answer sent at once
    };
    const Step steps[] = {
        {"less than the wait after the request, the answer waits", 10 + wait - 5, 0, {}},
        {"the wait after it, they are asked for again", 10 + wait + 5, 0, {2, 3, 4}},
        {"fragment 3 comes; the wait after that request, 2 and 4 are asked for", 15 + 2 * wait + 10, 3, {2, 4}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.arrives != 0) {
            m_Clock.Set(heartbeatMs + step.atMs - 15);
            OwnFrag(m_Writer, 1, step.arrives, sample);
        }
        m_Clock.Set(heartbeatMs + step.atMs);
        Heartbeat(m_Writer, 1, 1, false, true);
        EXPECT_EQ(step.asked, asked());
        // A queued answer is due when the repair wait ends, later than
        // every step.
        m_Scheduler.Clear();
    }
}

// The round trip of a repair is measured by a fragment that answers the
// request: one missing below the highest fragment received when it was
// asked for. A duplicate, or a fragment above that one (an original still
// on its way behind a paced link), may come at once, and counted it made the
// estimate the floor: the reader asked again long before a repair could come.
TEST_F(StatefulReaderTest, OnlyAFragmentThatWasAskedForMeasuresTheRepairRoundTrip)
{
    const std::string sample = Sample(1, 6 * DATA_FRAGMENT_SIZE);
    WriterProxy* proxy = ReassemblyMissingBetween(sample, 3);
    ASSERT_NE(nullptr, proxy);
    const uint64_t askedMs = 400000;
    m_Clock.Set(askedMs);
    testing::internal::CaptureStdout();
    Heartbeat(m_Writer, 1, 1, false, true);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ((std::vector<int64_t>{1}), NackFragNumbers(SentAnswers(m_Writer)));

    struct Arrival {
        const char* name;
        uint64_t afterMs;  // the request
        uint32_t fragment;
        uint64_t estimateMs;  // 0: none yet
    };
    const Arrival arrivals[] = {
        {"a duplicate measures nothing", 1, 3, 0},
        {"nor does the next original behind the ones received", 2, 4, 0},
        {"the missing fragment the request named does", 40, 2, 40},
        {"and only the first one after the request", 45, 5, 40},
    };
    for (const Arrival& arrival : arrivals) {
        SCOPED_TRACE(arrival.name);
        m_Clock.Set(askedMs + arrival.afterMs);
        EXPECT_EQ(0, OwnFrag(m_Writer, 1, arrival.fragment, sample));
        EXPECT_EQ(arrival.estimateMs, proxy->repairRoundTripMs());
    }
}

// A repair that comes after the request was repeated may answer either
// request: measured from the last one, it made the estimate a few
// milliseconds on a 50 ms link, and the reader asked again every few
// milliseconds from then on. It measures nothing; the next request that
// is not a repeat does.
TEST_F(StatefulReaderTest, ARepairAfterARepeatedRequestMeasuresNothing)
{
    const std::string sample = Sample(1, 5 * DATA_FRAGMENT_SIZE);
    WriterProxy* proxy = ReassemblyMissingBetween(sample, 5);
    ASSERT_NE(nullptr, proxy);
    const uint64_t askedMs = 500000;
    struct Step {
        const char* name;
        uint64_t atMs;       // after the first request
        uint32_t arrives;    // a fragment that comes, or 0: a heartbeat
        size_t nackFrags;    // sent in answer to the heartbeat
        uint64_t estimateMs;  // after the step; 0: none yet
    };
    const Step steps[] = {
        {"fragments 2 to 4 are asked for", 0, 0, 1, 0},
        {"and again once the wait is over", WriterProxy::MAX_REPAIR_WAIT_MS, 0, 1, 0},
        {"fragment 2 comes 3 ms after the repeat: it measures nothing", WriterProxy::MAX_REPAIR_WAIT_MS + 3, 2, 0, 0},
        {"3 and 4 are asked for once more", 2 * WriterProxy::MAX_REPAIR_WAIT_MS, 0, 1, 0},
        {"fragment 3 answers that request", 2 * WriterProxy::MAX_REPAIR_WAIT_MS + 40, 3, 0, 40},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        m_Clock.Set(askedMs + step.atMs);
        if (step.arrives != 0) {
            OwnFrag(m_Writer, 1, step.arrives, sample);
        } else {
            testing::internal::CaptureStdout();
            Heartbeat(m_Writer, 1, 1, false, true);
            testing::internal::GetCapturedStdout();
        }
        EXPECT_EQ(step.nackFrags, NackFragNumbers(SentAnswers(m_Writer)).size());
        EXPECT_EQ(step.estimateMs, proxy->repairRoundTripMs());
    }
}

TEST_F(StatefulReaderTest, WholeDataReplacesAPartialReassembly)
{
    Make(RELIABLE_RELIABILITY_QOS);
    Match(m_Writer);
    const std::string sample = Sample(1, 100000);
    OwnFrag(m_Writer, 1, 1, sample);
    EXPECT_EQ(0, Data(m_Writer, 1, sample));
    EXPECT_EQ((std::vector<std::string>{sample}), Delivered());
    EXPECT_EQ(1, OwnFrag(m_Writer, 1, 2, sample)) << "delivered already";
    EXPECT_EQ(1u, Delivered().size());
}

TEST_F(StatefulReaderTest, MalformedFragmentsNeverWriteOutsideTheSample)
{
    const uint32_t size = 10000;
    const uint32_t fs = 1000;
    const std::string sample = Sample(1, size);
    const std::string junk(3 * size, 'J');
    struct Case {
        const char* name;
        uint32_t number;
        uint32_t fragmentSize;
        uint32_t sampleSize;
        size_t length;
        uint16_t inSubmessage;
    };
    const Case cases[] = {
        {"fragment number 0", 0, fs, size, fs, 1},
        {"fragment size 0", 1, 0, size, fs, 1},
        {"sample size 0", 1, fs, 0, fs, 1},
        {"over the sample size cap", 1, fs, 70u * 1024 * 1024, fs, 1},
        {"too many fragments", 1, 1, 70000, 1, 1},
        {"ends past the sample", 10, fs, size, fs + 1, 1},
        {"starts past the sample", 11, fs, size, fs, 1},
        {"offset overflows 32 bits", 0xFFFFFFFFu, 0xFFFF, size, fs, 1},
        {"empty payload", 2, fs, size, 0, 1},
    };
    for (int32_t reliability : {RELIABLE_RELIABILITY_QOS, BEST_EFFORT_RELIABILITY_QOS}) {
        Make(reliability);
        m_Reader->SetMaxFragmentedSampleSize(64u * 1024 * 1024);
        Match(m_Writer);
        // The first fragment fixes the layout of sample 1.
        ASSERT_EQ(0, Frag(m_Writer, 1, 1, fs, size, sample, 0, fs));
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(1, Frag(m_Writer, 1, c.number, c.fragmentSize, c.sampleSize, junk, 0, c.length,
                              c.inSubmessage));
        }
        // A short fragment counts for nothing; several fragments in one
        // submessage count for those they carry in full.
        EXPECT_EQ(0, Frag(m_Writer, 1, 2, fs, size, junk, 0, fs - 1));
        EXPECT_EQ(0, Frag(m_Writer, 1, 2, fs, size, sample, fs, 3 * fs, 3));
        EXPECT_EQ(0, Frag(m_Writer, 1, 5, fs, size, sample, 4 * fs, 2 * fs - 1, 2));
        EXPECT_TRUE(Delivered().empty());
        for (uint32_t n = 6; n <= 10; ++n) {
            EXPECT_TRUE(Delivered().empty());
            EXPECT_EQ(0, Frag(m_Writer, 1, n, fs, size, sample, size_t{n - 1} * fs, fs));
        }
        EXPECT_EQ((std::vector<std::string>{sample}), Delivered());
    }
}

TEST_F(StatefulReaderTest, BestEffortReassemblesAtMostThreeSamplesAtOnce)
{
    Make(BEST_EFFORT_RELIABILITY_QOS);
    Match(m_Writer);
    for (int64_t sn = 1; sn <= 4; ++sn) {
        OwnFrag(m_Writer, sn, 1, Sample(sn, 100000));
    }
    WriterProxy* proxy = m_Reader->matched_writer_lookup(m_Writer);
    EXPECT_EQ(3u, proxy->getChangeCount());
    EXPECT_EQ(nullptr, proxy->findChange(Sn(1)));
    EXPECT_TRUE(Delivered().empty());
}

// A DATA_FRAG costs the reader what it carries, not what it announces: a
// fragment far into a sample, or of a sample of 64 MiB, holds its own bytes
// and a bitmap of the sample's fragments (8 KiB at most), never the sample.
TEST_F(StatefulReaderTest, AFragmentCostsWhatItCarriesNotWhatItAnnounces)
{
    if (!testing_support::AllocatedBytesAreReported(4 * 1024 * 1024)) {
        GTEST_SKIP() << "this allocator does not report the bytes it hands out";
    }
    const uint32_t big = 64u * 1024 * 1024;
    const uint32_t bigLast = (big - 1) / 1400 + 1;
    struct Case {
        const char* name;
        uint32_t sampleSize;
        uint32_t fragmentSize;
        uint32_t number;
    };
    const Case cases[] = {
        {"fragment 65,535 of a 65,535-octet sample in 1-octet fragments", 65535, 1, 65535},
        {"the first fragment of a 64 MiB sample", big, 1400, 1},
        {"the last fragment of a 64 MiB sample", big, 1400, bigLast},
    };
    const std::string junk(1400, 'F');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Make(RELIABLE_RELIABILITY_QOS);
        Match(m_Writer);
        ASSERT_EQ(0, Data(m_Writer, 1, "warm"));
        const uint64_t offset = uint64_t{c.number - 1} * c.fragmentSize;
        const size_t length = static_cast<size_t>(std::min<uint64_t>(c.fragmentSize, c.sampleSize - offset));
        const size_t before = testing_support::AllocatedBytes();
        EXPECT_EQ(0, Frag(m_Writer, 5, c.number, c.fragmentSize, c.sampleSize, junk, 0, length));
        const size_t after = testing_support::AllocatedBytes();
        EXPECT_LE(after - std::min(after, before), 16u * 1024) << "octets held for one forged fragment";
    }
}

// However many partial samples a peer starts under a writer's name, the
// reader holds at most its stated bound of octets for them (buffers, the
// fragments that came before a buffer was reserved, bitmaps), giving up the
// reassemblies farthest ahead first; the writer's own samples, which come
// before them, still come through.
TEST_F(StatefulReaderTest, ForgedReassembliesStayWithinTheReadersBound)
{
    if (!testing_support::AllocatedBytesAreReported(4 * 1024 * 1024)) {
        GTEST_SKIP() << "this allocator does not report the bytes it hands out";
    }
    Make(RELIABLE_RELIABILITY_QOS);
    Match(m_Writer);
    ASSERT_EQ(0, Data(m_Writer, 1, "warm"));
    const size_t bound = WriterProxy::ReassemblyBound(m_Reader->GetMaxFragmentedSampleSize());
    // Each forged sample gets enough of its fragments to have its buffer
    // reserved: 4,096 of them would hold 256 MiB.
    const uint32_t sampleSize = 64 * 1024;
    const uint32_t fs = 1024;
    const std::string junk(4 * fs, 'F');
    const size_t before = testing_support::AllocatedBytes();
    for (int64_t sn = 10; sn < 10 + 4096; ++sn) {
        Frag(m_Writer, sn, 1, fs, sampleSize, junk, 0, 4 * fs, 4);
    }
    const size_t after = testing_support::AllocatedBytes();
    // Besides the partial samples, the numbers tracked: a few hundred octets each.
    EXPECT_LE(after - std::min(after, before), bound + 4096 * 512) << "octets held for 4,096 forged samples";
    WriterProxy* proxy = m_Reader->matched_writer_lookup(m_Writer);
    ASSERT_NE(nullptr, proxy);
    EXPECT_NE(nullptr, proxy->findChange(Sn(10))) << "the lowest reassembly is kept";

    // The writer's own samples, fragmented and whole, still arrive.
    const std::string two = Sample(2, 3 * DATA_FRAGMENT_SIZE);
    for (uint32_t n = 1; n <= 3; ++n) {
        EXPECT_EQ(0, OwnFrag(m_Writer, 2, n, two));
    }
    EXPECT_EQ(0, Data(m_Writer, 3, "three"));
    EXPECT_TRUE(Delivered() == (std::vector<std::string>{"warm", two, "three"})) << Delivered().size();
}

// A fragment whose layout (sample size, fragment size) disagrees with the
// reassembly of its number starts that reassembly over: the writer's own
// fragments and repairs win over a forged or stale first fragment, and a
// change the writer sends again at another fragment size arrives.
TEST_F(StatefulReaderTest, AFragmentOfAnotherLayoutStartsTheReassemblyOver)
{
    const std::string sample = Sample(1, 3 * DATA_FRAGMENT_SIZE);
    const std::string junk(4000, 'F');
    struct Case {
        const char* name;
        uint32_t number;  // of the fragment that comes first
        uint32_t fragmentSize;
        uint32_t sampleSize;
    };
    const Case cases[] = {
        {"a forged first fragment of another sample size", 1, DATA_FRAGMENT_SIZE, 2 * DATA_FRAGMENT_SIZE},
        {"a forged last fragment of another fragment size", 2, 1000, 3 * DATA_FRAGMENT_SIZE},
        {"a resend at a smaller fragment size", 1, 1000, 3 * DATA_FRAGMENT_SIZE},
    };
    for (int32_t reliability : {RELIABLE_RELIABILITY_QOS, BEST_EFFORT_RELIABILITY_QOS}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            Make(reliability);
            Match(m_Writer);
            const std::string& bytes = c.sampleSize == sample.size() ? sample : junk;
            EXPECT_EQ(0, Frag(m_Writer, 1, c.number, c.fragmentSize, c.sampleSize, bytes,
                              size_t{c.number - 1} * c.fragmentSize, std::min<size_t>(c.fragmentSize, 1000)));
            for (uint32_t n = 1; n <= 3; ++n) {
                EXPECT_EQ(0, OwnFrag(m_Writer, 1, n, sample));
            }
            EXPECT_TRUE(Delivered() == std::vector<std::string>{sample}) << "the writer's sample is delivered";
        }
    }
}

// Reassemblies above what the writer's own HEARTBEAT announces are
// forgotten when it comes, and never asked for again, even when a forged
// HEARTBEAT announced them before: the writer cannot repair what it never
// wrote, and asking would go on for as long as its numbers stay below them.
TEST_F(StatefulReaderTest, ReassembliesBeyondTheWritersHeartbeatAreForgotten)
{
    Make(RELIABLE_RELIABILITY_QOS);
    Match(m_Writer);
    const std::string own = Sample(2, 2 * DATA_FRAGMENT_SIZE);
    const std::string forged = Sample(40, 2 * DATA_FRAGMENT_SIZE);
    ASSERT_EQ(0, Data(m_Writer, 1, "one"));
    OwnFrag(m_Writer, 2, 1, own);
    OwnFrag(m_Writer, 40, 1, forged);
    testing::internal::CaptureStdout();
    Heartbeat(m_Writer, 1, 60);  // forged
    SentAnswers(m_Writer);
    WriterProxy* proxy = m_Reader->matched_writer_lookup(m_Writer);
    ASSERT_NE(nullptr, proxy);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        m_Clock.Advance(WriterProxy::REPAIR_WAIT_MS);
        Heartbeat(m_Writer, 1, 2);  // the writer's own
        const auto answers = SentAnswers(m_Writer);
        const std::vector<int64_t> nackFrags = NackFragNumbers(answers);
        EXPECT_EQ(0, std::count(nackFrags.begin(), nackFrags.end(), 40));
        for (const auto& answer : answers) {
            for (const WireSubmessage& sub : answer) {
                if (sub.id == SUBMESSAGE_ACKNACK) {
                    EXPECT_LE(SequenceNumberToInt64(sub.sn) + sub.numBits, 3) << "names nothing above 2";
                }
            }
        }
        EXPECT_EQ(nullptr, proxy->findChange(Sn(40)));
        EXPECT_EQ(nullptr, proxy->findChange(Sn(3)));
    }
    testing::internal::GetCapturedStdout();
    OwnFrag(m_Writer, 2, 2, own);
    EXPECT_TRUE(Delivered() == (std::vector<std::string>{"one", own})) << Delivered().size();
}

// A writer's HEARTBEAT may leave after the first fragments of a sample it
// had not yet written when it took its numbers (another thread writes, or
// the HEARTBEAT goes another way): a reassembly that grew since the previous
// HEARTBEAT is kept, and completes when the rest comes.
TEST_F(StatefulReaderTest, AReassemblyGrowingBeyondAnEarlierHeartbeatIsKept)
{
    Make(RELIABLE_RELIABILITY_QOS);
    Match(m_Writer);
    const std::string sample = Sample(2, 3 * DATA_FRAGMENT_SIZE);
    ASSERT_EQ(0, Data(m_Writer, 1, "one"));
    Heartbeat(m_Writer, 1, 1);
    OwnFrag(m_Writer, 2, 1, sample);
    Heartbeat(m_Writer, 1, 1);  // composed before sample 2 was written
    OwnFrag(m_Writer, 2, 2, sample);
    Heartbeat(m_Writer, 1, 1);  // another, late as well
    OwnFrag(m_Writer, 2, 3, sample);
    EXPECT_TRUE(Delivered() == (std::vector<std::string>{"one", sample})) << Delivered().size();
}

// A reliable reader asks a writer it has just matched what it has, without
// waiting for the writer's heartbeat: a writer that believes this reader has
// everything already (the reader's participant lost the writer's and found it
// again) would never announce anything. The ACKNACK acknowledges nothing and
// asks for nothing, so the writer answers with a HEARTBEAT. It goes from the
// send thread: discovery matches on the dispatch thread too.
TEST_F(StatefulReaderTest, AReliableReaderAsksANewWriterWhatItHas)
{
    for (const int32_t reliability : {RELIABLE_RELIABILITY_QOS, BEST_EFFORT_RELIABILITY_QOS}) {
        SCOPED_TRACE(reliability);
        Make(reliability);
        m_Scheduler.Clear();
        ASSERT_EQ(0, m_Reader->matched_writer_add(new WriterProxy(m_Writer, {}, {})));
        std::unique_ptr<WriterProxy> again(new WriterProxy(m_Writer, {}, {}));
        EXPECT_EQ(1, m_Reader->matched_writer_add(again.get()));
        EXPECT_TRUE(SentAckNacks().empty());
        const std::vector<AcknackMessageRequest*> asked = m_Scheduler.Of<AcknackMessageRequest>();
        if (reliability == BEST_EFFORT_RELIABILITY_QOS) {
            EXPECT_EQ(0u, m_Scheduler.Count());
            continue;
        }
        ASSERT_EQ(1u, asked.size());
        EXPECT_EQ(1u, m_Scheduler.Count());
        EXPECT_TRUE(asked[0]->getRemoteWriterGuid() == m_Writer);
        EXPECT_EQ(1, SequenceNumberToInt64(asked[0]->getSequenceNumberSet().bitmapBase));
        EXPECT_EQ(0u, asked[0]->getSequenceNumberSet().numBits);
        EXPECT_EQ(0, asked[0]->getEndTime().sec) << "due at once";
        EXPECT_EQ(0u, asked[0]->getEndTime().nanosec) << "due at once";
    }
}

TEST_F(StatefulReaderTest, MatchedWriters)
{
    Make(RELIABLE_RELIABILITY_QOS);
    auto* first = new WriterProxy(m_Writer, {}, {});
    EXPECT_EQ(0, m_Reader->matched_writer_add(first));
    std::unique_ptr<WriterProxy> again(new WriterProxy(m_Writer, {}, {}));
    EXPECT_EQ(1, m_Reader->matched_writer_add(again.get()));
    EXPECT_EQ(1, m_Reader->matched_writer_add(nullptr));
    EXPECT_EQ(first, m_Reader->matched_writer_lookup(m_Writer));
    EXPECT_EQ(nullptr, m_Reader->matched_writer_lookup(m_Other));

    // A parked change goes with its proxy.
    Data(m_Writer, 2, "parked");
    std::unique_ptr<WriterProxy> unknown(new WriterProxy(m_Other, {}, {}));
    EXPECT_EQ(1, m_Reader->matched_writer_remove(unknown.get()));
    EXPECT_EQ(1, m_Reader->matched_writer_remove(nullptr));
    EXPECT_EQ(0, m_Reader->matched_writer_remove(first));
    EXPECT_EQ(0u, m_Reader->getMatchedWriterCount());
    EXPECT_EQ(0, Data(m_Writer, 1, "gone"));
    EXPECT_TRUE(Delivered().empty());
}

} // namespace
} // namespace corvane
