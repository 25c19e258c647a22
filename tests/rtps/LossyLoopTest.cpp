// A writer and a reader of two participants joined by a channel that loses,
// duplicates and reorders datagrams: everything below the sockets is real
// (requests, codec, dispatch to the endpoints), and the test moves time and
// the periodic heartbeat itself.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "EngineFakes.h"
#include "ReaderFakes.h"
#include "WriterFakes.h"
#include "core/CacheChange.h"
#include "messaging/MessageDispatch.h"
#include "messaging/MessageProcessor.h"
#include "rtps/DataFragment.h"
#include "rtps/HeartbeatMessageRequest.h"
#include "rtps/HistoryCache.h"
#include "rtps/ImmeditRequestScheduler.h"
#include "rtps/ReaderProxy.h"
#include "rtps/StatefulReader.h"
#include "rtps/StatefulWriter.h"
#include "rtps/StatelessWriter.h"
#include "rtps/WriterProxy.h"

namespace corvane {
namespace {

using testing_support::FakeDataReader;
using testing_support::FakeDataWriterHook;
using testing_support::FakeTransmitter;
using testing_support::ManualClock;
using testing_support::ManualPeriodScheduler;
using testing_support::Sn;
using testing_support::SentDatagram;
using testing_support::Udp;
using testing_support::WireSubmessage;

// The endpoint map of one participant, with the check-out the engine relies
// on, as both the codec and the requests see it.
class LoopParticipant : public EndpointDirectory, public EndpointRegistry {
public:
    LoopParticipant(uint8_t host, ManualClock* clock)
        : m_Locator(Udp(192, 0, 2, host, 7411)),
          m_Processor(this, nullptr),
          m_Immediate(&m_Processor, &m_Transmitter, this, clock),
          m_Periodic(&m_Processor, &m_Transmitter, this, clock)
    {
        m_Prefix.value[0] = host;
        m_Prefix.value[11] = 0x5a;
    }

    GUID_t Guid(uint8_t key, uint8_t kind) const
    {
        EntityId_t id{};
        id.entityKey[2] = key;
        id.entityKind = kind;
        return GUID_t(m_Prefix, id);
    }
    void Register(Endpoint* endpoint)
    {
        endpoint->setUnicastLocatorList({m_Locator});
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Endpoints[endpoint->getEntityId()] = Slot{endpoint, false};
    }
    void Unregister(Endpoint* endpoint)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Endpoints.erase(endpoint->getEntityId());
    }
    void MatchReader(const GUID_t& remoteWriter, const EntityId_t& reader) { m_MatchedReaders[remoteWriter] = reader; }

    // A pass of the send thread at the current time.
    void RunRequests()
    {
        if (m_Immediate.GetQueueSize() != 0) {
            m_Immediate.ProcessRequests();
        }
    }
    bool EarliestDue(Time_t& due) const { return m_Immediate.GetEarliestDueTime(due); }

    GuidPrefix_t GetLocalGuidPrefix() override { return m_Prefix; }
    int32_t GetLocalLogId() override { return 0; }
    ReaderMessageSink* TakeBuiltinReader(const EntityId_t&) override { return nullptr; }
    ReaderMessageSink* TakeMatchedReader(const GUID_t& remoteWriter) override
    {
        auto it = m_MatchedReaders.find(remoteWriter);
        if (it == m_MatchedReaders.end()) {
            return nullptr;
        }
        return dynamic_cast<ReaderMessageSink*>(takeEndpoint(it->second));
    }
    WriterMessageSink* TakeStatefulWriter(const EntityId_t& writerId) override
    {
        Endpoint* endpoint = takeEndpoint(writerId);
        auto* writer = dynamic_cast<StatefulWriter*>(endpoint);
        if (writer == nullptr && endpoint != nullptr) {
            returnEndpoint(endpoint);
        }
        return writer;
    }
    void ReturnReader(ReaderMessageSink* reader) override { returnEndpoint(dynamic_cast<Endpoint*>(reader)); }
    void ReturnWriter(WriterMessageSink* writer) override { returnEndpoint(dynamic_cast<Endpoint*>(writer)); }

    bool isEndpointExist(const EntityId_t& id) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Endpoints.count(id) != 0;
    }
    // One thread drives both participants, so an endpoint is never out when
    // another taker comes; a second take would be a fault of the engine.
    Endpoint* takeEndpoint(const EntityId_t& id) override
    {
        Endpoint* endpoint = tryTakeEndpoint(id);
        EXPECT_TRUE(endpoint != nullptr || !isEndpointExist(id)) << "endpoint taken twice";
        return endpoint;
    }
    Endpoint* tryTakeEndpoint(const EntityId_t& id) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        auto it = m_Endpoints.find(id);
        if (it == m_Endpoints.end() || it->second.out) {
            return nullptr;
        }
        it->second.out = true;
        return it->second.endpoint;
    }
    int returnEndpoint(Endpoint* endpoint) override
    {
        if (endpoint == nullptr) {
            return 1;
        }
        std::lock_guard<std::mutex> lock(m_Mutex);
        auto it = m_Endpoints.find(endpoint->getEntityId());
        if (it == m_Endpoints.end()) {
            return 1;
        }
        it->second.out = false;
        return 0;
    }

    MessageProcessor& Processor() { return m_Processor; }
    FakeTransmitter& Transmitter() { return m_Transmitter; }
    RequestSchedulers Schedulers() { return RequestSchedulers{&m_Immediate, &m_Periodic}; }
    const Locator_t& Locator() const { return m_Locator; }

private:
    struct Slot {
        Endpoint* endpoint;
        bool out;
    };

    GuidPrefix_t m_Prefix{};
    Locator_t m_Locator;
    std::mutex m_Mutex;
    std::map<EntityId_t, Slot> m_Endpoints;
    std::map<GUID_t, EntityId_t> m_MatchedReaders;
    FakeTransmitter m_Transmitter;
    MessageProcessor m_Processor;
    ImmeditRequestScheduler m_Immediate;
    ManualPeriodScheduler m_Periodic;
};

