#include "rtps/StatefulWriter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "WriterFakes.h"
#include "core/CacheChange.h"
#include "rtps/HeartbeatMessageRequest.h"
#include "rtps/HistoryCache.h"

namespace corvane {
namespace {

using testing_support::Guid;
using testing_support::Pattern;
using testing_support::Udp;
using testing_support::WriterHarness;

// Every thread that meets a reliable writer at once: an application thread
// writing (small and fragmented samples, keep-last eviction), the dispatch
// thread handling ACKNACKs and NACK_FRAGs with the writer checked out, the
// send thread running resends, repairs and heartbeats, a timer thread running
// the periodic heartbeat, and discovery adding and removing a reader. The
// thread sanitizer judges the locking; the test checks that all of them get
// through and leave the writer consistent.
class WriterConcurrencyTest : public WriterHarness {
protected:
    static GUID_t ReaderGuid(uint8_t n) { return Guid(n, 0x01, 0x07); }

    std::shared_ptr<ReaderProxy> Proxy(uint8_t n)
    {
        auto proxy = std::make_shared<ReaderProxy>(ReaderGuid(n), std::list<Locator_t>{Udp(10, 0, 0, n, 7411)},
                                                   std::list<Locator_t>{}, true);
        proxy->setTopicInfo(0, "Square");
        return proxy;
    }
};

TEST_F(WriterConcurrencyTest, AllThreadsOfAWriterAtOnce)
{
    constexpr int kWrites = 120;
    constexpr int32_t kDepth = 6;
    HistoryCache history(kDepth);
    GUID_t guid;
    guid.prefix = testing_support::Prefix(0xC0);
    guid.entityId = EntityId_t{{0x00, 0x04, 0x01}, 0x03};
    auto writer = std::make_unique<StatefulWriter>(
        guid, WriterQos(RELIABLE_RELIABILITY_QOS, VOLATILE_DURABILITY_QOS, KEEP_LAST_HISTORY_QOS, kDepth),
        Schedulers());
    writer->setUnicastLocatorList({Udp(10, 0, 0, 1, 0)});
    writer->setHistoryCache(&history);
    writer->setDataWriterImpl(&m_Hook);
    writer->setHeartbeatTopicInfo(0, "Square");
    m_Registry.Add(writer.get());
    ASSERT_EQ(0, writer->matched_reader_add(Proxy(0xA1)));
    ASSERT_EQ(0, writer->matched_reader_add(Proxy(0xB2)));

    std::atomic<bool> writing{true};
    std::atomic<uint32_t> lastWritten{0};

    std::thread application([&] {
        for (int i = 0; i < kWrites; ++i) {
            const uint32_t length = i % 10 == 0 ? 70000 : 32;
            const std::vector<char> data = Pattern(length);
            _CACHE_CHANGE* change = writer->NewChange(data.data(), static_cast<int32_t>(length), 1, InstanceHandle_t());
            if (history.IsFull()) {
                writer->removeChange(history.GetSeqNumMin());
            }
            const uint32_t sn = change->sequenceNumber.low;
            history.AddChange(change);
            writer->DataSend(change);
            lastWritten.store(sn);
        }
        writing.store(false);
    });

    std::thread dispatch([&] {
        uint32_t round = 0;
        while (writing.load()) {
            const uint8_t reader = (++round % 2 == 0) ? 0xA1 : 0xB2;
            Endpoint* taken = m_Registry.takeEndpoint(writer->getEntityId());
            ASSERT_NE(nullptr, taken);
            MessageReceiver receiver;
            receiver.sourceGuidPrefix = ReaderGuid(reader).prefix;
            const uint32_t last = lastWritten.load();
            const uint32_t base = last > 3 ? last - 3 : 1;
            if (round % 3 == 0) {
                NackFragSubMessage nackFrag;
                nackFrag.readerId = ReaderGuid(reader).entityId;
                nackFrag.writerSN = SequenceNumber_t(0, base);
                nackFrag.fragmentNumberState.bitmapBase = 1;
                nackFrag.fragmentNumberState.numBits = 2;
                nackFrag.fragmentNumberState.bitmap[0] = 0xC0000000u;
                writer->NackFragMessageReceive(&receiver, &nackFrag);
            } else {
                AckNackSubMessage ackNack;
                ackNack.readerId = ReaderGuid(reader).entityId;
                ackNack.readerSNState.bitmapBase = SequenceNumber_t(0, base);
                ackNack.readerSNState.numBits = 3;
                ackNack.readerSNState.bitmap[0] = 0xA0000000u;
                writer->AckNackMessageReceive(&receiver, &ackNack);
            }
            m_Registry.returnEndpoint(taken);
            std::this_thread::yield();
        }
    });

    std::thread send([&] {
        uint64_t now = START_MS;
        while (writing.load() || m_Immediate.GetQueueSize() != 0) {
            m_Clock.Set(++now);
            if (m_Immediate.GetQueueSize() != 0) {
                m_Immediate.ProcessRequests();
            } else {
                std::this_thread::yield();
            }
        }
    });

    std::thread timer([&] {
        while (writing.load()) {
            writer->getHeartbeatRequest()->Execute();
            std::this_thread::yield();
        }
    });

    std::thread discovery([&] {
        while (writing.load()) {
            auto late = Proxy(0xC3);
            writer->matched_reader_add(late);
            std::this_thread::yield();
            writer->matched_reader_remove(late);
        }
    });

    application.join();
    dispatch.join();
    send.join();
    timer.join();
    discovery.join();

    EXPECT_EQ(2, writer->getMatchedReaderCount());
    EXPECT_LE(history.GetChangeCount(), kDepth);
    EXPECT_FALSE(m_Transmitter.Take().empty());
    // Nothing stays checked out.
    EXPECT_TRUE(m_Registry.IsIn(writer->getEntityId()));
    EXPECT_EQ(history.GetAvailableSeqNumMin(), history.GetSeqNumMin());
    m_Registry.Remove(writer->getEntityId());
}

} // namespace
} // namespace corvane
