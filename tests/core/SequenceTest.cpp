/*
 * Exercises the sequence template: empty defaults, indexing outside the length, which throws the
 * int 0, the rules by which length and maximum grow, shrink and free the buffer, copies and
 * assignments that stay independent of their source, and the DDS habit of setting a length before
 * indexing. The helpers build a sequence of strings with a given length and maximum and compare
 * its elements with a list of texts.
 */
#include "core/sequence.h"

#include <gtest/gtest.h>

#include <string>

#include "core/Octet.h"
#include "core/QosPolicy.h"

namespace corvane {
namespace {

// A sequence of strings holding the given texts, with room for max.
sequence<std::string> Texts(std::initializer_list<const char*> texts, uint32_t max)
{
    sequence<std::string> seq;
    // length(n, max) sets both at once; the helper fails the test if it refuses.
    EXPECT_TRUE(seq.length(static_cast<uint32_t>(texts.size()), max));
    uint32_t i = 0;
    for (const char* text : texts) {
        seq[i++] = text;
    }
    return seq;
}

void ExpectTexts(const sequence<std::string>& seq, std::initializer_list<const char*> texts)
{
    // ASSERT leaves the helper on a length mismatch before indexing past the length, which would
    // throw.
    ASSERT_EQ(seq.length(), texts.size());
    uint32_t i = 0;
    for (const char* text : texts) {
        EXPECT_EQ(seq[i++], text);
    }
}

// Returns the int thrown by const indexing, or -1 if nothing was thrown.
int ThrownValue(const sequence<std::string>& seq, uint32_t index)
{
    try {
        (void)seq[index];
    } catch (int value) {
        return value;
    }
    return -1;
}

TEST(SequenceTest, DefaultIsEmptyAndIndexingThrowsZero)
{
    sequence<octet> seq;
    EXPECT_EQ(seq.length(), 0u);
    EXPECT_EQ(seq.maximum(), 0u);
    EXPECT_TRUE(seq.valid());
    // Mutable indexing throws as well as const indexing does, even on an empty sequence at index
    // 0.
    EXPECT_THROW(seq[0], int);
    try {
        seq[0] = 1;
        FAIL() << "no exception";
    } catch (int value) {
        EXPECT_EQ(value, 0);
    }
    const sequence<std::string> texts = Texts({"a", "b"}, 4);
    // The bound is the length, not the maximum: with length 2 and maximum 4, index 3 still throws.
    EXPECT_EQ(ThrownValue(texts, 2), 0) << "index at length";
    EXPECT_EQ(ThrownValue(texts, 3), 0) << "index within maximum but past length";
    EXPECT_EQ(ThrownValue(texts, 0xFFFFFFFFu), 0);
    ExpectTexts(texts, {"a", "b"});
}

TEST(SequenceTest, LengthAndMaximumFollowTheirRules)
{
    // length(n) beyond the maximum grows the buffer to n and keeps the
    // elements, so that indexing up to n works.
    sequence<std::string> seq = Texts({"a", "b"}, 2);
    // Growing from maximum 2 to length 3 raises the maximum to 3, and the new slot holds an empty
    // string.
    EXPECT_TRUE(seq.length(3));
    EXPECT_EQ(seq.maximum(), 3u);
    ASSERT_EQ(seq.length(), 3u);
    EXPECT_EQ(seq[0], "a");
    EXPECT_EQ(seq[1], "b");
    EXPECT_EQ(seq[2], "");
    // Shortening the length never lowers the maximum.
    EXPECT_TRUE(seq.length(2));
    EXPECT_EQ(seq.maximum(), 3u);

    // length(n, max) with max < n refuses.
    EXPECT_FALSE(seq.length(4, 3));
    EXPECT_EQ(seq.maximum(), 3u);

    // length(n, max) beyond the maximum reallocates and keeps the elements.
    EXPECT_TRUE(seq.length(4, 5));
    EXPECT_EQ(seq.maximum(), 5u);
    EXPECT_EQ(seq.length(), 4u);
    EXPECT_EQ(seq[0], "a");
    EXPECT_EQ(seq[1], "b");

    // length(n, max) within the maximum only sets the length.
    EXPECT_TRUE(seq.length(1, 100));
    EXPECT_EQ(seq.maximum(), 5u);
    ExpectTexts(seq, {"a"});

    // Shortening keeps the element values; lengthening again shows them.
    EXPECT_TRUE(seq.length(2));
    EXPECT_EQ(seq[1], "b");

    // maximum(n) below the length keeps the first n elements.
    sequence<std::string> four = Texts({"x", "y", "z"}, 4);
    EXPECT_TRUE(four.maximum(1));
    EXPECT_EQ(four.maximum(), 1u);
    ExpectTexts(four, {"x"});

    // maximum(n) equal to the current one changes nothing; 0 frees everything.
    EXPECT_TRUE(four.maximum(1));
    ExpectTexts(four, {"x"});
    EXPECT_TRUE(four.maximum(0));
    EXPECT_EQ(four.maximum(), 0u);
    EXPECT_EQ(four.length(), 0u);
    // After freeing, the sequence still reports itself as valid.
    EXPECT_TRUE(four.valid());
}

TEST(SequenceTest, CopyIsIndependentOfItsSource)
{
    const sequence<std::string> source = Texts({"one", "two"}, 6);
    sequence<std::string> copy(source);
    // A copy takes the source's maximum, not only its length.
    EXPECT_EQ(copy.maximum(), 6u);
    ExpectTexts(copy, {"one", "two"});
    copy[0] = "changed";
    // Changing and growing the copy must not reach the source's elements.
    EXPECT_TRUE(copy.length(3));
    ExpectTexts(source, {"one", "two"});

    const sequence<octet> empty;
    const sequence<octet> emptyCopy(empty);
    EXPECT_EQ(emptyCopy.maximum(), 0u);
    EXPECT_EQ(emptyCopy.length(), 0u);
}

// The way DDS programs fill a sequence: set the length, then index.
TEST(SequenceTest, LengthThenIndexFillsAnEmptySequence)
{
    PartitionQosPolicy partition;
    ASSERT_TRUE(partition.name.length(2));
    partition.name[0] = "sensor";
    partition.name[1] = "room1";
    EXPECT_EQ(partition.name.maximum(), 2u);
    ExpectTexts(partition.name, {"sensor", "room1"});
    const PartitionQosPolicy copy = partition;
    ExpectTexts(copy.name, {"sensor", "room1"});
}

TEST(SequenceTest, AssignmentGrowsOnlyWhenNeeded)
{
    // The target keeps its own maximum when it is large enough and takes the source's otherwise: a
    // target of 8 with a source of 3 stays 8, and a target of 1 with a source of 5 becomes 5.
    const struct {
        const char* name;
        uint32_t targetMax;
        uint32_t sourceMax;
        uint32_t expectedMax;
    } cases[] = {
        {"longer source grows the target", 1, 5, 5},
        {"shorter source keeps the larger buffer", 8, 3, 8},
        {"equal maximum", 3, 3, 3},
        {"empty source", 4, 0, 4},
        {"into an empty target", 0, 2, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sequence<std::string> target;
        ASSERT_TRUE(target.maximum(c.targetMax));
        // Gives the target an old element, so the test shows assignment overwrites it.
        if (c.targetMax > 0) {
            ASSERT_TRUE(target.length(1));
            target[0] = "old";
        }
        sequence<std::string> source;
        ASSERT_TRUE(source.maximum(c.sourceMax));
        // The source holds at most two elements, so its length can stay below its maximum.
        ASSERT_TRUE(source.length(c.sourceMax < 2 ? c.sourceMax : 2));
        for (uint32_t i = 0; i < source.length(); ++i) {
            source[i] = "new" + std::to_string(i);
        }

        target = source;
        EXPECT_EQ(target.maximum(), c.expectedMax);
        ASSERT_EQ(target.length(), source.length());
        for (uint32_t i = 0; i < source.length(); ++i) {
            EXPECT_EQ(target[i], source[i]);
        }
        // Writing to the target afterwards must leave the source's element as it was.
        if (source.length() > 0) {
            target[0] = "changed";
            EXPECT_EQ(source[0], "new0");
        }
    }
}

TEST(SequenceTest, SelfAssignmentChangesNothing)
{
    sequence<std::string> seq = Texts({"p", "q"}, 3);
    sequence<std::string>& alias = seq;
    // Self-assignment through a reference must keep both the maximum and the elements.
    seq = alias;
    EXPECT_EQ(seq.maximum(), 3u);
    ExpectTexts(seq, {"p", "q"});
}

} // namespace
} // namespace corvane