// Carries the datagrams of one direction: drops, duplicates and reorders
// them with a seeded generator, and can be told to lose particular ones.
class LossyChannel {
public:
    LossyChannel(uint32_t seed, double drop, double duplicate, double reorder)
        : m_Random(seed), m_Drop(drop), m_Duplicate(duplicate), m_Reorder(reorder)
    {
    }

    // Datagrams for which lose(bytes) holds are dropped besides the random
    // losses.
    void LoseWhen(std::function<bool(const SentDatagram&)> lose) { m_Lose = std::move(lose); }

    void Send(const std::vector<SentDatagram>& sent)
    {
        std::uniform_real_distribution<double> chance(0.0, 1.0);
        m_Carried += sent.size();
        for (const SentDatagram& datagram : sent) {
            if ((m_Lose && m_Lose(datagram)) || chance(m_Random) < m_Drop) {
                continue;
            }
            const int copies = chance(m_Random) < m_Duplicate ? 2 : 1;
            for (int i = 0; i < copies; ++i) {
                if (!m_InFlight.empty() && chance(m_Random) < m_Reorder) {
                    std::uniform_int_distribution<size_t> where(0, m_InFlight.size() - 1);
                    m_InFlight.insert(m_InFlight.begin() + static_cast<std::ptrdiff_t>(where(m_Random)),
                                      datagram.bytes);
                } else {
                    m_InFlight.push_back(datagram.bytes);
                }
            }
        }
    }

    // A datagram of the far side's own, arriving after what is in flight.
    void Inject(std::vector<char> bytes) { m_InFlight.push_back(std::move(bytes)); }
    // The datagrams handed to Send so far, lost ones included.
    size_t Carried() const { return m_Carried; }

    // Hands everything in flight to the receiving participant's decoder.
    bool Deliver(MessageProcessor& receiver)
    {
        std::deque<std::vector<char>> arriving;
        arriving.swap(m_InFlight);
        for (auto& bytes : arriving) {
            receiver.InterpretDatagram(bytes.data(), static_cast<uint32_t>(bytes.size()));
        }
        return !arriving.empty();
    }

private:
    std::mt19937 m_Random;
    double m_Drop;
    double m_Duplicate;
    double m_Reorder;
    std::function<bool(const SentDatagram&)> m_Lose;
    std::deque<std::vector<char>> m_InFlight;
    size_t m_Carried = 0;
};

std::string Sample(int64_t sn, size_t length)
{
    std::string data(length, '\0');
    for (size_t i = 0; i < length; ++i) {
        data[i] = static_cast<char>((i * 131 + static_cast<size_t>(sn) * 7 + i / 251) & 0xFF);
    }
    return data;
}

// The fragment number of the DATA_FRAG a datagram carries; 0 for any
// other datagram.
uint32_t FragmentNumberOf(const SentDatagram& datagram)
{
    for (const WireSubmessage& submessage : datagram.Parse()) {
        if (submessage.id == SUBMESSAGE_DATA_FRAG) {
            return submessage.fragmentStartingNum;
        }
    }
    return 0;
}

class LossyLoopTest : public ::testing::Test {
protected:
    // A HEARTBEAT with the Final flag from the writer, after header (a
    // datagram header of the writer's participant).
    std::vector<char> WholeHistoryHeartbeat(const std::vector<char>& header, uint32_t first, uint32_t last,
                                            int32_t count) const
    {
        std::vector<char> bytes(header);
        const uint8_t flags = SUBMESSAGE_FLAG_E | SUBMESSAGE_FLAG_FINAL;
        const uint32_t words[] = {0, first, 0, last, static_cast<uint32_t>(count)};  // numbers high, low
        bytes.push_back(static_cast<char>(SUBMESSAGE_HEARTBEAT));
        bytes.push_back(static_cast<char>(flags));
        bytes.push_back(28);
        bytes.push_back(0);
        for (int i = 0; i < 4; ++i) {
            bytes.push_back(0);  // readerId unknown
        }
        const EntityId_t writer = m_StatefulWriter->getEntityId();
        bytes.insert(bytes.end(), reinterpret_cast<const char*>(&writer), reinterpret_cast<const char*>(&writer) + 4);
        for (const uint32_t word : words) {
            for (int b = 0; b < 4; ++b) {
                bytes.push_back(static_cast<char>((word >> (8 * b)) & 0xFF));
            }
        }
        return bytes;
    }

    static constexpr uint64_t START_MS = 500000;

    LossyLoopTest() : m_Clock(START_MS), m_Sending(1, &m_Clock), m_Receiving(2, &m_Clock) {}

    ~LossyLoopTest() override
    {
        if (m_StatefulWriter) {
            m_Sending.Unregister(m_StatefulWriter.get());
        }
        if (m_StatelessWriter) {
            m_Sending.Unregister(m_StatelessWriter.get());
        }
        if (m_Reader) {
            m_Receiving.Unregister(m_Reader.get());
        }
    }

    void MakeReader(int32_t reliability)
    {
        DataReaderQos qos;
        qos.reliability.kind = reliability;
        m_ReaderCache = std::make_unique<HistoryCache>(-1);
        m_Reader = std::make_unique<StatefulReader>(m_Receiving.Guid(1, 0x04), qos, m_Receiving.Schedulers());
        m_Reader->setHistoryCache(m_ReaderCache.get());
        m_Reader->setDataReaderImpl(&m_Dcps);
        m_Receiving.Register(m_Reader.get());
    }

    // A reliable writer matched with a reliable reader, both ways.
    void MakeReliablePair(int32_t durability = VOLATILE_DURABILITY_QOS)
    {
        DataWriterQos qos;
        qos.reliability.kind = RELIABLE_RELIABILITY_QOS;
        qos.durability.kind = durability;
        m_WriterCache = std::make_unique<HistoryCache>(-1);
        m_StatefulWriter = std::make_unique<StatefulWriter>(m_Sending.Guid(1, 0x03), qos, m_Sending.Schedulers());
        m_StatefulWriter->setHistoryCache(m_WriterCache.get());
        m_WriterHook.SetDurabilityKind(durability);
        m_StatefulWriter->setDataWriterImpl(&m_WriterHook);
        m_Sending.Register(m_StatefulWriter.get());
        MakeReader(RELIABLE_RELIABILITY_QOS);
    }

