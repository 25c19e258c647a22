#include "messaging/ReceiveBuffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace corvane {
namespace {

constexpr uint32_t kHeader = 4;

std::string Pattern(uint32_t length, uint32_t seed)
{
    std::string text(length, '\0');
    for (uint32_t i = 0; i < length; ++i) {
        text[i] = static_cast<char>((seed * 131 + i * 7 + 1) & 0xFF);
    }
    return text;
}

int32_t WriteText(ReceiveBuffer& ring, const std::string& text)
{
    return ring.Write(text.data(), static_cast<uint32_t>(text.size()));
}

// Reads one record that must be waiting; returns its data.
std::string ReadText(ReceiveBuffer& ring, uint32_t capacity = ReceiveBuffer::MAX_RECORD_LENGTH)
{
    std::vector<char> buffer(capacity + 1);
    uint32_t length = 0xFFFFFFFF;
    EXPECT_EQ(ring.Read(buffer.data(), capacity, &length), ReceiveBuffer::READ_OK);
    return std::string(buffer.data(), length);
}

// The ring against a queue of strings and a count of free octets, through a
// long seeded run of writes and reads on a small ring: records of every size
// meet the end of the ring at every offset, and the ring runs full often.
TEST(ReceiveBufferTest, BehavesLikeABoundedQueue)
{
    for (const uint32_t capacity : {16u, 37u, 64u, 257u}) {
        SCOPED_TRACE(capacity);
        ReceiveBuffer ring(static_cast<int32_t>(capacity));
        std::deque<std::string> model;
        uint32_t modelFree = capacity;
        std::mt19937 random(capacity);
        uint32_t drops = 0;
        uint32_t stored = 0;
        for (uint32_t step = 0; step < 20000; ++step) {
            const bool write = model.empty() || random() % 2 == 0;
            if (write) {
                const std::string text = Pattern(random() % (capacity + 1), step);
                const uint32_t cost = static_cast<uint32_t>(text.size()) + kHeader;
                const int32_t expected = modelFree > cost ? ReceiveBuffer::WRITE_OK : ReceiveBuffer::RECEIVE_BUFFER_FULL;
                ASSERT_EQ(WriteText(ring, text), expected) << "step " << step;
                if (expected == ReceiveBuffer::WRITE_OK) {
                    model.push_back(text);
                    modelFree -= cost;
                    ++stored;
                } else {
                    ++drops;
                }
            } else {
                ASSERT_EQ(ReadText(ring, capacity), model.front()) << "step " << step;
                modelFree += static_cast<uint32_t>(model.front().size()) + kHeader;
                model.pop_front();
            }
        }
        while (!model.empty()) {
            ASSERT_EQ(ReadText(ring, capacity), model.front());
            model.pop_front();
        }
        EXPECT_GT(drops, 100u);
        EXPECT_GT(stored, 1000u);
    }
}

// Walks the read and write offsets over every position of the ring (records
// of 5 octets on a ring of 16), and at each one stores records whose length
// field or data straddles the end. An empty ring starts over at its
// beginning, so an empty record always waits beside them to keep the
// offsets moving.
TEST(ReceiveBufferTest, RecordsSplitAtEveryOffsetReadBackUnchanged)
{
    constexpr uint32_t kCapacity = 16;
    ReceiveBuffer ring(kCapacity);
    ASSERT_EQ(WriteText(ring, ""), ReceiveBuffer::WRITE_OK);
    for (uint32_t offset = 0; offset < kCapacity; ++offset) {
        for (uint32_t length = 0; length + 2 * kHeader < kCapacity; ++length) {
            const std::string text = Pattern(length, offset * 100 + length);
            ASSERT_EQ(WriteText(ring, text), ReceiveBuffer::WRITE_OK);
            ASSERT_EQ(ReadText(ring, kCapacity), "");
            ASSERT_EQ(WriteText(ring, ""), ReceiveBuffer::WRITE_OK);
            ASSERT_EQ(ReadText(ring, kCapacity), text) << "offset step " << offset << " length " << length;
        }
        ASSERT_EQ(WriteText(ring, "x"), ReceiveBuffer::WRITE_OK);
        ASSERT_EQ(ReadText(ring), "");
        ASSERT_EQ(WriteText(ring, ""), ReceiveBuffer::WRITE_OK);
        ASSERT_EQ(ReadText(ring), "x");
    }
    // Emptied part way round, the ring takes the longest record it can hold.
    ASSERT_EQ(ReadText(ring), "");
    const std::string longest = Pattern(kCapacity - kHeader - 1, 7);
    ASSERT_EQ(WriteText(ring, longest), ReceiveBuffer::WRITE_OK);
    ASSERT_EQ(ReadText(ring), longest);
}

TEST(ReceiveBufferTest, RoomTestKeepsOneOctetFree)
{
    constexpr uint32_t kCapacity = 32;
    ReceiveBuffer ring(kCapacity);
    // Exactly length + 4 free: dropped; one octet more: stored.
    EXPECT_EQ(WriteText(ring, Pattern(kCapacity - kHeader, 1)), ReceiveBuffer::RECEIVE_BUFFER_FULL);
    EXPECT_EQ(WriteText(ring, Pattern(kCapacity - kHeader - 1, 2)), ReceiveBuffer::WRITE_OK);
    // Full: even a zero-length record needs 4 octets and the one that stays free.
    EXPECT_EQ(WriteText(ring, ""), ReceiveBuffer::RECEIVE_BUFFER_FULL);
    EXPECT_EQ(ReadText(ring), Pattern(kCapacity - kHeader - 1, 2));
    // The dropped records left nothing behind.
    EXPECT_EQ(WriteText(ring, ""), ReceiveBuffer::WRITE_OK);
    EXPECT_EQ(ReadText(ring), "");
}

TEST(ReceiveBufferTest, WriteRefusesLengthsNoDatagramHas)
{
    ReceiveBuffer ring(0x640000);
    std::vector<char> large(ReceiveBuffer::MAX_RECORD_LENGTH + 1, 'a');
    EXPECT_EQ(ring.Write(large.data(), ReceiveBuffer::MAX_RECORD_LENGTH), ReceiveBuffer::WRITE_OK);
    EXPECT_EQ(ring.Write(large.data(), ReceiveBuffer::MAX_RECORD_LENGTH + 1), ReceiveBuffer::RECEIVE_BUFFER_FULL);
    // length + 4 would wrap to a small number and pass a naive room test; the
    // data behind these pointers is far shorter than the lengths claimed.
    for (const uint32_t length : {0xFFFFFFFFu, 0xFFFFFFFCu, 0xFFFFFFFBu, 0x80000000u}) {
        EXPECT_EQ(ring.Write(large.data(), length), ReceiveBuffer::RECEIVE_BUFFER_FULL) << length;
    }
    EXPECT_EQ(ReadText(ring).size(), ReceiveBuffer::MAX_RECORD_LENGTH);
}

// A record longer than the reader's buffer is taken out and dropped; nothing
// is written past the capacity given, and the next record is intact.
TEST(ReceiveBufferTest, RecordLongerThanDestinationIsDroppedNotCopied)
{
    ReceiveBuffer ring(64);
    const std::string longRecord = Pattern(20, 3);
    const std::string shortRecord = Pattern(8, 4);
    ASSERT_EQ(WriteText(ring, longRecord), ReceiveBuffer::WRITE_OK);
    ASSERT_EQ(WriteText(ring, shortRecord), ReceiveBuffer::WRITE_OK);

    constexpr uint32_t kCapacity = 8;
    std::vector<char> buffer(32, '\x5a');
    uint32_t length = 99;
    EXPECT_EQ(ring.Read(buffer.data(), kCapacity, &length), ReceiveBuffer::READ_NOTHING);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(std::string(buffer.data(), buffer.size()), std::string(32, '\x5a'));

    // A record exactly as long as the capacity fits.
    EXPECT_EQ(ring.Read(buffer.data(), kCapacity, &length), ReceiveBuffer::READ_OK);
    EXPECT_EQ(std::string(buffer.data(), length), shortRecord);
    EXPECT_EQ(buffer[kCapacity], '\x5a');

    // The dropped record's octets are free again.
    EXPECT_EQ(WriteText(ring, Pattern(64 - kHeader - 1, 5)), ReceiveBuffer::WRITE_OK);
    EXPECT_EQ(ReadText(ring), Pattern(64 - kHeader - 1, 5));
}

// Three waiting records are read without a wait; the read after them waits
// its full second and reads nothing.
TEST(ReceiveBufferTest, ReadsWaitOnlyWhenNothingIsWaiting)
{
    ReceiveBuffer ring(1024);
    for (const char* text : {"one", "two", "three"}) {
        ASSERT_EQ(WriteText(ring, text), ReceiveBuffer::WRITE_OK);
    }
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ReadText(ring), "one");
    EXPECT_EQ(ReadText(ring), "two");
    EXPECT_EQ(ReadText(ring), "three");
    const auto readsDone = std::chrono::steady_clock::now();
    // Generous: a read that waited would take a whole second.
    EXPECT_LT(readsDone - start, std::chrono::milliseconds(900));

