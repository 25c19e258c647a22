#pragma once

// Stand-ins for the writer side's surroundings: a transmitter that records
// what would go on the wire, the participant as the encoder sees it, the DCPS
// writer, a periodic scheduler without timers, and a reader of the recorded
// datagrams.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "EngineFakes.h"
#include "core/CacheChange.h"
#include "core/Qos.h"
#include "core/RTPSTypes.h"
#include "messaging/MessageDispatch.h"
#include "messaging/MessageProcessor.h"
#include "messaging/MessageTransmitter.h"
#include "messaging/SubMessages.h"
#include "messaging/WireReader.h"
#include "rtps/DataWriterHook.h"
#include "rtps/HistoryCache.h"
#include "rtps/ImmeditRequestScheduler.h"
#include "rtps/PeriodRequestScheduler.h"
#include "rtps/Request.h"

namespace corvane {
namespace testing_support {

inline Locator_t Udp(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint32_t port)
{
    Locator_t locator;
    locator.kind = LOCATOR_KIND_UDPv4;
    locator.port = port;
    locator.address[12] = a;
    locator.address[13] = b;
    locator.address[14] = c;
    locator.address[15] = d;
    return locator;
}

// "a.b.c.d:port" of each locator, for assertions that read well.
inline std::vector<std::string> Describe(const std::list<Locator_t>& locators)
{
    std::vector<std::string> described;
    for (const Locator_t& locator : locators) {
        described.push_back(std::to_string(locator.address[12]) + "." + std::to_string(locator.address[13]) + "." +
                            std::to_string(locator.address[14]) + "." + std::to_string(locator.address[15]) + ":" +
                            std::to_string(locator.port));
    }
    return described;
}

// A recognisable payload: octet i is i mod 251.
inline std::vector<char> Pattern(uint32_t length)
{
    std::vector<char> data(length);
    for (uint32_t i = 0; i < length; ++i) {
        data[i] = static_cast<char>(i % 251);
    }
    return data;
}

// One submessage as read back from a recorded datagram.
struct WireSubmessage {
    uint8_t id = 0;
    uint8_t flags = 0;
    GuidPrefix_t destination{};   // INFO_DST
    EntityId_t readerId{};        // DATA, DATA_FRAG, HEARTBEAT, ACKNACK, NACK_FRAG
    EntityId_t writerId{};
    SequenceNumber_t sn;          // DATA, DATA_FRAG, NACK_FRAG; ACKNACK: the bitmap base
    uint32_t numBits = 0;         // ACKNACK, NACK_FRAG
    uint32_t bitmap0 = 0;         // ACKNACK, NACK_FRAG: the first bitmap word
    uint32_t bitmap[8] = {};      // ACKNACK, NACK_FRAG: every bitmap word
    SequenceNumber_t firstSN;     // HEARTBEAT
    SequenceNumber_t lastSN;
    int32_t count = 0;
    uint32_t fragmentStartingNum = 0;  // DATA_FRAG; NACK_FRAG: the bitmap base
    uint16_t fragmentSize = 0;
    uint32_t sampleSize = 0;
    std::vector<char> payload;    // DATA, DATA_FRAG

    // ACKNACK, NACK_FRAG: the offsets from the base of the bits set.
    std::vector<uint32_t> BitsSet() const
    {
        std::vector<uint32_t> set;
        for (uint32_t bit = 0; bit < numBits && bit < 256; ++bit) {
            if ((bitmap[bit / 32] & (0x80000000u >> (bit % 32))) != 0) {
                set.push_back(bit);
            }
        }
        return set;
    }
};

struct SentDatagram {
    std::list<Locator_t> sources;
    std::list<Locator_t> destinations;
    std::vector<char> bytes;

    // The header's prefix and the submessages; a malformed datagram fails the
    // test that reads it.
    GuidPrefix_t HeaderPrefix() const
    {
        GuidPrefix_t prefix{};
        if (bytes.size() >= 20) {
            std::memcpy(prefix.value, bytes.data() + 8, 12);
        }
        return prefix;
    }