    void MatchReliable()
    {
        m_Reader->matched_writer_add(new WriterProxy(m_StatefulWriter->getGuid(), {m_Sending.Locator()}, {}));
        m_Receiving.MatchReader(m_StatefulWriter->getGuid(), m_Reader->getEntityId());
        m_StatefulWriter->matched_reader_add(
            std::make_shared<ReaderProxy>(m_Reader->getGuid(), std::list<Locator_t>{m_Receiving.Locator()},
                                          std::list<Locator_t>(), true));
    }

    // What DataWriterImpl::write does for a reliable writer.
    void WriteReliable(const std::string& data)
    {
        _CACHE_CHANGE* change =
            m_StatefulWriter->NewChange(data.data(), static_cast<int32_t>(data.size()), 0, HANDLE_NIL);
        ASSERT_NE(nullptr, change);
        ASSERT_EQ(0, m_WriterCache->AddChange(change));
        m_StatefulWriter->DataSend(change);
    }

    // Lets everything in flight settle as the engine would: requests run when
    // they are due, datagrams cross, and when nothing moves any more time runs
    // on to the moment the earliest queued request falls due. Ends when
    // nothing is queued, or when a due request was left waiting.
    void Settle()
    {
        bool quietPass = false;
        for (int round = 0; round < 10000; ++round) {
            m_Sending.RunRequests();
            m_Receiving.RunRequests();
            m_Forward.Send(m_Sending.Transmitter().Take());
            m_Backward.Send(m_Receiving.Transmitter().Take());
            const bool forward = m_Forward.Deliver(m_Receiving.Processor());
            const bool backward = m_Backward.Deliver(m_Sending.Processor());
            if (forward || backward) {
                quietPass = false;
                continue;
            }
            Time_t due;
            if (!EarliestDue(due)) {
                return;
            }
            if (due < m_Clock.Now()) {
                // Due already: one more pass may run it; a second quiet pass
                // means the engine leaves it waiting.
                if (quietPass) {
                    return;
                }
                quietPass = true;
                continue;
            }
            quietPass = false;
            // A millisecond clock: due strictly before the first tick after it.
            m_NowMs = static_cast<uint64_t>(due.sec) * 1000u + due.nanosec / 1000000u + 1;
            m_Clock.Set(m_NowMs);
        }
        FAIL() << "the loop never came to rest";
    }

    bool EarliestDue(Time_t& due)
    {
        Time_t sending;
        Time_t receiving;
        const bool fromSending = m_Sending.EarliestDue(sending);
        const bool fromReceiving = m_Receiving.EarliestDue(receiving);
        if (!fromSending && !fromReceiving) {
            return false;
        }
        due = !fromReceiving || (fromSending && sending < receiving) ? sending : receiving;
        return true;
    }

    // A tick of the periodic heartbeat, half a second on.
    void HeartbeatTick()
    {
        m_NowMs += PeriodRequestScheduler::PERIOD_MS;
        m_Clock.Set(m_NowMs);
        HeartbeatMessageRequest* heartbeat = m_StatefulWriter->getHeartbeatRequest();
        const Time_t now = m_Clock.Now();
        if (!(now < heartbeat->getEndTime())) {
            heartbeat->Execute();
        }
        Settle();
    }

    std::vector<std::string> Delivered()
    {
        std::vector<std::string> payloads;
        if (m_ReaderCache->GetChangeCount() == 0) {
            return payloads;
        }
        const int64_t last = SequenceNumberToInt64(m_ReaderCache->GetSeqNumMax());
        for (int64_t sn = SequenceNumberToInt64(m_ReaderCache->GetSeqNumMin()); sn <= last; ++sn) {
            std::vector<char> data;
            if (m_ReaderCache->CopyChangeData(Sn(sn), data)) {
                payloads.emplace_back(data.begin(), data.end());
            }
        }
        return payloads;
    }

    // Heartbeat ticks until the reader has every sample written and the
    // writer nothing left to repair, then: each sample delivered once, in
    // order, intact.
    void ExpectAllDeliveredInOrder(const std::vector<std::string>& written)
    {
        const int64_t count = static_cast<int64_t>(written.size());
        for (int tick = 0; tick < 200 && (m_Dcps.m_Received < count || m_WriterCache->GetChangeCount() != 0);
             ++tick) {
            HeartbeatTick();
        }
        const std::vector<std::string> delivered = Delivered();
        ASSERT_EQ(written.size(), delivered.size());
        for (size_t i = 0; i < written.size(); ++i) {
            ASSERT_EQ(written[i], delivered[i]) << "sample " << i + 1;
        }
        EXPECT_EQ(count, m_Dcps.m_Received);
    }

    uint64_t m_NowMs = START_MS;
    ManualClock m_Clock;
    LoopParticipant m_Sending;
    LoopParticipant m_Receiving;
    LossyChannel m_Forward{20240611, 0.10, 0.05, 0.05};
    LossyChannel m_Backward{77, 0.10, 0.05, 0.05};
    FakeDataWriterHook m_WriterHook;
    FakeDataReader m_Dcps;
    std::unique_ptr<HistoryCache> m_WriterCache;
    std::unique_ptr<HistoryCache> m_ReaderCache;
    std::unique_ptr<StatefulWriter> m_StatefulWriter;
    std::unique_ptr<StatelessWriter> m_StatelessWriter;
    std::unique_ptr<StatefulReader> m_Reader;
};

size_t SampleLength(int64_t sn, std::mt19937& random)
{
    if (sn % 40 == 7) {
        return 200000;
    }
    return std::uniform_int_distribution<size_t>(1, 3000)(random);
}

TEST_F(LossyLoopTest, ReliableDeliversEverythingOnceInOrder)
{
    MakeReliablePair();
    MatchReliable();
    Settle();

    const int64_t count = 1000;
    std::mt19937 random(5);
    std::vector<std::string> written;
    for (int64_t sn = 1; sn <= count; ++sn) {
        written.push_back(Sample(sn, SampleLength(sn, random)));
        WriteReliable(written.back());
        Settle();
    }
    ExpectAllDeliveredInOrder(written);
    EXPECT_EQ(0, m_WriterCache->GetChangeCount()) << "a volatile writer keeps nothing everyone acknowledged";
    EXPECT_EQ(0u, m_Reader->matched_writer_lookup(m_StatefulWriter->getGuid())->getChangeCount());
}