    char buffer[16];
    uint32_t length = 7;
    EXPECT_EQ(ring.Read(buffer, sizeof buffer, &length), ReceiveBuffer::READ_NOTHING);
    EXPECT_EQ(length, 0u);
    EXPECT_GE(std::chrono::steady_clock::now() - readsDone, std::chrono::milliseconds(900));
}

// A wake ends a reader's wait on an empty ring at once, with nothing read,
// and costs no record: one waiting when the wake comes, and one written
// after it, are both read.
TEST(ReceiveBufferTest, WakeEndsTheWaitWithoutLosingRecords)
{
    ReceiveBuffer ring(1024);
    std::atomic<int32_t> result{-1};
    const auto start = std::chrono::steady_clock::now();
    std::thread reader([&] {
        char buffer[16];
        uint32_t length = 7;
        result = ring.Read(buffer, sizeof buffer, &length);
    });
    ring.WakeReader();
    reader.join();
    EXPECT_EQ(result.load(), ReceiveBuffer::READ_NOTHING);
    // Generous: without the wake the read would take a whole second.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));

    ASSERT_EQ(WriteText(ring, "waiting"), ReceiveBuffer::WRITE_OK);
    ring.WakeReader();
    EXPECT_EQ(ReadText(ring), "waiting");
    ASSERT_EQ(WriteText(ring, "after"), ReceiveBuffer::WRITE_OK);
    EXPECT_EQ(ReadText(ring), "after");
}

