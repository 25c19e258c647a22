#include "rtps/StatefulWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "WriterFakes.h"
#include "core/CacheChange.h"
#include "platform/ProcessorCount.h"
#include "platform/Utility.h"
#include "rtps/DataFragment.h"
#include "rtps/DataMessageRequest.h"
#include "rtps/HeartbeatMessageRequest.h"
#include "rtps/HistoryCache.h"
#include "rtps/DataMessageWithReaderProxy.h"
#include "rtps/RequestFactory.h"

namespace corvane {
namespace {

using testing_support::Describe;
using testing_support::Guid;
using testing_support::Pattern;
using testing_support::SentDatagram;
using testing_support::Udp;
using testing_support::WireSubmessage;
using testing_support::WriterHarness;

SequenceNumber_t Sn(uint32_t low)
{
    return SequenceNumber_t(0, low);
}

const EntityId_t kUserWriter = {{0x00, 0x04, 0x01}, 0x03};

class StatefulWriterTest : public WriterHarness {
protected:
    ~StatefulWriterTest() override { DropWriter(); }

    // historyDepth: the history's own depth, when the data writer gives it
    // one other than the QoS's depth (0: the same).
    void MakeWriter(int32_t durability = VOLATILE_DURABILITY_QOS, int32_t historyKind = KEEP_LAST_HISTORY_QOS,
                    int32_t depth = 100, const EntityId_t& entityId = kUserWriter, int32_t historyDepth = 0)
    {
        DropWriter();
        m_HistoryKind = historyKind;
        m_History.reset(new HistoryCache(historyDepth != 0 ? historyDepth : depth));
        m_Hook.SetDurabilityKind(durability);
        GUID_t guid;
        guid.prefix = testing_support::Prefix(0xC0);
        guid.entityId = entityId;
        m_Writer.reset(new StatefulWriter(
            guid, WriterQos(RELIABLE_RELIABILITY_QOS, durability, historyKind, depth), Schedulers()));
        m_Writer->setUnicastLocatorList({Udp(10, 0, 0, 1, 0)});
        m_Writer->setHistoryCache(m_History.get());
        m_Writer->setDataWriterImpl(&m_Hook);
        m_Writer->setHeartbeatTopicInfo(0, "Square");
        m_Registry.Add(m_Writer.get());
    }

    // As the participant deletes an endpoint: out of the map first.
    void DropWriter()
    {
        if (m_Writer) {
            m_Registry.Remove(m_Writer->getEntityId());
            m_Writer.reset();
        }
    }

    // MakeWriter(args...), reader 0xA1 matched, and what the match queued
    // sent.
    template <class... Args>
    void MakeWriterMatchedToA1(Args... args)
    {
        MakeWriter(args...);
        Match(0xA1);
        Settle();
    }

    // Reader n: prefix n, its own locator unless one is given.
    std::shared_ptr<ReaderProxy> Match(uint8_t n, bool reliable = true, uint8_t locatorHost = 0)
    {
        auto proxy = std::make_shared<ReaderProxy>(ReaderGuid(n), std::list<Locator_t>{ReaderLocator(
                                                       locatorHost != 0 ? locatorHost : n)},
                                                   std::list<Locator_t>{}, reliable);
        proxy->setTopicInfo(0, "Square");
        EXPECT_EQ(0, m_Writer->matched_reader_add(proxy));
        return proxy;
    }

    static GUID_t ReaderGuid(uint8_t n) { return Guid(n, 0x01, 0x07); }
    static Locator_t ReaderLocator(uint8_t host) { return Udp(10, 0, 0, host, 7411); }
    static std::string ReaderAddress(uint8_t host) { return Describe({ReaderLocator(host)}).front(); }

    // The reliable half of DataWriter::write: make room as the history kind
    // says, store the change, send it.
    SequenceNumber_t Write(uint32_t length = 8)
    {
        const SequenceNumber_t sn = Store(Begin(length), length);
        Send(sn, length);
        return sn;
    }

    // The steps of Write, for a test that does something between them.
    _CACHE_CHANGE* Begin(uint32_t length = 8)
    {
        const std::vector<char> data = Pattern(length);
        _CACHE_CHANGE* change = m_Writer->NewChange(data.data(), static_cast<int32_t>(length), 1, InstanceHandle_t());
        EXPECT_NE(nullptr, change);
        return change;
    }

    SequenceNumber_t Store(_CACHE_CHANGE* change, uint32_t length = 8)
    {
        const SequenceNumber_t sn = change->sequenceNumber;
        if (m_HistoryKind == KEEP_ALL_HISTORY_QOS) {
            m_Writer->waitRoomInFlight(sn, length);
        }
        if (m_History->IsFull()) {
            const SequenceNumber_t oldest = m_History->GetSeqNumMin();
            if (m_HistoryKind == KEEP_ALL_HISTORY_QOS) {
                m_Writer->waitAckedByAll(oldest);
            }
            // As DataWriterImpl makes room.
            m_Writer->removeChangesThrough(oldest);
        }
        EXPECT_EQ(0, m_History->AddChange(change));
        m_Writer->changeSettled();
        return sn;
    }

    // Reader 0xA1 asks for change 2 once per step, each after the step's
    // milliseconds; what the writer sends in answer is the step's.
    struct AskStep {
        uint64_t advanceMs;
        std::vector<std::string> sent;
    };
    void AskForChangeTwo(const std::vector<AskStep>& steps);

    // A write from the dispatch thread (as a listener's) while another thread
    // holds the send lock: it must return without waiting for the lock, and
    // hands its sample over to the send thread. False when it waited.
    bool ListenerWriteWhileTheSendLockIsHeld()
    {
        testing_support::SendLockHolder holder(m_Processor);
        return holder.Returns(
            [&] {
                const MessageProcessor::DispatchThreadMark mark;
                Write();
            },
            std::chrono::milliseconds(500));
    }

    void Send(const SequenceNumber_t& sn, uint32_t length = 8)
    {
        if (m_Writer->getMatchedReaderCount() != 0) {
            EXPECT_EQ(0, m_Writer->SendFromHistory(sn, length));
        }
    }

    // final: the reader's F flag, set when it wants no HEARTBEAT in answer.
    int32_t AckNack(uint8_t reader, const SequenceNumberSet& set, bool final = false)
    {
        MessageReceiver receiver;
        receiver.sourceGuidPrefix = ReaderGuid(reader).prefix;
        AckNackSubMessage ackNack;
        ackNack.header.flags = SUBMESSAGE_FLAG_E | (final ? SUBMESSAGE_FLAG_FINAL : 0);
        ackNack.readerId = ReaderGuid(reader).entityId;
        ackNack.writerId = m_Writer->getEntityId();
        ackNack.readerSNState = set;
        return m_Writer->AckNackMessageReceive(&receiver, &ackNack);
    }

    int32_t AckNack(uint8_t reader, uint32_t base, uint32_t numBits, std::initializer_list<uint32_t> bits = {},
                    bool final = false)
    {
        SequenceNumberSet set;
        set.bitmapBase = Sn(base);
        set.numBits = numBits;
        for (uint32_t bit : bits) {
            set.bitmap[bit / 32] |= 0x80000000u >> (bit % 32);
        }
        return AckNack(reader, set, final);
    }

    static SequenceNumberSet Set(uint32_t base, uint32_t numBits, uint32_t bitmap0)
    {
        SequenceNumberSet set;
        set.bitmapBase = Sn(base);
        set.numBits = numBits;
        set.bitmap[0] = bitmap0;
        return set;
    }

    static FragmentNumberSet Fragments(uint32_t base, uint32_t numBits, std::initializer_list<uint32_t> bits)
    {
        FragmentNumberSet set;
        set.bitmapBase = base;
        set.numBits = numBits;
        for (uint32_t bit : bits) {
            set.bitmap[bit / 32] |= 0x80000000u >> (bit % 32);
        }
        return set;
    }

    int32_t NackFrag(uint8_t reader, const SequenceNumber_t& sn, const FragmentNumberSet& set)
    {
        MessageReceiver receiver;
        receiver.sourceGuidPrefix = ReaderGuid(reader).prefix;
        NackFragSubMessage nackFrag;
        nackFrag.readerId = ReaderGuid(reader).entityId;
        nackFrag.writerId = m_Writer->getEntityId();
        nackFrag.writerSN = sn;
        nackFrag.fragmentNumberState = set;
        return m_Writer->NackFragMessageReceive(&receiver, &nackFrag);
    }

    std::vector<uint32_t> HistoryNumbers()
    {
        std::vector<uint32_t> numbers;
        if (m_History->GetChangeCount() == 0) {
            return numbers;
        }
        for (SequenceNumber_t sn = m_History->GetSeqNumMin(); sn <= m_History->GetSeqNumMax(); ++sn) {
            if (m_History->GetChange(sn) != nullptr) {
                numbers.push_back(sn.low);
            }
        }
        return numbers;
    }

    ChangeForReaderStatusKind Status(const std::shared_ptr<ReaderProxy>& proxy, uint32_t sn)
    {
        ChangeForReaderStatusKind status = UNSENT;
        EXPECT_TRUE(proxy->getChangeStatus(Sn(sn), status)) << "no entry for " << sn;
        return status;
    }

    // Requests queued besides the follow-up heartbeats that every
    // heartbeat announcing changes leaves queued (StatefulWriter::heartbeatWent).
    size_t Queued() const { return m_Immediate.GetQueueSize() - m_Immediate.GetFollowUpCount(); }

