/*
 * Tests three checks that touch no network. SequenceCheck is replayed over short event lists,
 * judgeMemory is run over tables of figures, and serialize and deserialize are tried with good,
 * cut, lengthened and altered bytes. Each table-driven test builds a fresh checker or judgement
 * for every row and names the row in its failure message, so that one failing case cannot hide
 * behind another.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "MemoryVerdict.h"
#include "SequenceCheck.h"
#include "SoakSample.h"

namespace {

// One call to replay on a SequenceCheck; number is ignored for Probe and is the last number for
// End.
struct Event {
    enum Kind { Probe, Data, End } kind;
    int64_t number;
};

// The counters and clean() value expected once every event of the case has been replayed.
struct SequenceCase {
    const char* name;
    std::vector<Event> events;
    int64_t received;
    int64_t lost;
    int64_t duplicates;
    int64_t misplaced;
    bool clean;
};

TEST(SequenceCheckTest, CountsWhatDeviatesFromOneToN)
{
    using E = Event;
    // Worked example, "swapped": Data 2 meets next 1, so lost becomes 1, received 1 and next 3.
    // Data 1 is below 3, so it counts as a duplicate. End 2 is neither at least 3 nor below 2, so
    // it adds nothing. In "more than the end says" next reaches 4, and End 2 adds 4 - 1 - 2 = 1
    // duplicate.
    const SequenceCase cases[] = {
        {"in order after probes", {{E::Probe, 0}, {E::Probe, 0}, {E::Data, 1}, {E::Data, 2}, {E::End, 2}}, 2, 0, 0, 0,
         true},
        {"nothing written", {{E::End, 0}}, 0, 0, 0, 0, true},
        {"first missing", {{E::Data, 2}, {E::Data, 3}, {E::End, 3}}, 2, 1, 0, 0, false},
        {"gap in the middle", {{E::Data, 1}, {E::Data, 4}, {E::End, 4}}, 2, 2, 0, 0, false},
        {"tail missing", {{E::Data, 1}, {E::End, 3}}, 1, 2, 0, 0, false},
        {"nothing arrived", {{E::End, 5}}, 0, 5, 0, 0, false},
        {"repeated", {{E::Data, 1}, {E::Data, 1}, {E::Data, 2}, {E::End, 2}}, 2, 0, 1, 0, false},
        {"swapped", {{E::Data, 2}, {E::Data, 1}, {E::End, 2}}, 1, 1, 1, 0, false},
        {"more than the end says", {{E::Data, 1}, {E::Data, 2}, {E::Data, 3}, {E::End, 2}}, 3, 0, 1, 0, false},
        {"probe after data", {{E::Data, 1}, {E::Probe, 0}, {E::End, 1}}, 1, 0, 0, 1, false},
        {"data after the end", {{E::Data, 1}, {E::End, 1}, {E::Data, 2}}, 1, 0, 0, 1, false},
        {"second end", {{E::Data, 1}, {E::End, 1}, {E::End, 1}}, 1, 0, 0, 1, false},
    };
    for (const SequenceCase& c : cases) {
        // A new check for each case, since every counter and the ended flag persist across calls.
        soak::SequenceCheck check;
        for (const Event& event : c.events) {
            switch (event.kind) {
            case E::Probe:
                check.probe();
                break;
            case E::Data:
                check.data(event.number);
                break;
            case E::End:
                check.end(event.number);
                break;
            }
        }
        EXPECT_EQ(check.received(), c.received) << c.name;
        EXPECT_EQ(check.lost(), c.lost) << c.name;
        EXPECT_EQ(check.duplicates(), c.duplicates) << c.name;
        EXPECT_EQ(check.misplaced(), c.misplaced) << c.name;
        EXPECT_EQ(check.clean(), c.clean) << c.name;
    }
}

TEST(SequenceCheckTest, DamagedSampleIsNeverClean)
{
    // The damaged call sits between an in-order sample and a matching end, so the damaged counter
    // alone is what makes clean() false.
    soak::SequenceCheck check;
    check.data(1);
    check.damaged();
    check.end(1);
    EXPECT_FALSE(check.clean());
}

// growthKb, plateau and returned are the expected judgement; the figures follow the order of
// MemoryFigures.
struct MemoryCase {
    const char* name;
    std::vector<soak::MemoryFigures> figures;  // elapsed s, resident kB, heap kB
    long drainedHeapKb;
    bool judgeHeap;
    long growthKb;
    bool plateau;
    bool returned;
};

// A warm-up of 600 s and a limit of 1024 kB, as in a 30-minute run.
TEST(MemoryVerdictTest, TellsALeakFromWhatTheAllocatorKeeps)
{
    // Worked example, first row: the window opens at the first figure with elapsed >= 600, which
    // is {600, 50000, 21000}, and ends at {1800, 50600, 21000}. Growth 600 < 1024 passes, and the
    // return 20500 - 21000 = -500 passes. The plateau needs growth strictly below the limit, so
    // 1024 fails, while the return allows equality (22024 - 21000 = 1024 passes). In the last row
    // the unreadable figure at 600 is skipped, so the window opens at 660.
    const MemoryCase cases[] = {
        {"flat after a warm-up that grew", {{0, 10000, 8000}, {300, 40000, 20000}, {600, 50000, 21000},
                                            {1200, 50500, 21500}, {1800, 50600, 21000}},
         20500, false, 600, true, true},
        {"steady growth after the warm-up", {{600, 50000, 21000}, {1200, 50800, 21000}, {1800, 51600, 21000}},
         21000, false, 1600, false, true},
        {"growth just under the limit", {{600, 50000, 21000}, {1800, 51023, 21000}}, 21000, false, 1023, true, true},
        {"growth of exactly the limit", {{600, 50000, 21000}, {1800, 51024, 21000}}, 21000, false, 1024, false, true},
        {"resident memory that shrinks", {{600, 50000, 21000}, {1800, 45000, 21000}}, 21000, false, -5000, true,
         true},
        {"heap that stays up after the stale peers left", {{600, 50000, 21000}, {1800, 50000, 23000}}, 22100, false,
         0, true, false},
        {"heap back to within the limit", {{600, 50000, 21000}, {1800, 50000, 23000}}, 22024, false, 0, true, true},
        {"heap below its size after the warm-up", {{600, 50000, 21000}, {1800, 50000, 23000}}, 14000, false, 0, true,
         true},
        {"sanitizer: resident growth is not judged", {{600, 50000, 21000}, {1800, 90000, 21500}}, 21000, true, 500,
         true, true},
        {"sanitizer: heap growth is", {{600, 50000, 21000}, {1800, 50000, 23000}}, 21000, true, 2000, false, true},
        {"a figure that could not be read opens no window",
         {{600, -1, -1}, {660, 50000, 21000}, {1800, 50100, 21000}}, 21000, false, 100, true, true},
    };
    for (const MemoryCase& c : cases) {
        SCOPED_TRACE(c.name);
        const soak::MemoryJudgement judgement = soak::judgeMemory(c.figures, 600, c.drainedHeapKb, 1024, c.judgeHeap);
        EXPECT_EQ(judgement.growthKb, c.growthKb);
        EXPECT_EQ(judgement.plateau, c.plateau);
        EXPECT_EQ(judgement.returned, c.returned);
        // The failure text must be empty exactly when both judgements hold.
        EXPECT_EQ(judgement.failure.empty(), c.plateau && c.returned) << judgement.failure;
    }
}

TEST(MemoryVerdictTest, TooFewFiguresAreAFailureNotAPass)
{
    // In order: no figures; none at or after the warm-up; one figure, so the last is the first; a
    // last figure that could not be read.
    const std::vector<std::vector<soak::MemoryFigures>> cases = {
        {},
        {{0, 10000, 8000}, {300, 11000, 8000}},
        {{600, 50000, 21000}},
        {{600, 50000, 21000}, {1800, -1, -1}},
    };
    for (const auto& figures : cases) {
        const soak::MemoryJudgement judgement = soak::judgeMemory(figures, 600, 21000, 1024, false);
        EXPECT_FALSE(judgement.failure.empty()) << figures.size();
    }
    // A drained heap of -1, a figure that could not be read, also refuses a verdict even with a
    // valid window.
    EXPECT_FALSE(soak::judgeMemory({{600, 50000, 21000}, {1800, 50000, 21000}}, 600, -1, 1024, false).failure.empty());
}

// A number above 2^32 exercises the upper half of the 64-bit field, and source 7 with number 42
// and up gives each kind its own filler pattern.
TEST(SoakSampleTest, RoundTripsEveryKindAndSize)
{
    // 70000 bytes: more than one fragment's worth.
    for (const uint32_t filler : {0u, 1u, 1000u, 70000u}) {
        for (const soak::SampleKind kind : {soak::SampleKind::Probe, soak::SampleKind::Data, soak::SampleKind::End,
                                            soak::SampleKind::Status, soak::SampleKind::Echo}) {
            soak::SoakSample sample;
            sample.kind = kind;
            sample.source = 7;
            sample.subject = 1000001;
            sample.state = 2;
            sample.number = (int64_t{1} << 40) + 3;
            sample.fillerLength = filler;
            const std::vector<char> bytes = soak::serialize(sample);
            soak::SoakSample back;
            ASSERT_EQ(soak::deserialize(bytes.data(), static_cast<int32_t>(bytes.size()), back),
                      soak::DecodeResult::Ok);
            EXPECT_EQ(back.kind, sample.kind);
            EXPECT_EQ(back.source, sample.source);
            EXPECT_EQ(back.subject, sample.subject);
            EXPECT_EQ(back.state, sample.state);
            EXPECT_EQ(back.number, sample.number);
            EXPECT_EQ(back.fillerLength, sample.fillerLength);
        }
    }
}

// A sample whose bytes were damaged, cut short or taken from another sample
// must not pass for a good one.
TEST(SoakSampleTest, TellsDamagedAndMalformedSamples)
{
    soak::SoakSample sample;
    sample.kind = soak::SampleKind::Data;
    sample.source = 1;
    sample.number = 42;
    sample.fillerLength = 300;
    const std::vector<char> good = soak::serialize(sample);
    soak::SoakSample back;

    std::vector<char> flipped = good;
    // With 300 bytes of filler, the tenth byte from the end lies in the filler, so the header
    // still parses and only the pattern check catches it.
    flipped[good.size() - 10] ^= 0x01;
    EXPECT_EQ(soak::deserialize(flipped.data(), static_cast<int32_t>(flipped.size()), back),
              soak::DecodeResult::Damaged);

    // Length 0 with nullptr is rejected before any read; 1 and 20 are too short for every header
    // field; one byte short disagrees with fillerLength.
    for (const size_t length : {size_t{0}, size_t{1}, size_t{20}, good.size() - 1}) {
        EXPECT_EQ(soak::deserialize(length == 0 ? nullptr : good.data(), static_cast<int32_t>(length), back),
                  soak::DecodeResult::Malformed)
            << "length " << length;
    }

    // One byte more than the header plus filler is also a length mismatch, not damage.
    std::vector<char> longer = good;
    longer.push_back(0);
    EXPECT_EQ(soak::deserialize(longer.data(), static_cast<int32_t>(longer.size()), back),
              soak::DecodeResult::Malformed);

    // The header of number 43 on the filler of number 42.
    soak::SoakSample other = sample;
    other.number = 43;
    std::vector<char> mixed = soak::serialize(other);
    // The fields now say 43 while the bytes from offset 36 on carry 42's pattern, so the filler
    // comparison fails.
    std::copy(good.begin() + 36, good.end(), mixed.begin() + 36);
    EXPECT_EQ(soak::deserialize(mixed.data(), static_cast<int32_t>(mixed.size()), back), soak::DecodeResult::Damaged);

    std::vector<char> unknownKind = good;
    // Byte 4 is set to 9, and the test expects the kind range check, Probe to Echo, to reject the
    // sample as Malformed, not Damaged.
    unknownKind[4] = 9;
    EXPECT_EQ(soak::deserialize(unknownKind.data(), static_cast<int32_t>(unknownKind.size()), back),
              soak::DecodeResult::Malformed);
}

} // namespace