    std::vector<WireSubmessage> Parse() const
    {
        std::vector<WireSubmessage> parsed;
        EXPECT_GE(bytes.size(), 20u);
        if (bytes.size() < 20) {
            return parsed;
        }
        EXPECT_EQ(0, std::memcmp(bytes.data(), "RTPS", 4));
        uint32_t pos = 20;
        const uint32_t total = static_cast<uint32_t>(bytes.size());
        while (pos + 4 <= total) {
            WireSubmessage sub;
            sub.id = static_cast<uint8_t>(bytes[pos]);
            sub.flags = static_cast<uint8_t>(bytes[pos + 1]);
            EXPECT_NE(0, sub.flags & SUBMESSAGE_FLAG_E);
            WireReader head(bytes.data() + pos + 2, 2, true);
            uint16_t length = 0;
            head.ReadUInt16(length);
            EXPECT_LE(pos + 4 + length, total);
            if (pos + 4 + length > total) {
                return parsed;
            }
            WireReader body(bytes.data() + pos + 4, length, true);
            ParseBody(sub, body);
            parsed.push_back(sub);
            pos += 4 + length;
        }
        EXPECT_EQ(pos, total);
        return parsed;
    }

private:
    static void ReadSn(WireReader& body, SequenceNumber_t& sn)
    {
        uint32_t high = 0;
        body.ReadUInt32(high);
        body.ReadUInt32(sn.low);
        sn.high = static_cast<int32_t>(high);
    }

    static void SkipInlineQos(WireReader& body)
    {
        for (;;) {
            uint16_t pid = 0;
            uint16_t length = 0;
            if (!body.ReadUInt16(pid) || !body.ReadUInt16(length) || !body.Skip(length) || pid == 1) {
                return;
            }
        }
    }

    static void ParseBody(WireSubmessage& sub, WireReader& body)
    {
        switch (sub.id) {
        case SUBMESSAGE_INFO_DST:
            body.ReadOctets(sub.destination.value, 12);
            break;
        case SUBMESSAGE_HEARTBEAT:
            body.ReadOctets(&sub.readerId, 4);
            body.ReadOctets(&sub.writerId, 4);
            ReadSn(body, sub.firstSN);
            ReadSn(body, sub.lastSN);
            body.ReadUInt32(reinterpret_cast<uint32_t&>(sub.count));
            break;
        case SUBMESSAGE_ACKNACK:
            body.ReadOctets(&sub.readerId, 4);
            body.ReadOctets(&sub.writerId, 4);
            ReadSn(body, sub.sn);
            body.ReadUInt32(sub.numBits);
            for (uint32_t word = 0; word < (sub.numBits + 31) / 32 && word < 8; ++word) {
                body.ReadUInt32(sub.bitmap[word]);
            }
            sub.bitmap0 = sub.bitmap[0];
            break;
        case SUBMESSAGE_NACK_FRAG:
            body.ReadOctets(&sub.readerId, 4);
            body.ReadOctets(&sub.writerId, 4);
            ReadSn(body, sub.sn);
            body.ReadUInt32(sub.fragmentStartingNum);
            body.ReadUInt32(sub.numBits);
            for (uint32_t word = 0; word < (sub.numBits + 31) / 32; ++word) {
                uint32_t bits = 0;
                body.ReadUInt32(bits);
                if (word < 8) {
                    sub.bitmap[word] = bits;
                }
            }
            sub.bitmap0 = sub.bitmap[0];
            body.ReadUInt32(reinterpret_cast<uint32_t&>(sub.count));
            break;
        case SUBMESSAGE_DATA:
        case SUBMESSAGE_DATA_FRAG:
            body.Skip(4);
            body.ReadOctets(&sub.readerId, 4);
            body.ReadOctets(&sub.writerId, 4);
            ReadSn(body, sub.sn);
            if ((sub.flags & SUBMESSAGE_FLAG_INLINE_QOS) != 0) {
                SkipInlineQos(body);
            }
            if (sub.id == SUBMESSAGE_DATA_FRAG) {
                uint16_t inSubmessage = 0;
                body.ReadUInt32(sub.fragmentStartingNum);
                body.ReadUInt16(inSubmessage);
                body.ReadUInt16(sub.fragmentSize);
                body.ReadUInt32(sub.sampleSize);
                EXPECT_EQ(1, inSubmessage);
            }
            sub.payload.assign(body.Current(), body.Current() + body.Remaining());
            break;
        default:
            break;
        }
    }
};

// Records every MessageSend instead of sending.
class FakeTransmitter : public MessageTransmitter {
public:
    FakeTransmitter() : MessageTransmitter(nullptr) {}