    int32_t m_HistoryKind = KEEP_LAST_HISTORY_QOS;
    std::unique_ptr<HistoryCache> m_History;
    std::unique_ptr<StatefulWriter> m_Writer;
};

// A summary of one recorded datagram: where it went and what it held.
struct Summary {
    std::vector<std::string> destinations;
    uint8_t infoDstPrefix = 0;  // 0: none
    std::vector<WireSubmessage> subs;
};

Summary Summarize(const SentDatagram& sent)
{
    Summary summary;
    summary.destinations = Describe(sent.destinations);
    for (const WireSubmessage& sub : sent.Parse()) {
        if (sub.id == SUBMESSAGE_INFO_DST) {
            summary.infoDstPrefix = sub.destination.value[0];
        } else if (sub.id != SUBMESSAGE_INFO_TS) {
            summary.subs.push_back(sub);
        }
    }
    // One submessage; or DATA (several when they queued up) or a sample's
    // last DATA_FRAG, with a reader's HEARTBEAT behind it.
    size_t data = 0;
    while (data < summary.subs.size() && summary.subs[data].id == SUBMESSAGE_DATA) {
        ++data;
    }
    const size_t rest = summary.subs.size() - data;
    EXPECT_TRUE(summary.subs.size() == 1 || (data >= 1 && rest <= 1) ||
                (summary.subs.size() == 2 && summary.subs[0].id == SUBMESSAGE_DATA_FRAG))
        << summary.subs.size() << " submessages";
    EXPECT_TRUE(rest == 0 || summary.subs.back().id == SUBMESSAGE_HEARTBEAT || summary.subs.size() == 1);
    return summary;
}

// Heartbeats in a batch of datagrams, alone or behind a DATA:
// "prefix:first-last" each, the datagram addressed to one locator and
// carrying that reader's id.
std::vector<std::string> Heartbeats(const std::vector<SentDatagram>& sent)
{
    std::vector<std::string> heartbeats;
    for (const SentDatagram& datagram : sent) {
        const Summary summary = Summarize(datagram);
        if (summary.subs.empty() || summary.subs.back().id != SUBMESSAGE_HEARTBEAT) {
            continue;
        }
        const WireSubmessage& hb = summary.subs.back();
        const uint8_t reader = summary.infoDstPrefix;
        EXPECT_EQ(Guid(reader, 0x01, 0x07).entityId, hb.readerId);
        EXPECT_EQ(1u, summary.destinations.size());
        heartbeats.push_back(std::to_string(reader) + ":" + std::to_string(hb.firstSN.low) + "-" +
                             std::to_string(hb.lastSN.low));
    }
    return heartbeats;
}

// Whether a datagram is a lone final HEARTBEAT of an empty range: what a
// reader with nothing to acknowledge gets, and what tells a new reader where
// the writer's changes for it start.
bool IsEmptyHeartbeat(const SentDatagram& datagram)
{
    const Summary summary = Summarize(datagram);
    if (summary.subs.size() != 1 || summary.subs[0].id != SUBMESSAGE_HEARTBEAT) {
        return false;
    }
    const WireSubmessage& hb = summary.subs[0];
    return (hb.flags & SUBMESSAGE_FLAG_FINAL) != 0 && hb.lastSN + 1u == hb.firstSN;
}

// The batch without the heartbeats that tell a new reader where the changes
// start (see ANewReaderLearnsWhereTheChangesStartAheadOfItsFirstData): an
// empty heartbeat to a reader that gets a DATA later in the batch.
std::vector<SentDatagram> WithoutStarts(const std::vector<SentDatagram>& sent)
{
    std::vector<SentDatagram> kept;
    for (size_t i = 0; i < sent.size(); ++i) {
        bool start = false;
        if (IsEmptyHeartbeat(sent[i])) {
            for (size_t j = i + 1; j < sent.size() && !start; ++j) {
                const Summary later = Summarize(sent[j]);
                start = !later.subs.empty() &&
                        (later.subs[0].id == SUBMESSAGE_DATA || later.subs[0].id == SUBMESSAGE_DATA_FRAG) &&
                        Describe(sent[j].destinations) == Describe(sent[i].destinations);
            }
        }
        if (!start) {
            kept.push_back(sent[i]);
        }
    }
    return kept;
}

// Each datagram as "DATA n", "FRAG n" (the fragment's number) or
// "HB first-last" ("F" when final), a DATA or DATA_FRAG with a heartbeat
// behind it joined by "+".
std::vector<std::string> Contents(const std::vector<SentDatagram>& sent)
{
    std::vector<std::string> contents;
    for (const SentDatagram& datagram : sent) {
        std::string text;
        for (const WireSubmessage& sub : Summarize(datagram).subs) {
            text += text.empty() ? "" : "+";
            if (sub.id == SUBMESSAGE_HEARTBEAT) {
                text += "HB " + std::to_string(sub.firstSN.low) + "-" + std::to_string(sub.lastSN.low) +
                        ((sub.flags & SUBMESSAGE_FLAG_FINAL) != 0 ? "F" : "");
            } else if (sub.id == SUBMESSAGE_DATA_FRAG) {
                text += "FRAG " + std::to_string(sub.fragmentStartingNum);
            } else {
                text += "DATA " + std::to_string(sub.sn.low);
            }
        }
        contents.push_back(text);
    }
    return contents;
}

// The offsets of the submessages of a datagram that do not start on a
// four-octet boundary of the message, as every submessage must.
std::vector<size_t> SubmessagesOffBoundary(const SentDatagram& sent)
{
    std::vector<size_t> off;
    const std::vector<char>& bytes = sent.bytes;
    for (size_t pos = 20; pos + 4 <= bytes.size();) {
        if (pos % 4 != 0) {
            off.push_back(pos);
        }
        pos += 4 + (static_cast<uint8_t>(bytes[pos + 2]) | static_cast<uint8_t>(bytes[pos + 3]) << 8);
    }
    return off;
}

void StatefulWriterTest::AskForChangeTwo(const std::vector<AskStep>& steps)
{
    for (const AskStep& step : steps) {
        SCOPED_TRACE(step.advanceMs);
        m_NowMs += step.advanceMs;
        m_Clock.Set(m_NowMs);
        EXPECT_EQ(0, AckNack(0xA1, 2, 1, {0}));
        EXPECT_EQ(step.sent, Contents(m_Transmitter.Take()));
    }
}

TEST_F(StatefulWriterTest, DataGoesToEveryReaderAndAHeartbeatFollows)
{
    MakeWriter();
    auto a = Match(0xA1);
    auto b = Match(0xB2, true, 0xA1);  // shares a's locator
    Settle();
    // Nothing to announce yet: each reader learns where the changes start.
    EXPECT_EQ((std::vector<std::string>{"161:1-0", "178:1-0"}), Heartbeats(m_Transmitter.Take()));

    const SequenceNumber_t sn = Write(5);
    std::vector<SentDatagram> sent = WithoutStarts(m_Transmitter.Take());
    // A locator two readers share is sent to twice.
    ASSERT_EQ(2u, sent.size());
    for (const SentDatagram& datagram : sent) {
        EXPECT_EQ((std::vector<std::string>{"10.0.0.1:0"}), Describe(datagram.sources));
        EXPECT_EQ((std::vector<std::string>{ReaderAddress(0xA1)}), Describe(datagram.destinations));
        EXPECT_EQ(sent[0].bytes, datagram.bytes);
    }
    const Summary data = Summarize(sent[0]);
    EXPECT_EQ(SUBMESSAGE_DATA, data.subs[0].id);
    EXPECT_EQ(ENTITYID_UNKNOWN, data.subs[0].readerId);
    EXPECT_EQ(kUserWriter, data.subs[0].writerId);
    EXPECT_EQ(sn, data.subs[0].sn);
    EXPECT_EQ(Pattern(5), data.subs[0].payload);
    EXPECT_EQ(UNACKNOWLEDGED, Status(a, 1));
    EXPECT_EQ(UNACKNOWLEDGED, Status(b, 1));

    // Due two ticks after the send: the passes before leave it, and the
    // send thread runs it when its time has come, with no add to wake it.
    RunQueued();
    Advance(1);
    EXPECT_TRUE(WithoutStarts(m_Transmitter.Take()).empty());
    Advance(1);
    EXPECT_EQ((std::vector<std::string>{"161:1-1", "178:1-1"}), Heartbeats(WithoutStarts(m_Transmitter.Take())));
}

// The heartbeat that goes along with a keep-last writer's data carries the
// Final flag, the one it took along from an earlier tick as well (the reader
// answers only when it misses something: the writer never waits for
// acknowledgements to write); a keep-all writer's asks for the answer that
// makes room in its history, and for a fragmented sample's repairs. The
// heartbeat of its own that follows the last write asks.
TEST_F(StatefulWriterTest, HeartbeatsAlongWithDataAreFinalOnlyForKeepLast)
{
    struct Case {
        const char* name;
        int32_t historyKind;
        const char* along;  // the Final flag of a heartbeat along: "F" or ""
    };
    const Case cases[] = {
        {"keep-last", KEEP_LAST_HISTORY_QOS, "F"},
        {"keep-all", KEEP_ALL_HISTORY_QOS, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MakeWriterMatchedToA1(VOLATILE_DURABILITY_QOS, c.historyKind, 8);
        m_Transmitter.Take();
        Write(2 * DATA_FRAGMENT_SIZE);  // announced at once, on its last fragment
        EXPECT_EQ((std::vector<std::string>{"HB 1-0F", "FRAG 1", std::string("FRAG 2+HB 1-1") + c.along}),
                  Contents(m_Transmitter.Take()));
        EXPECT_EQ(0, AckNack(0xA1, 2, 0, {}, true));  // no answer wanted
        Write();
        Advance(1);
        Write(2 * DATA_FRAGMENT_SIZE);  // takes the heartbeat queued in the tick before along
        EXPECT_EQ((std::vector<std::string>{"DATA 2", "FRAG 1", std::string("FRAG 2+HB 2-3") + c.along}),
                  Contents(m_Transmitter.Take()));
        Advance(2);
        EXPECT_EQ((std::vector<std::string>{"HB 2-3"}), Contents(m_Transmitter.Take()));
    }
}

// Small samples written faster than a tick: a keep-all writer asks its
// readers for room once per half window, with the heartbeat behind the DATA
// that reaches it; the heartbeat that a write of a later tick takes along
// asks only a reader that misses something (Final). A keep-last writer's
// never asks at half its depth; its reader here has not acknowledged where
// its changes start, so the one of a later tick asks it
// (AKeepLastWriterAsksAReaderThatHasNotConfirmedItsStart). Asking once a
// tick cost a keep-all blast an ACKNACK per millisecond, each a send of the
// reader and a wake-up of the writer's dispatch thread, which then held the
// writer's locks against its writes.
TEST_F(StatefulWriterTest, KeepAllAsksForRoomAtHalfItsWindowAlongWithTheData)
{
    struct Case {
        const char* name;
        int32_t historyKind;
        std::vector<std::string> tick1;  // writes 2 to 4, in the tick after write 1
    };
    const Case cases[] = {
        {"keep-all", KEEP_ALL_HISTORY_QOS, {"DATA 2+HB 1-2F", "DATA 3", "DATA 4+HB 1-4"}},
        {"keep-last", KEEP_LAST_HISTORY_QOS, {"DATA 2+HB 1-2", "DATA 3", "DATA 4"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MakeWriterMatchedToA1(VOLATILE_DURABILITY_QOS, c.historyKind, 8);
        m_Transmitter.Take();
        Write();
        EXPECT_EQ((std::vector<std::string>{"DATA 1"}), Contents(WithoutStarts(m_Transmitter.Take())));
        Advance(1);
        std::vector<std::string> sent;
        for (int write = 2; write <= 4; ++write) {
            Write();
            for (const std::string& datagram : Contents(WithoutStarts(m_Transmitter.Take()))) {
                sent.push_back(datagram);
            }
        }
        EXPECT_EQ(c.tick1, sent);
        // The heartbeat queued after the last write asks, as before.
        Advance(2);
        EXPECT_EQ((std::vector<std::string>{"HB 1-4"}), Contents(m_Transmitter.Take()));
    }
}

// The heartbeat that went along in a fragmented sample's last datagram is
// lost with that datagram, the fragment the reader would ask for with it:
// it is announced again a tick later, asking for an answer, instead of at the
// periodic heartbeat.
TEST_F(StatefulWriterTest, ALostLastFragmentIsAnnouncedAgainATickLater)
{
    MakeWriterMatchedToA1();
    m_Transmitter.Take();
    Write(2 * DATA_FRAGMENT_SIZE);
    EXPECT_EQ((std::vector<std::string>{"HB 1-0F", "FRAG 1", "FRAG 2+HB 1-1F"}), Contents(m_Transmitter.Take()))
        << "along, then lost";
    Advance(2);
    EXPECT_EQ((std::vector<std::string>{"HB 1-1"}), Contents(m_Transmitter.Take()));
}

// A writer that keeps writing announces without the send thread: the first
// write of a later tick takes the heartbeat the writes before it queued
// along, behind its DATA, in one datagram per reader. So does a listener's
// write on the dispatch thread (a round trip's echo), whose send goes at once
// when nothing holds the send lock.
TEST_F(StatefulWriterTest, WriteOfALaterTickTakesTheQueuedHeartbeatAlong)
{
    const struct {
        const char* name;
        bool onDispatchThread;
    } cases[] = {
        {"an application's write", false},
        {"a listener's write", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MakeWriterMatchedToA1();
        WithoutStarts(m_Transmitter.Take());
        const auto write = [&] {
            std::unique_ptr<MessageProcessor::DispatchThreadMark> mark;
            if (c.onDispatchThread) {
                mark.reset(new MessageProcessor::DispatchThreadMark());
            }
            return Write();
        };

        write();
        write();
        EXPECT_TRUE(Heartbeats(WithoutStarts(m_Transmitter.Take())).empty());
        Advance(1);
        EXPECT_TRUE(WithoutStarts(m_Transmitter.Take()).empty()) << "not due before the second tick";

        const SequenceNumber_t sn = write();
        const std::vector<SentDatagram> sent = WithoutStarts(m_Transmitter.Take());
        ASSERT_EQ(1u, sent.size());
        const Summary summary = Summarize(sent[0]);
        ASSERT_EQ(2u, summary.subs.size());
        EXPECT_EQ(sn, summary.subs[0].sn);
        EXPECT_EQ((std::vector<std::string>{ReaderAddress(0xA1)}), summary.destinations);
        EXPECT_EQ((std::vector<std::string>{"161:1-3"}), Heartbeats(sent));

        // Taken along, it is queued anew; a write of the next tick takes that
        // one along in turn, and the last one goes from the send thread once
        // due.
        Advance(1);
        EXPECT_TRUE(WithoutStarts(m_Transmitter.Take()).empty());
        write();
        Advance(2);
        EXPECT_EQ((std::vector<std::string>{"161:1-4", "161:1-4"}), Heartbeats(WithoutStarts(m_Transmitter.Take())));
    }
}

// The datagram that took the heartbeat along can be lost like any other, and
// in a round trip nothing is written after it until it arrives: a heartbeat
// still follows it from the send thread, so that its loss is repaired within
// milliseconds instead of after the periodic heartbeat.
TEST_F(StatefulWriterTest, AHeartbeatFollowsTheWriteThatTookOneAlong)
{
    MakeWriterMatchedToA1();
    WithoutStarts(m_Transmitter.Take());

    Write();
    Advance(1);
    Write();
    EXPECT_EQ((std::vector<std::string>{"161:1-2"}), Heartbeats(WithoutStarts(m_Transmitter.Take())));
    Advance(2);
    EXPECT_EQ((std::vector<std::string>{"161:1-2"}), Heartbeats(WithoutStarts(m_Transmitter.Take())));
}

// A change that cannot be encoded still counts as sent, so that the readers
// ask for it again rather than never hearing of it.
TEST_F(StatefulWriterTest, ReadersHoldTheChangeAsSentEvenWhenEncodingFails)
{
    MakeWriter();
    auto a = Match(0xA1);
    _CACHE_CHANGE* change = m_Writer->NewChange("abc", 3, 1, InstanceHandle_t());
    Parameter unwritable{};
    unwritable.parameterId = 0x0070;
    unwritable.length = -1;
    change->inlineQos.push_back(unwritable);
    ASSERT_EQ(0, m_History->AddChange(change));
    EXPECT_EQ(0, m_Writer->DataSend(change));
    for (const SentDatagram& datagram : m_Transmitter.Take()) {
        EXPECT_TRUE(IsEmptyHeartbeat(datagram)) << "only where the changes start";
    }
    EXPECT_EQ(UNACKNOWLEDGED, Status(a, 1));
}

TEST_F(StatefulWriterTest, ReaderIdOfNewDataNamesTheSedpReaders)
{
    struct Case {
        EntityId_t writer;
        EntityId_t reader;
    };
    const Case cases[] = {
        {ENTITYID_SEDP_BUILTIN_PUBLICATIONS_WRITER, ENTITYID_SEDP_BUILTIN_PUBLICATIONS_READER},
        {ENTITYID_SEDP_BUILTIN_SUBSCRIPTIONS_WRITER, ENTITYID_SEDP_BUILTIN_SUBSCRIPTIONS_READER},
        {kUserWriter, ENTITYID_UNKNOWN},
    };
    for (const Case& c : cases) {
        MakeWriter(VOLATILE_DURABILITY_QOS, KEEP_LAST_HISTORY_QOS, 100, c.writer);
        Match(0xA1);
        Write(70000);  // fragments are never patched
        Write(16);
        // A heartbeat in a datagram of its own is not data.
        std::vector<SentDatagram> sent;
        for (SentDatagram& datagram : m_Transmitter.Take()) {
            if (Summarize(datagram).subs[0].id != SUBMESSAGE_HEARTBEAT) {
                sent.push_back(std::move(datagram));
            }
        }
        ASSERT_EQ(3u, sent.size());
        EXPECT_EQ(ENTITYID_UNKNOWN, Summarize(sent[0]).subs[0].readerId);
        EXPECT_EQ(ENTITYID_UNKNOWN, Summarize(sent[1]).subs[0].readerId);
        EXPECT_EQ(SUBMESSAGE_DATA, Summarize(sent[2]).subs[0].id);
        EXPECT_EQ(c.reader, Summarize(sent[2]).subs[0].readerId);
        EXPECT_EQ(c.writer, Summarize(sent[2]).subs[0].writerId);
    }
}

TEST_F(StatefulWriterTest, AcknackRequestingTwoAndFourResendsExactlyThoseToThatReader)
{
    MakeWriter();
    auto a = Match(0xA1);
    auto b = Match(0xB2);
    for (int i = 0; i < 5; ++i) {
        Write();
    }
    Settle();
    m_Transmitter.Take();

    EXPECT_EQ(0, AckNack(0xA1, 2, 3, {0, 2}));
    EXPECT_EQ(ACKNOWLEDGED, Status(a, 1));
    EXPECT_EQ(UNACKNOWLEDGED, Status(a, 3));
    EXPECT_EQ(UNACKNOWLEDGED, Status(b, 1));
    // Sent at once by the thread that took the ACKNACK in, heartbeat last.
    EXPECT_EQ(0u, Queued());

    const std::vector<SentDatagram> sent = m_Transmitter.Take();
    ASSERT_EQ(3u, sent.size());
    for (int i = 0; i < 2; ++i) {
        const Summary resend = Summarize(sent[i]);
        EXPECT_EQ((std::vector<std::string>{ReaderAddress(0xA1)}), resend.destinations);
        EXPECT_EQ(0xA1, resend.infoDstPrefix);
        ASSERT_EQ(SUBMESSAGE_DATA, resend.subs[0].id);
        EXPECT_EQ(Sn(i == 0 ? 2 : 4), resend.subs[0].sn);
        EXPECT_EQ(ReaderGuid(0xA1).entityId, resend.subs[0].readerId);
        EXPECT_EQ(Pattern(8), resend.subs[0].payload);
    }
    EXPECT_EQ((std::vector<std::string>{"161:2-5"}), Heartbeats({sent[2]}));
    // A resend answers the request: only a later ACKNACK asks again, so a
    // later pass (one queued behind a full socket, say), once the resend
    // spacing has passed, does not send them once more.
    EXPECT_EQ(UNACKNOWLEDGED, Status(a, 2));
    EXPECT_EQ(UNACKNOWLEDGED, Status(a, 4));
    Advance(ReaderProxy::ROUND_TRIP_FLOOR_MS);
    std::unique_ptr<DataMessageWithReaderProxy> pass(
        RequestFactory::CreateDataMessageWithReaderProxy(m_Writer.get(), ReaderGuid(0xA1), &m_Immediate));
    ASSERT_NE(nullptr, pass);
    pass->Execute();
    EXPECT_TRUE(m_Transmitter.Take().empty());
    EXPECT_EQ((std::vector<uint32_t>{1, 2, 3, 4, 5}), HistoryNumbers());
}

// The dispatch thread takes every ACKNACK in, while application writes hold
// the send lock across sends that a paced link makes slow: it never waits
// for that lock, nor for room in a socket. What cannot go at once, and the
// heartbeat behind it, goes from the send thread, in the same order.
// ACKNACKs that come while a resend to their reader waits share it: it reads
// the requests when it runs. One resend each sent every requested change
// once per ACKNACK to a reader that kept asking for a change it could not
// get, and that flood kept its link busy.
TEST_F(StatefulWriterTest, AcknackNeverWaitsForTheSendLockOrAFullSocket)
{
    struct Case {
        const char* name;
        bool lockHeld;
        int room;  // datagrams the socket takes at once; negative: any number
        std::vector<uint32_t> atOnce;
        int ackNacks;
    };
    const Case cases[] = {
        {"send lock held by a write", true, -1, {}, 1},
        {"socket full after one resend", false, 1, {2}, 1},
        {"socket full before the heartbeat", false, 2, {2, 4}, 1},
        {"three ACKNACKs while a write holds the send lock", true, -1, {}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MakeWriter();
        Match(0xA1);
        for (int i = 0; i < 5; ++i) {
            Write();
        }
        Settle();
        m_Transmitter.Take();

        m_Transmitter.SetRoom(c.room);
        if (c.lockHeld) {
            testing_support::SendLockHolder holder(m_Processor);
            EXPECT_TRUE(holder.Returns(
                [&] {
                    for (int i = 0; i < c.ackNacks; ++i) {
                        EXPECT_EQ(0, AckNack(0xA1, 2, 3, {0, 2}));
                    }
                },
                std::chrono::milliseconds(500)));
        } else {
            EXPECT_EQ(0, AckNack(0xA1, 2, 3, {0, 2}));
        }
        std::vector<uint32_t> resent;
        for (const SentDatagram& sent : m_Transmitter.Take()) {
            const Summary summary = Summarize(sent);
            ASSERT_EQ(SUBMESSAGE_DATA, summary.subs[0].id);
            resent.push_back(summary.subs[0].sn.low);
        }
        EXPECT_EQ(c.atOnce, resent);

        m_Transmitter.SetRoom(-1);
        Settle();
        std::vector<std::string> rest;
        for (const SentDatagram& sent : m_Transmitter.Take()) {
            const Summary summary = Summarize(sent);
            rest.push_back(summary.subs[0].id == SUBMESSAGE_DATA ? std::to_string(summary.subs[0].sn.low)
                                                                 : Heartbeats({sent}).front());
        }
        std::vector<std::string> expected;
        for (uint32_t sn : {2u, 4u}) {
            if (std::find(c.atOnce.begin(), c.atOnce.end(), sn) == c.atOnce.end()) {
                expected.push_back(std::to_string(sn));
            }
        }
        expected.push_back("161:2-5");
        EXPECT_EQ(expected, rest) << "the rest, then the heartbeat";
    }
}

// The sequence numbers of the DATA and DATA_FRAG in a batch of datagrams,
// in order, a sample's fragments once.
std::vector<uint32_t> SamplesSent(const std::vector<SentDatagram>& sent)
{
    std::vector<uint32_t> samples;
    for (const SentDatagram& datagram : sent) {
        for (const WireSubmessage& sub : datagram.Parse()) {
            if ((sub.id == SUBMESSAGE_DATA || sub.id == SUBMESSAGE_DATA_FRAG) &&
                (samples.empty() || samples.back() != sub.sn.low)) {
                samples.push_back(sub.sn.low);
            }
        }
    }
    return samples;
}

// A listener writes on the dispatch thread, which never waits for the send
// lock or a full socket. What cannot go at once goes from the send thread,
// and every later sample of the writer goes behind it, even once the socket
// has room again; a sample of many fragments always goes from the send
// thread (one of few: see FragmentedWriteOnTheDispatchThread).
TEST_F(StatefulWriterTest, ReliableWriteOnTheDispatchThreadNeverWaits)
{
    struct Case {
        const char* name;
        bool lockHeld;
        int room;  // for the first two writes; the rest find room
        std::vector<uint32_t> lengths;
        std::vector<uint32_t> atOnce;
    };
    const Case cases[] = {
        {"free", false, -1, {8, 8, 8}, {1, 2, 3}},
        {"send lock held by a write", true, -1, {8, 8, 8}, {}},
        {"socket full after the first sample and its start", false, 2, {8, 8, 8}, {1}},
        {"socket full from the start", false, 0, {8, 8, 8}, {}},
        {"fragmented in many datagrams", false, -1, {5 * DATA_FRAGMENT_SIZE, 8}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MakeWriterMatchedToA1();
        WithoutStarts(m_Transmitter.Take());

        const auto writes = [&] {
            const MessageProcessor::DispatchThreadMark mark;
            for (size_t i = 0; i < c.lengths.size(); ++i) {
                if (i == 2) {
                    m_Transmitter.SetRoom(-1);
                }
                Write(c.lengths[i]);
            }
        };
        RunAgainstSlowSends(writes, c.lockHeld, c.room);
        EXPECT_EQ(c.atOnce, SamplesSent(WithoutStarts(m_Transmitter.Take())));

        Settle();
        const std::vector<SentDatagram> later = WithoutStarts(m_Transmitter.Take());
        std::vector<uint32_t> rest;
        for (uint32_t sn = static_cast<uint32_t>(c.atOnce.size()) + 1; sn <= c.lengths.size(); ++sn) {
            rest.push_back(sn);
        }
        EXPECT_EQ(rest, SamplesSent(later)) << "from the send thread, in order";
        const std::vector<std::string> heartbeats = Heartbeats(later);
        ASSERT_FALSE(heartbeats.empty());
        EXPECT_EQ("161:1-" + std::to_string(c.lengths.size()), heartbeats.back()) << "behind them";
    }
}

// A sample of a few fragments written on the dispatch thread goes from there
// while the socket has room, its heartbeat in the datagram of its last
// fragment, and again a tick later in case that datagram was lost; once the
// socket is full the send thread sends the fragments that did not go, each
// once, and the heartbeat behind them. On a single processor the send
// thread sends it all.
TEST_F(StatefulWriterTest, FragmentedWriteOnTheDispatchThread)
{
    struct Case {
        const char* name;
        int room;
        std::vector<std::string> atOnce;
        std::vector<std::string> later;
    };
    // A new reader hears where the changes start ahead of each DATA until it
    // acknowledges (ANewReaderLearnsWhereTheChangesStartAheadOfItsFirstData).
    const std::vector<std::string> all{"HB 1-0F", "FRAG 1", "FRAG 2", "FRAG 3", "FRAG 4", "HB 1-1"};
    const Case cases[] = {
        {"room for all", -1, {"HB 1-0F", "FRAG 1", "FRAG 2", "FRAG 3", "FRAG 4+HB 1-1F"}, {"HB 1-1"}},
        {"socket full after a fragment", 2, {"HB 1-0F", "FRAG 1"}, {"HB 1-0F", "FRAG 2", "FRAG 3", "FRAG 4", "HB 1-1"}},
        {"socket full from the start", 0, {}, all},
    };
    const bool direct = UsableProcessors() >= 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MakeWriterMatchedToA1();
        m_Transmitter.Take();
        RunAgainstSlowSends(
            [&] {
                const MessageProcessor::DispatchThreadMark mark;
                Write(4 * DATA_FRAGMENT_SIZE);
            },
            false, c.room);
        EXPECT_EQ(direct ? c.atOnce : std::vector<std::string>{}, Contents(m_Transmitter.Take()));
        Settle();
        EXPECT_EQ(direct ? c.later : all, Contents(m_Transmitter.Take()));
    }
}

// A change whose send was held back by a full socket has not gone to the
// reader: a heartbeat meanwhile announces only what went (the reader would
// ask for the rest before it could arrive), and a request for it costs
// nothing, as it goes once anyway, in order, from the send thread. A sample
// in a few fragments held back after its first one is the same.
TEST_F(StatefulWriterTest, AHeartbeatAnnouncesOnlyWhatWentToTheReader)
{
    struct Case {
        const char* name;
        uint32_t length;
        int room;  // datagrams the socket takes for the held-back write and its start
    };
    const Case cases[] = {
        {"a DATA held back", 8, 0},
        {"fragments held back after the first", 4 * DATA_FRAGMENT_SIZE, 2},
    };
    if (UsableProcessors() < 2) {
        GTEST_SKIP() << "a single processor sends every fragmented write from the send thread";
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MakeWriter();
        Match(0xA1);
        Write();
        Settle();
        m_Transmitter.Take();

        RunAgainstSlowSends(
            [&] {
                const MessageProcessor::DispatchThreadMark mark;
                Write(c.length);
            },
            false, c.room);
        m_Transmitter.Take();

        // A heartbeat from a thread that may wait, ahead of the send thread.
        const Time_t zero{0, 0};
        HeartbeatMessageRequest heartbeat(m_Writer->getEntityId(), RemoteGuidSet(), &m_Processor, &m_Transmitter,
                                          &m_Registry, zero, zero);
        heartbeat.setTopicInfo(0, "Square");
        heartbeat.ExecuteFromWriter(*m_Writer);
        EXPECT_EQ((std::vector<std::string>{"161:1-1"}), Heartbeats(m_Transmitter.Take()));

        EXPECT_EQ(0, AckNack(0xA1, 1, 2, {0, 1}));
        Settle();
        const std::vector<SentDatagram> sent = m_Transmitter.Take();
        std::map<uint32_t, int> samples;
        for (const SentDatagram& datagram : sent) {
            for (const WireSubmessage& sub : datagram.Parse()) {
                if (sub.id == SUBMESSAGE_DATA || (sub.id == SUBMESSAGE_DATA_FRAG && sub.fragmentStartingNum == 4)) {
                    ++samples[sub.sn.low];
                }
            }
        }
        EXPECT_EQ((std::map<uint32_t, int>{{1, 1}, {2, 1}}), samples) << "change 1 again, change 2 once";
    }
}

// The application thread may wait: its write sends what the dispatch thread
// handed over first, so the samples still go in order.
TEST_F(StatefulWriterTest, ApplicationWriteSendsWhatTheDispatchThreadHandedOverFirst)
{
    MakeWriterMatchedToA1();
    m_Transmitter.Take();
    EXPECT_TRUE(ListenerWriteWhileTheSendLockIsHeld());
    EXPECT_TRUE(m_Transmitter.Take().empty());
    Write();
    EXPECT_EQ((std::vector<uint32_t>{1, 2}), SamplesSent(m_Transmitter.Take()));
    Settle();
    const std::vector<SentDatagram> later = m_Transmitter.Take();
    EXPECT_TRUE(SamplesSent(later).empty()) << "nothing twice";
    EXPECT_EQ((std::vector<std::string>{"161:1-2"}), Heartbeats(later));
}

// A listener's keep-last writer of depth 1 writes 500 samples while another
// thread holds the send lock: what waits for the send thread is bounded by
// the history, not by the time the lock stays busy. One drain request and
// one heartbeat are queued, the hand-over queue holds no change the history
// dropped, and once the lock is free the newest sample alone goes.
TEST_F(StatefulWriterTest, ListenerWritesWhileTheSendLockIsBusyQueueNoMoreThanTheHistory)
{
    constexpr uint32_t kWrites = 500;
    MakeWriterMatchedToA1(VOLATILE_DURABILITY_QOS, KEEP_LAST_HISTORY_QOS, 1);
    m_Transmitter.Take();
    size_t mostQueued = 0;
    size_t mostHandedOver = 0;
    RunAgainstSlowSends(
        [&] {
            const MessageProcessor::DispatchThreadMark mark;
            for (uint32_t i = 0; i < kWrites; ++i) {
                Write();
                mostQueued = std::max(mostQueued, Queued());
                mostHandedOver = std::max(mostHandedOver, m_Writer->handedOverCount());
            }
        },
        true, -1);
    EXPECT_LE(mostQueued, 2u) << "requests queued for the send thread";
    EXPECT_LE(mostHandedOver, 1u) << "changes waiting in the hand-over queue";
    Settle();
    EXPECT_EQ((std::vector<uint32_t>{kWrites}), SamplesSent(WithoutStarts(m_Transmitter.Take())));
}

// The send thread sends what a listener's write handed over, and the
// application deletes the writer once the first datagram is on its way (the
// writer was returned as soon as the messages were built): the rest of the
// send reads nothing of the writer. Either the deletion ends before the send
// goes on (the address sanitizer sees a read of freed memory), or it runs
// beside it (the thread sanitizer sees the race); the DATA reaches the
// reader in both.
TEST_F(StatefulWriterTest, TheSendGoesOnWhenItsWriterIsDeletedUnderIt)
{
    const struct {
        const char* name;
        bool deletionEndsFirst;
    } cases[] = {
        {"deletion ends before the send goes on", true},
        {"deletion beside the send", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MakeWriterMatchedToA1();
        m_Transmitter.Take();
        EXPECT_TRUE(ListenerWriteWhileTheSendLockIsHeld());
        EXPECT_TRUE(m_Transmitter.Take().empty()) << "handed over to the send thread";

        std::promise<void> firstSend;
        std::promise<void> deleted;
        std::future<void> deletedDone = deleted.get_future();
        bool first = true;
        const EntityId_t writerId = m_Writer->getEntityId();
        m_Transmitter.SetBeforeSend([&] {
            if (!first) {
                return;
            }
            first = false;
            // Out of the map at once, as a deletion takes it: the send
            // thread cannot check it out again.
            m_Registry.Remove(writerId);
            firstSend.set_value();
            if (c.deletionEndsFirst) {
                deletedDone.wait();
            }
        });
        std::future<void> firstSent = firstSend.get_future();
        std::thread sendThread([&] { m_Immediate.ProcessRequests(); });
        ASSERT_EQ(std::future_status::ready, firstSent.wait_for(std::chrono::seconds(10)));
        m_Writer.reset();
        deleted.set_value();
        sendThread.join();
        m_Transmitter.SetBeforeSend(nullptr);
        EXPECT_EQ((std::vector<uint32_t>{1}), SamplesSent(m_Transmitter.Take()));
    }
}

// How often each reader's locator got DATA n in a batch of datagrams.
std::map<uint8_t, int> DataCountsByReader(const std::vector<SentDatagram>& sent, uint32_t sn)
{
    std::map<uint8_t, int> counts;
    for (const SentDatagram& datagram : sent) {
        for (const WireSubmessage& sub : datagram.Parse()) {
            if (sub.id == SUBMESSAGE_DATA && sub.sn.low == sn) {
                for (const Locator_t& destination : datagram.destinations) {
                    ++counts[destination.address[15]];
                }
            }
        }
    }
    return counts;
}

// A listener's write to readers A, B and C stops at a full socket after A's
// datagram, and the send thread sends the rest. A reader matched or removed
// meanwhile changes nothing for the others: every reader that was matched at
// the write and still is gets the DATA exactly once, with no repair asked for.
TEST_F(StatefulWriterTest, AResumedSendReachesEveryReaderOnceWhateverTheReadersDidMeanwhile)
{
    enum Change { NONE, REMOVE_A, REMOVE_B, MATCH_AHEAD, MATCH_BEHIND };
    const struct {
        const char* name;
        Change change;
        std::vector<uint8_t> expected;  // these get DATA 2 once each, the others never
    } cases[] = {
        {"nobody", NONE, {0xA1, 0xA2, 0xA3}},
        {"the reader that got it removed", REMOVE_A, {0xA1, 0xA2, 0xA3}},
        {"a reader that did not get it removed", REMOVE_B, {0xA1, 0xA3}},
        {"a reader matched ahead of the others", MATCH_AHEAD, {0xA1, 0xA2, 0xA3}},
        {"a reader matched behind the others", MATCH_BEHIND, {0xA1, 0xA2, 0xA3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MakeWriter();
        std::map<uint8_t, std::shared_ptr<ReaderProxy>> proxies;
        for (uint8_t reader : {0xA1, 0xA2, 0xA3}) {
            proxies[reader] = Match(reader);
        }
        // Acknowledged: the readers know where the changes start, and each
        // datagram below is one reader's DATA.
        Write();
        for (uint8_t reader : {0xA1, 0xA2, 0xA3}) {
            AckNack(reader, 2, 0);
        }
        Settle();
        m_Transmitter.Take();

        RunAgainstSlowSends(
            [&] {
                const MessageProcessor::DispatchThreadMark mark;
                Write();
            },
            false, 1);
        std::vector<SentDatagram> sent = m_Transmitter.Take();
        ASSERT_EQ((std::map<uint8_t, int>{{0xA1, 1}}), DataCountsByReader(sent, 2)) << "A's went at once";
        switch (c.change) {
        case REMOVE_A:
            m_Writer->matched_reader_remove(proxies[0xA1]);
            break;
        case REMOVE_B:
            m_Writer->matched_reader_remove(proxies[0xA2]);
            break;
        case MATCH_AHEAD:
            Match(0xA0);
            break;
        case MATCH_BEHIND:
            Match(0xA4);
            break;
        case NONE:
            break;
        }
        Settle();
        for (SentDatagram& later : m_Transmitter.Take()) {
            sent.push_back(std::move(later));
        }
        std::map<uint8_t, int> counts = DataCountsByReader(sent, 2);
        std::map<uint8_t, int> expected;
        for (uint8_t reader : c.expected) {
            expected[reader] = 1;
        }
        counts.erase(0xA0);
        counts.erase(0xA4);
        EXPECT_EQ(expected, counts);
    }
}

// Submessages start on four-octet boundaries, and the encoder does not pad a
// DATA: one whose length is not a multiple of four ends its packed message,
// so nothing of the next change follows it unaligned.
TEST_F(StatefulWriterTest, APackedMessageNeverPutsASubmessageOffItsBoundary)
{
    MakeWriter();
    Match(0xA1);
    Write();
    AckNack(0xA1, 2, 0);
    Settle();
    m_Transmitter.Take();
    const uint32_t lengths[] = {100, 5, 100, 100};
    RunAgainstSlowSends(
        [&] {
            const MessageProcessor::DispatchThreadMark mark;
            for (uint32_t length : lengths) {
                Write(length);
            }
        },
        true, -1);
    Settle();
    std::vector<uint32_t> samples;
    for (const SentDatagram& sent : m_Transmitter.Take()) {
        EXPECT_EQ(std::vector<size_t>{}, SubmessagesOffBoundary(sent));
        for (const WireSubmessage& sub : sent.Parse()) {
            if (sub.id == SUBMESSAGE_DATA) {
                samples.push_back(sub.sn.low);
            }
        }
    }
    EXPECT_EQ((std::vector<uint32_t>{2, 3, 4, 5}), samples);
}

// Nor does a heartbeat go along behind a DATA or a last fragment whose
// length is not a multiple of four: it goes in a datagram of its own, and
// the reader still hears of the change.
TEST_F(StatefulWriterTest, AHeartbeatNeverFollowsDataOffItsBoundary)
{
    const struct {
        const char* name;
        bool onDispatchThread;
        bool lockHeld;
        std::vector<uint32_t> earlierTick;  // written a tick before
        std::vector<uint32_t> lengths;
    } cases[] = {
        {"a DATA taking the heartbeat of an earlier tick along", false, false, {8}, {5}},
        {"a last fragment announcing its sample", false, false, {}, {2 * DATA_FRAGMENT_SIZE + 5}},
        {"a last fragment written on the dispatch thread", true, false, {}, {2 * DATA_FRAGMENT_SIZE + 5}},
        {"changes queued behind the send lock", true, true, {8}, {100, 5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MakeWriterMatchedToA1();
        m_Transmitter.Take();
        uint32_t last = 0;
        for (uint32_t length : c.earlierTick) {
            last = Write(length).low;
        }
        Advance(1);
        RunAgainstSlowSends(
            [&] {
                std::unique_ptr<MessageProcessor::DispatchThreadMark> mark;
                if (c.onDispatchThread) {
                    mark.reset(new MessageProcessor::DispatchThreadMark());
                }
                for (uint32_t length : c.lengths) {
                    last = Write(length).low;
                }
            },
            c.lockHeld, -1);
        Settle();
        bool announced = false;
        for (const SentDatagram& sent : m_Transmitter.Take()) {
            EXPECT_EQ(std::vector<size_t>{}, SubmessagesOffBoundary(sent));
            for (const WireSubmessage& sub : sent.Parse()) {
                announced = announced || (sub.id == SUBMESSAGE_HEARTBEAT && sub.lastSN.low == last);
            }
        }
        EXPECT_TRUE(announced) << "a heartbeat names change " << last;
    }
}

// Samples a listener writes while the send lock is busy queue up, and the
// drain sends them to each reader in few messages: INFO_TS and DATA per
// sample, in order, each reader every sample once, no message longer than
// the participant allows. The drain is the send thread's, or a write from
// the application thread that sends its own sample behind them; a reader
// that got the first sample before the socket filled gets only the rest.
TEST_F(StatefulWriterTest, SamplesQueuedBehindASendShareMessages)
{
    const struct {
        const char* name;
        std::vector<uint8_t> readers;
        bool lockHeld;
        int room;
        bool drainedByWrite;
        uint32_t limit;  // 0: the participant's own
    } cases[] = {
        {"drained by the send thread", {0xA1}, true, -1, false, 0},
        {"drained by an application write", {0xA1}, true, -1, true, 0},
        {"messages of a small packet", {0xA1, 0xA2}, true, -1, false, 300},
        {"a send stopped part way by a full socket", {0xA1, 0xA2, 0xA3}, false, 1, false, 0},
    };
    constexpr uint32_t SAMPLES = 12;
    constexpr uint32_t LENGTH = 40;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MakeWriter();
        m_Processor.SetPackedMessageLimit(c.limit != 0 ? c.limit : MessageProcessor::LARGEST_PACKED_MESSAGE);
        for (uint8_t reader : c.readers) {
            Match(reader);
        }
        Write(LENGTH);
        for (uint8_t reader : c.readers) {
            AckNack(reader, 2, 0);
        }
        Settle();
        m_Transmitter.Take();
        const std::vector<char> payload = Pattern(LENGTH);

        RunAgainstSlowSends(
            [&] {
                const MessageProcessor::DispatchThreadMark mark;
                for (uint32_t i = 0; i < SAMPLES; ++i) {
                    Write(LENGTH);
                }
            },
            c.lockHeld, c.room);
        uint32_t last = SAMPLES + 1;
        if (c.drainedByWrite) {
            // A tick later, so that the write takes the queued heartbeat
            // along: behind all of them.
            m_NowMs += 1;
            m_Clock.Set(m_NowMs);
            Write(LENGTH);
            ++last;
            const std::vector<SentDatagram> sent = m_Transmitter.Take();
            ASSERT_EQ(1u, sent.size());
            EXPECT_EQ((std::vector<std::string>{"161:2-" + std::to_string(last)}), Heartbeats(sent));
            m_Transmitter.Requeue(sent);
        }
        Settle();
        std::map<uint8_t, std::vector<uint32_t>> received;
        std::map<uint8_t, uint32_t> messages;
        for (const SentDatagram& sent : m_Transmitter.Take()) {
            EXPECT_LE(sent.bytes.size(), PackedMessageLimitOf(&m_Processor));
            ASSERT_EQ(1u, sent.destinations.size());
            const uint8_t reader = sent.destinations.front().address[15];
            bool data = false;
            for (const WireSubmessage& sub : Summarize(sent).subs) {
                if (sub.id == SUBMESSAGE_DATA) {
                    received[reader].push_back(sub.sn.low);
                    EXPECT_EQ(payload, sub.payload);
                    data = true;
                }
            }
            messages[reader] += data ? 1 : 0;
        }
        for (uint8_t reader : c.readers) {
            SCOPED_TRACE(static_cast<int>(reader));
            std::vector<uint32_t> expected;
            for (uint32_t sn = 2; sn <= last; ++sn) {
                expected.push_back(sn);
            }
            EXPECT_EQ(expected, received[reader]);
            EXPECT_LT(messages[reader], expected.size() / 2);
            if (c.limit != 0) {
                EXPECT_GT(messages[reader], 1u);
            }
        }
    }
}

TEST_F(StatefulWriterTest, AcknackWithoutRequestsOnlyAcknowledges)
{
    MakeWriter();
    auto a = Match(0xA1);
    for (int i = 0; i < 12; ++i) {
        Write();
    }
    Settle();
    m_Transmitter.Take();
    const Time_t periodicDue = m_Writer->getHeartbeatRequest()->getEndTime();
    m_NowMs += 5;
    m_Clock.Set(m_NowMs);

    EXPECT_EQ(0, AckNack(0xA1, 11, 0));
    EXPECT_EQ((std::vector<uint32_t>{11, 12}), HistoryNumbers());
    // The removed changes left the proxy with the history.
    EXPECT_EQ(2u, a->getChangeCount());
    EXPECT_EQ(Sn(11), a->getUnacknowledgedMinSeq());
    EXPECT_EQ(0u, Queued());
    EXPECT_EQ(periodicDue.nanosec, m_Writer->getHeartbeatRequest()->getEndTime().nanosec);
    EXPECT_EQ(periodicDue.sec, m_Writer->getHeartbeatRequest()->getEndTime().sec);
}

TEST_F(StatefulWriterTest, UnmatchedReadersAreRefused)
{
    MakeWriter();
    Match(0xA1);
    Write();
    Settle();
    m_Transmitter.Take();
    EXPECT_EQ(1, AckNack(0x77, 2, 1, {0}));
    FragmentNumberSet set;
    set.bitmapBase = 1;
    set.numBits = 1;
    set.bitmap[0] = 0x80000000u;
    EXPECT_EQ(1, NackFrag(0x77, Sn(1), set));
    EXPECT_EQ(nullptr, m_Writer->matched_reader_lookup(ReaderGuid(0x77)));
    EXPECT_EQ(0u, Queued());
    EXPECT_EQ((std::vector<uint32_t>{1}), HistoryNumbers());
}

TEST_F(StatefulWriterTest, ChangesLeaveOnceEveryReaderAcknowledgedThem)
{
    MakeWriter();
    Match(0xA1);
    Match(0xB2);
    for (int i = 0; i < 12; ++i) {
        Write();
    }
    AckNack(0xA1, 11, 0);
    EXPECT_EQ(12u, HistoryNumbers().size());
    AckNack(0xB2, 7, 0);
    EXPECT_EQ((std::vector<uint32_t>{7, 8, 9, 10, 11, 12}), HistoryNumbers());
}

TEST_F(StatefulWriterTest, RemovingTheLastReaderEmptiesAVolatileHistoryOnly)
{
    for (int32_t durability : {VOLATILE_DURABILITY_QOS, TRANSIENT_LOCAL_DURABILITY_QOS}) {
        SCOPED_TRACE(durability);
        MakeWriter(durability);
        auto a = Match(0xA1);
        Write();
        Write();
        EXPECT_EQ(0, m_Writer->matched_reader_remove(a));
        EXPECT_EQ(0, m_Writer->getMatchedReaderCount());
        EXPECT_EQ(durability == VOLATILE_DURABILITY_QOS ? 0u : 2u, HistoryNumbers().size());
        EXPECT_EQ(1, m_Writer->matched_reader_remove(a));
        EXPECT_EQ(1, m_Writer->matched_reader_remove(nullptr));
    }
}

TEST_F(StatefulWriterTest, MatchingTheSameReaderTwiceKeepsTheFirstProxy)
{
    MakeWriter();
    auto first = Match(0xA1);
    auto second = std::make_shared<ReaderProxy>(ReaderGuid(0xA1), std::list<Locator_t>{}, std::list<Locator_t>{},
                                                true);
    EXPECT_EQ(1, m_Writer->matched_reader_add(second));
    EXPECT_EQ(first, m_Writer->matched_reader_lookup(ReaderGuid(0xA1)));
    EXPECT_EQ(1, m_Writer->getMatchedReaderCount());
}

// A late reader of a transient-local writer hears of the whole history from
// its own heartbeat and gets what it asks for, acknowledged or not by others.
TEST_F(StatefulWriterTest, TransientLocalKeepsAcknowledgedChangesForLateReaders)
{
    for (int32_t durability : {VOLATILE_DURABILITY_QOS, TRANSIENT_LOCAL_DURABILITY_QOS}) {
        SCOPED_TRACE(durability);
        MakeWriter(durability);
        Match(0xA1);
        for (int i = 0; i < 4; ++i) {
            Write();
        }
        AckNack(0xA1, 5, 0);
        Settle();
        m_Transmitter.Take();
        if (durability == VOLATILE_DURABILITY_QOS) {
            EXPECT_TRUE(HistoryNumbers().empty());
            continue;
        }
        EXPECT_EQ((std::vector<uint32_t>{1, 2, 3, 4}), HistoryNumbers());

        auto late = Match(0xC3);
        EXPECT_EQ(UNSENT, Status(late, 1));
        Settle();
        EXPECT_EQ((std::vector<std::string>{"195:1-4"}), Heartbeats(m_Transmitter.Take()));
        AckNack(0xC3, 1, 4, {0, 1, 2, 3});
        Settle();
        const std::vector<SentDatagram> sent = m_Transmitter.Take();
        ASSERT_EQ(5u, sent.size());
        for (uint32_t i = 0; i < 4; ++i) {
            EXPECT_EQ(Sn(i + 1), Summarize(sent[i]).subs[0].sn);
            EXPECT_EQ(0xC3, Summarize(sent[i]).infoDstPrefix);
        }
        EXPECT_EQ((std::vector<std::string>{"195:1-4"}), Heartbeats({sent[4]}));
    }
}

TEST_F(StatefulWriterTest, MatchedReaderGetsAHeartbeatOfItsOwn)
{
    MakeWriter(TRANSIENT_LOCAL_DURABILITY_QOS);
    for (int i = 0; i < 4; ++i) {
        Write();  // no reader yet: kept, not sent
    }
    EXPECT_TRUE(m_Transmitter.Take().empty());
    Match(0xA1);
    Settle();
    EXPECT_EQ((std::vector<std::string>{"161:1-4"}), Heartbeats(m_Transmitter.Take()));
}

// A reader that meets a DATA before any heartbeat cannot tell where the
// writer's changes for it start; some readers take the first heartbeat they
// get as the start and never ask for what was lost before it. So a reader
// matched with nothing to get from the history hears where the changes
// start at once, and again ahead of every DATA until it has acknowledged
// the first of them: the DATA that carried the start may be lost.
TEST_F(StatefulWriterTest, ANewReaderLearnsWhereTheChangesStartAheadOfItsFirstData)
{
    struct Step {
        enum { WRITE, ACKNACK } kind;
        uint32_t base;  // ACKNACK: its base; it asks for the base itself unless nothing is written there
        std::vector<std::string> sent;
    };
    struct Case {
        const char* name;
        int32_t durability;
        int writtenBefore;  // before the reader matched
        bool removedBefore;  // and acknowledged by earlier readers: gone
        std::vector<std::string> atMatch;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"matched before the first write", VOLATILE_DURABILITY_QOS, 0, false, {"HB 1-0F"},
         {{Step::WRITE, 0, {"HB 1-0F", "DATA 1", "HB 1-1"}},
          {Step::ACKNACK, 1, {"DATA 1", "HB 1-1"}},
          {Step::WRITE, 0, {"HB 1-0F", "DATA 2", "HB 1-2"}},
          {Step::ACKNACK, 2, {"DATA 2", "HB 2-2"}},
          {Step::WRITE, 0, {"DATA 3", "HB 2-3"}}}},
        {"matched after earlier changes left", VOLATILE_DURABILITY_QOS, 3, true, {"HB 4-3F"},
         {{Step::WRITE, 0, {"HB 4-3F", "DATA 4", "HB 4-4"}}, {Step::ACKNACK, 5, {}}, {Step::WRITE, 0, {"DATA 5", "HB 5-5"}}}},
        {"matched with changes in the history", TRANSIENT_LOCAL_DURABILITY_QOS, 2, false, {"HB 1-2"},
         {{Step::WRITE, 0, {"DATA 3", "HB 1-3"}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MakeWriter(c.durability);
        for (int i = 0; i < c.writtenBefore; ++i) {
            Write();
        }
        for (int i = 1; c.removedBefore && i <= c.writtenBefore; ++i) {
            m_Writer->removeChange(Sn(static_cast<uint32_t>(i)));
        }
        Settle();
        m_Transmitter.Take();
        Match(0xA1);
        EXPECT_EQ(c.atMatch, Contents(m_Transmitter.Take())) << "at once, from the matching thread";
        Settle();
        m_Transmitter.Take();
        uint32_t last = static_cast<uint32_t>(c.writtenBefore);
        for (const Step& step : c.steps) {
            SCOPED_TRACE(step.kind == Step::WRITE ? "write" : "acknack " + std::to_string(step.base));
            if (step.kind == Step::WRITE) {
                last = Write().low;
            } else {
                EXPECT_EQ(0, AckNack(0xA1, step.base, step.base <= last ? 1 : 0, {0}, step.base > last));
            }
            Settle();
            EXPECT_EQ(step.sent, Contents(m_Transmitter.Take()));
        }
    }
}

// The heartbeats a keep-last writer's data takes along do not ask, so a
// reader that has not acknowledged where its changes start would hear that
// start ahead of every DATA until the periodic heartbeat asked: the one a
// write of a later tick takes along asks such a reader, and once it has
// acknowledged, neither the start nor an ask goes any more.
TEST_F(StatefulWriterTest, AKeepLastWriterAsksAReaderThatHasNotConfirmedItsStart)
{
    MakeWriterMatchedToA1();
    m_Transmitter.Take();

    Write();
    EXPECT_EQ((std::vector<std::string>{"HB 1-0F", "DATA 1"}), Contents(m_Transmitter.Take()));
    Advance(1);
    Write();
    EXPECT_EQ((std::vector<std::string>{"HB 1-0F", "DATA 2+HB 1-2"}), Contents(m_Transmitter.Take()));

    EXPECT_EQ(0, AckNack(0xA1, 3, 0, {}, true));
    m_Transmitter.Take();
    Advance(1);
    Write();
    EXPECT_EQ((std::vector<std::string>{"DATA 3+HB 3-3F"}), Contents(m_Transmitter.Take()));
}

// A write takes its change's number before the change is in the history,
// and may wait for room in between. A reader matched meanwhile gets that
// change, so it must not hear that the changes for it start after it: it
// would drop the change as one it was told was gone.
TEST_F(StatefulWriterTest, AReaderMatchedInTheMiddleOfAWriteGetsThatWrite)
{
    enum Moment { BEFORE_THE_HISTORY, BEFORE_THE_SEND };
    const struct {
        const char* name;
        Moment matched;
        std::vector<std::string> atMatch;
        std::vector<std::string> atSend;
    } cases[] = {
        {"numbered, not yet in the history", BEFORE_THE_HISTORY, {"HB 1-0F"}, {"HB 1-0F", "DATA 1", "HB 1-1"}},
        {"in the history, not yet sent", BEFORE_THE_SEND, {"HB 1-1"}, {"DATA 1", "HB 1-1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MakeWriter();
        _CACHE_CHANGE* change = Begin();
        if (c.matched == BEFORE_THE_HISTORY) {
            Match(0xA1);
        }
        const SequenceNumber_t sn = Store(change);
        if (c.matched == BEFORE_THE_SEND) {
            Match(0xA1);
        }
        EXPECT_EQ(c.atMatch, Contents(m_Transmitter.Take()));
        Send(sn);
        Settle();
        EXPECT_EQ(c.atSend, Contents(m_Transmitter.Take()));
    }
}

TEST_F(StatefulWriterTest, PeriodicHeartbeatGoesToReliableReadersWithChangesToAcknowledge)
{
    MakeWriter();
    Match(0xA1);
    Match(0xB2);
    auto bestEffort = Match(0xE5, false);
    Write();
    Write();
    const std::vector<SentDatagram> data = WithoutStarts(m_Transmitter.Take());
    // The best-effort reader gets the data ...
    ASSERT_EQ(6u, data.size());
    EXPECT_EQ(ReaderAddress(0xE5), Describe(data[2].destinations).at(0));
    Settle();
    WithoutStarts(m_Transmitter.Take());

    HeartbeatMessageRequest* periodic = m_Writer->getHeartbeatRequest();
    EXPECT_EQ(0, periodic->Execute());
    // ... but never a heartbeat.
    EXPECT_EQ((std::vector<std::string>{"161:1-2", "178:1-2"}), Heartbeats(WithoutStarts(m_Transmitter.Take())));
    // The readers' first ACKNACKs: answered each with an empty heartbeat
    // (see ANonFinalAckNackGetsAHeartbeatInAnswer).
    AckNack(0xA1, 3, 0);
    EXPECT_EQ((std::vector<std::string>{"161:3-2"}), Heartbeats(WithoutStarts(m_Transmitter.Take())));
    EXPECT_EQ(0, periodic->Execute());
    EXPECT_EQ((std::vector<std::string>{"178:1-2"}), Heartbeats(WithoutStarts(m_Transmitter.Take())));
    AckNack(0xB2, 3, 0);
    EXPECT_EQ((std::vector<std::string>{"178:3-2"}), Heartbeats(WithoutStarts(m_Transmitter.Take())));
    // Everything acknowledged by the reliable readers: the history drains
    // although the best-effort reader never acknowledges, and nothing is
    // announced.
    EXPECT_TRUE(HistoryNumbers().empty());
    EXPECT_EQ(0, periodic->Execute());
    EXPECT_TRUE(WithoutStarts(m_Transmitter.Take()).empty());
    EXPECT_TRUE(bestEffort->isReliable() == false);
}

// A reader that clears the Final flag of its ACKNACK asks what the writer has,
// every time it does: one that matched the writer just now, one that forgot
// the writer and found it again (it acknowledges less than it did), one that
// asks again with the same base because the answer to its last request was
// lost. It gets a HEARTBEAT at once; with nothing to acknowledge, an empty
// one with the Final flag set, which asks for no answer. An ACKNACK with the
// Final flag set is answered by nothing: a reader sets it when it asks for
// nothing, so that a HEARTBEAT and its answer do not go back and forth.
TEST_F(StatefulWriterTest, ANonFinalAckNackGetsAHeartbeatInAnswer)
{
    struct AckNackStep {
        uint32_t base;
        uint32_t numBits;
        bool final;
        std::vector<std::string> heartbeats;  // "first-last" each, "F" when final
        std::vector<uint32_t> resent;
    };
    struct Case {
        const char* name;
        int32_t durability;
        int writes;
        bool heartbeatSent;  // the DATA and the heartbeat behind it went
        std::vector<AckNackStep> steps;
    };
    const Case cases[] = {
        {"a reader that matched before anything was written learns where the changes begin",
         VOLATILE_DURABILITY_QOS, 0, false, {{1, 0, false, {"1-0F"}, {}}}},
        {"a reader that matched just now learns of the changes", VOLATILE_DURABILITY_QOS, 3, false,
         {{1, 0, false, {"1-3"}, {}}}},
        {"a first ACKNACK that acknowledges everything gets an empty heartbeat", VOLATILE_DURABILITY_QOS, 3, true,
         {{4, 0, false, {"4-3F"}, {}}}},
        {"a repeated or a further request is answered each time", VOLATILE_DURABILITY_QOS, 3, true,
         {{2, 0, true, {}, {}},
          {2, 0, false, {"2-3"}, {}},
          {2, 0, false, {"2-3"}, {}},
          {4, 0, false, {"4-3F"}, {}},
          {4, 0, true, {}, {}}}},
        {"a reader that forgot what it acknowledged gets it all again", TRANSIENT_LOCAL_DURABILITY_QOS, 3, true,
         {{4, 0, true, {}, {}},
          {1, 0, false, {"1-3"}, {}},
          {1, 3, true, {"1-3"}, {1, 2, 3}},
          {4, 0, false, {"4-3F"}, {}},
          {4, 0, false, {"4-3F"}, {}}}},
        {"the Final flag asks for no answer", TRANSIENT_LOCAL_DURABILITY_QOS, 3, true,
         {{4, 0, true, {}, {}}, {1, 0, true, {}, {}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MakeWriter(c.durability);
        Match(0xA1);
        for (int i = 0; i < c.writes; ++i) {
            Write();
        }
        if (c.heartbeatSent) {
            Settle();
        }
        m_Transmitter.Take();
        for (const AckNackStep& step : c.steps) {
            SCOPED_TRACE(step.base);
            const SequenceNumberSet set = Set(step.base, step.numBits, step.numBits == 0 ? 0 : 0xE0000000u);
            EXPECT_EQ(0, AckNack(0xA1, set, step.final));
            std::vector<std::string> heartbeats;
            std::vector<uint32_t> resent;
            for (const SentDatagram& datagram : m_Transmitter.Take()) {
                const Summary summary = Summarize(datagram);
                EXPECT_EQ(0xA1, summary.infoDstPrefix);
                const WireSubmessage& sub = summary.subs.back();
                if (sub.id == SUBMESSAGE_HEARTBEAT) {
                    heartbeats.push_back(std::to_string(sub.firstSN.low) + "-" + std::to_string(sub.lastSN.low) +
                                         ((sub.flags & SUBMESSAGE_FLAG_FINAL) != 0 ? "F" : ""));
                } else if (sub.id == SUBMESSAGE_DATA) {
                    resent.push_back(sub.sn.low);
                }
            }
            EXPECT_EQ(step.heartbeats, heartbeats);
            EXPECT_EQ(step.resent, resent);
        }
    }
}

// A reader takes a HEARTBEAT only when its count is above the last one it took
// from that writer. With nothing new written between them (the periodic ones,
// those behind a resend, and the one behind a DATA), each reader still sees
// its counts rise with every heartbeat.
TEST_F(StatefulWriterTest, HeartbeatCountsRiseWithEveryHeartbeat)
{
    MakeWriter();
    Match(0xA1);
    Match(0xB2);
    Settle();
    Write();
    Settle();
    Write();
    Advance(1);
    Write();  // takes the heartbeat of the write before along
    Settle();
    HeartbeatMessageRequest* periodic = m_Writer->getHeartbeatRequest();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(0, periodic->Execute());
    }
    EXPECT_EQ(0, AckNack(0xA1, 1, 1, {0}));
    EXPECT_EQ(0, periodic->Execute());
    std::map<uint8_t, std::vector<int32_t>> counts;
    for (const SentDatagram& datagram : m_Transmitter.Take()) {
        const Summary summary = Summarize(datagram);
        if (!summary.subs.empty() && summary.subs.back().id == SUBMESSAGE_HEARTBEAT) {
            counts[summary.infoDstPrefix].push_back(summary.subs.back().count);
        }
    }
    ASSERT_EQ(2u, counts.size());
    for (const auto& reader : counts) {
        SCOPED_TRACE(static_cast<int>(reader.first));
        EXPECT_GE(reader.second.size(), 5u);
        for (size_t i = 1; i < reader.second.size(); ++i) {
            EXPECT_LT(reader.second[i - 1], reader.second[i]) << "heartbeat " << i;
        }
    }
}

// The timer's tick announces to every reader with something to acknowledge,
// also in the millisecond of a write or of an ACKNACK that asked for resends.
TEST_F(StatefulWriterTest, PeriodicHeartbeatIsNotSkippedInTheMillisecondOfASend)
{
    MakeWriterMatchedToA1();
    Write();
    Write();
    m_Transmitter.Take();
    PeriodicTick(m_Writer->getHeartbeatRequest());
    EXPECT_EQ((std::vector<std::string>{"161:1-2"}), Heartbeats(m_Transmitter.Take()));

    EXPECT_EQ(0, AckNack(0xA1, 1, 1, {0}));
    EXPECT_EQ((std::vector<std::string>{"161:1-2"}), Heartbeats(m_Transmitter.Take())) << "behind the resend";
    PeriodicTick(m_Writer->getHeartbeatRequest());
    EXPECT_EQ((std::vector<std::string>{"161:1-2"}), Heartbeats(m_Transmitter.Take()));
}

// The timer thread serves every reliable writer of the participant: a tick
// that waited for the send lock while a long send holds it, or for room in a
// full socket, would hold back the other writers' heartbeats. What cannot
// go at once goes from the send thread.
TEST_F(StatefulWriterTest, PeriodicHeartbeatOnTheTimerThreadNeverWaits)
{
    struct Case {
        const char* name;
        bool lockHeld;
        int room;
        std::vector<std::string> atOnce;
    };
    const Case cases[] = {
        {"free", false, -1, {"161:1-2", "178:1-2"}},
        {"send lock held by a write", true, -1, {}},
        {"socket full after one heartbeat", false, 1, {"161:1-2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MakeWriter();
        Match(0xA1);
        Match(0xB2);
        Write();
        Write();
        Settle();
        m_Transmitter.Take();

        const auto tick = [&] {
            const MessageProcessor::DispatchThreadMark mark;
            PeriodicTick(m_Writer->getHeartbeatRequest());
        };
        RunAgainstSlowSends(tick, c.lockHeld, c.room);
        EXPECT_EQ(c.atOnce, Heartbeats(m_Transmitter.Take()));
        Settle();
        std::vector<std::string> expected;
        for (const char* heartbeat : {"161:1-2", "178:1-2"}) {
            if (std::find(c.atOnce.begin(), c.atOnce.end(), heartbeat) == c.atOnce.end()) {
                expected.push_back(heartbeat);
            }
        }
        EXPECT_EQ(expected, Heartbeats(m_Transmitter.Take())) << "the readers left, from the send thread";
    }
}

TEST_F(StatefulWriterTest, KeepLastDropsTheOldest)
{
    MakeWriter(VOLATILE_DURABILITY_QOS, KEEP_LAST_HISTORY_QOS, 2);
    auto a = Match(0xA1);
    Write();
    Write();
    Write();
    EXPECT_EQ((std::vector<uint32_t>{2, 3}), HistoryNumbers());
    ChangeForReaderStatusKind status;
    EXPECT_FALSE(a->getChangeStatus(Sn(1), status));
    Settle();
    // The writes of one tick share one heartbeat: a keep-last writer does
    // not ask when its history is half full.
    EXPECT_EQ((std::vector<std::string>{"161:2-3"}), Heartbeats(WithoutStarts(m_Transmitter.Take())));
}

// A keep-all write into a full history waits until the oldest change is
// acknowledged by every reliable reader, then proceeds. Whether the dispatch
// thread removed that change meanwhile (volatile) or not (transient-local),
// and whatever a best-effort reader does, makes no difference.
TEST_F(StatefulWriterTest, KeepAllBlocksUntilAcknowledgedThenProceeds)
{
    for (int32_t durability : {VOLATILE_DURABILITY_QOS, TRANSIENT_LOCAL_DURABILITY_QOS}) {
        SCOPED_TRACE(durability);
        MakeWriter(durability, KEEP_ALL_HISTORY_QOS, 2);
        Match(0xA1);
        Match(0xE5, false);
        Write();
        Write();
        std::future<SequenceNumber_t> third = std::async(std::launch::async, [this] { return Write(); });
        EXPECT_EQ(std::future_status::timeout, third.wait_for(std::chrono::milliseconds(200)));

        EXPECT_EQ(0, AckNack(0xA1, 2, 0));
        ASSERT_EQ(std::future_status::ready, third.wait_for(std::chrono::seconds(10)));
        EXPECT_EQ(Sn(3), third.get());
        EXPECT_EQ((std::vector<uint32_t>{2, 3}), HistoryNumbers());
    }
}

// A keep-all writer of samples that go in fragments has at most
// FRAGMENTED_OCTETS_IN_FLIGHT of them unacknowledged, whatever room its
// history has, and no more than its depth; of samples that go whole, where
// its history is larger than its depth, at most OCTETS_IN_FLIGHT but never
// fewer than the depth: the next write waits for the oldest to be
// acknowledged.
TEST_F(StatefulWriterTest, KeepAllLargeSamplesWaitForRoomInFlight)
{
    struct Case {
        uint32_t length;
        int32_t depth;
        int32_t historyDepth;
        uint32_t withoutWait;
    };
    const uint32_t budget = StatefulWriter::FRAGMENTED_OCTETS_IN_FLIGHT;
    const uint32_t whole = StatefulWriter::OCTETS_IN_FLIGHT;
    const Case cases[] = {
        {budget / 4, 32, 32, 4},
        {budget * 3 / 4, 32, 32, 1},
        {budget + 1, 32, 32, 1},
        {budget / 4, 2, 512, 2},
        {whole / 32, 2, 512, 32},
        {whole / 20, 32, 512, 32},
        {1024, 2, 40, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        SCOPED_TRACE(c.historyDepth);
        MakeWriter(VOLATILE_DURABILITY_QOS, KEEP_ALL_HISTORY_QOS, c.depth, kUserWriter, c.historyDepth);
        Match(0xA1);
        for (uint32_t i = 0; i < c.withoutWait; ++i) {
            Write(c.length);
        }
        std::future<SequenceNumber_t> next = std::async(std::launch::async, [&] { return Write(c.length); });
        EXPECT_EQ(std::future_status::timeout, next.wait_for(std::chrono::milliseconds(200)));

        EXPECT_EQ(0, AckNack(0xA1, 2, 0));
        ASSERT_EQ(std::future_status::ready, next.wait_for(std::chrono::seconds(10)));
        EXPECT_EQ(Sn(c.withoutWait + 1), next.get());
    }
}

// Which writes of one millisecond announce at once and which share the
// heartbeat of the next tick. A keep-last sample may be overwritten before a
// late repair, a keep-all writer whose in-flight bound is tighter than its
// history waits on the next acknowledgement soon, and a sample alone in
// flight is a round trip's: these fragmented samples are announced at once.
// A keep-all writer whose window is its history asks at half the window; a
// keep-last writer, whose history drops its oldest change instead of
// waiting for room, does not.
TEST_F(StatefulWriterTest, FragmentedWritesAnnounceAtOnceWhereRepairOrRoomCannotWait)
{
    const uint32_t inFlightOfBig = StatefulWriter::FRAGMENTED_OCTETS_IN_FLIGHT / (1024 * 1024);
    struct Case {
        const char* name;
        int32_t historyKind;
        uint32_t length;
        int writes;
        std::vector<int> atOnce;  // the writes followed by a heartbeat at once
        uint64_t laterTicks;      // when the others' heartbeat goes
    };
    // An unfragmented change's heartbeat waits a tick longer, for the next
    // write to take it along.
    const Case cases[] = {
        {"keep-last, 64 KiB", KEEP_LAST_HISTORY_QOS, 65536, 3, {1, 2, 3}, 1},
        {"keep-all, 64 KiB", KEEP_ALL_HISTORY_QOS, 65536, 5, {1, 4}, 1},
        {"keep-all, 1 MiB", KEEP_ALL_HISTORY_QOS, 1024 * 1024, 3, {1, 2, 3}, 1},
        {"keep-all, 1 KiB", KEEP_ALL_HISTORY_QOS, 1024, 5, {4}, 2},
        {"keep-last, 1 KiB", KEEP_LAST_HISTORY_QOS, 1024, 5, {}, 2},
    };
    ASSERT_LT(2u, inFlightOfBig);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MakeWriterMatchedToA1(VOLATILE_DURABILITY_QOS, c.historyKind, 8);
        WithoutStarts(m_Transmitter.Take());
        std::vector<int> atOnce;
        for (int i = 1; i <= c.writes; ++i) {
            Write(c.length);
            if (!Heartbeats(WithoutStarts(m_Transmitter.Take())).empty()) {
                atOnce.push_back(i);
            }
        }
        EXPECT_EQ(c.atOnce, atOnce);
        if (c.laterTicks > 1) {
            Advance(c.laterTicks - 1);
            EXPECT_TRUE(Heartbeats(WithoutStarts(m_Transmitter.Take())).empty());
        }
        Advance(1);
        EXPECT_EQ(c.atOnce.size() == static_cast<size_t>(c.writes) ? 0u : 1u,
                  Heartbeats(WithoutStarts(m_Transmitter.Take())).size());
    }
}

TEST_F(StatefulWriterTest, NackFragResendsExactlyTheFragmentsNamed)
{
    MakeWriter();
    auto a = Match(0xA1);
    Match(0xB2);
    const SequenceNumber_t sn = Write(200000);
    Settle();
    m_Transmitter.Take();

    EXPECT_EQ(0, NackFrag(0xA1, sn, Fragments(1, 3, {0, 2})));  // fragments 1 and 3
    EXPECT_EQ(UNDERWAY, Status(a, sn.low));
    Settle();
    const std::vector<SentDatagram> sent = m_Transmitter.Take();
    ASSERT_EQ(2u, sent.size());
    const std::vector<char> sample = Pattern(200000);
    for (size_t i = 0; i < sent.size(); ++i) {
        const Summary repair = Summarize(sent[i]);
        const uint32_t fragment = i == 0 ? 1 : 3;
        EXPECT_EQ((std::vector<std::string>{ReaderAddress(0xA1)}), repair.destinations);
        EXPECT_EQ(0xA1, repair.infoDstPrefix);
        ASSERT_EQ(SUBMESSAGE_DATA_FRAG, repair.subs[0].id);
        EXPECT_EQ(fragment, repair.subs[0].fragmentStartingNum);
        EXPECT_EQ(200000u, repair.subs[0].sampleSize);
        EXPECT_EQ(ENTITYID_UNKNOWN, repair.subs[0].readerId);
        EXPECT_TRUE(std::equal(repair.subs[0].payload.begin(), repair.subs[0].payload.end(),
                               sample.begin() + (fragment - 1) * 64512));
    }
    // A request for the same change in an ACKNACK leaves it to the repair.
    AckNack(0xA1, sn.low, 1, {0});
    EXPECT_EQ(UNDERWAY, Status(a, sn.low));
}

// On a link whose MTU is below what a 64,512-octet fragment needs, the
// participant's fragment size follows the MTU: a sample larger than it goes
// in DATA_FRAGs that each fit into one IP packet, the last one with its
// heartbeat behind it, and a repair cuts the sample the same way. Where the
// MTU allows, samples go as before.
TEST_F(StatefulWriterTest, SamplesGoInFragmentsOfTheParticipantsFragmentSize)
{
    struct Case {
        uint32_t mtu;
        uint32_t length;
        uint32_t datagrams;  // DATA_FRAGs; 0: a DATA
    };
    const Case cases[] = {
        {65536, 64512, 0},  {65536, 65536, 2},  {65536, 200000, 4}, {1500, 1288, 0},
        {1500, 1289, 2},    {1500, 8192, 7},    {1500, 65536, 51},  {9000, 65536, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("MTU " + std::to_string(c.mtu) + ", " + std::to_string(c.length) + " octets");
        const uint32_t size = FragmentSizeForMtu(c.mtu);
        m_Processor.SetFragmentSize(size);
        MakeWriter(VOLATILE_DURABILITY_QOS, KEEP_ALL_HISTORY_QOS, 1);
        Match(0xA1);
        m_Transmitter.Take();
        const SequenceNumber_t sn = Write(c.length);
        Settle();
        const std::vector<char> sample = Pattern(c.length);
        std::vector<uint32_t> starts;
        std::vector<char> joined;
        for (const SentDatagram& datagram : WithoutStarts(m_Transmitter.Take())) {
            // IPv4 and UDP headers besides the datagram.
            EXPECT_LE(datagram.bytes.size() + 28, c.mtu);
            for (const WireSubmessage& sub : datagram.Parse()) {
                if (sub.id == SUBMESSAGE_DATA_FRAG) {
                    starts.push_back(sub.fragmentStartingNum);
                    EXPECT_EQ(size, sub.fragmentSize);
                    EXPECT_EQ(c.length, sub.sampleSize);
                    EXPECT_EQ(size_t{sub.fragmentStartingNum - 1} * size, joined.size());
                    joined.insert(joined.end(), sub.payload.begin(), sub.payload.end());
                } else if (sub.id == SUBMESSAGE_DATA) {
                    joined.insert(joined.end(), sub.payload.begin(), sub.payload.end());
                }
            }
        }
        EXPECT_EQ(c.datagrams, starts.size());
        EXPECT_TRUE(joined == sample) << "the pieces make the sample";
        if (c.datagrams == 0) {
            continue;
        }
        // The repair of the last fragment is cut at the same size.
        Advance(10);
        EXPECT_EQ(0, NackFrag(0xA1, sn, Fragments(c.datagrams, 1, {0})));
        Settle();
        bool repaired = false;
        for (const SentDatagram& datagram : m_Transmitter.Take()) {
            EXPECT_LE(datagram.bytes.size() + 28, c.mtu);
            for (const WireSubmessage& sub : datagram.Parse()) {
                if (sub.id == SUBMESSAGE_DATA_FRAG) {
                    repaired = true;
                    EXPECT_EQ(c.datagrams, sub.fragmentStartingNum);
                    EXPECT_EQ(size, sub.fragmentSize);
                    EXPECT_TRUE(std::equal(sub.payload.begin(), sub.payload.end(),
                                           sample.begin() + size_t{c.datagrams - 1} * size));
                    EXPECT_EQ(c.length - size_t{c.datagrams - 1} * size, sub.payload.size());
                }
            }
        }
        EXPECT_TRUE(repaired);
    }
    m_Processor.SetFragmentSize(DATA_FRAGMENT_SIZE);
}

// A reader that repairs a sample fragment by fragment keeps asking for
// fragments after every heartbeat. One that lost its partial sample (evicted,
// or its proxy of the writer made anew) asks by ACKNACK alone: once a whole
// heartbeat round has passed without a NACK_FRAG for the change, it goes
// again whole.
TEST_F(StatefulWriterTest, UnderwayChangeAskedForByAcknackAloneGoesAgainWhole)
{
    MakeWriter();
    auto a = Match(0xA1);
    const SequenceNumber_t sn = Write(200000);
    Settle();
    m_Transmitter.Take();
    const FragmentNumberSet second = Fragments(2, 1, {0});

    // Repairing: a NACK_FRAG and an ACKNACK after each heartbeat, each round
    // after the last repair could have arrived.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        Advance(ReaderProxy::ROUND_TRIP_FLOOR_MS);
        EXPECT_EQ(0, NackFrag(0xA1, sn, second));
        EXPECT_EQ(0, AckNack(0xA1, sn.low, 1, {0}));
        EXPECT_EQ(UNDERWAY, Status(a, sn.low));
        Settle();
        const std::vector<SentDatagram> sent = m_Transmitter.Take();
        ASSERT_EQ(2u, sent.size());
        EXPECT_EQ(2u, Summarize(sent[0]).subs[0].fragmentStartingNum);
        EXPECT_EQ((std::vector<std::string>{"161:1-1"}), Heartbeats({sent[1]}));
    }

    // The partial sample is lost: ACKNACKs alone. The first comes within the
    // round of the last NACK_FRAG, which may still be on its way.
    EXPECT_EQ(0, AckNack(0xA1, sn.low, 1, {0}));
    EXPECT_EQ(UNDERWAY, Status(a, sn.low));
    Settle();
    EXPECT_EQ((std::vector<std::string>{"161:1-1"}), Heartbeats(m_Transmitter.Take()));
    EXPECT_EQ(0, AckNack(0xA1, sn.low, 1, {0}));
    EXPECT_EQ(REQUESTED, Status(a, sn.low));
    Settle();
    std::vector<uint32_t> fragments;
    for (const SentDatagram& datagram : m_Transmitter.Take()) {
        const Summary summary = Summarize(datagram);
        if (summary.subs[0].id == SUBMESSAGE_DATA_FRAG) {
            fragments.push_back(summary.subs[0].fragmentStartingNum);
        }
    }
    EXPECT_EQ((std::vector<uint32_t>{1, 2, 3, 4}), fragments);
}

// A reader answers heartbeats, and the heartbeats sent before a repair
// reached it bring the same request again: a fragment, or a change that
// goes whole, goes to it again at most once per spacing, whether a
// NACK_FRAG asks for it or an ACKNACK asks for its whole change. Once the
// spacing has passed, a request that comes again means the repair was lost,
// and it goes again.
TEST_F(StatefulWriterTest, AChangeOrFragmentGoesAgainAtMostOncePerSpacing)
{
    const uint64_t spacing = ReaderProxy::ROUND_TRIP_FLOOR_MS;
    enum Ask { FragmentTwo, WholeChange };
    struct Step {
        Ask ask;
        uint64_t advanceMs;  // before the request
        std::vector<uint32_t> expected;
    };
    struct Case {
        const char* name;
        uint32_t length;  // a DATA counts as fragment 1
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"NACK_FRAGs of heartbeats in flight", 200000,
         {{FragmentTwo, 0, {2}}, {FragmentTwo, 0, {}}, {FragmentTwo, 1, {}}, {FragmentTwo, spacing - 1, {2}}}},
        {"ACKNACKs of heartbeats in flight", 200000,
         {{WholeChange, 0, {1, 2, 3, 4}}, {WholeChange, 0, {}}, {WholeChange, spacing, {1, 2, 3, 4}}}},
        {"a repair, then the whole change", 200000,
         {{FragmentTwo, 0, {2}}, {WholeChange, 1, {1, 3, 4}}, {WholeChange, spacing, {1, 2, 3, 4}}}},
        {"ACKNACKs for a sample that goes whole", 100,
         {{WholeChange, 0, {1}}, {WholeChange, 0, {}}, {WholeChange, 1, {}}, {WholeChange, spacing - 1, {1}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MakeWriter();
        auto a = Match(0xA1);
        const SequenceNumber_t sn = Write(c.length);
        Settle();
        m_Transmitter.Take();
        for (size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE(i);
            const Step& step = c.steps[i];
            Advance(step.advanceMs);
            if (step.ask == FragmentTwo) {
                EXPECT_EQ(0, NackFrag(0xA1, sn, Fragments(2, 1, {0})));
            } else {
                // The change is no longer under fragment repair: the reader
                // lost its partial sample.
                a->setChangeUnacknowledged(sn);
                EXPECT_EQ(0, AckNack(0xA1, sn.low, 1, {0}));
            }
            RunQueued();
            std::vector<uint32_t> fragments;
            for (const SentDatagram& sent : m_Transmitter.Take()) {
                const Summary summary = Summarize(sent);
                if (summary.subs[0].id == SUBMESSAGE_DATA_FRAG) {
                    fragments.push_back(summary.subs[0].fragmentStartingNum);
                } else if (summary.subs[0].id == SUBMESSAGE_DATA) {
                    fragments.push_back(1);
                }
            }
            EXPECT_EQ(step.expected, fragments);
        }
    }
}

// An ACKNACK that asks for a change is answered by the resend and one
// heartbeat behind it. One that asks again within the round trip, before the
// resend could arrive, gets neither: a heartbeat would only bring the same
// request back. Once the round trip has passed, it gets both again.
TEST_F(StatefulWriterTest, AnAcknackWhoseRequestsAllWentWithinTheRoundTripGetsNoHeartbeat)
{
    MakeWriter();
    Match(0xA1);
    Write();
    Write();
    Settle();
    m_Transmitter.Take();
    const std::vector<AskStep> steps = {
        {0, {"DATA 2", "HB 2-2"}},
        {1, {}},
        {ReaderProxy::ROUND_TRIP_FLOOR_MS - 1, {"DATA 2", "HB 2-2"}},
    };
    AskForChangeTwo(steps);
}

// Beyond the LAN the spacing is the reader's measured round trip: after a
// HEARTBEAT that asks, answered about 50 ms later, a request 10 ms after a
// resend is one the resend answers; 50 ms after it, the resend was lost.
TEST_F(StatefulWriterTest, AResendGoesAgainOnlyAfterTheReadersRoundTrip)
{
    MakeWriter();
    Match(0xA1);
    Write();
    Write();
    Settle();  // the heartbeat that asks
    Advance(50);
    EXPECT_EQ(0, AckNack(0xA1, 1, 0, {}, true));
    const Time_t roundTrip = m_Writer->findMatchedReader(ReaderGuid(0xA1))->roundTrip();
    EXPECT_LE(50, roundTrip.nanosec / 1000000);
    EXPECT_GE(53, roundTrip.nanosec / 1000000);
    m_Transmitter.Take();
    const std::vector<AskStep> steps = {{0, {"DATA 2", "HB 2-2"}}, {10, {}}, {50, {"DATA 2", "HB 2-2"}}};
    AskForChangeTwo(steps);
}

// A reader that asks again for a fragment still on its way (its NACK_FRAG
// crossed the repair) does not get it again within the round trip: the
// repair on its way answers that request (its ACKNACK, which names the
// change, still gets the heartbeat that counts the repair's rounds). A
// request that comes once the round trip has passed means the repair was
// lost, and it goes again, the heartbeat behind it.
TEST_F(StatefulWriterTest, ARepairAskedForAgainWithinTheRoundTripIsNotSentAgain)
{
    MakeWriter();
    Match(0xA1);
    const SequenceNumber_t sn = Write(200000);
    Settle();
    m_Transmitter.Take();
    const auto ask = [&] {
        EXPECT_EQ(0, NackFrag(0xA1, sn, Fragments(2, 1, {0})));
        EXPECT_EQ(0, AckNack(0xA1, sn.low, 1, {0}));
        RunQueued();
    };
    const auto sent = [&] {
        std::vector<std::string> what;
        for (const SentDatagram& datagram : m_Transmitter.Take()) {
            const Summary summary = Summarize(datagram);
            what.push_back(summary.subs[0].id == SUBMESSAGE_DATA_FRAG
                               ? "fragment " + std::to_string(summary.subs[0].fragmentStartingNum)
                               : Heartbeats({datagram}).front());
        }
        return what;
    };

    ask();
    EXPECT_EQ((std::vector<std::string>{"fragment 2", "161:1-1"}), sent());
    Advance(1);
    ask();
    EXPECT_EQ((std::vector<std::string>{"161:1-1"}), sent()) << "within the round trip";
    Advance(ReaderProxy::ROUND_TRIP_FLOOR_MS - 1);
    ask();
    EXPECT_EQ((std::vector<std::string>{"fragment 2", "161:1-1"}), sent()) << "once it has passed";
}

// Fragment numbers and sets come from the network: what names nothing that
// exists is skipped, without a read outside the sample.
TEST_F(StatefulWriterTest, NackFragNamingWhatDoesNotExistIsIgnored)
{
    struct Case {
        const char* name;
        uint32_t sampleLength;
        uint32_t writerSnOffset;  // added to the sample's own number
        uint32_t base;
        uint32_t numBits;
        std::vector<uint32_t> bits;  // empty: every bit of the bitmap
        std::vector<uint32_t> expected;
    };
    const Case cases[] = {
        {"bits 0 and 3 from base 3", 400000, 0, 3, 4, {0, 3}, {3, 6}},
        {"fragment above the count", 200000, 0, 3, 4, {0, 3}, {3}},
        {"fragment zero", 200000, 0, 0, 2, {0, 1}, {1}},
        {"base wrapping round", 200000, 0, 0xFFFFFFFFu, 3, {0, 1, 2}, {}},
        {"bit count beyond the bitmap", 200000, 0, 1, 0xFFFFFFFFu, {}, {1, 2, 3, 4}},
        {"unfragmented change", 1000, 0, 1, 1, {0}, {}},
        {"change not in the history", 200000, 50, 1, 1, {0}, {}},
    };
    MakeWriter();
    Match(0xA1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SequenceNumber_t sn = Write(c.sampleLength) + c.writerSnOffset;
        Settle();
        m_Transmitter.Take();
        FragmentNumberSet set;
        set.bitmapBase = c.base;
        set.numBits = c.numBits;
        if (c.bits.empty()) {
            std::fill(std::begin(set.bitmap), std::end(set.bitmap), 0xFFFFFFFFu);
        }
        for (uint32_t bit : c.bits) {
            set.bitmap[bit / 32] |= 0x80000000u >> (bit % 32);
        }
        EXPECT_EQ(0, NackFrag(0xA1, sn, set));
        Settle();
        std::vector<uint32_t> fragments;
        for (const SentDatagram& sent : m_Transmitter.Take()) {
            const Summary summary = Summarize(sent);
            if (summary.subs[0].id == SUBMESSAGE_DATA_FRAG) {
                fragments.push_back(summary.subs[0].fragmentStartingNum);
            }
        }
        EXPECT_EQ(c.expected, fragments);
    }
}

// A keep-last writer under load overwrites changes while the readers still
// ask for their fragments: a NACK_FRAG for a change that has left the reader's
// proxy, overwritten or acknowledged, has nothing to repair and queues no work
// for the send thread.
TEST_F(StatefulWriterTest, NackFragForAChangeThatLeftQueuesNothing)
{
    struct Case {
        const char* name;
        bool acknowledge;  // else overwritten by later writes
    };
    const Case cases[] = {{"overwritten", false}, {"acknowledged", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MakeWriter(VOLATILE_DURABILITY_QOS, KEEP_LAST_HISTORY_QOS, 2);
        Match(0xA1);
        const SequenceNumber_t first = Write(200000);
        Write(200000);
        if (c.acknowledge) {
            AckNack(0xA1, first.low + 1, 0, {});
        } else {
            Write(200000);
        }
        Settle();
        m_Transmitter.Take();
        ASSERT_EQ(0u, Queued());

        EXPECT_EQ(0, NackFrag(0xA1, first, Fragments(2, 1, {0})));
        EXPECT_EQ(0u, Queued());
        Settle();
        EXPECT_TRUE(m_Transmitter.Take().empty());
    }
}

// A peer may repeat a NACK_FRAG faster than the send thread runs, or forge
// a flood of them: repeats for the same reader and change join the queued
// repair, so the queue holds at most one per change under repair, and that
// repair sends every fragment asked for, once.
TEST_F(StatefulWriterTest, RepeatedNackFragsJoinOneQueuedRepair)
{
    MakeWriter();
    Match(0xA1);
    Match(0xB2);
    const SequenceNumber_t sn = Write(400000);  // seven fragments
    Settle();
    m_Transmitter.Take();

    for (int i = 0; i < 10000; ++i) {
        ASSERT_EQ(0, NackFrag(0xA1, sn, Fragments(2, 1, {0})));
    }
    EXPECT_EQ(1u, Queued());
    EXPECT_EQ(0, NackFrag(0xA1, sn, Fragments(5, 2, {0, 1})));
    EXPECT_EQ(1u, Queued()) << "other fragments of the same change";
    EXPECT_EQ(0, NackFrag(0xB2, sn, Fragments(3, 1, {0})));
    EXPECT_EQ(2u, Queued()) << "another reader's repair";

    RunQueued();
    std::map<uint8_t, std::vector<uint32_t>> fragments;
    for (const SentDatagram& sent : m_Transmitter.Take()) {
        const Summary summary = Summarize(sent);
        if (summary.subs[0].id == SUBMESSAGE_DATA_FRAG) {
            fragments[summary.infoDstPrefix].push_back(summary.subs[0].fragmentStartingNum);
        }
    }
    EXPECT_EQ((std::vector<uint32_t>{2, 5, 6}), fragments[0xA1]);
    EXPECT_EQ((std::vector<uint32_t>{3}), fragments[0xB2]);
}

TEST_F(StatefulWriterTest, AcknackNamingWhatDoesNotExistIsIgnored)
{
    MakeWriter();
    Match(0xA1);
    Write();
    Write();
    Settle();
    m_Transmitter.Take();

    // Every bit of the bitmap set and a bit count far beyond it: only the
    // changes that exist are resent.
    SequenceNumberSet all;
    all.bitmapBase = Sn(1);
    all.numBits = 0xFFFFFFFFu;
    std::fill(std::begin(all.bitmap), std::end(all.bitmap), 0xFFFFFFFFu);
    EXPECT_EQ(0, AckNack(0xA1, all));
    Settle();
    std::vector<SentDatagram> sent = m_Transmitter.Take();
    ASSERT_EQ(3u, sent.size());
    EXPECT_EQ(Sn(1), Summarize(sent[0]).subs[0].sn);
    EXPECT_EQ(Sn(2), Summarize(sent[1]).subs[0].sn);
    EXPECT_EQ((std::vector<std::string>{"161:1-2"}), Heartbeats({sent[2]}));

    // Everything acknowledged, the rest names numbers never written: nothing
    // is resent, and the empty heartbeat in answer tells the reader so.
    all.bitmapBase = Sn(3);
    EXPECT_EQ(0, AckNack(0xA1, all));
    Settle();
    sent = m_Transmitter.Take();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ((std::vector<std::string>{"161:3-2"}), Heartbeats(sent));
    EXPECT_TRUE(HistoryNumbers().empty());
}

TEST_F(StatefulWriterTest, ResendOfAChangeThatLeftTheHistorySendsNothing)
{
    MakeWriter();
    auto a = Match(0xA1);
    Write();
    Write();
    Write();
    Settle();
    m_Transmitter.Take();
    // Gone from the history behind the proxy's back.
    m_History->RemoveChange(Sn(1));
    AckNack(0xA1, 1, 2, {0, 1});
    const std::vector<SentDatagram> sent = m_Transmitter.Take();
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ(Sn(2), Summarize(sent[0]).subs[0].sn);
    // Its entry is gone too, so the heartbeat range moves on.
    ChangeForReaderStatusKind status;
    EXPECT_FALSE(a->getChangeStatus(Sn(1), status));
    EXPECT_EQ((std::vector<std::string>{"161:2-3"}), Heartbeats({sent[1]}));
}

TEST_F(StatefulWriterTest, DataRequestSendsOnlyAChangeTheHistoryStillHolds)
{
    MakeWriter();
    auto a = Match(0xA1);
    m_Transmitter.Take();  // where the changes start
    std::unique_ptr<_CACHE_CHANGE> removed(m_Writer->NewChange("abc", 3, 1, InstanceHandle_t()));
    std::unique_ptr<DataMessageRequest> request(RequestFactory::CreateDataMessageRequest(
        m_Writer.get(), GuidsOf(m_Writer->getMatchedReaderList()), removed->sequenceNumber, &m_Immediate));
    ASSERT_NE(nullptr, request);
    EXPECT_EQ(0, request->Execute());
    EXPECT_TRUE(m_Transmitter.Take().empty());
    EXPECT_EQ(0u, a->getChangeCount());
}

// The writing thread adds its change to the history, and before it sends
// the dispatch thread drops it (here: the only reader leaves, so everything
// counts as acknowledged) and frees it. The send must not touch the freed
// change, and a reader matched meanwhile gets nothing of it.
TEST_F(StatefulWriterTest, ChangeDroppedBeforeItsSendIsSkipped)
{
    MakeWriter();
    auto a = Match(0xA1);
    _CACHE_CHANGE* change = m_Writer->NewChange("abc", 3, 1, InstanceHandle_t());
    ASSERT_NE(nullptr, change);
    const SequenceNumber_t sn = change->sequenceNumber;
    ASSERT_EQ(0, m_History->AddChange(change));
    EXPECT_EQ(0, m_Writer->matched_reader_remove(a));
    ASSERT_TRUE(HistoryNumbers().empty());
    auto b = Match(0xB1);

    EXPECT_EQ(0, m_Writer->SendFromHistory(sn, 3));
    for (const auto& message : m_Transmitter.Take()) {
        for (const auto& sub : Summarize(message).subs) {
            EXPECT_NE(sn, sub.sn);
        }
    }
    EXPECT_EQ(0u, b->getChangeCount());
}

TEST_F(StatefulWriterTest, RequestsOfAWriterThatIsGoneDoNothing)
{
    MakeWriter();
    Match(0xA1);
    Write();
    AckNack(0xA1, 1, 1, {0});
    std::unique_ptr<HeartbeatMessageRequest> heartbeat(RequestFactory::CreateHeartbeatMessageRequest(
        m_Writer.get(), RemoteGuidSet(), &m_Immediate));
    ASSERT_NE(nullptr, heartbeat);
    m_Transmitter.Take();
    DropWriter();
    EXPECT_EQ(1, heartbeat->Execute());
    Settle();  // the queued resend and heartbeats
    EXPECT_TRUE(m_Transmitter.Take().empty());
}

// The periodic heartbeat starts ticking with the writer's first change that
// a reader is to acknowledge: a new writer's first changes are not left
// without one for the first seconds of its life.
TEST_F(StatefulWriterTest, PeriodicHeartbeatStartsWithTheFirstChangeToAcknowledge)
{
    MakeWriter();
    EXPECT_EQ(0u, m_Periodic.Count());
    Match(0xA1);
    EXPECT_EQ(0u, m_Periodic.Count()) << "nothing written yet";
    Write();
    EXPECT_EQ(1u, m_Periodic.Count());
    Write();
    EXPECT_EQ(1u, m_Periodic.Count());

    MakeWriter(TRANSIENT_LOCAL_DURABILITY_QOS);
    Write();
    Write();
    EXPECT_EQ(0u, m_Periodic.Count()) << "nobody to acknowledge";
    Match(0xA1);
    EXPECT_EQ(1u, m_Periodic.Count()) << "a late joiner has the history to acknowledge";
}

TEST_F(StatefulWriterTest, PeriodicHeartbeatLivesAsLongAsItsWriter)
{
    MakeWriter();
    Match(0xA1);
    Write();
    EXPECT_EQ(1u, m_Periodic.Count());
    EXPECT_EQ("Square", m_Writer->getHeartbeatRequest()->getTopicName());
    DropWriter();
    EXPECT_EQ(0u, m_Periodic.Count());
}

} // namespace
} // namespace corvane
