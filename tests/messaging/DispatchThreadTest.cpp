/*
 * Tests how MessageProcessor takes datagrams out of a ReceiveBuffer ring and hands their data
 * submessages to a reader sink. Each test writes datagrams built by WireBuilder into the ring. It
 * then either calls InterpretMessage directly with a DISPATCH_BUFFER_SIZE buffer or runs
 * ProcessThread on a Thread. The fixture points the FakeDirectory's anyReader at a CountingReader,
 * so deliveries are counted there. Its counters are atomic because in the thread test they are
 * written by the dispatch thread and read by the test thread.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "FakeEndpoints.h"
#include "WireBuilder.h"
#include "messaging/MessageProcessor.h"
#include "messaging/ReceiveBuffer.h"
#include "platform/Thread.h"

namespace corvane {
namespace {

using testing_support::FakeDirectory;
using testing_support::kRemotePrefix;
using testing_support::WireBuilder;

const EntityId_t kWriter = testing_support::kUserWriter;

// Counts deliveries across threads.
class CountingReader : public ReaderMessageSink {
public:
    int32_t DataMessageReceive(MessageReceiver*, DataSubMessage* data, std::list<Parameter>*, char*, uint32_t) override
    {
        // Only the low word of the sequence number is kept, which is enough because every datagram
        // here uses a high word of 0, so {0, 7} reads back as 7.
        lastSequence.store(data->writerSN.low);
        ++deliveries;
        return 0;
    }
    int32_t DataFragMessageReceive(MessageReceiver*, DataSubMessage*, DataFragSubMessage*, std::list<Parameter>*,
                                   char*, uint32_t) override
    {
        return 0;
    }
    int32_t HeartBeatMessageReceive(MessageReceiver*, HeartBeatSubMessage*) override { return 0; }
    std::string GetSinkTopicName() override { return "Dispatch"; }

    std::atomic<int> deliveries{0};
    std::atomic<uint32_t> lastSequence{0};
};

// Polls every 2 ms until the condition holds, returning false once the limit has passed, so a
// dispatch thread that never delivers fails the expectation instead of hanging the test.
template <typename Condition>
bool AwaitWithin(std::chrono::milliseconds limit, Condition condition)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class DispatchThreadTest : public ::testing::Test {
protected:
    // Every data submessage the processor resolves through the directory reaches this one reader.
    DispatchThreadTest() { directory.anyReader = &reader; }

    std::vector<char> Datagram(uint32_t sequence) const
    {
        WireBuilder b;
        b.Header(kRemotePrefix).InfoTs().Data(kWriter, {0, sequence}, "sample");
        return b.bytes;
    }

    CountingReader reader;
    FakeDirectory directory;
    // 65536 bytes, room for the 3000-byte datagram and a short one together.
    ReceiveBuffer ring{1 << 16};
    // Declared last, so the directory and ring it is given are already constructed when it is
    // built.
    MessageProcessor processor{&directory, &ring};
};

TEST_F(DispatchThreadTest, OnePassHandlesOneDatagramFromTheRing)
{
    const std::vector<char> first = Datagram(1);
    const std::vector<char> second = Datagram(2);
    ASSERT_EQ(ring.Write(first.data(), static_cast<uint32_t>(first.size())), ReceiveBuffer::WRITE_OK);
    ASSERT_EQ(ring.Write(second.data(), static_cast<uint32_t>(second.size())), ReceiveBuffer::WRITE_OK);

    std::vector<char> buffer(MessageProcessor::DISPATCH_BUFFER_SIZE);
    // One pass consumes exactly one datagram: the second one is only delivered by the next call.
    EXPECT_EQ(processor.InterpretMessage(buffer.data()), 0);
    EXPECT_EQ(reader.deliveries.load(), 1);
    EXPECT_EQ(processor.InterpretMessage(buffer.data()), 0);
    EXPECT_EQ(reader.deliveries.load(), 2);
    EXPECT_EQ(reader.lastSequence.load(), 2u);
    EXPECT_EQ(directory.outstanding, 0);
}

// After each pass the buffer holds the datagram just read followed by zeros:
// nothing of a longer one before it, and nothing at all after a pass that
// read nothing. A buffer full of garbage is cleared on first use.
TEST_F(DispatchThreadTest, EachPassLeavesOnlyItsOwnDatagramInTheBuffer)
{
    WireBuilder longer;
    longer.Header(kRemotePrefix).InfoTs().Data(kWriter, {0, 1}, std::string(3000, 'L'));
    const std::vector<char> shorter = Datagram(2);
    ASSERT_EQ(ring.Write(longer.bytes.data(), static_cast<uint32_t>(longer.bytes.size())), ReceiveBuffer::WRITE_OK);
    ASSERT_EQ(ring.Write(shorter.data(), static_cast<uint32_t>(shorter.size())), ReceiveBuffer::WRITE_OK);

    // Pre-filled with 0x7F so any byte the pass failed to clear would break the zero check.
    std::vector<char> buffer(MessageProcessor::DISPATCH_BUFFER_SIZE, '\x7F');
    const auto zerosFrom = [&buffer](size_t from) {
        return static_cast<size_t>(std::count(buffer.begin() + static_cast<std::ptrdiff_t>(from), buffer.end(), 0)) ==
               buffer.size() - from;
    };
    EXPECT_EQ(processor.InterpretMessage(buffer.data()), 0);
    EXPECT_TRUE(std::equal(longer.bytes.begin(), longer.bytes.end(), buffer.begin()));
    EXPECT_TRUE(zerosFrom(longer.bytes.size()));

    // The shorter datagram overwrites the start of the longer one's 3000-byte body, and the check
    // below proves the rest was zeroed.
    EXPECT_EQ(processor.InterpretMessage(buffer.data()), 0);
    EXPECT_TRUE(std::equal(shorter.begin(), shorter.end(), buffer.begin()));
    EXPECT_TRUE(zerosFrom(shorter.size()));
    EXPECT_EQ(reader.deliveries.load(), 2);

    // Nothing is queued now, so the wake lets the third pass end with 1 and leave the whole buffer
    // zeroed.
    ring.WakeReader();
    EXPECT_EQ(processor.InterpretMessage(buffer.data()), 1);
    EXPECT_TRUE(zerosFrom(0));
}

TEST_F(DispatchThreadTest, AnEmptyRingEndsThePassAfterItsWait)
{
    std::vector<char> buffer(MessageProcessor::DISPATCH_BUFFER_SIZE);
    // A return of 1 means the wait ended without a datagram; 0 means one was handled.
    EXPECT_EQ(processor.InterpretMessage(buffer.data()), 1);
    EXPECT_EQ(reader.deliveries.load(), 0);
}

TEST_F(DispatchThreadTest, ThreadDispatchesUntilStoppedAndReportsIt)
{
    Thread thread("0_DIST");
    // ProcessThread receives the processor as its argument and loops over InterpretMessage until
    // told to stop.
    ASSERT_TRUE(thread.Start(&MessageProcessor::ProcessThread, &processor, 0, ""));

    const std::vector<char> datagram = Datagram(7);
    ring.Write(datagram.data(), static_cast<uint32_t>(datagram.size()));
    EXPECT_TRUE(AwaitWithin(std::chrono::seconds(5), [&] { return reader.deliveries.load() == 1; }));
    EXPECT_EQ(reader.lastSequence.load(), 7u);

    // With nothing arriving, the thread notices within one read wait.
    EXPECT_FALSE(processor.IsStopped());
    // The stop only takes effect between passes, so IsStopped is polled for up to 5 s rather than
    // checked once.
    processor.SetRunning(false);
    EXPECT_TRUE(AwaitWithin(std::chrono::seconds(5), [&] { return processor.IsStopped(); }));
}

} // namespace
} // namespace corvane