// Samples a listener writes while another thread holds the send lock queue
// up, and the send thread sends them packed, several DATA to a message no
// longer than one packet of an Ethernet link: across the lossy channel every
// sample arrives once, in order, those repaired included.
TEST_F(LossyLoopTest, PackedSamplesSurviveLoss)
{
    MakeReliablePair();
    m_Sending.Processor().SetFragmentSize(FragmentSizeForMtu(1500));
    m_Sending.Processor().SetPackedMessageLimit(PackedMessageLimitForMtu(1500));
    MatchReliable();
    Settle();

    std::mt19937 random(11);
    std::vector<std::string> written;
    size_t packed = 0;
    for (int round = 0; round < 40; ++round) {
        {
            testing_support::SendLockHolder holder(m_Sending.Processor());
            const auto writes = [&] {
                const MessageProcessor::DispatchThreadMark mark;
                for (int i = 0; i < 25; ++i) {
                    // A few go in fragments, between the packed ones.
                    const size_t length = i % 11 == 5 ? 3000 : std::uniform_int_distribution<size_t>(1, 400)(random);
                    written.push_back(Sample(static_cast<int64_t>(written.size()) + 1, length));
                    WriteReliable(written.back());
                }
            };
            ASSERT_TRUE(holder.Returns(writes, std::chrono::seconds(5)));
        }
        m_Sending.RunRequests();
        const std::vector<SentDatagram> sent = m_Sending.Transmitter().Take();
        for (const SentDatagram& datagram : sent) {
            EXPECT_LE(datagram.bytes.size(), PackedMessageLimitForMtu(1500));
            const std::vector<WireSubmessage> subs = datagram.Parse();
            packed += std::count_if(subs.begin(), subs.end(),
                                    [](const WireSubmessage& sub) { return sub.id == SUBMESSAGE_DATA; }) > 1
                          ? 1
                          : 0;
        }
        m_Forward.Send(sent);
        Settle();
    }
    EXPECT_GT(packed, 40u) << "the queued samples shared messages";
    ExpectAllDeliveredInOrder(written);
}

TEST_F(LossyLoopTest, BestEffortDeliversNoCorruptOrRepeatedSample)
{
    m_StatelessWriter = std::make_unique<StatelessWriter>(m_Sending.Guid(2, 0x03), DataWriterQos(),
                                                          m_Sending.Schedulers());
    m_Sending.Register(m_StatelessWriter.get());
    MakeReader(BEST_EFFORT_RELIABILITY_QOS);
    m_Reader->matched_writer_add(new WriterProxy(m_StatelessWriter->getGuid(), {m_Sending.Locator()}, {}));
    m_Receiving.MatchReader(m_StatelessWriter->getGuid(), m_Reader->getEntityId());
    m_StatelessWriter->reader_locator_add(m_Receiving.Locator());

    const int64_t count = 1000;
    std::mt19937 random(9);
    std::map<std::string, int64_t> written;
    for (int64_t sn = 1; sn <= count; ++sn) {
        const std::string data = Sample(sn, SampleLength(sn, random));
        written[data] = sn;
        _CACHE_CHANGE* change =
            m_StatelessWriter->NewChange(data.data(), static_cast<int32_t>(data.size()), 0, HANDLE_NIL);
        ASSERT_NE(nullptr, change);
        m_StatelessWriter->DataSend(change);
        Settle();
    }
    const std::vector<std::string> delivered = Delivered();
    std::map<int64_t, int> times;
    for (const std::string& data : delivered) {
        auto it = written.find(data);
        ASSERT_NE(written.end(), it) << "a delivered sample that was never written";
        times[it->second]++;
    }
    for (const auto& entry : times) {
        EXPECT_EQ(1, entry.second) << "sample " << entry.first;
    }
    // Loss costs samples, but not most of them.
    EXPECT_GT(delivered.size(), size_t{count / 2});
}

// A 204,800-octet sample (three whole fragments and 11,264 octets) loses one
// fragment, and then the repairs of it, a number of times: every heartbeat
// after a loss brings a NACK_FRAG for that fragment alone (a missing middle
// one from the missing set, the last one from above the highest received),
// and only it is sent again; the writer, with nothing new to send, never
// sends the fragments that came.
struct FragmentLoss {
    uint32_t fragment;
    int times;
};

class LostFragmentTest : public LossyLoopTest, public ::testing::WithParamInterface<FragmentLoss> {};

TEST_P(LostFragmentTest, IsRepairedAlone)
{
    const FragmentLoss loss = GetParam();
    m_Forward = LossyChannel(1, 0, 0, 0);
    m_Backward = LossyChannel(2, 0, 0, 0);
    MakeReliablePair();
    MatchReliable();
    Settle();

    const std::string sample = Sample(1, 3 * DATA_FRAGMENT_SIZE + 11264);
    int lost = 0;
    std::vector<uint32_t> fragmentsSent;
    m_Forward.LoseWhen([&](const SentDatagram& datagram) {
        const uint32_t fragment = FragmentNumberOf(datagram);
        if (fragment != 0) {
            fragmentsSent.push_back(fragment);
        }
        if (fragment == loss.fragment && lost < loss.times) {
            ++lost;
            return true;
        }
        return false;
    });
    WriteReliable(sample);
    Settle();
    for (int tick = 0; tick < 20 && Delivered().empty(); ++tick) {
        HeartbeatTick();
    }
    std::vector<uint32_t> expected{1, 2, 3, 4};
    expected.insert(expected.end(), static_cast<size_t>(loss.times), loss.fragment);
    EXPECT_EQ(expected, fragmentsSent);
    EXPECT_EQ((std::vector<std::string>{sample}), Delivered());
}

INSTANTIATE_TEST_SUITE_P(MiddleAndLast, LostFragmentTest,
                         ::testing::Values(FragmentLoss{2, 1}, FragmentLoss{4, 1}, FragmentLoss{2, 2},
                                           FragmentLoss{4, 2}, FragmentLoss{2, 4}, FragmentLoss{4, 4}));

