// Feeds sequences of datagrams through the RTPS decoder into a real reliable
// reader, matched to one remote writer, a real reliable writer, matched to
// two remote readers and holding whole and fragmented samples, and a
// best-effort reader matched to a second remote writer: the state machines
// of reassembly, answers (ACKNACK, NACK_FRAG), resends, repairs and the
// best-effort duplicate window see one datagram after another, with time
// moving between them, and what they queue runs. After every datagram the
// readers' bounds must hold.
//
// Input: records of [milliseconds to advance: 1 octet][length: 2 octets,
// little-endian][datagram]; a last record shorter than its length is taken
// as it is. The remote writer is prefix 52 52 .. 52 / entity 00 00 01 02, its
// readers prefixes 52 .. and 53 .. / entity 00 00 04 07, the best-effort
// writer 52 .. / 00 00 05 02; the local reliable reader is 00 00 02 07, the
// local writer 00 00 03 02 and the best-effort reader 00 00 06 07, under
// prefix 01 02 .. 0c.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "core/CacheChange.h"
#include "core/Qos.h"
#include "messaging/MessageDispatch.h"
#include "messaging/MessageProcessor.h"
#include "messaging/MessageTransmitter.h"
#include "rtps/DataWriterHook.h"
#include "rtps/EngineFakes.h"
#include "rtps/HistoryCache.h"
#include "rtps/ImmeditRequestScheduler.h"
#include "rtps/PeriodRequestScheduler.h"
#include "rtps/ReaderFakes.h"
#include "rtps/ReaderProxy.h"
#include "rtps/StatefulReader.h"
#include "rtps/StatefulWriter.h"
#include "rtps/WriterProxy.h"