    int32_t SendAddrAdd(Locator_t*) override { return 0; }
    int32_t MessageSend(const std::list<Locator_t>& sources, const std::list<Locator_t>& destinations, char* data,
                        uint32_t length) override
    {
        if (m_BeforeSend) {
            m_BeforeSend();
        }
        SentDatagram sent{sources, destinations, std::vector<char>(data, data + length)};
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Sent.push_back(std::move(sent));
        return 0;
    }
    int32_t MessageSend(Locator_t* source, Locator_t* destination, char* data, uint32_t length) override
    {
        std::list<Locator_t> sources{*source};
        std::list<Locator_t> destinations{*destination};
        return MessageSend(sources, destinations, data, length);
    }
    int32_t MessageSend(Locator_t source, Locator_t destination, char* data, uint32_t length) override
    {
        return MessageSend(&source, &destination, data, length);
    }
    int32_t MessageSendWithoutWait(const std::list<Locator_t>& sources, const std::list<Locator_t>& destinations,
                                   char* data, uint32_t length) override
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            if (m_Room == 0) {
                return SEND_WOULD_BLOCK;
            }
            if (m_Room > 0) {
                --m_Room;
            }
        }
        return MessageSend(sources, destinations, data, length);
    }
    // Datagrams a send without waiting still finds room for, as a socket
    // whose buffer a paced link drains slowly; negative: no end. Sends that
    // may wait always go.
    void SetRoom(int datagrams)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Room = datagrams;
    }
    // Runs on the sending thread ahead of every datagram, as a send that
    // takes its time gives other threads their turn. Set while nothing
    // sends.
    void SetBeforeSend(std::function<void()> beforeSend) { m_BeforeSend = std::move(beforeSend); }
    int32_t ReceiveMessage() override { return RECEIVE_TIMEOUT; }
    int32_t ReceiveAddrAdd(Locator_t*) override { return 0; }
    int32_t ReceiveAddrRemove(Locator_t*) override { return 0; }

    // Puts datagrams taken before back in front of those sent since.
    void Requeue(const std::vector<SentDatagram>& taken)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Sent.insert(m_Sent.begin(), taken.begin(), taken.end());
    }
    // What was sent since the last call.
    std::vector<SentDatagram> Take()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        std::vector<SentDatagram> sent;
        sent.swap(m_Sent);
        return sent;
    }

private:
    std::mutex m_Mutex;
    std::vector<SentDatagram> m_Sent;
    int m_Room = -1;
    std::function<void()> m_BeforeSend;
};

// Another thread holding the participant's send lock, as a write does while
// its sendto waits for a paced link, until Release.
class SendLockHolder {
public:
    explicit SendLockHolder(MessageProcessor& processor)
        : m_Thread([this, &processor] {
              processor.Lock();
              m_Held.set_value();
              m_Release.get_future().wait();
              processor.Unlock();
          })
    {
        m_Held.get_future().wait();
    }
    ~SendLockHolder() { Release(); }

    SendLockHolder(const SendLockHolder&) = delete;
    SendLockHolder& operator=(const SendLockHolder&) = delete;

    void Release()
    {
        if (m_Thread.joinable()) {
            m_Release.set_value();
            m_Thread.join();
        }
    }

    // Whether call, run on a thread of its own while the lock is held,
    // returns within bound. Releases the lock afterwards either way, so that
    // a call that waits for it ends too.
    bool Returns(const std::function<void()>& call, std::chrono::milliseconds bound)
    {
        std::future<void> done = std::async(std::launch::async, call);
        const bool inTime = done.wait_for(bound) == std::future_status::ready;
        Release();
        done.wait();
        return inTime;
    }

private:
    std::promise<void> m_Held;
    std::promise<void> m_Release;
    std::thread m_Thread;
};

// The participant as the encoder asks it for the message header.
class FakeDirectory : public EndpointDirectory {
public:
    explicit FakeDirectory(const GuidPrefix_t& prefix) : m_Prefix(prefix) {}
    GuidPrefix_t GetLocalGuidPrefix() override { return m_Prefix; }
    int32_t GetLocalLogId() override { return 0; }
    ReaderMessageSink* TakeBuiltinReader(const EntityId_t&) override { return nullptr; }
    ReaderMessageSink* TakeMatchedReader(const GUID_t&) override { return nullptr; }
    WriterMessageSink* TakeStatefulWriter(const EntityId_t&) override { return nullptr; }
    void ReturnReader(ReaderMessageSink*) override {}
    void ReturnWriter(WriterMessageSink*) override {}

private:
    GuidPrefix_t m_Prefix;
};