// A writer of another make that puts a non-final HEARTBEAT behind every
// fragment, under loss both ways. The reader asks it for what is missing at
// most once per response window, heartbeats that came meanwhile answered
// together, and asks for a fragment again only once the writer could have
// answered; every sample arrives, in order.
TEST_F(LossyLoopTest, AWriterThatAnnouncesEveryFragmentGetsPacedAnswers)
{
    const uint32_t fragmentSize = 1000;
    const uint32_t sampleSize = 16 * fragmentSize + 500;
    const uint32_t fragmentCount = 17;
    const int64_t count = 60;
    const uint64_t window = WriterProxy::HEARTBEAT_RESPONSE_WINDOW_MS;

    MakeReader(RELIABLE_RELIABILITY_QOS);
    const GUID_t writer = m_Sending.Guid(9, 0x02);
    m_Reader->matched_writer_add(new WriterProxy(writer, {m_Sending.Locator()}, {}));
    m_Receiving.MatchReader(writer, m_Reader->getEntityId());
    // The ACKNACK that asks the new writer what it has goes first.
    m_Clock.Set(++m_NowMs);
    m_Receiving.RunRequests();
    EXPECT_EQ(1u, m_Receiving.Transmitter().Take().size());

    MessageProcessor encoder(&m_Sending, nullptr);
    encoder.SetFragmentSize(fragmentSize);
    std::vector<std::string> written;
    for (int64_t sn = 1; sn <= count; ++sn) {
        written.push_back(Sample(sn, sampleSize));
    }
    int32_t heartbeatCount = 0;
    int64_t highestWritten = 0;
    // A fragment, and the heartbeat behind it, over the lossy channel.
    const auto sendFragment = [&](int64_t sn, uint32_t fragment) {
        const std::string& sample = written[static_cast<size_t>(sn - 1)];
        const uint32_t offset = (fragment - 1) * fragmentSize;
        const uint32_t length = std::min<uint32_t>(fragmentSize, sampleSize - offset);
        uint32_t pos = 0;
        ASSERT_NE(nullptr, encoder.EncapsulateMessageHeader(pos));
        ASSERT_NE(nullptr, encoder.EncapsulateDATAFragMessage(pos, sample.data() + offset, length, fragment, sampleSize,
                                                              Sn(sn), {}, writer.entityId));
        ASSERT_NE(nullptr, encoder.EncapsulateHeartBeatMessage(pos, writer.entityId, Sn(1), Sn(highestWritten),
                                                               ++heartbeatCount, false));
        SentDatagram datagram;
        datagram.bytes.assign(encoder.GetEncapsulateMessage(), encoder.GetEncapsulateMessage() + pos);
        m_Forward.Send({datagram});
    };

    std::mt19937 answerLoss(31);
    std::vector<std::pair<int64_t, uint32_t>> repairs;
    // When the reader's answers that ask for something went.
    std::vector<uint64_t> askedAt;
    std::map<std::pair<int64_t, uint32_t>, uint64_t> fragmentAskedAt;
    uint64_t shortestReask = UINT64_MAX;
    for (int ms = 0; ms < 5000 && m_Dcps.m_Received < count; ++ms) {
        if (highestWritten < count && ms % 2 == 0) {
            ++highestWritten;
            for (uint32_t fragment = 1; fragment <= fragmentCount; ++fragment) {
                sendFragment(highestWritten, fragment);
            }
        }
        for (const auto& repair : repairs) {
            sendFragment(repair.first, repair.second);
        }
        repairs.clear();
        m_Forward.Deliver(m_Receiving.Processor());
        m_Receiving.RunRequests();
        for (const SentDatagram& answer : m_Receiving.Transmitter().Take()) {
            const std::vector<WireSubmessage> subs = answer.Parse();
            if (std::any_of(subs.begin(), subs.end(), [](const WireSubmessage& sub) {
                    return sub.id == SUBMESSAGE_NACK_FRAG || (sub.id == SUBMESSAGE_ACKNACK && sub.numBits != 0);
                })) {
                askedAt.push_back(m_NowMs);
            }
            if (std::uniform_real_distribution<double>(0, 1)(answerLoss) < 0.10) {
                continue;
            }
            for (const WireSubmessage& sub : subs) {
                const int64_t sn = SequenceNumberToInt64(sub.sn);
                for (uint32_t bit = 0; bit < std::min<uint32_t>(sub.numBits, 32); ++bit) {
                    if ((sub.bitmap0 & (0x80000000u >> bit)) == 0) {
                        continue;
                    }
                    if (sub.id == SUBMESSAGE_NACK_FRAG) {
                        const std::pair<int64_t, uint32_t> key{sn, sub.fragmentStartingNum + bit};
                        auto asked = fragmentAskedAt.find(key);
                        if (asked != fragmentAskedAt.end()) {
                            shortestReask = std::min(shortestReask, m_NowMs - asked->second);
                        }
                        fragmentAskedAt[key] = m_NowMs;
                        repairs.push_back(key);
                    } else if (sub.id == SUBMESSAGE_ACKNACK) {
                        for (uint32_t fragment = 1; fragment <= fragmentCount; ++fragment) {
                            repairs.emplace_back(sn + bit, fragment);
                        }
                    }
                }
            }
        }
        m_Clock.Set(++m_NowMs);
    }

    EXPECT_EQ(written, Delivered());
    ASSERT_FALSE(askedAt.empty());
    for (size_t i = 1; i < askedAt.size(); ++i) {
        ASSERT_GE(askedAt[i] - askedAt[i - 1], window) << "request " << i << " came within the window";
    }
    EXPECT_GE(shortestReask, WriterProxy::REPAIR_WAIT_MS) << "a fragment asked for again before the writer could answer";
}