// A reader that waits elsewhere hears of a record only while its notice is
// armed, and once per arming; arming fails while records wait; a wake always
// tells it. TryRead never waits, and takes records in order.
TEST(ReceiveBufferTest, WriteNoticeRingsOncePerArmingAndTryReadNeverWaits)
{
    ReceiveBuffer ring(1024);
    int notices = 0;
    ring.SetWriteNotice([&notices] { ++notices; });

    ASSERT_EQ(WriteText(ring, "unarmed"), ReceiveBuffer::WRITE_OK);
    EXPECT_EQ(notices, 0);
    EXPECT_FALSE(ring.ArmWriteNotice());
    char buffer[16];
    uint32_t length = 0;
    ASSERT_EQ(ring.TryRead(buffer, sizeof buffer, &length), ReceiveBuffer::READ_OK);
    EXPECT_EQ(std::string(buffer, length), "unarmed");
    EXPECT_TRUE(ring.IsEmpty());

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ring.TryRead(buffer, sizeof buffer, &length), ReceiveBuffer::READ_NOTHING);
    EXPECT_EQ(length, 0u);
    // Generous: a read that waited would take a whole second.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));

    ASSERT_TRUE(ring.ArmWriteNotice());
    ASSERT_EQ(WriteText(ring, "one"), ReceiveBuffer::WRITE_OK);
    ASSERT_EQ(WriteText(ring, "two"), ReceiveBuffer::WRITE_OK);
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(ReadText(ring), "one");
    EXPECT_EQ(ReadText(ring), "two");

    ASSERT_TRUE(ring.ArmWriteNotice());
    ring.DisarmWriteNotice();
    ASSERT_EQ(WriteText(ring, "disarmed"), ReceiveBuffer::WRITE_OK);
    EXPECT_EQ(notices, 1);
    ring.WakeReader();
    EXPECT_EQ(notices, 2);
    EXPECT_EQ(ReadText(ring), "disarmed");
}

// Two producers and the reader on a small ring: every record arrives once,
// intact and in its producer's order. Run under the thread sanitizer too.
TEST(ReceiveBufferTest, ProducersAndReaderShareTheRing)
{
    constexpr uint32_t kRecordsPerProducer = 4000;
    constexpr int kProducers = 2;
    ReceiveBuffer ring(200);
    std::atomic<uint32_t> drops{0};
    std::atomic<bool> stop{false};

    auto produce = [&](uint32_t producer) {
        for (uint32_t sequence = 0; sequence < kRecordsPerProducer; ++sequence) {
            std::string text(8, '\0');
            std::memcpy(&text[0], &producer, 4);
            std::memcpy(&text[4], &sequence, 4);
            text += Pattern(sequence % 40, sequence + producer);
            while (WriteText(ring, text) != ReceiveBuffer::WRITE_OK) {
                if (stop.load()) {
                    return;
                }
                ++drops;
                std::this_thread::yield();
            }
        }
    };
    std::vector<std::thread> producers;
    for (uint32_t producer = 0; producer < kProducers; ++producer) {
        producers.emplace_back(produce, producer);
    }

    std::vector<uint32_t> next(kProducers, 0);
    uint32_t received = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::vector<char> buffer(ReceiveBuffer::MAX_RECORD_LENGTH);
    while (received < kRecordsPerProducer * kProducers && std::chrono::steady_clock::now() < deadline) {
        uint32_t length = 0;
        if (ring.Read(buffer.data(), static_cast<uint32_t>(buffer.size()), &length) != ReceiveBuffer::READ_OK) {
            continue;
        }
        uint32_t producer = 0;
        uint32_t sequence = 0;
        if (length >= 8) {
            std::memcpy(&producer, buffer.data(), 4);
            std::memcpy(&sequence, buffer.data() + 4, 4);
        }
        const bool intact = length >= 8 && producer < static_cast<uint32_t>(kProducers) &&
                            sequence == next[producer] &&
                            std::string(buffer.data() + 8, length - 8) == Pattern(sequence % 40, sequence + producer);
        EXPECT_TRUE(intact) << "record " << received << ": length " << length << " producer " << producer
                            << " sequence " << sequence;
        if (!intact) {
            break;
        }
        ++next[producer];
        ++received;
    }
    stop.store(true);
    for (std::thread& producer : producers) {
        producer.join();
    }
    EXPECT_EQ(received, kRecordsPerProducer * kProducers);
    // The ring is small enough that the producers must have met it full.
    EXPECT_GT(drops.load(), 0u);
}

} // namespace
} // namespace corvane