namespace {

using namespace corvane;

constexpr uint64_t START_MS = 1000000;
// Requests that fall due run in passes; a pass may queue more (a resend's
// heartbeat), so a few passes per datagram, not an unbounded loop.
constexpr int PASSES_PER_DATAGRAM = 4;

GuidPrefix_t PrefixOf(uint8_t octet)
{
    GuidPrefix_t prefix{};
    std::memset(prefix.value, octet, sizeof(prefix.value));
    return prefix;
}

GUID_t GuidOf(uint8_t prefixOctet, uint8_t key, uint8_t kind)
{
    GUID_t guid;
    guid.prefix = PrefixOf(prefixOctet);
    guid.entityId = EntityId_t{{0, 0, key}, kind};
    return guid;
}

Locator_t Udp(uint8_t host, uint32_t port)
{
    Locator_t locator;
    locator.kind = LOCATOR_KIND_UDPv4;
    locator.port = port;
    locator.address[12] = 10;
    locator.address[15] = host;
    return locator;
}

// Sends nothing; what would go is dropped.
class NullTransmitter : public MessageTransmitter {
public:
    NullTransmitter() : MessageTransmitter(nullptr) {}
    int32_t SendAddrAdd(Locator_t*) override { return 0; }
    int32_t MessageSend(const std::list<Locator_t>&, const std::list<Locator_t>&, char*, uint32_t) override { return 0; }
    int32_t MessageSend(Locator_t*, Locator_t*, char*, uint32_t) override { return 0; }
    int32_t MessageSend(Locator_t, Locator_t, char*, uint32_t) override { return 0; }
    int32_t MessageSendWithoutWait(const std::list<Locator_t>&, const std::list<Locator_t>&, char*,
                                   uint32_t) override
    {
        return 0;
    }
    int32_t ReceiveMessage() override { return RECEIVE_TIMEOUT; }
    int32_t ReceiveAddrAdd(Locator_t*) override { return 0; }
    int32_t ReceiveAddrRemove(Locator_t*) override { return 0; }
};

// Keeps the periodic requests without timers; each record runs those due.
class ManualPeriods : public PeriodRequestScheduler {
public:
    using PeriodRequestScheduler::PeriodRequestScheduler;
    int32_t RequestAdd(Request* request) override
    {
        m_Requests.remove(request);
        m_Requests.push_back(request);
        return 0;
    }
    int32_t RequestRemove(Request* request) override
    {
        m_Requests.remove(request);
        return 0;
    }
    void RunDue(const Time_t& now)
    {
        const std::list<Request*> due = m_Requests;
        for (Request* request : due) {
            if (!(now < request->getEndTime())) {
                request->Execute();
            }
        }
    }

private:
    std::list<Request*> m_Requests;
};

class WriterHook : public DataWriterHook {
public:
    int32_t GetDurabilityKind() override { return VOLATILE_DURABILITY_QOS; }
    std::string GetTopicName() override { return "Fuzz"; }
    int32_t GetLogId() override { return 0; }
};

// The local participant: one reliable reader and one reliable writer, and
// the pieces they need, made anew for every input.
class Participant : public EndpointDirectory {
public:
    Participant()
        : m_Processor(this, nullptr),
          m_Clock(START_MS),
          m_Immediate(&m_Processor, &m_Transmitter, &m_Registry, &m_Clock),
          m_Periodic(&m_Processor, &m_Transmitter, &m_Registry, &m_Clock),
          m_ReaderCache(64),
          m_BestEffortCache(64),
          m_WriterHistory(16)
    {
        DataReaderQos readerQos;
        readerQos.reliability.kind = RELIABLE_RELIABILITY_QOS;
        m_Reader = std::make_unique<StatefulReader>(GUID_t(Local(), EntityId_t{{0, 0, 2}, 0x07}), readerQos,
                                                    RequestSchedulers{&m_Immediate, &m_Periodic});
        m_Reader->setHistoryCache(&m_ReaderCache);
        m_Reader->setDataReaderImpl(&m_Dcps);
        m_Reader->matched_writer_add(new WriterProxy(RemoteWriter(), {Udp(2, 7411)}, {}));
        m_Registry.Add(m_Reader.get());

        DataReaderQos bestEffortQos;
        bestEffortQos.reliability.kind = BEST_EFFORT_RELIABILITY_QOS;
        m_BestEffort = std::make_unique<StatefulReader>(GUID_t(Local(), EntityId_t{{0, 0, 6}, 0x07}), bestEffortQos,
                                                        RequestSchedulers{&m_Immediate, &m_Periodic});
        m_BestEffort->setHistoryCache(&m_BestEffortCache);
        m_BestEffort->setDataReaderImpl(&m_BestEffortDcps);
        m_BestEffort->matched_writer_add(new WriterProxy(BestEffortWriter(), {Udp(3, 7411)}, {}));
        m_Registry.Add(m_BestEffort.get());

        DataWriterQos writerQos;
        writerQos.reliability.kind = RELIABLE_RELIABILITY_QOS;
        writerQos.history.kind = KEEP_LAST_HISTORY_QOS;
        writerQos.history.depth = 16;
        m_Writer = std::make_unique<StatefulWriter>(GUID_t(Local(), EntityId_t{{0, 0, 3}, 0x02}), writerQos,
                                                    RequestSchedulers{&m_Immediate, &m_Periodic});
        m_Writer->setUnicastLocatorList({Udp(1, 7410)});
        m_Writer->setHistoryCache(&m_WriterHistory);
        m_Writer->setDataWriterImpl(&m_WriterHook);
        m_Writer->setHeartbeatTopicInfo(0, "Fuzz");
        m_Registry.Add(m_Writer.get());
        for (uint8_t prefix : {0x52, 0x53}) {
            auto proxy = std::make_shared<ReaderProxy>(GuidOf(prefix, 4, 0x07), std::list<Locator_t>{Udp(prefix, 7411)},
                                                       std::list<Locator_t>{}, true);
            proxy->setTopicInfo(0, "Fuzz");
            m_Writer->matched_reader_add(proxy);
        }
        // Whole samples and one in fragments, for the readers to ask for.
        for (uint32_t length : {8u, 100u, 70000u, 16u}) {
            Write(length);
        }
        RunDue();
    }

    ~Participant() override
    {
        m_Registry.Remove(m_Writer->getEntityId());
        m_Registry.Remove(m_Reader->getEntityId());
        m_Registry.Remove(m_BestEffort->getEntityId());
    }

    static GuidPrefix_t Local()
    {
        GuidPrefix_t prefix{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}};
        return prefix;
    }
    static GUID_t RemoteWriter() { return GuidOf(0x52, 1, 0x02); }
    static GUID_t BestEffortWriter() { return GuidOf(0x52, 5, 0x02); }