TEST_F(LossyLoopTest, LateJoiners)
{
    m_Forward = LossyChannel(1, 0, 0, 0);
    m_Backward = LossyChannel(2, 0, 0, 0);

    // A transient-local writer holding 1 to 4 before the reader comes: the
    // reader hears of them from the heartbeat and asks for them.
    MakeReliablePair(TRANSIENT_LOCAL_DURABILITY_QOS);
    for (int64_t sn = 1; sn <= 4; ++sn) {
        WriteReliable(Sample(sn, 100));
    }
    Settle();
    MatchReliable();
    Settle();
    EXPECT_EQ((std::vector<std::string>{Sample(1, 100), Sample(2, 100), Sample(3, 100), Sample(4, 100)}),
              Delivered());
    EXPECT_EQ(4, m_WriterCache->GetChangeCount()) << "transient-local keeps its history";
}

// Once everything is acknowledged, a matched pair stays quiet: the reader
// still acknowledges a writer's heartbeat, but with the Final flag, and the
// writer answers nothing. A writer that announces its whole history in
// answer to every ACKNACK without the Final flag (as writers of other stacks
// do, with the flag set on their own heartbeats) would otherwise bounce
// heartbeats and ACKNACKs with the reader for as long as they are matched.
TEST_F(LossyLoopTest, AnIdleMatchedPairFallsQuiet)
{
    constexpr int PERIODS = 20;
    for (const bool wholeHistory : {false, true}) {
        SCOPED_TRACE(wholeHistory ? "a writer answering with its whole history" : "a writer of this library");
        m_NowMs = START_MS;
        m_Clock.Set(m_NowMs);
        m_Forward = LossyChannel(1, 0, 0, 0);
        m_Backward = LossyChannel(2, 0, 0, 0);
        std::vector<char> header;
        int32_t count = 1000;
        if (wholeHistory) {
            m_Backward.LoseWhen([&](const SentDatagram& datagram) {
                for (const WireSubmessage& sub : datagram.Parse()) {
                    if (sub.id == SUBMESSAGE_ACKNACK && (sub.flags & SUBMESSAGE_FLAG_FINAL) == 0 &&
                        !header.empty()) {
                        m_Forward.Inject(WholeHistoryHeartbeat(header, 1, 3, ++count));
                    }
                }
                return false;
            });
        }
        MakeReliablePair(TRANSIENT_LOCAL_DURABILITY_QOS);
        MatchReliable();
        for (int64_t sn = 1; sn <= 3; ++sn) {
            WriteReliable(Sample(sn, 100));
        }
        const std::vector<SentDatagram> first = m_Sending.Transmitter().Take();
        ASSERT_FALSE(first.empty());
        header.assign(first[0].bytes.begin(), first[0].bytes.begin() + 20);
        m_Forward.Send(first);
        Settle();
        ASSERT_EQ(3u, Delivered().size());

        const size_t before = m_Forward.Carried() + m_Backward.Carried() + count;
        for (int period = 0; period < PERIODS; ++period) {
            if (wholeHistory) {
                m_Forward.Inject(WholeHistoryHeartbeat(header, 1, 3, ++count));
            }
            HeartbeatTick();
            if (HasFailure()) {
                return;
            }
        }
        // At most one heartbeat and its acknowledgement a period.
        EXPECT_LE(m_Forward.Carried() + m_Backward.Carried() + count - before, size_t{3 * PERIODS});
        EXPECT_EQ(3u, Delivered().size());
        m_Backward.LoseWhen(nullptr);
        m_Sending.Unregister(m_StatefulWriter.get());
        m_Receiving.Unregister(m_Reader.get());
        m_StatefulWriter.reset();
        m_Reader.reset();
    }
}

TEST_F(LossyLoopTest, VolatileLateJoinerGetsASingleWrite)
{
    m_Forward = LossyChannel(1, 0, 0, 0);
    m_Backward = LossyChannel(2, 0, 0, 0);
    MakeReliablePair();
    // Changes the reader never hears of: written before it matched, and gone
    // once the writer was alone.
    m_StatefulWriter->nextSequenceNumber();
    m_StatefulWriter->nextSequenceNumber();
    MatchReliable();
    Settle();
    WriteReliable("single");
    Settle();
    EXPECT_EQ((std::vector<std::string>{"single"}), Delivered());
    EXPECT_EQ(0, m_WriterCache->GetChangeCount());
}

// Carries the datagrams of one direction over a longer path, on the test's
// clock: each arrives after the delay plus or minus a uniform jitter (so
// that datagrams overtake each other) or is lost, with a seeded generator.
class DelayedChannel {
public:
    DelayedChannel(uint32_t seed, uint64_t delayMs, uint64_t jitterMs, double loss)
        : m_Random(seed), m_DelayMs(delayMs), m_JitterMs(jitterMs), m_Loss(loss)
    {
    }

    // False when the datagram is lost.
    bool Send(std::vector<char> bytes, uint64_t nowMs)
    {
        if (std::uniform_real_distribution<double>(0.0, 1.0)(m_Random) < m_Loss) {
            return false;
        }
        const uint64_t jitter =
            std::uniform_int_distribution<uint64_t>(0, 2 * m_JitterMs)(m_Random);
        m_InFlight.emplace(nowMs + m_DelayMs + jitter - m_JitterMs, std::move(bytes));
        return true;
    }

    // The datagrams that have arrived by nowMs, in the order they arrive.
    std::vector<std::vector<char>> Arrived(uint64_t nowMs)
    {
        std::vector<std::vector<char>> arrived;
        while (!m_InFlight.empty() && m_InFlight.begin()->first <= nowMs) {
            arrived.push_back(std::move(m_InFlight.begin()->second));
            m_InFlight.erase(m_InFlight.begin());
        }
        return arrived;
    }

private:
    std::mt19937 m_Random;
    uint64_t m_DelayMs;
    uint64_t m_JitterMs;
    double m_Loss;
    std::multimap<uint64_t, std::vector<char>> m_InFlight;
};

// A writer of another make that repairs whatever it is asked for, as often
// as it is asked, speaking RTPS through this library's encoders: each 64 KiB
// sample goes as two DATA_FRAGs of 32 KiB, each in a datagram of its own with
// a HEARTBEAT behind it; it resends each change an ACKNACK names whole and
// each fragment a NACK_FRAG names, again with a HEARTBEAT behind, answers an
// ACKNACK without the Final flag with a HEARTBEAT, and announces what it
// holds every 100 ms while a reader has not acknowledged it all.
class ResendingWriter {
public:
    static constexpr uint32_t FRAGMENT_SIZE = 32768;
    static constexpr uint32_t SAMPLE_SIZE = 2 * FRAGMENT_SIZE;
    static constexpr uint64_t HEARTBEAT_PERIOD_MS = 100;