class FakeDataWriterHook : public DataWriterHook {
public:
    int32_t GetDurabilityKind() override { return m_Durability.load(); }
    std::string GetTopicName() override { return "Square"; }
    int32_t GetLogId() override { return 0; }
    void SetDurabilityKind(int32_t kind) { m_Durability.store(kind); }

private:
    std::atomic<int32_t> m_Durability{VOLATILE_DURABILITY_QOS};
};

// Keeps the periodic requests without timers, so a test runs them when it
// wants to.
class ManualPeriodScheduler : public PeriodRequestScheduler {
public:
    using PeriodRequestScheduler::PeriodRequestScheduler;
    int32_t RequestAdd(Request* request) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Requests.push_back(request);
        return 0;
    }
    int32_t RequestRemove(Request* request) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Requests.remove(request);
        return 0;
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Requests.size();
    }

private:
    std::mutex m_Mutex;
    std::list<Request*> m_Requests;
};

inline GuidPrefix_t Prefix(uint8_t first)
{
    GuidPrefix_t prefix{};
    prefix.value[0] = first;
    prefix.value[11] = 0x5a;
    return prefix;
}

// The pieces of one participant that a writer needs, with the writer's
// history and DCPS writer; time stands still until the test moves it.
class WriterHarness : public ::testing::Test {
protected:
    static constexpr uint64_t START_MS = 100000;

    WriterHarness()
        : m_Directory(Prefix(0xC0)),
          m_Processor(&m_Directory, nullptr),
          m_Clock(START_MS),
          m_Immediate(&m_Processor, &m_Transmitter, &m_Registry, &m_Clock),
          m_Periodic(&m_Processor, &m_Transmitter, &m_Registry, &m_Clock)
    {
    }

    RequestSchedulers Schedulers() { return RequestSchedulers{&m_Immediate, &m_Periodic}; }

    static DataWriterQos WriterQos(int32_t reliability, int32_t durability, int32_t historyKind, int32_t depth)
    {
        DataWriterQos qos;
        qos.reliability.kind = reliability;
        qos.durability.kind = durability;
        qos.history.kind = historyKind;
        qos.history.depth = depth;
        return qos;
    }

    // A pass of the send thread at the current time, as an add wakes it:
    // only what is due by now runs, and time stands still.
    void RunQueued()
    {
        if (m_Immediate.GetQueueSize() != 0) {
            m_Immediate.ProcessRequests();
        }
    }

    // Time moves on by ms, and the send thread makes the pass it makes when
    // nothing but time woke it.
    void Advance(uint64_t ms = 1)
    {
        m_NowMs += ms;
        m_Clock.Set(m_NowMs);
        RunQueued();
    }

    // Everything queued until now runs: the pass that the adds woke, then
    // the one when the heartbeat after a write falls due, two ticks on.
    void Settle()
    {
        RunQueued();
        Advance(2);
    }

    // A tick of the periodic scheduler's timer at the current time.
    void PeriodicTick(Request* periodic)
    {
        if (periodic->getEndTime() <= Now()) {
            periodic->Execute();
        }
    }

    Time_t Now() { return MillisecondsToTime(m_NowMs); }

    // Runs call while another thread holds the send lock (lockHeld), with
    // room for `room` datagrams at once in the socket (negative: any number),
    // and expects it back within a generous bound, as a thread that never
    // waits must come. The socket has room again afterwards.
    void RunAgainstSlowSends(const std::function<void()>& call, bool lockHeld, int room)
    {
        m_Transmitter.SetRoom(room);
        if (lockHeld) {
            SendLockHolder holder(m_Processor);
            EXPECT_TRUE(holder.Returns(call, std::chrono::milliseconds(500)));
        } else {
            call();
        }
        m_Transmitter.SetRoom(-1);
    }

    FakeDirectory m_Directory;
    MessageProcessor m_Processor;
    FakeTransmitter m_Transmitter;
    FakeEndpointRegistry m_Registry;
    uint64_t m_NowMs = START_MS;
    ManualClock m_Clock;
    ImmeditRequestScheduler m_Immediate;
    ManualPeriodScheduler m_Periodic;
    FakeDataWriterHook m_Hook;
};

} // namespace testing_support
} // namespace corvane