    void Receive(uint8_t advanceMs, const uint8_t* data, size_t size)
    {
        m_NowMs += advanceMs;
        m_Clock.Set(m_NowMs);
        m_Periodic.RunDue(MillisecondsToTime(m_NowMs));
        // Exactly as long as the datagram: a read beyond it is an overflow.
        std::unique_ptr<char[]> datagram(new char[size == 0 ? 1 : size]);
        if (size != 0) {
            std::memcpy(datagram.get(), data, size);
        }
        m_Processor.InterpretDatagram(datagram.get(), static_cast<uint32_t>(size));
        if (m_Outstanding != 0) {
            std::abort();
        }
        RunDue();
        CheckBounds();
    }

    // EndpointDirectory: every datagram may reach the reader and the writer;
    // they drop what is not for them.
    GuidPrefix_t GetLocalGuidPrefix() override { return Local(); }
    int32_t GetLocalLogId() override { return 0; }
    ReaderMessageSink* TakeBuiltinReader(const EntityId_t&) override { return nullptr; }
    ReaderMessageSink* TakeMatchedReader(const GUID_t& remoteWriter) override
    {
        ++m_Outstanding;
        return remoteWriter == BestEffortWriter() ? m_BestEffort.get() : m_Reader.get();
    }
    WriterMessageSink* TakeStatefulWriter(const EntityId_t&) override
    {
        ++m_Outstanding;
        return m_Writer.get();
    }
    void ReturnReader(ReaderMessageSink*) override { --m_Outstanding; }
    void ReturnWriter(WriterMessageSink*) override { --m_Outstanding; }

private:
    void Write(uint32_t length)
    {
        const std::vector<char> data(length, 'w');
        _CACHE_CHANGE* change = m_Writer->NewChange(data.data(), static_cast<int32_t>(length), 1, InstanceHandle_t());
        if (change == nullptr) {
            std::abort();
        }
        const SequenceNumber_t sn = change->sequenceNumber;
        if (m_WriterHistory.AddChange(change) != 0) {
            std::abort();
        }
        m_Writer->changeSettled();
        m_Writer->SendFromHistory(sn, length);
    }

    // Runs what the queue holds that is due by now, without waiting for
    // what is due later.
    void RunDue()
    {
        for (int pass = 0; pass < PASSES_PER_DATAGRAM; ++pass) {
            Time_t due;
            if (!m_Immediate.GetEarliestDueTime(due) || !(due < m_Clock.Now())) {
                return;
            }
            m_Immediate.ProcessRequests();
        }
    }

    void CheckBounds()
    {
        CheckBounds(*m_Reader, RemoteWriter(), WriterProxy::MAX_TRACKED_CHANGES);
        CheckBounds(*m_BestEffort, BestEffortWriter(), StatefulReader::BEST_EFFORT_REASSEMBLIES);
    }
    static void CheckBounds(StatefulReader& reader, const GUID_t& writer, size_t changes)
    {
        WriterProxy* proxy = reader.matched_writer_lookup(writer);
        if (proxy == nullptr) {
            std::abort();
        }
        if (proxy->getReassemblyOctets() > WriterProxy::ReassemblyBound(reader.GetMaxFragmentedSampleSize()) ||
            proxy->getChangeCount() > changes) {
            std::abort();
        }
    }

    MessageProcessor m_Processor;
    NullTransmitter m_Transmitter;
    testing_support::FakeEndpointRegistry m_Registry;
    uint64_t m_NowMs = START_MS;
    testing_support::ManualClock m_Clock;
    ImmeditRequestScheduler m_Immediate;
    ManualPeriods m_Periodic;
    HistoryCache m_ReaderCache;
    HistoryCache m_BestEffortCache;
    HistoryCache m_WriterHistory;
    testing_support::FakeDataReader m_Dcps;
    testing_support::FakeDataReader m_BestEffortDcps;
    WriterHook m_WriterHook;
    std::unique_ptr<StatefulReader> m_Reader;
    std::unique_ptr<StatefulReader> m_BestEffort;
    std::unique_ptr<StatefulWriter> m_Writer;
    int m_Outstanding = 0;
};

} // namespace

// The reader names lost fragments on standard output; thousands of inputs a
// second would spend their time writing them.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (std::freopen("/dev/null", "w", stdout) == nullptr) {
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Participant participant;
    size_t at = 0;
    while (size - at >= 3) {
        const uint8_t advanceMs = data[at];
        const size_t length = std::min<size_t>(data[at + 1] | size_t{data[at + 2]} << 8, size - at - 3);
        at += 3;
        participant.Receive(advanceMs, data + at, length);
        at += length;
    }
    return 0;
}