    ResendingWriter(EndpointDirectory* participant, const GUID_t& guid) : m_Encoder(participant, nullptr), m_Guid(guid)
    {
        m_Encoder.SetFragmentSize(FRAGMENT_SIZE);
    }

    // The datagrams of the next sample.
    std::vector<std::vector<char>> Write()
    {
        ++m_Written;
        return {Fragment(m_Written, 1), Fragment(m_Written, 2)};
    }
    // What it sends when an answer of the reader's arrives.
    std::vector<std::vector<char>> Answer(const std::vector<char>& bytes)
    {
        SentDatagram datagram;
        datagram.bytes = bytes;
        std::vector<std::vector<char>> sent;
        for (const WireSubmessage& sub : datagram.Parse()) {
            const int64_t base = SequenceNumberToInt64(sub.sn);
            if (sub.id == SUBMESSAGE_NACK_FRAG) {
                for (const uint32_t bit : sub.BitsSet()) {
                    sent.push_back(Fragment(base, sub.fragmentStartingNum + bit));
                }
            } else if (sub.id == SUBMESSAGE_ACKNACK) {
                m_Acknowledged = std::max(m_Acknowledged, base - 1);
                for (const uint32_t bit : sub.BitsSet()) {
                    if (base + bit <= m_Written) {
                        sent.push_back(Fragment(base + bit, 1));
                        sent.push_back(Fragment(base + bit, 2));
                    }
                }
                if ((sub.flags & SUBMESSAGE_FLAG_FINAL) == 0) {
                    sent.push_back(Heartbeat());
                }
            }
        }
        return sent;
    }
    // The periodic announcement, while something is unacknowledged.
    bool Announces() const { return m_Acknowledged < m_Written; }
    std::vector<char> Heartbeat()
    {
        uint32_t pos = 0;
        m_Encoder.EncapsulateMessageHeader(pos);
        AppendHeartbeat(pos);
        return Taken(pos);
    }

    static std::string Payload(int64_t sn)
    {
        std::string data(SAMPLE_SIZE, '\0');
        for (size_t i = 0; i < data.size(); ++i) {
            data[i] = static_cast<char>((i * 131 + static_cast<size_t>(sn) * 7 + i / 251) & 0xFF);
        }
        return data;
    }

private:
    std::vector<char> Fragment(int64_t sn, uint32_t fragment)
    {
        const std::string sample = Payload(sn);
        uint32_t pos = 0;
        m_Encoder.EncapsulateMessageHeader(pos);
        EXPECT_NE(nullptr, m_Encoder.EncapsulateDATAFragMessage(pos, sample.data() + (fragment - 1) * FRAGMENT_SIZE,
                                                                FRAGMENT_SIZE, fragment, SAMPLE_SIZE, Sn(sn), {},
                                                                m_Guid.entityId));
        AppendHeartbeat(pos);
        return Taken(pos);
    }
    void AppendHeartbeat(uint32_t& pos)
    {
        EXPECT_NE(nullptr, m_Encoder.EncapsulateHeartBeatMessage(pos, m_Guid.entityId, Sn(1),
                                                                 Sn(std::max<int64_t>(m_Written, 0)), ++m_Count));
    }
    std::vector<char> Taken(uint32_t pos) const
    {
        return std::vector<char>(m_Encoder.GetEncapsulateMessage(), m_Encoder.GetEncapsulateMessage() + pos);
    }

    MessageProcessor m_Encoder;
    const GUID_t m_Guid;
    int64_t m_Written = 0;
    int64_t m_Acknowledged = 0;
    int32_t m_Count = 0;
};

// The reader's answers to such a writer across a link with delay. Each item
// (a change named by ACKNACK, a fragment named by NACK_FRAG) is asked for
// only while the reader lacks it and at most once per round trip of the
// link; lost ones are asked for again until they come. Without loss, data
// that a HEARTBEAT overtook is not asked for at all: late is not lost. So
// the writer sends about one repair per fragment lost, however many
// HEARTBEATs it sends.
struct DelayedLinkCase {
    const char* name;
    uint64_t delayMs;   // each way
    uint64_t jitterMs;  // plus or minus
    double forwardLoss;
    double backwardLoss;
    // The most fragments resent per fragment lost on the way to the reader
    // (a lost repair counts as a loss); 0: none may be resent.
    double mostResentPerLost;
};

class DelayedLinkTest : public LossyLoopTest, public ::testing::WithParamInterface<DelayedLinkCase> {};

TEST_P(DelayedLinkTest, AWriterThatResendsWhateverIsNamedIsAskedForEachLossAboutOnce)
{
    const DelayedLinkCase link = GetParam();
    const int64_t count = 200;
    const uint64_t writeEveryMs = 2;
    const uint64_t roundTripMs = 2 * link.delayMs;

    MakeReader(RELIABLE_RELIABILITY_QOS);
    const GUID_t writerGuid = m_Sending.Guid(9, 0x02);
    m_Reader->matched_writer_add(new WriterProxy(writerGuid, {m_Sending.Locator()}, {}));
    m_Receiving.MatchReader(writerGuid, m_Reader->getEntityId());
    ResendingWriter writer(&m_Sending, writerGuid);
    DelayedChannel forward(20261216, link.delayMs, link.jitterMs, link.forwardLoss);
    DelayedChannel backward(1216, link.delayMs, link.jitterMs, link.backwardLoss);

    const uint64_t start = m_NowMs;
    size_t fragmentsSent = 0;
    size_t fragmentsLost = 0;
    const auto toReader = [&](std::vector<char> bytes) {
        SentDatagram datagram;
        datagram.bytes = bytes;
        const bool carriesFragment = FragmentNumberOf(datagram) != 0;
        fragmentsSent += carriesFragment ? 1 : 0;
        if (!forward.Send(std::move(bytes), m_NowMs) && carriesFragment) {
            ++fragmentsLost;
        }
    };
    const WriterProxy* proxy = m_Reader->matched_writer_lookup(writerGuid);
    ASSERT_NE(nullptr, proxy);
    // Whether the reader holds a fragment: delivered, whole, or placed in
    // its reassembly.
    const auto holds = [&](int64_t sn, uint32_t fragment) {
        if (Sn(sn) <= proxy->getMaxAvailableNum()) {
            return true;
        }
        const WriterProxy::Entry* entry = proxy->findChange(Sn(sn));
        return entry != nullptr && (entry->status == RECEIVED || entry->change != nullptr ||
                                    (entry->reassembly != nullptr && entry->reassembly->isReceived(fragment)));
    };
    std::map<std::pair<int64_t, uint32_t>, uint64_t> lastAsked;
    size_t itemsAsked = 0;
    size_t askedThoughCame = 0;
    size_t askedAgainTooSoon = 0;
    std::string firstFault;
    // An item named by an answer at now: the reader lacks it, and did not
    // ask for it within the round trip.
    const auto asked = [&](int64_t sn, uint32_t fragment) {
        ++itemsAsked;
        const std::pair<int64_t, uint32_t> key{sn, fragment};
        const std::string item = "fragment " + std::to_string(fragment) + " of " + std::to_string(sn);
        if (holds(sn, fragment)) {
            ++askedThoughCame;
            firstFault = firstFault.empty() ? item + " asked for, which the reader holds" : firstFault;
        }
        auto last = lastAsked.find(key);
        if (last != lastAsked.end() && m_NowMs - last->second < roundTripMs) {
            ++askedAgainTooSoon;
            firstFault = firstFault.empty() ? item + " asked for again " + std::to_string(m_NowMs - last->second) +
                                                  " ms after it was asked for"
                                            : firstFault;
        }
        lastAsked[key] = m_NowMs;
    };

    // The reader's answers, as they leave: a HEARTBEAT is answered at once
    // when it may be.
    const auto toWriter = [&]() {
        for (SentDatagram& answer : m_Receiving.Transmitter().Take()) {
            for (const WireSubmessage& sub : answer.Parse()) {
                const int64_t base = SequenceNumberToInt64(sub.sn);
                for (const uint32_t bit : sub.BitsSet()) {
                    if (sub.id == SUBMESSAGE_NACK_FRAG) {
                        asked(base, sub.fragmentStartingNum + bit);
                    } else if (sub.id == SUBMESSAGE_ACKNACK) {
                        asked(base + bit, 1);
                        asked(base + bit, 2);
                    }
                }
            }
            backward.Send(std::move(answer.bytes), m_NowMs);
        }
    };

    // The writer starts once it has answered the reader that asked what it
    // has: that exchange is the reader's first measure of the round trip.
    const uint64_t firstWriteMs = 2 * roundTripMs + 2 * link.jitterMs;
    uint64_t lastHeartbeat = m_NowMs;
    for (uint64_t ms = 0; ms < 20000 && m_Dcps.m_Received < count; ++ms) {
        if (writer.Announces() && m_NowMs - lastHeartbeat >= ResendingWriter::HEARTBEAT_PERIOD_MS) {
            toReader(writer.Heartbeat());
            lastHeartbeat = m_NowMs;
        }
        if (ms >= firstWriteMs && (ms - firstWriteMs) % writeEveryMs == 0 &&
            (ms - firstWriteMs) / writeEveryMs < static_cast<uint64_t>(count)) {
            for (auto& datagram : writer.Write()) {
                toReader(std::move(datagram));
            }
        }
        for (const auto& bytes : forward.Arrived(m_NowMs)) {
            m_Receiving.Processor().InterpretDatagram(const_cast<char*>(bytes.data()),
                                                      static_cast<uint32_t>(bytes.size()));
            toWriter();
        }
        // The reader's queued answers that are due.
        Time_t due;
        if (m_Receiving.EarliestDue(due) && due < m_Clock.Now()) {
            m_Receiving.RunRequests();
            toWriter();
        }
        for (const auto& bytes : backward.Arrived(m_NowMs)) {
            for (auto& datagram : writer.Answer(bytes)) {
                toReader(std::move(datagram));
            }
        }
        m_Clock.Set(++m_NowMs);
    }

    const std::vector<std::string> delivered = Delivered();
    ASSERT_EQ(static_cast<size_t>(count), delivered.size());
    for (int64_t sn = 1; sn <= count; ++sn) {
        ASSERT_TRUE(delivered[static_cast<size_t>(sn - 1)] == ResendingWriter::Payload(sn)) << "sample " << sn;
    }
    const size_t resent = fragmentsSent - 2 * static_cast<size_t>(count);
    std::printf("%s: %zu fragments lost, %zu resent, %zu asked for; all arrived after %llu ms\n", link.name,
                fragmentsLost, resent, itemsAsked, static_cast<unsigned long long>(m_NowMs - start));
    EXPECT_EQ(0u, askedThoughCame) << firstFault;
    EXPECT_EQ(0u, askedAgainTooSoon) << firstFault;
    if (link.mostResentPerLost == 0) {
        EXPECT_EQ(0u, fragmentsLost);
        EXPECT_EQ(0u, itemsAsked) << "late data was asked for as lost";
        EXPECT_EQ(0u, resent);
    } else {
        EXPECT_GT(fragmentsLost, 0u);
        EXPECT_LE(static_cast<double>(resent), link.mostResentPerLost * static_cast<double>(fragmentsLost));
    }
}

const DelayedLinkCase DELAYED_LINKS[] = {
    {"LateIsNotLost", 2, 1, 0, 0, 0},
    {"RoundTrip50msLossy", 25, 2, 0.10, 0.05, 1.2},
    {"RoundTrip150msLossy", 75, 2, 0.05, 0.05, 1.2},
};

std::string DelayedLinkName(const ::testing::TestParamInfo<DelayedLinkCase>& info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Links, DelayedLinkTest, ::testing::ValuesIn(DELAYED_LINKS), DelayedLinkName);

} // namespace
} // namespace corvane
